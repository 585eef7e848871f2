#pragma once
// The place of a window in its section of the settings file: Top, Left, Width, Height.
// Missing keys keep the window's own place and size.

#include <QString>
#include <filesystem>

class QWidget;

namespace kalvex {

void ReadWindowPlace(QWidget& Window, const std::filesystem::path& Settings, const char* Section,
                     bool WithSize = true);
void WriteWindowPlace(const QWidget& Window, const std::filesystem::path& Settings,
                      const char* Section, bool WithSize = true);

// The hint of a number in the phone book, call log and contacts lists: its digits formatted
// by area code, then a line break and "(" place ")" when the place is known.
QString NumberHint(const QString& Number);

}  // namespace kalvex
