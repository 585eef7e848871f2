#pragma once
// The contacts folder read from a vCard file (versions 2.1, 3.0 and 4.0): each card gives
// one item with the full name and the home, mobile and business telephone numbers.  Folded
// lines, quoted-printable values (with soft line breaks) and the CHARSET parameter
// (UTF-8, or ISO-8859-1/Windows-1252) are understood; other properties (photos and the like)
// are passed over.  Texts come out as UTF-8.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::contacts {

struct ContactItem {
    std::string FullName;  // FN; without one, the name parts of N
    std::string HomeTelephoneNumber;
    std::string MobileTelephoneNumber;
    std::string BusinessTelephoneNumber;
};

struct ContactsFolder {
    std::vector<ContactItem> Items;
    // The text ended inside a card (no END:VCARD): the file is damaged, its last card may
    // lack what followed.
    bool Truncated = false;
};

// Why a file gave no contacts.
enum class VCardFileError { None, Unreadable, TooLarge, NoCard };

// Files above this size are refused.
inline constexpr std::size_t kMaxVCardFile = 64u << 20;

// The cards of a text; a card cut off before its END still counts (and marks the folder
// truncated).
ContactsFolder parseVCards(std::string_view bytes);
// nullopt with a reason when the file cannot be read, is too large or holds no card.
std::optional<ContactsFolder> readVCardFile(const std::filesystem::path& file,
                                            std::string* error = nullptr,
                                            VCardFileError* kind = nullptr);

}  // namespace platform::contacts
