/*
 * Keeps an editable text as a list of lines, cuts it to a width measured through a context, and
 * streams, draws and prints it. Lines hold their own line break characters, so joining them gives
 * the text back. The bottom of a line is the running sum of heights down to it, which InsertLine
 * and DeleteLine keep up. Loading appends raw chunks with bottom 0, so Format has to run before
 * Draw. Format and InsertText both end in InsertString, which cuts with BreakPoint when wrap is
 * set. TFormattedPrintOut formats to the page width and deals the lines out to pages.
 */
#include "webext/foundation/formatted_text.h"

#include <algorithm>
#include <cstring>

#include "platform/text/cp850.h"
#include "webext/foundation/ansi_compare.h"
#include "webext/foundation/graphical_context.h"
#include "webext/foundation/resource_strings.h"
#include "webext/foundation/sgml_context.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

// The hyphen counts as a separator, so a line may break after it. '\r' does not count; BreakPoint
// looks for it separately as the end of a paragraph.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '-'; }

int LineHeightOf(TSgmlContext& context) {
    TEXTMETRIC tm;
    context.GetTextMetrics(tm);
    return tm.height + tm.externalLeading;
}

}  // namespace

// ---- lines ----

TFormattedLine::TFormattedLine(int cap, int b) : bottom(b), capacity(std::max(cap, 0) + 1) {}

// A negative length, or one beyond the terminating NUL, means the whole string; a null t gives an
// empty line.
TFormattedLine::TFormattedLine(const char* t, int length, int b) : bottom(b) {
    const std::size_t n = t ? std::strlen(t) : 0;
    text.assign(t ? t : "", length < 0 || std::size_t(length) > n ? n : std::size_t(length));
    capacity = static_cast<int32_t>(text.size()) + 1;
}

// Replaces everything from pos on, not just length characters: Put(2, "X", 1) on "abcdef" leaves
// "abX". A pos past the end is pulled back to it, so no gap arises, and capacity grows but does
// not shrink.
void TFormattedLine::Put(int pos, const char* t, int length) {
    const std::size_t n = t ? std::strlen(t) : 0;
    const std::size_t len = length < 0 || std::size_t(length) > n ? n : std::size_t(length);
    pos = std::clamp(pos, 0, Length());
    text.resize(std::size_t(pos));
    text.append(t ? t : "", len);
    capacity = std::max<int32_t>(capacity, int32_t(text.size()) + 1);
}

// ---- the text ----

TFormattedText::TFormattedText(int limit, int delta) : lines(limit, delta) {
    lines.Insert(new TFormattedLine(256, 40));
}

// Cuts the text blindly every lineLength characters and adds an empty line: "abcde" with 2 gives
// "ab", "cd", "e" and "". The pieces have bottom 0 and only the last line has a height until
// Format cuts the text anew.
TFormattedText::TFormattedText(const char* text, int lineLength)
    : lines((text && lineLength > 0 ? int(std::strlen(text)) / lineLength : 0) + 1, 10) {
    const int n = text ? int(std::strlen(text)) : 0;
    if (lineLength > 0)
        for (int at = 0; at < n; at += lineLength)
            lines.Insert(new TFormattedLine(text + at, std::min(lineLength, n - at), 0));
    auto* last = new TFormattedLine(256, 40);
    lines.Insert(last);
    last->bottom = 40;
}

TFormattedText::TFormattedText(const TFormattedText& o)
    : lines(o.lines.GetCount() + 1, 10),
      wrap(o.wrap),
      tabCount(o.tabCount),
      tabStop(o.tabStop),
      firstDirtyLine(o.firstDirtyLine) {
    // Each line is copied as an object of its own, because each text frees its own lines.
    for (int i = 0; i < o.lines.GetCount(); ++i) lines.Insert(new TFormattedLine(*o.lines.At(i)));
}

