#pragma once
// Line lists written and compared in tests as (text, line end) pairs.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/line_list.h"

namespace vortelle::testing {

using Lines = std::vector<std::pair<std::string, int>>;

inline LineList listOf(const Lines& lines) {
    LineList list;
    for (const auto& [text, end] : lines) list.add(text, static_cast<uint8_t>(end));
    return list;
}

inline Lines linesOf(const LineList& list) {
    Lines lines;
    for (const TextLine& line : list.lines) lines.emplace_back(line.text, line.lineEnd);
    return lines;
}

}  // namespace vortelle::testing
