/*
 * Turns texts into lists of OEM lines and writes such lists back, for text files and for
 * `RAMTEXT`. The functions that take a name first ask IsRamTextName and pass that case to the
 * `RAMTEXT` functions. Files are loaded either through a memory image or character by character
 * with wrapping, and both ways hand their lines to addLine. The loaders empty the list first, so a
 * failed load leaves no old lines behind. Saving a file builds the whole text in memory before it
 * is written.
 */
#include "engine/storage/line_list.h"

#include <algorithm>
#include <vector>

#include "engine/storage/engine_core.h"
#include "engine/storage/low_files.h"
#include "engine/storage/mem_file.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/text_file_reader.h"
#include "platform/text/cp1252.h"

namespace vortelle {

namespace {

namespace pfs = platform::fs;

constexpr std::size_t kReadBuffer = 32767;
constexpr char kCtrlZ = 26;

void addLine(LineList& list, std::string text, uint8_t lineEnd, bool noConversion) {
    if (!noConversion) text = AnsiToOemText(text);
    // The limit applies to the converted text, and what lies beyond it is dropped, not carried
    // over to the next line.
    if (text.size() > 255) text.resize(255);
    list.add(std::move(text), lineEnd);
}

void trimBlanks(std::string& text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
}

}  // namespace

uint16_t LoadLineList(std::string_view name, LineList& list, bool noConversion, uint16_t maxLen) {
    list.lines.clear();
    if (IsRamTextName(name)) return RamTextToLineList(list, noConversion, maxLen);
    MemFileBuffer image;
    MemFileLoad(image, name);
    if (MemFileStatus != 0 || !image.open) {
        // The error is fetched while the failed image is still open; MemFileClose comes after it.
        const uint16_t error = MemFileLoadError();
        MemFileClose(image);
        return error;
    }
    // (the Ctrl-Z marks that may end the file are no line of it)
    image.size = static_cast<uint16_t>(
        platform::text::withoutEndOfFileMarks(
            std::string_view(reinterpret_cast<const char*>(image.image.data()), image.size),
            platform::text::Utf16Mark::None)
            .size());
    std::string line;
    while (!MemFileEof(image)) {
        const uint8_t lineEnd = MemFileReadLine(image, line, maxLen);
        addLine(list, line, lineEnd, noConversion);
    }
    MemFileClose(image);
    return 0;
}

uint16_t LoadLineListWrapped(std::string_view name, LineList& list, bool noConversion,
                             uint16_t maxLen) {
    list.lines.clear();
    if (IsRamTextName(name)) return RamTextToLineList(list, noConversion, maxLen);
    const std::filesystem::path path = AssignTextFileOem(name);
    if (IsPipeOrDevice(path)) return pfs::kErrorNotSupported;
    pfs::File file;
    if (const uint32_t error = LowOpenPlain(file, path, PlainFileMode); error != 0) return static_cast<uint16_t>(error);
    TextFileReader reader(file);
    // A maxLen of 0 becomes 1 and one of 1000 becomes 255, so a wrapped line fits a TextLine.
    const std::size_t limit = std::clamp<uint16_t>(maxLen, 1, 255);
    std::string pending;
    bool afterCr = false;
    std::size_t breakAt = 0;  // the pending line's last blank + 1, 0 = none
    for (int read = reader.get(); read >= 0; read = reader.get()) {
        const char c = static_cast<char>(read);
        if (c == '\0') {
            list.lines.clear();
            return 1;
        }
        if (c == '\n') {
            // The CR of a CR LF pair has ended the line already, so its LF only clears the flag. A
            // bare LF ends the line hard here, unlike in RamTextToLineList.
            if (afterCr) {
                afterCr = false;
            } else {
                addLine(list, pending, kLineEndHard, noConversion);
                pending.clear();
                breakAt = 0;
            }
            continue;
        }
        if (c == '\r') {
            addLine(list, pending, kLineEndHard, noConversion);
            pending.clear();
            breakAt = 0;
            afterCr = true;
            continue;
        }
        afterCr = false;
        pending.push_back(c);
        // With a limit of 10, "hello world" reaches it at "hello worl" with breakAt = 6. "hello"
        // is added with a soft end, the blank is dropped and "worl" stays pending. A word without
        // a blank before it is cut at the limit with kLineEndNone.
        if (pending.size() >= limit) {
            if (breakAt == 0) {
                addLine(list, pending, kLineEndNone, noConversion);
                pending.clear();
            } else {
                addLine(list, pending.substr(0, breakAt - 1), kLineEndSoft, noConversion);
                pending.erase(0, breakAt);
            }
            breakAt = 0;
        }
        // Set after the wrap, so that the position counts within the text that is still pending.
        if (c == ' ') breakAt = pending.size();
    }
    // A text cut short by a failed read is no text: it would stand for the whole file.
    if (reader.error != 0) {
        list.lines.clear();
        return static_cast<uint16_t>(reader.error);
    }
    // A last line without a line end is kept with kLineEndNone; a text that ends in CR LF gets no
    // extra empty line.
    if (!pending.empty()) addLine(list, pending, kLineEndNone, noConversion);
    return 0;
}

// The length parameter is not used: lines are split at 255 characters whatever the caller passes.
uint16_t RamTextToLineList(LineList& list, bool noConversion, uint16_t) {
    list.lines.clear();
    const std::string_view text = RamTextBytes();
    std::string pending;
    const auto add = [&](uint8_t lineEnd) {
        // Empty lines that have a real end are kept. Only an empty rest at the end of the text is
        // left out.
        if (!(pending.empty() && lineEnd == kLineEndNone))
            addLine(list, pending, lineEnd, noConversion);
        pending.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A zero byte or Ctrl-Z ends the text, and whatever follows it is ignored.
        if (c == '\0' || c == kCtrlZ) {
            add(kLineEndNone);
            return 0;
        }
        if (c == '\n') {
            add(kLineEndSoft);
        } else if (c == '\r') {
            add(kLineEndHard);
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            // A run of 300 characters becomes 255 with kLineEndNone and 45 with the end it really
            // has. A line of exactly 255 is not split.
            if (pending.size() >= 255) add(kLineEndNone);
            pending.push_back(c);
        }
    }
    add(kLineEndNone);
    return 0;
}

uint16_t SaveLineList(std::string_view name, const LineList& list, bool noConversion) {
    if (IsRamTextName(name)) return LineListToRamText(list, noConversion);
    // A memo's lines go into a file, which is replaced whole: a pipe would take them only
    // while a reader stays (or hold the writer until one comes), a device not at all.
    std::string out;
    for (const TextLine& line : list.lines) {
        std::string text = line.text;
        trimBlanks(text);
        if (!noConversion) text = OemToAnsiText(text);
        if (line.lineEnd == kLineEndHard) text += "\r\n";
        // The trailing blanks are gone by now, so a soft end gives exactly one blank: "hello" and
        // "world" become "hello world" again.
        if (line.lineEnd == kLineEndSoft) text += ' ';
        out += text;
    }
    return static_cast<uint16_t>(LowSavePlain(AssignTextFileOem(name), out));
}

uint16_t LineListToRamText(const LineList& list, bool noConversion) {
    RamTextRewrite();
    for (const TextLine& line : list.lines) {
        std::string text = line.text;
        if (line.lineEnd == kLineEndHard) trimBlanks(text);
        if (!noConversion) text = OemToAnsiText(text);
        if (line.lineEnd == kLineEndHard) {
            RamTextWriteLn(text);
        } else {
            if (line.lineEnd == kLineEndSoft) text += ' ';
            RamTextWrite(text);
        }
        // The first failure ends the loop, but RamTextFinish still runs.
        if (RamTextStatus != 0) break;
    }
    RamTextFinish();
    return RamTextStatus;
}

void FreeLineList(LineList& list) {
    list.lines.clear();
    // clear alone would keep the vector's memory; this asks for it to be given back.
    list.lines.shrink_to_fit();
}

}  // namespace vortelle