// Takes over the line even on failure, when it is deleted before the throw. An index out of range
// appends, which callers use by passing -1. On entry line->bottom holds the line's own height, and
// here it becomes the running sum: with bottoms 10 and 20, a line of height 5 at index 1 gets 15,
// and the old 20 becomes 25.
void TFormattedText::InsertLine(int index, TFormattedLine* line) {
    const int count = lines.GetCount();
    if (index < 0 || index > count) index = count;
    if (count >= TwkCollection::MaxCollectionSize) {
        delete line;
        throw TXBase("Text too big for the editor.");
    }
    const int height = line->bottom;
    line->bottom = height + (index > 0 ? lines.At(index - 1)->bottom : 0);
    try {
        lines.Items().AtInsert(index, line);
    } catch (...) {
        delete line;
        throw TXBase("Text too big for the editor.");
    }
    for (int i = index + 1; i < lines.GetCount(); ++i) lines.At(i)->bottom += height;
}

void TFormattedText::DeleteLine(int index) {
    if (index < 0 || index >= lines.GetCount()) return;
    // The height must be read before the line is freed, since it is the difference between this
    // bottom and the one before.
    const int height = LineHeight(index);
    lines.Items().AtFree(index);
    for (int i = index; i < lines.GetCount(); ++i) lines.At(i)->bottom -= height;
}

void TFormattedText::AddLine(const char* text, int length) {
    // The line goes in with bottom 0 and without InsertLine's sums, so its height means nothing
    // until Format has cut the text again.
    auto* line = new TFormattedLine(text, length, 0);
    try {
        lines.Insert(line);
    } catch (...) {
        delete line;
        throw TXBase("Text too big for the editor.");
    }
}

void TFormattedText::Clear() {
    // The height of the first line is carried over to the one empty line that stays. InsertString
    // needs at least one line to clamp its positions to.
    const int height = lines.GetCount() > 0 ? LineHeight(0) : 40;
    lines.Items().FreeAll();
    lines.Insert(new TFormattedLine(256, height));
}

int TFormattedText::LineHeight(int index) const {
    if (index < 0 || index >= lines.GetCount()) return 0;
    return lines.At(index)->bottom - (index > 0 ? lines.At(index - 1)->bottom : 0);
}

// Line breaks are part of the lines and count too: "ab\r\n" and "c" give 5.
int TFormattedText::GetLength() const {
    int n = 0;
    for (int i = 0; i < lines.GetCount(); ++i) n += lines.At(i)->Length();
    return n;
}

std::string TFormattedText::Text() const {
    std::string s;
    for (int i = 0; i < lines.GetCount(); ++i) s += lines.At(i)->text;
    return s;
}

char TFormattedText::GetChar(TTextPos pos) const {
    if (pos.line < 0 || pos.line >= lines.GetCount()) return 0;
    const std::string& t = lines.At(pos.line)->text;
    return pos.column >= 0 && pos.column < int(t.size()) ? t[pos.column] : 0;
}

void TFormattedText::SetTabStops(int count, const int* stops) {
    tabCount = count;
    if (stops && count > 0) tabStop = stops[0];
}

// Passes through the place behind the last character of a line (column == Length) before it goes
// to the next line. GetChar returns 0 there, so loops built on this must expect a 0 between lines.
bool TFormattedText::NextPos(TTextPos& pos) const {
    if (pos.line < 0 || pos.line >= lines.GetCount()) return false;
    if (pos.column < lines.At(pos.line)->Length()) {
        ++pos.column;
        return true;
    }
    if (pos.line + 1 >= lines.GetCount()) return false;
    pos = {0, pos.line + 1};
    return true;
}

// Unlike NextPos, this steps from column 0 straight onto the last character of the line before and
// leaves out the place behind it. A line equal to the line count is accepted, so one can walk back
// from just past the text.
bool TFormattedText::PrevPos(TTextPos& pos) const {
    if (pos.column > 0) {
        --pos.column;
        return true;
    }
    if (pos.line <= 0 || pos.line > lines.GetCount()) return false;
    pos.line -= 1;
    pos.column = std::max(0, lines.At(pos.line)->Length() - 1);
    return true;
}

TTextPos TFormattedText::Advance(TTextPos from, int count) const {
    TTextPos p = from;
    for (int i = 0; i < count; ++i) {
        if (p.line < 0 || p.line >= lines.GetCount()) break;
        if (p.column >= lines.At(p.line)->Length()) {
            if (p.line + 1 >= lines.GetCount()) break;
            p = {0, p.line + 1};
            if (lines.At(p.line)->Length() == 0) break;
        }
        ++p.column;
        const TFormattedLine& l = *lines.At(p.line);
        if (p.column == l.Length() && l.EndsParagraph() && p.line + 1 < lines.GetCount())
            p = {0, p.line + 1};
    }
    return p;
}

