#pragma once
// The extension's string table: German texts (Windows-1252) by resource id.

// Copies the text of `id` into `dst` (at most `len` characters and a zero) and returns
// true; false, with `dst` untouched, when the table has no such id.
bool LoadResourceString(int id, char* dst, int len);
