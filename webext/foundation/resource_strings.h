#pragma once
// The extension's string table: German texts (Windows-1252) by resource id.

// Copies the text of `id` into `dst` (at most `len` characters and a zero) and returns
// true; false, with `dst` untouched, when the table has no such id.

namespace kep {

bool LoadResourceString(int id, char* dst, int len);

// dst (at most `len` characters and a zero) = `format` with its first "%d" replaced by
// `number`; "%%" gives one percent sign and every other percent sign stands for itself.
// Table texts that take a number go through this, never through printf.
void FormatNumberText(char* dst, int len, const char* format, int number);

// A string resource loaded into a buffer of its own (empty when the table lacks the id).
class TResString {
public:
    explicit TResString(int id);
    operator const char*() const { return text; }
    const char* c_str() const { return text; }

private:
    char text[256] = {};
};

}  // namespace kep
