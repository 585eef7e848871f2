#pragma once
// Number parts: the program shows numbers as "(" area code ") " main number, optionally "-"
// extension, e.g. "(030) 123456-78"; "/" may stand in place of ")".

#include <QString>

namespace kalvex {

// The digits up to and including the first ")" or, when there is none, the first "/";
// '' when the text has neither.
QString AreaPart(const QString& Number);
// The digits after that ")" or "/" (from the start when there is none) up to the first "-".
QString MainPart(const QString& Number);
// The digits after the first "-"; '' when there is none.
QString ExtensionPart(const QString& Number);
// The digits of a text.
QString DigitsOnly(const QString& Text);
// Formats a number of more than 6 characters that begins with a known area code as
// "(" code ") " rest and names the place; otherwise the number stays as it is and the place
// is ''.
void FormatAreaNumber(const QString& Number, QString& Formatted, QString& Place);

}  // namespace kalvex
