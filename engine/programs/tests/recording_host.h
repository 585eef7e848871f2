/*
 * Stands in for a printing host: install() empties the log and registers the static functions as
 * the engine's callbacks, and the drawing, font and job callbacks each append one line to it.
 * Tests then read the log whole or through only(). The log and the page size are static, so every
 * test in the program shares them.
 */
#pragma once
// A printing host that records every drawing call as a line of text.  Texts measure
// `kCharWidth` units per character and `kCharHeight` high.
#include <cstring>
#include <string>
#include <vector>

#include "engine/include/vortelle.h"

namespace vortelle::testing {

struct RecordingHost {
    static constexpr int16_t kCharWidth = 10;
    static constexpr int16_t kCharHeight = 20;
    static inline std::vector<std::string> calls;
    // install() leaves these as they are, so a test that changes the page size has to put it back.
    static inline uint16_t pageWidth = 1000, pageHeight = 600;

    static void install() {
        calls.clear();
        RynSetPrintCtlProcs(begin, open, close, end);
        RynSetPrintProcs(pageSize, textOut, nullptr, extent, moveTo, lineTo);
        RynSetFontProcs(style1, style2, selectFont);
        RynSetOutputProcs(picture, nullptr);
    }
    static void uninstall() {
        RynSetPrintCtlProcs(nullptr, nullptr, nullptr, nullptr);
        RynSetPrintProcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        RynSetFontProcs(nullptr, nullptr, nullptr);
        RynSetOutputProcs(nullptr, nullptr);
    }
    // The calls of one kind ("text", "line", ...), without their kind.
    static std::vector<std::string> only(const std::string& kind) {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            // The blank after the kind is part of the match, so calls without arguments, such as
            // "begin", are not found; "close 1" asked for as "close" gives "1".
            if (c.rfind(kind + " ", 0) == 0) out.push_back(c.substr(kind.size() + 1));
        }
        return out;
    }

    static int16_t begin() { return calls.push_back("begin"), 0; }
    static int16_t open() { return calls.push_back("open"), 0; }
    static int16_t close(int16_t mode) { return calls.push_back("close " + std::to_string(mode)), 0; }
    static void end() { calls.push_back("end"); }
    static void pageSize(uint16_t* w, uint16_t* h) {
        *w = pageWidth;
        *h = pageHeight;
    }
    static void textOut(int16_t x, int16_t y, const char* text) {
        calls.push_back("text " + std::to_string(x) + "," + std::to_string(y) + " " + text);
    }
    // Counts bytes, so "Anna" measures 40 by 20. Measuring is not logged and leaves the expected
    // calls undisturbed. Beyond 3276 bytes the width no longer fits int16_t.
    static void extent(const char* text, int16_t* w, int16_t* h) {
        *w = static_cast<int16_t>(std::strlen(text) * kCharWidth);
        *h = kCharHeight;
    }
    static void moveTo(int16_t x, int16_t y) {
        calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    static void lineTo(int16_t x, int16_t y) {
        calls.push_back("line " + std::to_string(x) + "," + std::to_string(y));
    }
    static uint16_t picture(int8_t table, const char* name, int16_t x, int16_t y, int16_t w, int16_t h) {
        // std::to_string promotes the int8_t to int, so table 0 is logged as the digit "0", not as
        // a character.
        calls.push_back("picture " + std::to_string(table) + " " + name + " " + std::to_string(x) + "," +
                        std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h));
        return 0;
    }
    static void style1(uint8_t on) { calls.push_back("style1 " + std::to_string(on)); }
    static void style2(uint8_t on) { calls.push_back("style2 " + std::to_string(on)); }
    static uint16_t selectFont(const char* name, uint16_t size, uint8_t italic, uint8_t bold,
                               uint8_t underline) {
        // The three flags are joined without separators: bold alone ends the line in "010".
        calls.push_back("font " + std::string(name) + " " + std::to_string(size) + " " +
                        std::to_string(italic) + std::to_string(bold) + std::to_string(underline));
        return 0;
    }
};

}  // namespace vortelle::testing
