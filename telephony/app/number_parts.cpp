/*
 * Takes a written phone number apart into area code, main number and extension, and puts a known
 * area code in brackets. The part functions find the separators and return bare digits: "(030)
 * 123456-78" gives 030, 123456 and 78.
 */
#include "telephony/app/number_parts.h"

#include "telephony/app/area_codes.h"

namespace kalvex {
namespace {

// Position just after the area part's closing ")" or "/", -1 when there is none.
qsizetype AreaEnd(const QString& n) {
    qsizetype p = n.indexOf(u')');
    if (p < 0) p = n.indexOf(u'/');
    return p < 0 ? -1 : p + 1;
}

}  // namespace

QString DigitsOnly(const QString& Text) {
    QString out;
    for (QChar c : Text)
        if (c >= u'0' && c <= u'9') out += c;
    return out;
}

QString AreaPart(const QString& Number) {
    const qsizetype end = AreaEnd(Number);
    return end < 0 ? QString() : DigitsOnly(Number.left(end));
}

QString MainPart(const QString& Number) {
    // Without an area part AreaEnd gives -1, which becomes 0, the start of the text.
    qsizetype from = std::max<qsizetype>(AreaEnd(Number), 0);
    qsizetype dash = Number.indexOf(u'-', from);
    return DigitsOnly(dash < 0 ? Number.mid(from) : Number.mid(from, dash - from));
}

QString ExtensionPart(const QString& Number) {
    qsizetype dash = Number.indexOf(u'-');
    return dash < 0 ? QString() : DigitsOnly(Number.mid(dash + 1));
}

void FormatAreaNumber(const QString& Number, QString& Formatted, QString& Place) {
    Formatted = Number;
    Place.clear();
    if (Number.size() <= 6) return;
    if (const std::optional<TAreaRow> row = MatchAreaCode(Number)) {
        // The brackets take one character more than the code: a matched code of two characters
        // gives n = 3, so "030123456" becomes "(030) 123456".
        const qsizetype n = row->Code.size() + 1;
        Formatted = u'(' + Number.left(n) + QStringLiteral(") ") + Number.mid(n);
        Place = row->Place;
    }
}

}  // namespace kalvex
