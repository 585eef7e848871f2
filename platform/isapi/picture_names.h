#pragma once
// The names the extension gives the pictures of its pages, which the server's static folder
// holds: 16 lower-case hexadecimal digits (a hash of the picture's bytes), when another
// picture already has them a "-" and a digit 1 to 9, then an extension of "." and up to 8
// upper-case letters or digits, or none: "0123456789abcdef.GIF", "0123456789abcdef-2.BMP".

#include <cstddef>
#include <string_view>

namespace platform::isapi {

inline bool isPictureName(std::string_view name) {
    constexpr size_t kHashDigits = 16;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    while (i < name.size() && i < kHashDigits && (digit(name[i]) || (name[i] >= 'a' && name[i] <= 'f')))
        ++i;
    if (i != kHashDigits) return false;
    if (i + 1 < name.size() && name[i] == '-' && name[i + 1] >= '1' && name[i + 1] <= '9') i += 2;
    if (i == name.size()) return true;
    if (name[i] != '.' || i + 1 == name.size() || name.size() - i - 1 > 8) return false;
    for (++i; i < name.size(); ++i) {
        if (!digit(name[i]) && !(name[i] >= 'A' && name[i] <= 'Z')) return false;
    }
    return true;
}

}  // namespace platform::isapi
