// An HTML page kept in a memo, written to a file for publishing: a BASE element in front,
// the BODY tag's text colour forced to black, its background image and the images' sources
// replaced.

#include <cstdio>
#include <filesystem>

#include "engine/interface/html_entities.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/line_list.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/replace_file.h"

namespace vortelle {

namespace {

std::string upper(const std::string& text) {
    std::string u = text;
    UpperCaseOem(u);
    return u;
}

// Replaces the value of the attribute found at `at`: "=" + quote + value + quote.
void replaceValue(std::string& tag, std::size_t at, const std::string& value) {
    const std::size_t eq = tag.find('=', at);
    if (eq == std::string::npos) return;
    std::size_t j = eq + 1;
    while (j < tag.size() && tag[j] == ' ') ++j;
    std::size_t end = j;
    if (j < tag.size() && (tag[j] == '"' || tag[j] == '\'')) {
        const std::size_t close = tag.find(tag[j], j + 1);
        end = close == std::string::npos ? tag.size() : close + 1;
    } else {
        while (end < tag.size() && tag[end] != ' ' && tag[end] != '>') ++end;
    }
    tag.replace(eq, end - eq, "=\"" + value + "\"");
}

// The part of a URL up to and including its third "/" (a "/" appended when it has fewer).
std::string baseOf(const std::string& url) {
    std::size_t at = std::string::npos;
    for (int k = 0, from = 0; k < 3; ++k) {
        at = url.find('/', static_cast<std::size_t>(from));
        if (at == std::string::npos) return url + "/";
        from = static_cast<int>(at) + 1;
    }
    return url.substr(0, at + 1);
}

}  // namespace

std::string RewriteHtmlTag(const std::string& tag, const std::string& imageSource,
                           const std::string& background) {
    std::string out = tag;
    std::string u = upper(out);
    if (u.rfind("BODY", 0) == 0) {
        const std::size_t text = u.find("TEXT=");
        if (text != std::string::npos && u.find("BGCOLOR=\"#000000\"") == std::string::npos) {
            replaceValue(out, text, "#000000");
            u = upper(out);
        }
        const std::size_t image = u.find("BACKGROUND");
        if (image != std::string::npos) replaceValue(out, image, background);
    } else if (u.rfind("IMG", 0) == 0) {
        const std::size_t source = u.find("SRC");
        if (source != std::string::npos) replaceValue(out, source, imageSource);
    }
    return out;
}

int16_t RewriteHtmlPage(uint8_t rltn, uint16_t field, const std::string& outputFile,
                        const std::string& baseUrl, const std::string& imageSource,
                        const std::string& background) {
    const std::filesystem::path path = OemNameToPath(outputFile);
    if (LowOutputRefused(path) != 0) return 1;
    // The page is made whole before it takes the old one's place: a write that fails leaves
    // the page that was there.  (Only a regular file is replaced: a pipe would wait for a
    // reader for ever, and a folder or device under the name takes no page.)
    std::string page;
    LineList lines;
    TableDesc* t = TableAt(rltn);
    if (t != nullptr && t->recordBuffer != nullptr && field >= 1 && field <= t->fields.size() &&
        t->fields[field - 1].fieldType() == kFieldM) {
        const uint32_t ref = FieldWordOf(field, t->recordBuffer, t->fields.data());
        if (ref != 0) ReadMemo(rltn, ref, lines);
    }
    if (!lines.empty()) {
        std::string text;
        for (const TextLine& line : lines.lines) {
            text += OemToAnsiText(line.text);
            if (line.lineEnd == kLineEndHard) text += "\r\n";
            else if (line.lineEnd == kLineEndSoft) text += ' ';
        }
        text += ' ';
        const std::string ansiImage = OemToAnsiText(imageSource);
        const std::string ansiBackground = OemToAnsiText(background);
        page = "<BASE HREF=\"" + OemToAnsiText(baseOf(baseUrl)) + "\">";
        std::size_t i = 0;
        while (i < text.size()) {
            const std::size_t open = text.find('<', i);
            if (open == std::string::npos) {
                page.append(text, i, std::string::npos);
                break;
            }
            page.append(text, i, open - i);
            std::size_t start = open + 1;
            while (start < text.size() && text[start] == ' ') ++start;
            const std::size_t close = text.find('>', start);
            const std::string tag = text.substr(start, close == std::string::npos ? std::string::npos : close - start);
            page += "<" + RewriteHtmlTag(tag, ansiImage, ansiBackground);
            if (close == std::string::npos) break;
            page += ">";
            i = close + 1;
        }
    }
    return platform::fs::replaceFile(path, page) == 0 ? 0 : 1;
}

}  // namespace vortelle
