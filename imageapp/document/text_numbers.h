#pragma once
// The run time's conversions of text to numbers, as the drawing settings and the effect
// dialogs read what is typed into their text boxes.

#include <QtCore/QString>
#include <optional>

namespace lumora {

// The run time's Val: the number at the start of a text.  Blanks, tabs and line feeds are
// passed over wherever they stand; reading stops at the first character that cannot go on
// with a decimal number written with a point (an exponent with E or D allowed); "&H" and
// "&O" read hexadecimal and octal whole numbers.  A text without a number gives 0.
double Val(const QString& text);

// A whole text read as a number, as the run time converts a text box's text: blanks around
// it allowed, a point or a comma as the decimal mark; nullopt when the text is no number.
std::optional<double> TextNumber(const QString& text);

}  // namespace lumora
