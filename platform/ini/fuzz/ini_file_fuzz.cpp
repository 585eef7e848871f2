// Any bytes as an ini file: every section and key reads, and each write (a value that fits
// Windows-1252, one that does not, a new section, a key deleted) leaves every other key of
// the file as it was when the file is read again.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ini/ini_file.h"
#include "platform/text/caseless.h"

namespace {

using platform::ini::IniFile;
using platform::text::equalsCaseless;
using Values = std::vector<std::pair<std::string, std::string>>;
using Contents = std::vector<std::pair<std::string, Values>>;

std::filesystem::path path;

void check(bool ok) {
    if (!ok) std::abort();
}

// What a fresh reader sees: each section with its keys and values.
Contents contents() {
    const IniFile ini(path);
    Contents out;
    for (const std::string& s : ini.readSections()) {
        Values values = ini.readSectionValues(s);
        check(ini.readSection(s).size() == values.size());
        for (const auto& [key, value] : values) {
            check(ini.valueExists(s, key));
            check(ini.readString(s, key, "\x01") == value);
            int n = 0;
            if (platform::ini::parseIniInteger(value, n)) check(ini.readInteger(s, key, 0) == n);
        }
        out.emplace_back(s, std::move(values));
    }
    return out;
}

Values* sectionOf(Contents& c, const std::string& section) {
    for (auto& [name, values] : c)
        if (equalsCaseless(name, section)) return &values;
    return nullptr;
}

// The contents after `section`/`key` was set to `value`.
void expectWrite(Contents& c, const std::string& section, const std::string& key,
                 const std::string& value) {
    Values* values = sectionOf(c, section);
    if (!values) {
        c.emplace_back(section, Values{});
        values = &c.back().second;
    }
    for (auto& [k, v] : *values) {
        if (equalsCaseless(k, key)) {
            v = value;
            return;
        }
    }
    values->emplace_back(key, value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = (std::filesystem::temp_directory_path() / "ini-file-fuzz.XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    path = std::filesystem::path(dir) / "fuzz.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    Contents expected = contents();

    const bool freshSection = !sectionOf(expected, "Fuzz Neu");

    // Into the first section (or a new one), a value that fits Windows-1252, then one that
    // does not, then a key of a new section; each write keeps everything else.
    const std::string first = expected.empty() || expected.front().first.empty()
                                  ? std::string("Fuzz")
                                  : expected.front().first;
    const bool writable = first.find_first_of("]\r\n") == std::string::npos;
    struct Write {
        std::string section, key, value;
    } writes[] = {
        {first, "FuzzKey", "Wert \xC3\xA4 1"},
        {first, "FuzzKey", "\xE2\x82\xAC \xE4\xB8\xAD"},
        {"Fuzz Neu", "Schl\xC3\xBCssel", "x"},
    };
    for (const Write& w : writes) {
        if (!writable && &w != &writes[2]) continue;
        IniFile ini(path);
        check(ini.writeString(w.section, w.key, w.value));
        expectWrite(expected, w.section, w.key, w.value);
        check(contents() == expected);
    }

    // Deleting the key of the new section keeps the rest.
    if (!freshSection) return 0;
    IniFile ini(path);
    check(ini.deleteKey("Fuzz Neu", "Schl\xC3\xBCssel"));
    for (auto& [name, values] : expected) {
        if (!equalsCaseless(name, "Fuzz Neu")) continue;
        std::erase_if(values,
                      [](const auto& kv) { return equalsCaseless(kv.first, "Schl\xC3\xBCssel"); });
        break;
    }
    check(contents() == expected);
    return 0;
}
