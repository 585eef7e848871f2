#pragma once
// Image sources (scanners) for the scan commands, over the platform's SANE layer.

#include <QtCore/QString>
#include <functional>
#include <vector>

#include "platform/scan/scan.h"

class QWidget;

namespace lumora {

// 1 when an image source manager is present.
short TWAIN_IsAvailable();

// Shows the sources in a dialog owned by `owner` and remembers the one chosen for later
// acquisitions.  Returns "" or the error text (no source found, the manager failing).
QString TWAIN_SelectImageSource(QWidget* owner);

// Acquires a picture from the chosen source into `path` (a BMP file).
platform::scan::AcquireResult TWAIN_AcquireToFilename(QWidget* owner, const QString& path);

// Replaces the source dialog (tests): given the sources, returns the name chosen or "" for
// Cancel.  Empty: the real dialog.
std::function<QString(const std::vector<platform::scan::Source>&)>& sourceDialogRunner();

}  // namespace lumora
