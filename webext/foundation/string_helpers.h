#pragma once
// Helpers on zero-terminated Windows-1252 strings, numbers in text form, names, field
// descriptions and processes.
//
// Owned strings come from StrDup and go back through StrFree; the empty string is never
// stored (StrDup of "" is null) and every reader takes null as "".  A buffer given a bound n
// holds at most n characters and the terminating zero (n + 1 bytes); the bounded functions
// always terminate and never write more.  Multi-line texts separate lines with CR LF.

#include <cstdint>
#include <filesystem>

#include "vortelle.h"
#include "webext/foundation/memory_block.h"

namespace kep {

// ---- owned strings and bounded copies ----

char* StrDup(const char* s);
void StrFree(char* s);
void StrAssign(char*& field, const char* s);
char* StrEnd(const char* s);
// Copies at most n characters, zero-fills up to n and stores a zero at dst[n].  A null
// source copies as the empty string.
char* StrLCopy(char* dst, const char* src, int n);
char* StrLCopyOrEmpty(char* dst, const char* src, int n);
// Appends so that dst holds at most n characters; a dst already longer is left alone.
char* StrLCat(char* dst, const char* src, int n);
char* StrLCatOrEmpty(char* dst, const char* src, int n);
void TrimLeft(char* s);
char* TrimRight(char* s);
bool IsEmptyStr(const char* s);
const char* StrRScan(const char* s, char c);
// First occurrence of `text` outside single- and double-quoted stretches; null when none.
const char* FindOutsideQuotes(const char* s, const char* text);

// ---- paths ----

// The Linux path of a Windows-1252 file name: the name itself when it exists, else the
// file found regardless of case (Windows forms are read as stored paths relative to the
// current directory).
std::filesystem::path FileSystemPath(const char* name);
// The same for a file about to be made under a name its maker chose: when the name's folder
// exists as written, the name as written (the folder is not searched for a name that
// differs only in case; it may hold many files).
std::filesystem::path NewFileSystemPath(const char* name);

// dst = `path` taken relative to `baseDir` (a Windows drive is dropped and backslashes read
// as separators), the existing file or folder found regardless of case and the rest kept
// as given.  A path that would leave `baseDir` is refused: dst empty, false.  Bounded by n.
bool MakeAbsolutePath(char* dst, const char* path, const char* baseDir, int n);
// dst = the rest of `path` after `baseDir` when `path` lies below it (letter case and the
// kind of separator do not matter), else `path`.  Bounded by n.
void MakeRelativePath(char* dst, const char* path, const char* baseDir, int n);

// ---- separated lists and lines ----

using FieldProc = void (*)(char* piece, intptr_t arg);

bool GetDelimitedField(const char* s, char sep, int index, char* dst, int n);
int CountFields(const char* s, char sep);
// Visits every piece that a separator ends (ForEachField also the last piece).  The text is
// written to while a piece is visited and restored afterwards.
void ForEachToken(char* s, char sep, FieldProc fn, intptr_t arg);
void ForEachField(char* s, char sep, FieldProc fn, intptr_t arg);
// New string (release with StrFree) with every separator replaced by CR LF; null for null.
char* SeparatorToCrLf(const char* s, char sep);
char* AppendSeparatedLines(char* dst, const char* s, int n, char sep);
char* JoinLines(char* dst, const char* s, int n, char sep);
int CountLines(const char* s);
bool GetLine(const char* s, int index, char* dst, int n);
int FindLine(const char* s, const char* text);

// ---- numbers in text form (independent of the process locale) ----

// errPos: 0 when the whole text was read, else the 1-based position of the first character
// not read.  Integer forms truncate toward zero and saturate at the limits of their type.
void StrToNum(const char* s, double& v, int& errPos);
void StrToNum(const char* s, long& v, int& errPos);
void StrToNum(const char* s, int& v, int& errPos);
void StrToNum(const char* s, short& v, int& errPos);
void StrToNumLocale(const char* s, double& v, int& errPos);
// The decimal separator of numbers in text ('.' unless ReadDecimalSeparator changed it).
char DecimalSeparator();
// Takes the separator from the [intl] sDecimal value of the user's "win.ini" in the
// settings folder of the extension (default ".").
void ReadDecimalSeparator();
// dst (256 bytes) = v with `decimals` places; longer results are cut to 255 characters.
void FormatFixed(char* dst, double v, int decimals);
int FormatNumberLocale(char* dst, double v, int decimals);
// printf-style formatting into dst (256 bytes); longer results are cut to 255 characters.
void FormatStr(char* dst, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The German name of an engine field type; "" for an unknown type.
const char* FieldTypeName(int type);

// ---- names ----

bool IsNotLetter(char c);
bool IsNameDelimiter(char c);
// 1 empty or longer than 39 characters, 2 bad characters, 0 a valid name.
int16_t CheckName(const char* name);

// ---- small parsers ----

const char* SkipBlanks(const char* s);
int16_t ParseBracketRef(const char* s, char* name, int nameLen, char* value, int valueLen);
int16_t ParseBracketAssignment(const char* s, char* name1, char* name2, int nameLen, char* value1,
                               char* value2, int valueLen);

// ---- field descriptions ----

int16_t CompareFieldSpecs(const FieldSpec& a, const FieldSpec& b);

// ---- memory and processes ----

void* HugePtrAdd(void* p, long n);
void MemCopy(void* dst, const void* src, long n);
HGLOBAL CopyGlobalMemory(unsigned flags, HGLOBAL src);
// True: every system this runs on has the new shell (major version 4 or higher).
bool IsNewShell();
// Starts the program of `commandLine` (split into arguments at blanks; double quotes group;
// no shell is involved).  With `wait`, returns once the program has ended.  True when the
// program could not be started, false when it was.  `show` has no meaning here: programs get
// no window from us.
bool RunProgram(const char* commandLine, bool wait, bool show);
// Reversible in-place scrambling of a short stored text.
void ScrambleInPlace(char* s);

}  // namespace kep
