#pragma once
// Ini files with the semantics of the Windows profile functions:
//  - section and key names are found without regard to case; the first of several equal
//    sections or keys is the one that counts;
//  - blanks and tabs around key names and values are not part of them; a value enclosed in
//    a matching pair of double or single quotes is read without them;
//  - keys and values may hold blanks and backslashes: nothing is escaped;
//  - lines starting with ';' and lines without '=' are kept but never read as keys;
//  - reading a missing key gives the caller's default; a missing or unreadable file reads
//    as empty, and anything but a regular file (a pipe, a device, a folder) as unreadable;
//    a file that stands but cannot be read is never written over;
//  - every write goes to disk at once (or, inside an Update, when the Update ends) and keeps
//    all other lines and their order; a new key goes after the last line of its section, a
//    new section at the end of the file.
// On disk the file is Windows-1252, read as UTF-8 when it is valid UTF-8.  It is written in
// Windows-1252 when every character fits and reads back as the same text, else in UTF-8
// (with a byte-order mark when the text itself starts with one), so nothing is lost.  A file
// in UTF-16 (it starts with a byte-order mark, as Windows writes "Unicode" text) is read as
// such and written back in UTF-16 with the same mark; one whose UTF-16 is broken is not read
// and never written over.  Lines are
// read with CRLF (any number of CRs) or LF and written with LF; the Ctrl-Z marks that may end
// a file from DOS are not read, and not written back.  Files are replaced atomically.
// The API speaks UTF-8.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/cp1252.h"

namespace platform::ini {

class IniFile {
public:
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& fileName() const { return path_; }

    // Permission bits of a file this object creates (default 0644; 0600 for secrets).
    void setCreateMode(mode_t mode) { createMode_ = mode; }

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Decimal with an optional sign, or hexadecimal after "$" or "0x"; anything else, and
    // numbers outside the 32-bit range, give the default.
    int readInteger(std::string_view section, std::string_view key, int defaultValue) const;
    bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;

    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> readSections() const;
    std::vector<std::string> readSection(std::string_view section) const;  // key names
    std::vector<std::pair<std::string, std::string>> readSectionValues(
        std::string_view section) const;

    // Writes return false, and leave the file as it was, when the names cannot be stored
    // (empty, line breaks, ']' in a section, '=' in a key) or the file cannot be written.
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInteger(std::string_view section, std::string_view key, int value);
    bool writeBool(std::string_view section, std::string_view key, bool value);
    bool deleteKey(std::string_view section, std::string_view key);
    bool eraseSection(std::string_view section);

    // Writes made while an Update is open change the text held here, and reads see them; the
    // file is written once, when the outermost Update ends, and only if its text changed.
    // Saving a section of many keys thus costs one write of the file rather than one each.
    // Writes inside an Update return false only for names that cannot be stored; whether the
    // file could be written is what commit() returns (a file that could not be written is
    // left as it was, and the writes held are dropped).
    class Update {
    public:
        explicit Update(IniFile& ini) : ini_(ini) { ++ini_.holding_; }
        ~Update() { commit(); }
        Update(const Update&) = delete;
        Update& operator=(const Update&) = delete;
        // Ends the Update now: true when the writes held are on the disk, or an outer Update
        // holds them on.
        bool commit();

    private:
        IniFile& ini_;
        bool ended_ = false;
    };

private:
    struct Line {
        enum Kind { Other, Section, Key } kind = Other;
        std::string text;  // the line as it stands in the file (UTF-8)
        std::string name;  // section or key name, trimmed
        std::string value; // key value, trimmed and unquoted
    };
    struct Stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };

    void refresh() const;
    Stamp stampOf() const;
    static Line parseLine(std::string text);
    long findSection(std::string_view section) const;
    long findKey(long sectionLine, std::string_view key) const;
    long endOfSection(long sectionLine) const;
    // Makes a change to the lines (`edit` answers whether their text changed): writes the
    // file now, or holds the lines for the Update that is open.
    template <typename Edit>
    bool change(Edit edit);
    bool save(const std::vector<Line>& lines);

    std::filesystem::path path_;
    mode_t createMode_ = 0644;
    mutable std::vector<Line> lines_;
    mutable Stamp stamp_;
    mutable bool loaded_ = false;
    int holding_ = 0;        // Updates open
    bool unwritten_ = false; // lines_ holds writes of an Update not yet on the disk
    mutable bool unreadable_ = false;  // something stands under the name that was not read
    mutable platform::text::Utf16Mark utf16_ = platform::text::Utf16Mark::None;  // as read
};

// A save replaces the whole file through platform/fs (replace_file.h): written beside it and
// renamed into its place.  A process stopped between the two leaves its new file; this
// removes what stopped saves left in the file's folder, and nothing else.  For a program's
// start, before it saves the file.
void removeSaveLeftovers(const std::filesystem::path& file);

// Integer parsing shared with callers that read numbers from settings text.
bool parseIniInteger(std::string_view text, int& out);

}  // namespace platform::ini