// The character at to is not included, unlike in DeleteText. Places behind a line's end add
// nothing to the buffer. Since n can reach length, the index of the terminator is held at length -
// 1.
int TFormattedText::GetText(TTextPos from, TTextPos to, char* buffer, int length) const {
    if (!buffer || length <= 0) return 0;
    int n = 0;
    TTextPos p = from;
    while (n < length && (p.line < to.line || (p.line == to.line && p.column < to.column))) {
        if (p.line < 0 || p.line >= lines.GetCount()) break;
        const std::string& t = lines.At(p.line)->text;
        if (p.column >= 0 && p.column < int(t.size())) buffer[n++] = t[p.column];
        if (!NextPos(p)) break;
    }
    buffer[std::min(n, length - 1)] = 0;
    return n;
}

// Walks back to the separator before the word or to the start of the text, then forward over
// separators and line ends to the first letter. With "foo bar" and column 5 it goes back to the
// blank at 3, on to 4, and returns "bar". A position on a separator gives the word after it. The
// word ends at a separator or at the end of its line.
int TFormattedText::GetWordAt(TTextPos pos, char* buffer, int length) const {
    TTextPos start = pos;
    while (!IsSeparator(GetChar(start)) && PrevPos(start)) {
    }
    for (char c = GetChar(start); (c == 0 || IsSeparator(c)) && NextPos(start);)
        c = GetChar(start);
    TTextPos end = start;
    while (GetChar(end) && !IsSeparator(GetChar(end)) && NextPos(end)) {
    }
    return GetText(start, end, buffer, length);
}

// The character at to is deleted as well: columns 1 to 3 of "abcdef" leave "aef". Within one line
// the line itself stays, even if it becomes empty. Over several lines, fully covered ones are
// removed, and what is left of the first and last is not joined here.
void TFormattedText::DeleteText(TTextPos from, TTextPos to) {
    const int count = lines.GetCount();
    if (from.line < 0 || to.line >= count || from.line > to.line) return;
    if (from.line == to.line) {
        std::string& t = lines.At(from.line)->text;
        const int a = std::clamp(from.column, 0, int(t.size()));
        const int b = std::clamp(to.column + 1, a, int(t.size()));
        t.erase(std::size_t(a), std::size_t(b - a));
        return;
    }
    std::string& last = lines.At(to.line)->text;
    if (to.column >= int(last.size()) - 1)
        DeleteLine(to.line);
    else
        last.erase(0, std::size_t(to.column + 1));
    // Deleting from the bottom up keeps the smaller indexes valid for the deletions still to come.
    for (int i = to.line - 1; i > from.line; --i) DeleteLine(i);
    if (from.column <= 0)
        DeleteLine(from.line);
    else
        lines.At(from.line)->text.resize(
            std::min<std::size_t>(std::size_t(from.column), lines.At(from.line)->text.size()));
}

void TFormattedText::BreakLine(TTextPos pos, const char* text) {
    if (pos.line < 0 || pos.line >= lines.GetCount()) return;
    std::string& t = lines.At(pos.line)->text;
    const std::size_t at = std::min<std::size_t>(std::size_t(std::max(0, pos.column)), t.size());
    // The tail is copied before t is shortened. The given text goes in front of it on the new
    // line: breaking "abcd" at 2 with "X" gives "ab" and "Xcd".
    const std::string rest = std::string(text ? text : "") + t.substr(at);
    t.resize(at);
    InsertLine(pos.line + 1, new TFormattedLine(rest.c_str(), -1, 10));
}

