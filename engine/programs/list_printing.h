#pragma once
// List printing: a table's records printed as a list that the host describes (header,
// data and footer lines, selection, access path, relation set, margins, columns,
// direction); the engine writes a report source for it, compiles it and runs it as a job.
#include <cstdint>
#include <string>

#include "engine/storage/line_list.h"

namespace vortelle {

// The texts of a list description, in the OEM code page.
struct ListTexts {
    std::string header, data, footer, selection;
    std::string relationSet1, relationSet2, relationSet3;
    std::string accessPath;
};

// The numbers of a list description.
struct ListNumbers {
    uint16_t leftOffset = 0, topMargin = 0, rightMargin = 0, bottomMargin = 0;
    uint8_t columns = 0;
    uint8_t descending = 0;
};

// The line-break marks "/", "<", "|" and the backslash outside quoted and bracketed parts.
uint16_t CountLineBreakMarks(const std::string& text);
// The report source of a list.
LineList ListSource(const ListTexts& texts);
// Prints a list of the table's records: 0, -101 for a bad table or the negated run error.
int16_t PrintList(int8_t table, const ListTexts& texts, const ListNumbers& numbers,
                  const std::string& outputFile, bool oemOutput);

}  // namespace vortelle
