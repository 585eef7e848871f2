/*
 * Translates the words of the formula language into token bytes and back. Two constant lists, one
 * of functions and keywords and one of host commands, are copied and sorted by the collating
 * compare when first asked for, and the sorted copies then stay unchanged. Name lookups bisect
 * these copies and write class and code bytes to a token output, while lookups by code and the
 * listing by class walk them from the front. Because both directions read the same sorted copy,
 * the order of names decides which of several synonyms stands for a code.
 */
#include "engine/formula/function_tables.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/storage/uppercas.h"

namespace vortelle {

namespace {

// OEM code page 850: \x8E Ä, \x99 Ö, \x9A Ü, \xE1 ß.
const FunctionEntry kFunctions[] = {
    // Class 0: single-byte operators and keywords.
    {"AND", 0x2C, 0},
    {"UND", 0x2C, 0},
    {"HL", 0x49, 0},
    {"VL", 0x4A, 0},
    {"EVL", 0x4B, 0},
    {"VX", 0x4C, 0},
    {"C_FORM", 0x58, 0},
    {"L_FORM", 0x59, 0},
    {"R_FORM", 0x5A, 0},
    {"ODER", 0x5C, 0},
    {"OR", 0x5C, 0},
    {"NICHT", 0x7E, 0},
    {"NOT", 0x7E, 0},
    {"VON", 0x7F, 0},
    {"KLEINER", 0x80, 0},
    {"BIS", 0x81, 0},
    {"IST", 0x82, 0},
    {"UNGLEICH", 0x83, 0},
    {"AB", 0x84, 0},
    {"GR\x99\xE1"
     "ER",
     0x85, 0},
    {"ENTH\x8E"
     "LT",
     0x86, 0},
    {"HAS", 0x86, 0},
    {"HAT", 0x86, 0},
    {"LIKE", 0x87, 0},
    {"WIE", 0x87, 0},
    {"\x8E"
     "HNLICH",
     0x88, 0},
    {"IN", 0x8A, 0},
    {"MOD", 0x99, 0},
    {"DIV", 0x9A, 0},
    {"PRINT", 0xD2, 0},
    {"ALLES", 0xD3, 0},
    {"CHOICE", 0xD5, 0},
    {"XWERT", 0xD5, 0},
    {"NLOOP", 0xD7, 0},
    {"SEL", 0xD8, 0},
    {"LINK", 0xD9, 0},
    {"ESGIBT", 0xDA, 0},
    {"EXISTS", 0xDA, 0},
    {"SUB", 0xDA, 0},
    {"LINKCOUNT", 0xDB, 0},
    {"LINKSUM", 0xE1, 0},
    {"DEFAULT", 0xE2, 0},
    {"SUM", 0xF0, 0},
    {"MAX", 0xF1, 0},
    {"MIN", 0xF2, 0},
    {"COUNT", 0xF3, 0},
    {"MEAN", 0xF4, 0},
    {"ZSUM", 0xF5, 0},
    {"ZCOUNT", 0xF6, 0},
    {"EXECMACRO", 0xF7, 0},
    {"FIELDS", 0xF8, 0},
    // Class 0xC8: dates.
    {"DAY", 0x01, 0xC8},
    {"TAG", 0x01, 0xC8},
    {"MONAT", 0x02, 0xC8},
    {"MONTH", 0x02, 0xC8},
    {"JAHR", 0x03, 0xC8},
    {"YEAR", 0x03, 0xC8},
    {"TIMESTR", 0x04, 0xC8},
    {"DATESTR", 0x05, 0xC8},
    {"DAYOFWEEK", 0x06, 0xC8},
    {"WEEK", 0x07, 0xC8},
    // Class 0xC9: text and system.
    {"SOUNDEX", 0x01, 0xC9},
    {"GRO\xE1", 0x03, 0xC9},
    {"UPPER", 0x03, 0xC9},
    {"DELFILE", 0x04, 0xC9},
    {"LENGTH", 0x05, 0xC9},
    {"L\x8E"
     "NGE",
     0x05, 0xC9},
    {"SWAP", 0x06, 0xC9},
    {"LTRIM", 0x07, 0xC9},
    {"RTRIM", 0x08, 0xC9},
    {"ASC", 0x09, 0xC9},
    {"GETENV", 0x0B, 0xC9},
    {"ISFILE", 0x0F, 0xC9},
    {"MAKEDIR", 0x11, 0xC9},
    {"CHDIR", 0x12, 0xC9},
    {"REMDIR", 0x13, 0xC9},
    {"SETPARA", 0x15, 0xC9},
    {"VAL", 0x16, 0xC9},
    {"VALSTR", 0x17, 0xC9},
    {"COMPILE", 0x18, 0xC9},
    {"GETPARA", 0x19, 0xC9},
    {"OEMTOANSI", 0x1A, 0xC9},
    {"ANSITOOEM", 0x1B, 0xC9},
    {"ISTASK", 0x1C, 0xC9},
    {"TESTKEYS", 0x1E, 0xC9},
    {"INITFONT", 0x23, 0xC9},
    {"TESTLN", 0x25, 0xC9},
    {"GETSIZE", 0x26, 0xC9},
    {"CGIGETPARAM", 0x28, 0xC9},
    {"CGIWRITE", 0x29, 0xC9},
    {"CGIWRITELN", 0x2A, 0xC9},
    {"SHOWWAIT", 0x2B, 0xC9},
    {"CGIWRITEHTM", 0x2C, 0xC9},
    // Class 0xCA: numbers.
    {"ABS", 0x01, 0xCA},
    {"FRAC", 0x02, 0xCA},
    {"INT", 0x03, 0xCA},
    {"RANDOM", 0x04, 0xCA},
    {"SIN", 0x05, 0xCA},
    {"COS", 0x06, 0xCA},
    {"LOG", 0x07, 0xCA},
    {"EXP", 0x08, 0xCA},
    {"SQRT", 0x09, 0xCA},
    {"CHR", 0x0A, 0xCA},
    {"DIGITSTR", 0x0B, 0xCA},
    {"DISKFREE", 0x0F, 0xCA},
    {"GETDIR", 0x11, 0xCA},
    {"PAUSE", 0x15, 0xCA},
    {"GETDRIVE", 0x16, 0xCA},
    {"DIRTYCHK", 0x17, 0xCA},
    {"DELMEMO", 0x18, 0xCA},
    {"PARAMSTR", 0x19, 0xCA},
    // Class 0xCB: tables and records.
    {"FIRSTREC", 0x02, 0xCB},
    {"LASTREC", 0x03, 0xCB},
    {"NEXTREC", 0x04, 0xCB},
    {"PREVREC", 0x05, 0xCB},
    {"FINDREC", 0x06, 0xCB},
    {"READREC", 0x07, 0xCB},
    {"WRITEREC", 0x08, 0xCB},
    {"DELREC", 0x09, 0xCB},
    {"FILESIZE", 0x0A, 0xCB},
    {"ISMARK", 0x0B, 0xCB},
    {"SETMARK", 0x0C, 0xCB},
    {"DELMARK", 0x0D, 0xCB},
    {"DELMARKS", 0x0E, 0xCB},
    {"NMARKS", 0x0F, 0xCB},
    {"DBNAME", 0x10, 0xCB},
    {"LABEL", 0x11, 0xCB},
    {"TRANSON", 0x12, 0xCB},
    {"TRANSOFF", 0x13, 0xCB},
    {"ROLLBACK", 0x14, 0xCB},
    {"PRIMFILE", 0x15, 0xCB},
    {"ACCESS", 0x16, 0xCB},
    {"REGENALL", 0x17, 0xCB},
    {"RECNO", 0x19, 0xCB},
    {"RECNR", 0x19, 0xCB},
    {"INDNAME", 0x1B, 0xCB},
    {"INDDEF", 0x1C, 0xCB},
    {"GENINDEX", 0x1D, 0xCB},
    {"INDNO", 0x1F, 0xCB},
    {"INDNR", 0x1F, 0xCB},
    {"EDITON", 0x21, 0xCB},
    {"EDITOFF", 0x22, 0xCB},
    {"SORTMARK", 0x23, 0xCB},
    {"GETTYPE", 0x24, 0xCB},
    {"LABELNO", 0x25, 0xCB},
    {"LABELNR", 0x25, 0xCB},
    {"MAXLABEL", 0x26, 0xCB},
    {"LOCK", 0x27, 0xCB},
    {"UNLOCK", 0x28, 0xCB},
    {"REGENIND", 0x29, 0xCB},
    {"GETFIELD", 0x2A, 0xCB},
    {"SETFIELD", 0x2B, 0xCB},
    {"NETUSERS", 0x2C, 0xCB},
    {"SETAUTO", 0x2D, 0xCB},
    {"FILEMODE", 0x2E, 0xCB},
    {"CLEARDAT", 0x2F, 0xCB},
    {"DBDIR", 0x30, 0xCB},
    {"PUTMARKS", 0x31, 0xCB},
    {"GETMARKS", 0x32, 0xCB},
    {"GETREC", 0x33, 0xCB},
    {"PUTREC", 0x34, 0xCB},
    {"ANDMARKS", 0x35, 0xCB},
    {"NOTMARKS", 0x36, 0xCB},
    {"NEWTABLE", 0x37, 0xCB},
    {"SETRECORD", 0x38, 0xCB},
    {"SCANRECS", 0x3B, 0xCB},
    {"MARKTABLE", 0x3C, 0xCB},
    {"CONVBLOB", 0x3D, 0xCB},
    {"SETFILTER", 0x3E, 0xCB},
    {"TODBF", 0x3F, 0xCB},
    {"SCANREC", 0x40, 0xCB},
    {"INCFIELD", 0x42, 0xCB},
    {"TESTFIELD", 0x43, 0xCB},
    {"FIRSTMARK", 0x44, 0xCB},
    {"NEXTMARK", 0x45, 0xCB},
    {"GETPW", 0x46, 0xCB},
    {"GETCODE", 0x47, 0xCB},
    // Class 0xCC: text files.
    {"RESET", 0x01, 0xCC},
    {"REWRITE", 0x02, 0xCC},
    {"WRITE", 0x03, 0xCC},
    {"WRITELN", 0x04, 0xCC},
    {"READ", 0x05, 0xCC},
    {"READLN", 0x06, 0xCC},
    {"EOT", 0x07, 0xCC},
    {"CLOSE", 0x08, 0xCC},
    {"TAPPEND", 0x09, 0xCC},
    // Class 0xCD: serial port.
    {"COMMMODE", 0x01, 0xCD},
    {"COMMOPEN", 0x02, 0xCD},
    {"COMMCLOSE", 0x03, 0xCD},
    {"COMMREAD", 0x04, 0xCD},
    {"COMMWRITE", 0x05, 0xCD},
    {"COMMIN", 0x06, 0xCD},
    {"COMMOUT", 0x07, 0xCD},
    {"COMMSTATE", 0x08, 0xCD},
    // Class 0xCE: strings and files.
    {"POS", 0x01, 0xCE},
    {"SCAN", 0x02, 0xCE},
    {"RENAME", 0x05, 0xCE},
    {"STRCOMP", 0x06, 0xCE},
    {"FIRSTDIR", 0x08, 0xCE},
    {"STRADD", 0x09, 0xCE},
    {"SUBPATH", 0x0A, 0xCE},
    {"COPYFILE", 0x0B, 0xCE},
    // Class 0xCF: general.
    {"HIGH", 0x01, 0xCF},
    {"NOTE", 0x02, 0xCF},
    {"READMEMO", 0x03, 0xCF},
    {"COPYMEMO", 0x05, 0xCF},
    {"FILENO", 0x09, 0xCF},
    {"FILENR", 0x09, 0xCF},
    {"TESTBIT", 0x0A, 0xCF},
    {"MAXFILE", 0x0E, 0xCF},
    {"NEXTDIR", 0x10, 0xCF},
    {"STRSORT", 0x11, 0xCF},
    {"MESSAGE", 0x14, 0xCF},
    {"INPUT", 0x15, 0xCF},
    {"ROUND", 0x16, 0xCF},
    {"FLUSH", 0x17, 0xCF},
    {"USERNO", 0x19, 0xCF},
    {"CALC", 0x1A, 0xCF},
    {"WERT", 0x1A, 0xCF},
    {"NTIMES", 0x1B, 0xCF},
    {"XMAL", 0x1B, 0xCF},
    {"EXCHANGE", 0x1C, 0xCF},
    {"GOTOXY", 0x1D, 0xCF},
    {"STR", 0x1E, 0xCF},
    {"HALT", 0x1F, 0xCF},
    {"TODAY", 0x21, 0xCF},
    {"NOW", 0x22, 0xCF},
    {"LEFTSTR", 0x23, 0xCF},
    {"LINKS", 0x23, 0xCF},
    {"RECHTS", 0x24, 0xCF},
    {"RIGHTSTR", 0x24, 0xCF},
    {"PLAYSOUND", 0x25, 0xCF},
    {"LINKBLOB", 0x26, 0xCF},
    {"WHEREX", 0x27, 0xCF},
    {"WHEREY", 0x28, 0xCF},
    {"FSUM", 0x29, 0xCF},
    {"HIDEWAIT", 0x2C, 0xCF},
    {"GETMODE", 0x2D, 0xCF},
    {"INARRAY", 0x2E, 0xCF},
    {"MARKREL", 0x2F, 0xCF},
    {"RELINDEX", 0x30, 0xCF},
    {"CLRARRAY", 0x31, 0xCF},
    {"NETID", 0x32, 0xCF},
    {"EXECPROG", 0x33, 0xCF},
    {"PRIVDIR", 0x34, 0xCF},
    {"OPENDB", 0x35, 0xCF},
    {"CLOSEDB", 0x36, 0xCF},
    {"ENDPROG", 0x37, 0xCF},
    {"NHANDLES", 0x38, 0xCF},
    {"MEMOSTR", 0x39, 0xCF},
    {"MEMO2HTML", 0x3B, 0xCF},
    {"TEXT2CLIP", 0x3D, 0xCF},
    {"CLIP2TEXT", 0x3E, 0xCF},
    {"MEMOLEN", 0x3F, 0xCF},
    {"BASEDIR", 0x40, 0xCF},
    {"EMBEDBLOB", 0x42, 0xCF},
    {"BLOBSIZE", 0x43, 0xCF},
    {"BITAND", 0x44, 0xCF},
    {"BITANDNOT", 0x46, 0xCF},
    {"BITOR", 0x47, 0xCF},
    {"FILLSTR", 0x49, 0xCF},
    {"SUBST", 0x4A, 0xCF},
    {"TOHTML", 0x4B, 0xCF},
    {"INITCGI", 0x4F, 0xCF},
    {"GETLINKEDFILE", 0x50, 0xCF},
    // Class 0xD1: print style.
    {"BOLD", 0x01, 0xD1},
    {"ITALIC", 0x02, 0xD1},
};

// Every entry here has a class byte other than 0, 0xDC or 0xDD, which `LookupHostCommand` relies
// on when it writes the class without a test. Synonyms repeat the same pair, as DRUCKEN and RUN do
// with 0xDC 0x09. Names are split after an escape such as \x8E because a hex escape takes in every
// hex digit behind it: in the German name for the next record, the C after \x8E would otherwise
// become part of the number.
const FunctionEntry kHostCommands[] = {
    // Class 0xDC: carried out by the host window.
    {"ANFANGDERTABELLE", 0x01, 0xDC},
    {"VORHERIGERDATENSATZ", 0x02, 0xDC},
    {"N\x8E"
     "CHSTERDATENSATZ",
     0x03, 0xDC},
    {"ENDEDERTABELLE", 0x04, 0xDC},
    {"ANDENANFANGBL\x8E"
     "TTERN",
     0x05, 0xDC},
    {"ZUR\x9A"
     "CKBL\x8E"
     "TTERN",
     0x06, 0xDC},
    {"WEITERBL\x8E"
     "TTERN",
     0x07, 0xDC},
    {"ANDASENDEBL\x8E"
     "TTERN",
     0x08, 0xDC},
    {"DRUCKEN", 0x09, 0xDC},
    {"RUN", 0x09, 0xDC},
    {"EXECUTE", 0x0A, 0xDC},
    {"SETSORTORDER", 0x0B, 0xDC},
    {"SORTIERUNG", 0x0B, 0xDC},
    {"CHOOSEFILE", 0x0C, 0xDC},
    {"DATENSATZL\x99"
     "SCHEN",
     0x0E, 0xDC},
    {"MARKIERTEDATENS\x8E"
     "TZEL\x99"
     "SCHEN",
     0x14, 0xDC},
    {"REFRESH", 0x17, 0xDC},
    {"SETVIEW", 0x19, 0xDC},
    {"APPENDLINKEDRECS", 0x1A, 0xDC},
    {"NEUEVERKN\x9A"
     "PFTEDATENS\x8E"
     "TZEEINGEBEN",
     0x1A, 0xDC},
    {"VERKN\x9A"
     "PFTEDATENS\x8E"
     "TZE",
     0x1B, 0xDC},
    {"VIEWLINKEDRECS", 0x1B, 0xDC},
    {"ACTIVATEFORM", 0x1C, 0xDC},
    {"DATENS\x8E"
     "TZEBEARBEITEN",
     0x1C, 0xDC},
    {"OPENFORM", 0x1D, 0xDC},
    {"CLOSEWND", 0x1E, 0xDC},
    {"SCHLIE\xE1"
     "EN",
     0x1E, 0xDC},
    {"VIEWPAGE", 0x29, 0xDC},
    {"DRUCKEREINRICHTEN", 0x2A, 0xDC},
    {"ERSETZEN", 0x2B, 0xDC},
    {"KOPPLUNG", 0x2C, 0xDC},
    {"VORHERIGEMARKIERUNG", 0x2E, 0xDC},
    {"N\x8E"
     "CHSTEMARKIERUNG",
     0x2F, 0xDC},
    {"MITBEDINGUNG", 0x30, 0xDC},
    {"SUCHEN", 0x31, 0xDC},
    {"WEITERSUCHEN", 0x32, 0xDC},
    {"MARKIERUNGSETZEN", 0x33, 0xDC},
    {"MARKIERUNGENTFERNEN", 0x34, 0xDC},
    {"ALLEMARKIERUNGENENTFERNEN", 0x35, 0xDC},
    {"NEUEDATENS\x8E"
     "TZEEINGEBEN",
     0x36, 0xDC},
    {"DATENS\x8E"
     "TZE\x8E"
     "NDERN",
     0x37, 0xDC},
    {"SHOWREC", 0x38, 0xDC},
    {"COPYSTRTOCLIPBOARD", 0x39, 0xDC},
    {"GETSTARS", 0x3B, 0xDC},
    {"MASTER-PASSWORT", 0x3C, 0xDC},
    {"MASTER-PA\xE1"
     "WORT",
     0x3C, 0xDC},
    {"STARNUM", 0x3D, 0xDC},
    {"ISSTAR", 0x3E, 0xDC},
    {"ADDSTRTOCLIPBOARD", 0x3F, 0xDC},
    {"GETVIEW", 0x40, 0xDC},
    {"PUTSTARS", 0x44, 0xDC},
    {"SETPRINTER", 0x46, 0xDC},
    {"GETPAGE", 0x49, 0xDC},
    // Class 0xDD: never evaluated inside expressions.
    {"ATTACH", 0x01, 0xDD},
    {"EXECMODAL", 0x02, 0xDD},
    {"CHOOSEREC", 0x03, 0xDD},
    {"MARKRECS", 0x04, 0xDD},
    {"APPENDREC", 0x05, 0xDD},
    {"APPENDRECS", 0x06, 0xDD},
    {"EDITREC", 0x07, 0xDD},
    {"EDITRECS", 0x08, 0xDD},
    {"VIEWREC", 0x09, 0xDD},
    {"VIEWRECS", 0x0A, 0xDD},
};

// The header's counts are the sizes of the arrays handed out below, so adding or removing an entry
// means changing the count too; otherwise the build stops here.
static_assert(std::size(kFunctions) == kFunctionCount);
static_assert(std::size(kHostCommands) == kHostCommandCount);

// Copies a list into an array of the same size and sorts it with `CollateCompare`, the compare
// that `binarySearch` uses as well. If the two orders differed, the bisection would miss names
// that are present. New entries can therefore go anywhere in the lists above, which are grouped by
// class for reading only. The copied entries hold views, not characters; the characters are string
// literals and last as long as the program.
template <std::size_t N>
std::array<FunctionEntry, N> sortedTable(const FunctionEntry (&entries)[N]) {
    std::array<FunctionEntry, N> table;
    std::copy(std::begin(entries), std::end(entries), table.begin());
    // A stable sort keeps names that compare equal in the order of the source list, so the table,
    // and with it the first synonym found for a code, does not depend on the library's sorting
    // method.
    std::stable_sort(table.begin(), table.end(),
                     [](const FunctionEntry& a, const FunctionEntry& b) {
                         return CollateCompare(a.name, b.name) < 0;
                     });
    return table;
}

// Table order is the collating order of the names.
const std::array<FunctionEntry, kFunctionCount>& functionTable() {
    // The table is built during the first call, and C++ guarantees that this happens once even if
    // several threads arrive together. A call made while other units' globals are still being set
    // up builds it on the spot.
    static const auto table = sortedTable(kFunctions);
    return table;
}

// Host commands are kept apart from the functions, so a token of class 0xDC or 0xDD has to be
// sought here and is never found in `functionTable`.
const std::array<FunctionEntry, kHostCommandCount>& hostCommandTable() {
    static const auto table = sortedTable(kHostCommands);
    return table;
}

// Bisection with 1-based bounds, hence the `middle - 1` at each access. With N = 63 the first
// probe is entry 32, the next 16 or 48, and at most 6 compares decide; 267 entries need at most 9.
// When low passes high, the name is absent.
template <std::size_t N>
const FunctionEntry* binarySearch(const std::array<FunctionEntry, N>& table,
                                  std::string_view name) {
    int low = 1;
    int high = static_cast<int>(N);
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int16_t c = CollateCompare(name, table[middle - 1].name);
        if (c < 0) {
            high = middle - 1;
        } else if (c > 0) {
            low = middle + 1;
        } else {
            // A compare result of 0 counts as found, even if the bytes of the two names differ.
            // Were several entries to compare equal, the path of the bisection and not the table
            // order would decide which one is returned.
            return &table[middle - 1];
        }
    }
    return nullptr;
}

// Walks the whole table, since it is ordered by name and not by code. Both bytes must match
// because codes repeat between classes: 0x01 is DAY in class 0xC8, SOUNDEX in 0xC9 and ABS in
// 0xCA. The first match wins, so 0xC8 with 0x01 gives DAY and never its synonym TAG.
template <std::size_t N>
const FunctionEntry* byCode(const std::array<FunctionEntry, N>& table, uint8_t tokenClass,
                            uint8_t code) {
    for (const FunctionEntry& e : table) {
        if (e.code == code && e.tokenClass == tokenClass) return &e;
    }
    return nullptr;
}

}  // namespace