// Looks only within single lines, so a match that runs over a line end is not found. Forwards, a
// match may start at pos itself, so a caller that wants the next one must first move on. pos stays
// as it was when nothing is found.
bool TFormattedText::Find(const char* text, TTextPos& pos, bool ignoreCase, bool backwards) const {
    if (!text || !*text) return false;
    const std::string needle = text;
    auto matchAt = [&](const std::string& line, std::size_t at) {
        if (at + needle.size() > line.size()) return false;
        for (std::size_t i = 0; i < needle.size(); ++i) {
            unsigned char a = line[at + i], b = needle[i];
            if (ignoreCase) a = AnsiLowerByte(a), b = AnsiLowerByte(b);
            if (a != b) return false;
        }
        return true;
    };
    if (!backwards) {
        for (int l = std::max(0, pos.line); l < lines.GetCount(); ++l) {
            const std::string& line = lines.At(l)->text;
            for (std::size_t at = l == pos.line ? std::size_t(std::max(0, pos.column)) : 0;
                 at < line.size(); ++at)
                if (matchAt(line, at)) {
                    pos = {int(at), l};
                    return true;
                }
        }
        return false;
    }
    for (int l = std::min(pos.line, lines.GetCount() - 1); l >= 0; --l) {
        const std::string& line = lines.At(l)->text;
        // Backwards, a match must end at or before pos: with column 5 and a needle of 2 characters
        // the first start tried is 3. A needle longer than the line makes this negative and the
        // loop is skipped.
        int at = l == pos.line ? pos.column - int(needle.size()) : int(line.size()) - int(needle.size());
        for (; at >= 0; --at)
            if (matchAt(line, std::size_t(at))) {
                pos = {at, l};
                return true;
            }
    }
    return false;
}

// Returns how many characters of s the next line takes, line break included. The result is at
// least 1, even if nothing fits, because InsertString's loop relies on it to move on.
std::size_t TFormattedText::BreakPoint(TSgmlContext& context, const std::string& s,
                                       int width) const {
    const std::size_t cr = s.find('\r');
    const std::size_t lineEnd = cr == std::string::npos ? s.size() : cr;
    auto fits = [&](std::size_t n) {
        return context.GetTabbedTextExtent(s.c_str(), int(n), tabCount, &tabStop).cx < width;
    };
    // The most characters that fit: the smallest n whose n + 1 characters reach the width.
    std::size_t lo = 0, hi = lineEnd;
    // Binary search, as measuring text is the costly part. It assumes that a longer start of s is
    // never narrower than a shorter one. Afterwards lo characters fit.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (fits(mid + 1))
            lo = mid + 1;
        else
            hi = mid;
    }
    const std::size_t n = lo;
    // Separators right after the fitting part stay on this line even if they stick out. If 5
    // characters of "hello world" fit, the line takes 6, with the blank.
    std::size_t pos = n;
    while (pos < lineEnd && IsSeparator(s[pos])) ++pos;
    if (pos >= lineEnd) {
        std::size_t end = lineEnd;
        if (end < s.size() && s[end] == '\r') ++end;
        if (end < s.size() && s[end] == '\n') ++end;
        return std::max<std::size_t>(end, 1);
    }
    // The cut would fall inside a word, so it moves back to the start of that word. If 8
    // characters of "hello world foo" fit, the cut goes from 8 back to 6 and "world" moves to the
    // next line whole.
    if (pos > 0 && !IsSeparator(s[pos - 1])) {
        std::size_t b = pos;
        while (b > 0 && !IsSeparator(s[b - 1])) --b;
        if (b == 0) return std::max<std::size_t>(n, 1);  // a word wider than the line
        return b;
    }
    return std::max<std::size_t>(pos, 1);
}

void TFormattedText::InsertText(TSgmlContext& context, TTextPos& from, TTextPos& to, char* buffer,
                                int capacity, int width, TTextPos& caret, TTextPos& end) {
    std::string text;
    if (buffer && capacity > 0) {
        text.assign(buffer, strnlen(buffer, std::size_t(capacity)));
        // The text is taken out of the buffer, so the caller finds an empty string there
        // afterwards.
        buffer[0] = 0;
    }
    InsertString(context, from, to, std::move(text), width, caret, end);
}

