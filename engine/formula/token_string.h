#pragma once
// `TokenString`: the compiled form of every formula, selection and program line.  The
// tokenizer writes it, the evaluator, the selection evaluator, the lister and the program
// runner read it, and it is stored inside formula variables, index descriptions, formula
// fields and compiled programs, so every byte value below is part of a stored format.
//
// A token string is a short string: a length byte L (0..255) and L token bytes; positions
// are 1-based.  Here it is held as the L token bytes in a std::string (its size is L); the
// length byte is written where a token string is stored or nested inside another.  Numbers
// inside tokens are little-endian, texts are OEM.  Tokens keep the order of the source
// text; precedence is applied by the readers.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

using TokenString = std::string;

// ---- Token bytes -----------------------------------------------------------------------

// Operands.
inline constexpr uint8_t kTokFirstRelation = 0x01;  // 0x01..0x1F: relation, u16 field
inline constexpr uint8_t kTokLastRelation = 0x1F;
inline constexpr uint8_t kTokReal = 0x40;       // 6-byte `SixByteReal`
inline constexpr uint8_t kTokText = 0x41;       // 'A': u8 n, n bytes
inline constexpr uint8_t kTokWord = 0x42;       // 'B': u16 (256..65535)
inline constexpr uint8_t kTokByte = 0x43;       // 'C': u8 (0..255)
inline constexpr uint8_t kTokRelation = 0x44;   // 'D': u8 relation number
inline constexpr uint8_t kTokFixFlag = 0x46;    // 'F' after a width
inline constexpr uint8_t kTokGroupFlag = 0x47;  // 'G' after SEL, LINK, EXISTS, LINKCOUNT, LINKSUM
inline constexpr uint8_t kTokFont = 0x48;       // 'H': u16 report font number
inline constexpr uint8_t kTokBracket = 0x5B;    // '[': IN list (u8 n, n bytes) or an index
inline constexpr uint8_t kTokBracketClose = 0x5D;
inline constexpr uint8_t kTokObject = 0xB5;      // u16 variable, then a command token
inline constexpr uint8_t kTokFirstClass = 0xC8;  // 0xC8..0xD1: function class, u8 code
inline constexpr uint8_t kTokLastClass = 0xD1;
inline constexpr uint8_t kTokHostCommand = 0xDC;   // u8 code
inline constexpr uint8_t kTokHostCommand2 = 0xDD;  // u8 code, never evaluated
inline constexpr uint8_t kTokProcedure = 0xE2;     // u16 procedure number (0 = DEFAULT)
inline constexpr uint8_t kTokRegistered = 0xE6;    // u16 code, u8 count, u8 n, n letters
inline constexpr uint8_t kTokNested = 0xFA;        // NLOOP: u8 n, n bytes
inline constexpr uint8_t kTokArray = 0xFB;         // u16 variable, u8 dimensions
inline constexpr uint8_t kTokSkip = 0xFC;          // u8 n: skip marker of selections
inline constexpr uint8_t kTokAssign = 0xFD;        // ":="
inline constexpr uint8_t kTokLinkPath = 0xFE;      // u8 n, n + 1 field references
inline constexpr uint8_t kTokVariable = 0xFF;      // u16 variable

// Function classes (`FunctionEntry::tokenClass`).
inline constexpr uint8_t kClassDates = 0xC8;
inline constexpr uint8_t kClassText = 0xC9;
inline constexpr uint8_t kClassNumbers = 0xCA;
inline constexpr uint8_t kClassTables = 0xCB;
inline constexpr uint8_t kClassTextFiles = 0xCC;
inline constexpr uint8_t kClassSerial = 0xCD;
inline constexpr uint8_t kClassStrings = 0xCE;
inline constexpr uint8_t kClassGeneral = 0xCF;
inline constexpr uint8_t kClassStyle = 0xD1;

// Single-byte operators and keywords (class 0).
inline constexpr uint8_t kTokAnd = 0x2C;  // also the separator ","
inline constexpr uint8_t kTokWidth = 0x3A;
inline constexpr uint8_t kTokCenterForm = 0x58;
inline constexpr uint8_t kTokLeftForm = 0x59;
inline constexpr uint8_t kTokRightForm = 0x5A;
inline constexpr uint8_t kTokOr = 0x5C;
inline constexpr uint8_t kTokNot = 0x7E;
inline constexpr uint8_t kTokVon = 0x7F;
inline constexpr uint8_t kTokLess = 0x80;
inline constexpr uint8_t kTokLessEqual = 0x81;
inline constexpr uint8_t kTokEqual = 0x82;
inline constexpr uint8_t kTokNotEqual = 0x83;
inline constexpr uint8_t kTokGreaterEqual = 0x84;
inline constexpr uint8_t kTokGreater = 0x85;
inline constexpr uint8_t kTokHas = 0x86;
inline constexpr uint8_t kTokLike = 0x87;
inline constexpr uint8_t kTokSimilar = 0x88;
inline constexpr uint8_t kTokIn = 0x8A;
inline constexpr uint8_t kTokMod = 0x99;
inline constexpr uint8_t kTokDiv = 0x9A;

