#include "imageapp/document/text_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

namespace lumora {

namespace {

// The digits of a whole number in a base, read until the first character that is not one;
// the value as the run time gives it: up to 4 digits a 16-bit, up to 8 a 32-bit pattern.
double radixNumber(const std::string& s, std::size_t from, int base) {
    std::uint64_t v = 0;
    int digits = 0;
    for (std::size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        if (d >= base) break;
        v = (v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d)) & 0xFFFFFFFFu;
        ++digits;
    }
    if (v <= 0xFFFF && (base == 16 ? digits <= 4 : digits <= 6))
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace

double Val(const QString& text) {
    std::string s;
    for (const QChar ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n') continue;
        if (ch.unicode() > 127) break;
        s.push_back(static_cast<char>(ch.unicode()));
    }
    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'h' || s[1] == 'H') return radixNumber(s, 2, 16);
        if (s[1] == 'o' || s[1] == 'O') return radixNumber(s, 2, 8);
        return radixNumber(s, 1, 8);
    }
    std::size_t i = 0;
    std::string number;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) number.push_back(s[i++]);
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            digits = true;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
        number.push_back(s[i]);
    }
    if (!digits) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent.push_back(s[j++]);
        const std::size_t start = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') exponent.push_back(s[j++]);
        if (j > start) number += exponent;
    }
    // Read with a point whatever the locale says (strtod would stop at it under a locale
    // with a decimal comma); a number too large for a double is 0.
    const char* first = number.data();
    if (*first == '+') ++first;
    double v = 0;
    if (std::from_chars(first, number.data() + number.size(), v).ec != std::errc()) return 0;
    return std::isfinite(v) ? v : 0;
}

std::optional<double> TextNumber(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const qsizetype comma = t.indexOf(',');
    if (comma >= 0) {
        if (t.contains('.') || t.indexOf(',', comma + 1) >= 0) return std::nullopt;
        t[comma] = '.';
    }
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace lumora