// n must lie in 1..`kFunctionCount`, as it becomes an array index without a check. Entry 1 is the
// first name in collating order, not the first one written in the source list.
const FunctionEntry& FunctionTableEntry(int n) {
    return functionTable()[static_cast<std::size_t>(n - 1)];
}

// Here n must lie in 1..`kHostCommandCount`. The reference points into a static table that is
// never changed after it was built, so callers may keep it.
const FunctionEntry& HostCommandTableEntry(int n) {
    return hostCommandTable()[static_cast<std::size_t>(n - 1)];
}

// The pointer leads into the static table: it stays valid, and the caller does not own it.
const FunctionEntry* FindFunction(std::string_view name) {
    return binarySearch(functionTable(), name);
}

// Knows the host commands only; a function name such as SUM gives nil here.
const FunctionEntry* FindHostCommand(std::string_view name) {
    return binarySearch(hostCommandTable(), name);
}

// Always writes two bytes on success: REFRESH gives 0xDC 0x17. For an unknown name nothing is
// written, so the caller can try the word as something else with its output unchanged.
bool LookupHostCommand(std::string_view name, TokenOutput& out) {
    const FunctionEntry* e = FindHostCommand(name);
    if (e == nullptr) return false;
    out.EmitByte(e->tokenClass);
    out.EmitByte(e->code);
    return true;
}