// Keywords with a structure behind them.
inline constexpr uint8_t kTokPrint = 0xD2;  // u8 n, n bytes
inline constexpr uint8_t kTokAlles = 0xD3;
inline constexpr uint8_t kTokChoice = 0xD5;       // u8 k, k positions, tokens, 0x00
inline constexpr uint8_t kTokChoiceTable = 0xD6;  // only while the tokenizer builds a CHOICE
inline constexpr uint8_t kTokNLoop = 0xD7;        // 0xFA, u8 n, n bytes, 0x00
inline constexpr uint8_t kTokSel = 0xD8;          // u32 mask, u8 n, n bytes (also the next four)
inline constexpr uint8_t kTokLink = 0xD9;
inline constexpr uint8_t kTokExists = 0xDA;
inline constexpr uint8_t kTokLinkCount = 0xDB;
inline constexpr uint8_t kTokLinkSum = 0xE1;
inline constexpr uint8_t kTokFirstStat = 0xF0;  // SUM, MAX, MIN, COUNT, MEAN, ZSUM, ZCOUNT
inline constexpr uint8_t kTokLastStat = 0xF6;
inline constexpr uint8_t kTokExecMacro = 0xF7;
inline constexpr uint8_t kTokFields = 0xF8;  // u8 n, n bytes

// Variable references in 0xFF, 0xFB and 0xB5 tokens.
inline constexpr uint16_t kMaxVariables = 512;
inline constexpr uint16_t kFirstSystemVariable = 513;  // "Fehler" .. "SysBrowser"
inline constexpr uint16_t kLastSystemVariable = 520;
inline constexpr uint16_t kFrameReference = 0x8000;  // + k: k-th variable above the frame

// A stored token string holds at most 249 bytes: the tokenizer fails at 250.
inline constexpr std::size_t kTokenStringLimit = 250;

// The token strings of the system variables "heute" (DATESTR(TODAY)) and "jetzt"
// (TIMESTR(NOW)).
inline const TokenString kTodayTokens("\xC8\x05\x28\xCF\x21\x29", 6);
inline const TokenString kNowTokens("\xC8\x04\x28\xCF\x22\x29", 6);

// ---- Reading ---------------------------------------------------------------------------

// The byte at 1-based position pos, 0 beyond the end.
inline uint8_t TokenAt(std::string_view tokens, std::size_t pos) {
    return pos >= 1 && pos <= tokens.size() ? static_cast<uint8_t>(tokens[pos - 1]) : 0;
}
// The u16 at pos and pos + 1 (0 for bytes beyond the end).
inline uint16_t TokenWordAt(std::string_view tokens, std::size_t pos) {
    return static_cast<uint16_t>(TokenAt(tokens, pos) | (TokenAt(tokens, pos + 1) << 8));
}
inline uint32_t TokenDwordAt(std::string_view tokens, std::size_t pos) {
    return static_cast<uint32_t>(TokenWordAt(tokens, pos)) |
           (static_cast<uint32_t>(TokenWordAt(tokens, pos + 2)) << 16);
}

// ---- Extended reals --------------------------------------------------------------------

// Stores an extended value as a six-byte real (rounded to its 40 significant bits, halves
// to even) into six bytes; false, and the bytes of 0, when the value is too large for the
// format.  Values below its smallest magnitude give 0.
bool ExtendedToSixByteReal(long double value, uint8_t* six);
long double SixByteRealToExtended(const uint8_t* six);

// ---- Emitting --------------------------------------------------------------------------

// The tokenizer's output buffer, with the emit operations that alone write the format.
// An emit that does not fit into the 255 bytes of a short string appends nothing and sets
// `overflow` (the tokenizer's error 60).
struct TokenOutput {
    TokenString bytes;
    bool overflow = false;

    void EmitByte(uint8_t b);
    void EmitTagWord(uint8_t tag, uint16_t w);
    // 'B' + u16 when n >= 256, else 'C' + u8.
    void EmitInteger(uint16_t n);
    void EmitDword(uint32_t d);
    // 0x40 + six bytes; false (nothing emitted) for a value too large for the format.
    bool EmitReal(long double r);
    // u8 length + bytes (at most 255).
    void EmitNameString(std::string_view name);
    // Appends raw bytes (the tokens of a nested token string).
    void EmitBytes(std::string_view b);
    uint8_t last() const { return bytes.empty() ? 0 : static_cast<uint8_t>(bytes.back()); }
};

}  // namespace vortelle
