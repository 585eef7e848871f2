#pragma once
// What a save must keep of a file besides its bytes: an ACL entry (user 1 may read) and an
// attribute of the user's own ("user.mark").  Both are set and read through the system calls
// (the ACL as the attribute it is stored in), so the tests need no tools.  The temporary
// folder may lie on a file system that refuses them: `MarkedFolder` is made in the working
// folder (the build tree) instead, and a test skips where even that refuses them.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform::testing {

inline constexpr const char* kMarkAttribute = "user.mark";
inline constexpr const char* kMarkValue = "kept";

// The ACL of a file of mode `mode` with an entry for user 1 (may read), as the attribute
// "system.posix_acl_access" stores it.
inline std::string markAcl(mode_t mode) {
    std::string acl;
    const auto put32 = [&acl](uint32_t v) {
        for (int i = 0; i < 4; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        acl += static_cast<char>(tag & 0xFF);
        acl += static_cast<char>(tag >> 8);
        acl += static_cast<char>(perm & 0xFF);
        acl += static_cast<char>(perm >> 8);
        put32(id);
    };
    put32(2);  // version
    const auto bits = [mode](int shift) { return static_cast<uint16_t>((mode >> shift) & 7); };
    entry(0x01, bits(6), 0xFFFFFFFF);  // the owner
    entry(0x02, 4, 1);                 // user 1
    entry(0x04, bits(3), 0xFFFFFFFF);  // the owning group
    entry(0x10, bits(3) | 4, 0xFFFFFFFF);  // the mask
    entry(0x20, bits(0), 0xFFFFFFFF);  // others
    return acl;
}

// A folder of its own in the working folder (else in the temporary folder), removed with
// what it holds when it goes.
struct MarkedFolder {
    MarkedFolder() {
        std::error_code ec;
        for (const auto& base : {std::filesystem::current_path(ec), std::filesystem::temp_directory_path(ec)}) {
            std::string name = (base / "marks-XXXXXX").string();
            if (!base.empty() && ::mkdtemp(name.data())) {
                path = name;
                return;
            }
        }
    }
    ~MarkedFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    MarkedFolder(const MarkedFolder&) = delete;
    MarkedFolder& operator=(const MarkedFolder&) = delete;
    std::filesystem::path path;
};

// Marks the file (its permissions stay, the group's may read): "" when done, else why the
// file system refused (for a skip).
inline std::string markFile(const std::filesystem::path& file) {
    struct stat st = {};
    if (::stat(file.c_str(), &st) != 0) return "no file to mark";
    if (::setxattr(file.c_str(), kMarkAttribute, kMarkValue, std::strlen(kMarkValue), 0) != 0)
        return std::string("the file system keeps no user attributes: ") + std::strerror(errno);
    const std::string acl = markAcl(st.st_mode);
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        return std::string("the file system keeps no ACL: ") + std::strerror(errno);
    return {};
}

inline std::string attributeOf(const std::filesystem::path& file, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(file.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
}

// Whether the file holds both marks.
inline bool keepsMarks(const std::filesystem::path& file) {
    if (attributeOf(file, kMarkAttribute) != kMarkValue) return false;
    const std::string acl = attributeOf(file, "system.posix_acl_access");
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        if (acl.compare(at, 8, std::string("\x02\x00\x04\x00\x01\x00\x00\x00", 8)) == 0) return true;
    }
    return false;
}

}  // namespace platform::testing