// Replaces the text from from up to, but not including, to, and cuts the lines concerned again. It
// joins the kept start, the new text and the kept tail into one string, deletes the old lines and
// places the string piece by piece. On return from and to enclose the inserted text in the new
// layout, and end is the end of the last line made.
void TFormattedText::InsertString(TSgmlContext& context, TTextPos& from, TTextPos& to,
                                  std::string text, int width, TTextPos& caret, TTextPos& end) {
    const int lineH = LineHeightOf(context);
    const int count = lines.GetCount();
    from.line = std::clamp(from.line, 0, count - 1);
    to.line = std::clamp(to.line, from.line, count - 1);
    from.column = std::clamp(from.column, 0, lines.At(from.line)->Length());
    to.column = std::clamp(to.column, 0, lines.At(to.line)->Length());
    if (to.line == from.line) to.column = std::max(to.column, from.column);
    const int insertedLength = int(text.size());
    std::string prefix = lines.At(from.line)->text.substr(0, std::size_t(from.column));
    int start = from.line;
    std::string wrappedBefore;
    // A line before that was only wrapped is cut again too, since after the change its last word
    // may no longer fit together with what follows, or more words may fit on it.
    if (from.line > 0 && !lines.At(from.line - 1)->EndsParagraph()) {
        wrappedBefore = lines.At(from.line - 1)->text;
        prefix = wrappedBefore + prefix;
        start = from.line - 1;
    }
    const std::string rest = lines.At(to.line)->text.substr(std::size_t(to.column));
    std::string work = prefix + text + rest;
    for (int i = to.line; i >= start; --i) DeleteLine(i);
    // If the old lines reached to the end of the text, this gives start a line again, which
    // remains as the empty line when there is nothing to place.
    if (start >= lines.GetCount()) InsertLine(-1, new TFormattedLine(256, lineH));
    // caret begins at the clamped from. The loop moves it when the line before gets a different
    // length, or when the new from.line comes out shorter than from.column.
    caret = from;
    int index = start;
    TTextPos lastMade{0, start};
    // The text still to place is work[at..]; long texts are not copied for every line.
    std::size_t at = 0;
    while (at < work.size()) {
        const std::string rest = wrap ? work.substr(at, 4096) : std::string();
        std::size_t cut = 0;
        if (wrap) {
            cut = BreakPoint(context, rest, width);
        } else {
            const std::size_t lf = work.find('\n', at);
            cut = lf == std::string::npos ? work.size() - at : lf + 1 - at;
        }
        const std::string piece = work.substr(at, cut);
        at += cut;
        const bool more = at < work.size();
        const bool endsLine = !piece.empty() && piece.back() == '\n';
        if (more || index >= lines.GetCount() || endsLine) {
            InsertLine(index, new TFormattedLine(piece.c_str(), int(piece.size()), lineH));
            if (index == from.line - 1 && index == start && !wrappedBefore.empty() &&
                piece.size() != wrappedBefore.size())
                caret = {int(wrappedBefore.size()), index};
            if (index == from.line && int(piece.size()) < from.column && caret.line >= from.line)
                caret = {int(piece.size()), from.line};
            lastMade = {int(piece.size()), index};
            ++index;
            // Text that ends with a line break gets an empty line behind it, so there is a line
            // for the position after the break.
            if (!more && endsLine && index == lines.GetCount())
                InsertLine(-1, new TFormattedLine(256, lineH));
        } else {
            // The last piece joins the line it would fall on, and that line is cut again.
            work = piece + lines.At(index)->text;
            at = 0;
            DeleteLine(index);
        }
    }
    if (lines.GetCount() == 0) InsertLine(-1, new TFormattedLine(256, lineH));
    // The lines have shifted, so both positions are found again by counting characters. If the
    // line before was "hello " and from was column 3, the prefix has 9 characters, and from lies 9
    // characters after the start of that line.
    from = Advance({0, start}, int(prefix.size()));
    to = Advance(from, insertedLength);
    end = lastMade;
}

void TFormattedText::Format(TSgmlContext& context, int width, bool fromStart) {
    TEXTMETRIC tm;
    context.GetTextMetrics(tm);
    // At least the widest character must have room, however narrow the window is.
    width = std::max(width, tm.maxCharWidth);
    const int lineH = tm.height + tm.externalLeading;
    const int first = fromStart ? 0 : std::clamp(firstDirtyLine, 0, lines.GetCount());
    std::string text;
    for (int i = first; i < lines.GetCount(); ++i) text += lines.At(i)->text;
    while (lines.GetCount() > first) DeleteLine(lines.GetCount() - 1);
    // InsertString clamps its positions to the last line, so one must exist even when all text was
    // taken out.
    if (lines.GetCount() == 0) InsertLine(-1, new TFormattedLine(255, lineH));
    // The moved text goes back in one insertion at the end: no piece is too long for it.
    const int last = lines.GetCount() - 1;
    TTextPos from{lines.At(last)->Length(), last}, to = from, caret, end;
    InsertString(context, from, to, std::move(text), width, caret, end);
    firstDirtyLine = 0;
}

