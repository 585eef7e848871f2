#pragma once
// Image sources (scanners) through SANE: whether the source manager is there, the sources
// it offers, the source chosen for later acquisitions, and an acquisition from that source
// into a picture file.
//
// Which backends SANE loads follows its own configuration (SANE_CONFIG_DIR and dll.conf).
// Every call opens SANE and closes it again before it returns; the chosen source is
// remembered for the rest of the run.  Calls block until they are done and belong to one
// thread.

#include <QtCore/QString>
#include <map>
#include <vector>

namespace platform::scan {

struct Source {
    QString name;  // the device name SANE opens
    QString vendor;
    QString model;
    QString type;
};

// True when SANE can be started.  Asked once; the answer holds for the run.
bool IsAvailable();

// The sources SANE finds now; on failure an empty list and the error text in `error`.
std::vector<Source> Sources(QString* error = nullptr);

// The source of later acquisitions ("" picks the first one found).
void SelectSource(const QString& name);
QString SelectedSource();

struct AcquireResult {
    enum class Outcome { Acquired, Cancelled, Failed };
    Outcome outcome = Outcome::Failed;
    QString error;  // the scanner's error text when Failed
    int width = 0, height = 0;
};

// Settings given to the source before the scan, by option name ("mode", "resolution",
// ...); values are written as text and converted to the option's type.
using Options = std::map<QString, QString>;

// Acquires one picture from the selected source and writes it to `path` as a BMP file.
// Nothing is left at `path` unless the outcome is Acquired.
AcquireResult AcquireToFile(const QString& path, const Options& options = {});

}  // namespace platform::scan
