#pragma once
// Pictures in printed reports: picture files and the pictures that blob fields hold, drawn
// stretched into a rectangle of a device context.
//
// The format is taken from the data, whatever the name says: metafiles (with or without the
// placeable header) are played as drawings; BMP and DIB, PCX, GIF, JPEG, TGA, PNG and TIFF
// are decoded to pixels (platform/imageio and Qt's readers) and drawn with transparent parts
// over white.  A blob starts with the kind word of the engine's users: an even word is
// followed by the picture's bytes, an odd one by a u16 length and the name of a picture
// file, which is taken relative to the folder of the field's relation.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi/dc.h"

namespace jobhost {

// The largest picture file or blob read.
inline constexpr std::uintmax_t kMaxPictureBytes = 64u * 1024 * 1024;

// Draws the picture in `data` into `target`; false when the data is no readable picture.
bool DrawPicture(platform::gdi::Dc& dc, const std::vector<std::uint8_t>& data,
                 const platform::gdi::Rect& target);

// The bytes of a picture file (a Windows path is mapped, and the name found regardless of
// case, relative to `base`); empty when it cannot be read.
std::vector<std::uint8_t> ReadPictureFile(const std::string& name, const std::filesystem::path& base);

// The picture of blob field `field` of the table's current record: its bytes, or those of
// the file it refers to; empty when there is none.
std::vector<std::uint8_t> ReadPictureBlob(std::int8_t table, const char* field);

}  // namespace jobhost