// The token's length depends on the class: AND gives the single byte 0x2C, WEEK the two bytes 0xC8
// 0x07. As with the host commands, an unknown name leaves the output as it was.
bool LookupFunction(std::string_view name, TokenOutput& out) {
    const FunctionEntry* e = FindFunction(name);
    if (e == nullptr) return false;
    // In the stored format a class 0 token consists of its code alone, so the 0 must not be
    // written.
    if (e->tokenClass != 0) out.EmitByte(e->tokenClass);
    out.EmitByte(e->code);
    // DEFAULT carries a two-byte procedure number behind its code, so its token is three bytes
    // long: 0xE2 0x00 0x00. The class is tested too, because a code value means something only
    // together with its class.
    if (e->tokenClass == 0 && e->code == kTokProcedure) {
        out.EmitByte(0);
        out.EmitByte(0);
    }
    return true;
}

// Counts names and not codes, so synonyms add up: class 0xC8 gives 10 although it has only 7
// codes. The result is the largest n for which `FunctionNameOfClass` finds a name. Host command
// classes give 0, since only the function table is read.
int16_t CountFunctionsOfClass(uint8_t tokenClass) {
    int16_t n = 0;
    for (const FunctionEntry& e : functionTable()) n += e.tokenClass == tokenClass ? 1 : 0;
    return n;
}