// Draws whole lines from charPos on until the next one would pass rect.bottom, and at least one
// line even if it is too tall. charPos comes back as the place to go on from, or -1 when the text
// is finished, and rect.bottom as the bottom of the last line drawn. With bottoms 20, 40, 60 and a
// rectangle from 0 to 50, two lines are drawn and rect.bottom becomes 40.
int TFormattedText::Draw(TSgmlContext& context, TRect& rect, int& charPos, int align) {
    if (GetLength() == 0) {
        charPos = -1;
        return 0;
    }
    int x = rect.left;
    if (align == 1) {
        context.SetTextAlign(6);
        x = (rect.left + rect.right) / 2;
    } else if (align == 2) {
        context.SetTextAlign(2);
        x = rect.right;
    } else {
        context.SetTextAlign(0);
    }
    int line = 0, skipped = 0;
    while (line < lines.GetCount() && skipped < charPos) skipped += lines.At(line++)->Length();
    if (line >= lines.GetCount()) {
        charPos = -1;
        return 0;
    }
    const int firstTop = line > 0 ? lines.At(line - 1)->bottom : 0;
    int drawn = 0, last = -1;
    for (int i = line; i < lines.GetCount(); ++i) {
        const TFormattedLine& l = *lines.At(i);
        const int top = i > 0 ? lines.At(i - 1)->bottom : 0;
        context.MoveTo(x, rect.top + top - firstTop);
        std::string t = l.text.substr(0, 4095);
        if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
        std::replace(t.begin(), t.end(), '\t', ' ');
        context.TextOut(t.c_str(), -1);
        if (l.EndsParagraph()) context.NewParagraph();
        // Counts the full line, with the line break that was not drawn, because the skipping loop
        // above adds up the same lengths.
        drawn += l.Length();
        last = i;
        if (i + 1 < lines.GetCount() && rect.top + lines.At(i + 1)->bottom - firstTop > rect.bottom)
            break;
    }
    if (last >= 0) rect.bottom = rect.top + lines.At(last)->bottom - firstTop;
    if (last == lines.GetCount() - 1)
        charPos = -1;
    else
        charPos = std::max(charPos, 0) + drawn;
    return drawn;
}

// Writes the length as 4 bytes, lowest first (300 becomes 2C 01 00 00), then the bare characters.
// Where the lines were cut is not stored.
void TFormattedText::StreamWrite(THugeStream& s) const {
    const int32_t n = GetLength();
    uint8_t b[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    s.WriteHuge(b, 4);
    for (int i = 0; i < lines.GetCount(); ++i)
        if (lines.At(i)->Length() > 0)
            s.WriteHuge(lines.At(i)->text.data(), lines.At(i)->Length());
}

void TFormattedText::StreamRead(THugeStream& s) {
    uint8_t b[4] = {};
    s.ReadHuge(b, 4);
    if (s.GetStatus() != 0) return;
    const int32_t n = int32_t(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24));
    // A length that is negative or larger than the rest of the stream is refused before anything
    // is appended. The 64-bit arithmetic keeps the comparison from overflowing.
    if (n < 0 || int64_t(n) > int64_t(s.GetSize()) - s.GetPos()) {
        s.Error(stReadError, 0);
        return;
    }
    // The text is added behind the lines already there; unlike ReadText, nothing is cleared first.
    AppendChunks(s, n, false);
}

void TFormattedText::AppendChunks(THugeStream& s, int32_t count, bool oem) {
    // Room for 255 characters, the one more that may follow a '\r', and the terminator.
    char chunk[257];
    while (count > 0 && s.GetStatus() == 0) {
        int n = std::min<int32_t>(count, 255);
        s.ReadHuge(chunk, n);
        if (s.GetStatus() != 0) return;
        // A "\r\n" must not be split between two lines, so a chunk that ends in '\r' takes one
        // character more.
        if (chunk[n - 1] == '\r' && count > n) {
            s.ReadHuge(chunk + n, 1);
            if (s.GetStatus() != 0) return;
            ++n;
        }
        count -= n;
        if (oem)
            for (int i = 0; i < n; ++i)
                chunk[i] = char(platform::text::oemToAnsi(static_cast<unsigned char>(chunk[i])));
        chunk[n] = 0;
        AddLine(chunk, n);
    }
}

