#pragma once
// Dot commands (two-letter codes with a number that steer page layout, errors and
// grouping), markup tags of text lines, and the table of print fonts.
#include <cstdint>
#include <string>
#include <vector>

namespace vortelle {

struct PrintFont {
    std::string key;   // at most 40 characters, such as "h1"
    std::string face;  // at most 40 characters
    uint16_t size = 12;
    uint8_t bold = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
};
inline constexpr std::size_t kMaxFonts = 20;
extern std::vector<PrintFont> FontTable;
extern uint16_t CurrentFont;
extern uint16_t LineHeight;
// The line height without a selected print font: the unit in which footers count their
// lines (`ReportSettingsRec::footerHeight`).
inline constexpr uint16_t kDefaultLineHeight = 100;
extern uint16_t CellWidth;   // dot command MM; 0: the measured cell
extern uint16_t CellHeight;
extern uint16_t PageNumber;
extern uint8_t MarkupTags;   // dot command HT
extern uint8_t LineMode;     // dot command AB clears it: text lines flow together
extern uint8_t OutputIsOpen;

// Executes the dot commands of a text; the error (0, 56 or 82) and its column (0-based).
uint16_t RunDotCommands(const std::string& text, bool compiling, uint16_t& column);
uint16_t GetDotParameter(const std::string& text);
uint16_t SetDotParameter(uint16_t a, uint16_t b, const std::string& text, uint16_t c);

// 0 done, 1 the table is full, 2 no "=".
uint16_t DefinePrintFont(const std::string& definition);
uint16_t FindPrintFont(const std::string& key);
void SelectPrintFont(bool tellHost, int16_t n);
void DefineDefaultFonts();
void FreeFonts();

void ConvertMarkupTags(std::string& line);

}  // namespace vortelle