// Counts n down at each entry of the class and returns the name at which it reaches 0. Class 0xD1
// holds BOLD and ITALIC: n = 1 gives BOLD, n = 2 gives ITALIC, and n = 3 runs off the table and
// gives the empty text.
std::string FunctionNameOfClass(uint8_t tokenClass, int16_t n) {
    for (const FunctionEntry& e : functionTable()) {
        // The class test has to stand first, so that `&&` leaves n alone at entries of other
        // classes. With n = 0 the first match makes it -1 and it moves away from 0, which ends in
        // the empty text as well.
        if (e.tokenClass == tokenClass && --n == 0) return std::string(e.name);
    }
    return {};
}

// Single-byte tokens are looked up with class 0. The word originally typed is not recoverable from
// the token: OR and ODER both become 0x5C, and 0x5C comes back as ODER, which sorts first.
const FunctionEntry* FunctionByCode(uint8_t tokenClass, uint8_t code) {
    return byCode(functionTable(), tokenClass, code);
}

// Needs the class byte 0xDC or 0xDD as stored in the token; 0xDC with 0x09 comes back as DRUCKEN,
// which sorts before RUN.
const FunctionEntry* HostCommandByCode(uint8_t tokenClass, uint8_t code) {
    return byCode(hostCommandTable(), tokenClass, code);
}

}  // namespace vortelle