void TFormattedText::WriteText(THugeStream& s, bool oem) const {
    for (int i = 0; i < lines.GetCount(); ++i) {
        // Works on a copy, so the conversion does not touch the text itself.
        std::string t = lines.At(i)->text;
        if (oem)
            for (char& c : t) c = char(platform::text::ansiToOem(static_cast<unsigned char>(c)));
        if (!t.empty()) s.WriteHuge(t.data(), int32_t(t.size()));
    }
}

void TFormattedText::ReadText(THugeStream& s, bool oem) {
    Clear();
    AppendChunks(s, s.GetSize() - s.GetPos(), oem);
}

// ---- printing ----

TFormattedPrintOut::TFormattedPrintOut(const char* t, TFormattedText& txt, const char* f, int size,
                                       int left, int top, int right, int bottom)
    : title(t ? t : ""), text(txt), face(f ? f : ""), sizePoints(size),
      margins{left, top, right, bottom} {}

TFormattedPrintOut::~TFormattedPrintOut() {
    if (wrapSaved) text.wrap = oldWrap;
    delete context;
}

void TFormattedPrintOut::SetPrintParams(TDC* printer, TSize pageSize) {
    dc = printer;
    delete context;
    context = nullptr;
    if (!dc) return;
    context = new TGraphicalContext("Internal", dc);
    const int dpi = dc->deviceCaps(platform::gdi::dcLogPixelsY);
    headerFont.face = "Arial";
    // A point is 1/72 inch, so 8 points at 600 dpi give 66 device units.
    headerFont.height = dpi * 8 / 72;
    headerFont.weight = 400;
    bodyFont.face = face;
    bodyFont.height = dpi * sizePoints / 72;
    TEXTMETRIC tm;
    dc->selectFont(headerFont);
    dc->textMetrics(tm);
    headerHeight = tm.height + 5;
    body = {margins.left, margins.top + headerHeight, pageSize.cx - margins.right,
            pageSize.cy - margins.bottom};
    // Only the first call saves the setting; a second would otherwise store the 1 set below, and
    // the destructor would put that back.
    if (!wrapSaved) {
        oldWrap = text.wrap;
        wrapSaved = true;
    }
    text.wrap = 1;
    dc->selectFont(bodyFont);
    text.Format(*context, body.right - body.left, true);
    const int bodyHeight = std::max(1, body.bottom - body.top);
    const int last = text.LineCount() > 0 ? text.Line(text.LineCount() - 1)->bottom : 0;
    // Rounds up: a last bottom of 2500 with a body of 1000 gives 3 pages.
    pageCount = text.GetLength() == 0 ? 0 : (last + bodyHeight - 1) / bodyHeight;
}

void TFormattedPrintOut::PrintPage(int page) {
    if (!dc || !HasPage(page)) return;
    dc->selectFont(headerFont);
    dc->setTextAlign(0);
    char number[64];
    FormatNumberText(number, 63, " Seite: %d", page);
    dc->textOut(margins.left, margins.top, title + number);
    dc->moveTo(body.left, margins.top + headerHeight - 2);
    dc->lineTo(body.right, margins.top + headerHeight - 2);
    dc->selectFont(bodyFont);
    const int bodyHeight = std::max(1, body.bottom - body.top);
    // Pages count from 1. A line belongs to the page whose band holds its bottom, so one that
    // crosses a boundary moves to the next page whole. With a body of 100 and lines of 30, page 1
    // takes bottoms 30 to 90 and page 2 begins with the line ending at 120.
    const int bandTop = (page - 1) * bodyHeight, bandBottom = page * bodyHeight;
    int first = -1;
    for (int i = 0; i < text.LineCount(); ++i) {
        const TFormattedLine& l = *text.Line(i);
        if (l.bottom <= bandTop || l.bottom > bandBottom) continue;
        const int top = i > 0 ? text.Line(i - 1)->bottom : 0;
        // The top of the first line on the page is subtracted from all its lines, so printing
        // starts at body.top.
        if (first < 0) first = top;
        std::string t = l.text;
        if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
        dc->tabbedTextOut(body.left, body.top + top - first, t, 0, nullptr, body.left);
    }
}

}  // namespace kep
