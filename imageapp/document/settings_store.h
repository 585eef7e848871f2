#pragma once
// The per-user settings store of the image program: text values by section and key, kept
// in an ini file under the program's title, $XDG_CONFIG_HOME/Lumora3/Lumora3.ini (by default
// ~/.config/Lumora3/).  Read with a default for a missing key.  Numbers are written as
// plain decimal text with a point (never the locale's comma), Booleans as "True" or
// "False"; reading accepts what Windows builds wrote as well (a decimal comma, any case of
// "true"/"false", "-1" and "0").

#include <QtCore/QString>

namespace lumora {

// The program's title: the folder and file name of its settings.
inline constexpr const char* kProgramTitle = "Lumora3";

QString settingsFilePath();

QString GetSetting(const QString& section, const QString& key, const QString& defaultValue);
void SaveSetting(const QString& section, const QString& key, const QString& value);

// Conversions of stored text; a text that does not convert gives the default.
double settingNumber(const QString& section, const QString& key, double defaultValue);
bool settingBool(const QString& section, const QString& key, bool defaultValue);
QString numberText(double value);  // single precision, as the run time writes it
QString boolText(bool value);

}  // namespace lumora
