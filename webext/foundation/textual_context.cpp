/*
 * Turns text placed at logical positions into characters in a stream. TextOut shifts x for the
 * alignment, GotoXY writes the line breaks and blanks up to the target, and WriteRaw writes the
 * characters and moves the column on. row, column, gridX and gridY mirror what is already written,
 * so output that bypasses these methods would shift what follows.
 */
#include "webext/foundation/textual_context.h"

#include <cstring>
#include <string>

#include "platform/text/cp850.h"
#include "webext/foundation/wk_dc.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

TTextualContext::TTextualContext(const char* name, THugeStream* stream, bool oem)
    : TSgmlContext(name), oem(oem), stream(stream) {}

TSize TTextualContext::GetTextExtent(const char* text, int count) {
    const int n = TextCount(text, count, false);
    return {n * cellWidth, cellHeight};
}

TSize TTextualContext::GetTabbedTextExtent(const char* text, int count, int, const int*) {
    return GetTextExtent(text, count);
}

TwkDC* TTextualContext::GetDC() { return new TwkDC(); }

unsigned TTextualContext::SetTextAlign(uint16_t flags) {
    textAlign = flags;
    return 0;
}

bool TTextualContext::GetTextMetrics(TEXTMETRIC& metrics) {
    metrics = TEXTMETRIC{};
    metrics.height = cellHeight;
    metrics.aveCharWidth = cellWidth;
    metrics.maxCharWidth = cellWidth;
    return true;
}

void TTextualContext::Write(const char* text) { Write(text, static_cast<int>(std::strlen(text))); }

void TTextualContext::Write(const char* text, int count) {
    if (stream && count > 0) stream->WriteHuge(text, count);
}

void TTextualContext::AlignX(int count) {
    // Centred is 6 and contains the bit for right-aligned, 2, so the full mask is tested first.
    // Five characters move x left by 2 cells when centred and by 5 when right-aligned.
    if ((textAlign & 6) == 6)
        x -= (count / 2) * cellWidth;
    else if ((textAlign & 2) && !(textAlign & 4))
        x -= count * cellWidth;
}

bool TTextualContext::TextOut(const char* text, int count) {
    count = TextCount(text, count, true);
    if (count <= 0) return true;
    AlignX(count);
    SelectFormat(requestedFormat);
    GotoXY(x, y);
    WriteRaw(text, count);
    return true;
}

void TTextualContext::GotoXY(int toX, int toY) {
    if (cellWidth <= 0 || cellHeight <= 0) return;
    // 100 units down at a height of 42 is 2 rows. Written text cannot be taken back, so a target
    // above or to the left of the current place moves to the next row.
    int targetRow = (toY - gridY) / cellHeight + row;
    if (targetRow < row || (targetRow == row && toX < gridX)) {
        toY = gridY + cellHeight;
        targetRow = row + 1;
    }
    while (row < targetRow) {
        Write("\r\n", 2);
        column = 0;
        gridX = 0;
        ++row;
    }
    const int targetColumn = (toX - gridX) / cellWidth + column;
    if (targetColumn > column) {
        const std::string spaces(static_cast<std::size_t>(targetColumn - column), ' ');
        Write(spaces.data(), static_cast<int>(spaces.size()));
        column = targetColumn;
    }
    gridX = toX;
    gridY = toY;
}

void TTextualContext::SetCharCell(int width, int height) {
    cellWidth = width;
    cellHeight = height;
}

void TTextualContext::WriteRaw(const char* text, int count) {
    if (!text || count <= 0) return;
    if (oem) {
        std::string converted(text, static_cast<std::size_t>(count));
        for (char& c : converted)
            c = static_cast<char>(platform::text::ansiToOem(static_cast<unsigned char>(c)));
        Write(converted.data(), count);
    } else {
        Write(text, count);
    }
    // With gridX set to the end of this text, a later target left of it starts a new row.
    column += count;
    gridX = column * cellWidth;
}

}  // namespace kep
