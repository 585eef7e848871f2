#pragma once
// A folder of the picture files that HTML pages refer to.  Each picture is stored once, under
// a name made from its bytes, however many pages show it; a picture that no page has shown
// for the lifetime is removed.  So the folder holds the pictures of the last few minutes'
// pages and no more, however many pages are printed.
//
// The names are 16 lower-case hexadecimal digits (a hash of the bytes), when another picture
// already has them a "-" and a digit, then the extension: "0123456789abcdef.GIF".  Only files
// named so are ever removed; anything else in the folder stays.

#include <cstdint>
#include <ctime>
#include <string>

namespace kep {

class TPictureFolder {
public:
    // `lifetime` in seconds: how long a picture stays after a page last showed it.
    TPictureFolder(std::string folder, std::time_t lifetime);

    // The file name (without the folder) under which `bytes` are stored with the extension
    // `ext` (".GIF"); the file is written unless it is there already, and counts as shown
    // now.  "" when it cannot be written.
    std::string Store(const std::string& bytes, const std::string& ext);

    // Removes the pictures last shown before `now` − lifetime.  The folder is looked through
    // at most four times a lifetime (and at most once a second); a call in between does nothing.
    void RemoveOld(std::time_t now);

    const std::string& Folder() const { return folder; }
    std::time_t Lifetime() const { return lifetime; }
    // Whether `name` is a name this folder gives its pictures.
    static bool IsPictureName(const std::string& name);

private:
    std::string folder;
    std::time_t lifetime;
    std::time_t nextLook = 0;
};

}  // namespace kep
