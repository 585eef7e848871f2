/*
 * Wraps bitmaps, metafiles and sounds in one picture interface and creates the right class from a
 * type code, a file extension or the clipboard's contents. Each picture owns the heap object that
 * does the real work and deletes it in its destructor; a sound is shown by an icon. The creating
 * functions hand a new object to the caller, who must delete it. Loading errors are kept as a
 * status in the object, so a non-null result is not yet a usable picture.
 */
#include "webext/foundation/picture.h"

#include <cstring>
#include <string>

#include "platform/audio/sound_player.h"
#include "webext/foundation/clipboard.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

// Both tables are indexed by PictureType, so their order must follow the enum; ptUnknown has a
// name but no extension.
constexpr const char* kExtensions[] = {"", ".BMP", ".PCX", ".WAV", ".WMF", ".GIF"};
constexpr const char* kNames[] = {"",     "Bitmap",         "Paintbrush-Bild",   "Klang",
                                  "Meta-Datei", "Compuserve-Bild", "Unbekanntes Format"};

}  // namespace

// ---- sounds ----

TSound::TSound(THugeStream& s) {
    const int64_t n = int64_t(s.GetSize()) - s.GetPos();
    if (n < 0 || n > (int64_t(1) << 31)) {
        status = -2;
        return;
    }
    try {
        data.assign(std::size_t(n), 0);
    } catch (const std::bad_alloc&) {
        status = -1;
        return;
    }
    if (n > 0) s.ReadHuge(data.data(), int32_t(n));
    if (s.GetStatus() != 0) {
        data.clear();
        status = -2;
        return;
    }
    // Data that is no wave stays in memory, but Play and StreamWrite refuse any status other than
    // 1.
    status = IsWave() ? 1 : -3;
}

// Bytes 4 to 7 hold the RIFF length, which varies from file to file, so the comparison skips them.
bool TSound::IsWave() const {
    return data.size() > 16 && std::memcmp(data.data(), "RIFF", 4) == 0 &&
           std::memcmp(data.data() + 8, "WAVEfmt", 7) == 0;
}

bool TSound::Play() {
    return status == 1 && platform::audio::playSoundMemory(data.data(), data.size());
}

int16_t TSound::StreamWrite(THugeStream& s) const {
    if (status != 1 || data.empty()) return -1;
    s.WriteHuge(data.data(), int32_t(data.size()));
    return s.GetStatus() != 0 ? -2 : 0;
}

// ---- pictures ----

void TPicture::Paint(TDC&, TDC& dc, TRect& rect, int) {
    dc.drawText("Unbekanntes Datenformat", {rect.left, rect.top, rect.right, rect.bottom}, 0);
}

TDibPicture::TDibPicture() : dib(new TwkDib()) { type = ptBitmap; }

TDibPicture::TDibPicture(THugeStream& s, int t) : dib(new TwkDib(s, int16_t(t))) {
    type = int16_t(t);
    if (dib->status < 0) {
        // The code is copied out before the failed object is deleted, and the replacement is built
        // from it alone.
        const int16_t code = dib->status;
        delete dib;
        dib = new TwkDib(code);
    }
}

TDibPicture::TDibPicture(const TwkDib& source) : dib(new TwkDib(source)) { type = ptBitmap; }

TDibPicture::TDibPicture(const char* resourceName)
    : dib(new TwkDib(TwkDib::FromResource{}, resourceName)) {
    type = ptBitmap;
}

TDibPicture::~TDibPicture() { delete dib; }

void TDibPicture::Paint(TDC& attrDC, TDC& dc, TRect& rect, int mode) {
    dib->Draw(attrDC, dc, int16_t(rect.left), int16_t(rect.top), int16_t(rect.right - rect.left),
              int16_t(rect.bottom - rect.top), mode);
}

void TDibPicture::Print(TDC& attrDC, TDC& dc, TRect& rect, int mode) {
    dib->DrawRect(attrDC, dc, rect.left, rect.top, rect.right, rect.bottom, int16_t(mode));
}

// The old bitmap is dropped first, so a failed paste does not bring it back. The result is 0
// either way and tells the caller nothing about success.
int TDibPicture::PasteFromClipboard() {
    delete dib;
    dib = new TwkDib();
    auto clip = TClipboard::Open(this);
    if (!clip) return 0;
    // Opening only tests that the clipboard can be had; it is released before the TwkDib
    // constructor reads from it.
    clip.reset();
    TwkDib pasted{TwkDib::FromClipboard{}};
    if (pasted.status != 0) {
        type = ptNone;
        return 0;
    }
    *dib = pasted;
    dib->status = 1;
    type = ptBitmap;
    return 0;
}

int TDibPicture::StreamWrite(THugeStream& s) {
    dib->WriteBmp(s);
    return 0;
}

TWMFPicture::TWMFPicture() : metafile(new TMetaFile()) {}

TWMFPicture::TWMFPicture(THugeStream& s, int t) : metafile(new TMetaFile(s)) { type = int16_t(t); }

TWMFPicture::TWMFPicture(const TMetaFile& source) : metafile(new TMetaFile(source)) {
    type = ptMetafile;
}

TWMFPicture::~TWMFPicture() { delete metafile; }

void TWMFPicture::Paint(TDC& attrDC, TDC& dc, TRect& rect, int mode) {
    metafile->Paint(attrDC, dc, rect, int16_t(mode));
}

int TWMFPicture::PasteFromClipboard() {
    type = ptMetafile;
    return metafile->PasteFromClipboard();
}

int TWMFPicture::StreamWrite(THugeStream& s) {
    metafile->StreamWrite(s);
    return 0;
}

namespace {
constexpr const char* kSoundIcon = "ROZIR_BMP";
}

TSoundPicture::TSoundPicture() : icon(new TwkDib(TwkDib::FromResource{}, kSoundIcon)) {
    type = ptSound;
}

TSoundPicture::TSoundPicture(THugeStream& s)
    : sound(new TSound(s)), icon(new TwkDib(TwkDib::FromResource{}, kSoundIcon)) {
    type = ptSound;
}

TSoundPicture::TSoundPicture(const TSound& source)
    : sound(new TSound(source)), icon(new TwkDib(TwkDib::FromResource{}, kSoundIcon)) {
    type = ptSound;
}

TSoundPicture::~TSoundPicture() {
    delete sound;
    delete icon;
}

void TSoundPicture::Paint(TDC& attrDC, TDC& dc, TRect& rect, int) {
    icon->Draw(attrDC, dc, int16_t(rect.left), int16_t(rect.top), int16_t(rect.right - rect.left),
               int16_t(rect.bottom - rect.top), 0);
}

int TSoundPicture::StreamWrite(THugeStream& s) {
    if (sound) sound->StreamWrite(s);
    return 0;
}

const char* PictureExtension(int16_t type) {
    return type >= 1 && type <= 5 ? kExtensions[type] : "";
}

const char* PictureTypeName(int type) { return type >= 0 && type <= 6 ? kNames[type] : nullptr; }

// A failed read still returns an object, whose GetStatus tells the error; null means only that the
// type has no reader.
TPicture* ReadPicture(THugeStream& s, int type) {
    switch (type) {
        case ptBitmap:
        case ptPcx:
        case ptGif: return new TDibPicture(s, type);
        case ptSound: return new TSoundPicture(s);
        case ptMetafile: return new TWMFPicture(s, ptMetafile);
        default: return nullptr;
    }
}

TPicture* PictureFromFile(const char* path) {
    if (!path) return nullptr;
    std::string ext = path;
    // The last dot counts only if no separator follows it: in "a.b/c" it belongs to the folder, so
    // the file has no extension.
    const std::size_t dot = ext.find_last_of('.');
    if (dot == std::string::npos || ext.find_first_of("/\\", dot) != std::string::npos)
        return nullptr;
    ext = ext.substr(dot);
    for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
    int type = 0;
    if (ext == ".DIB" || ext == ".BMP") type = ptBitmap;
    else if (ext == ".PCX") type = ptPcx;
    else if (ext == ".WAV") type = ptSound;
    else if (ext == ".WMF") type = ptMetafile;
    else if (ext == ".GIF") type = ptGif;
    if (!type) return nullptr;
    // The stream ends with this function, so the picture constructors must take in all they need
    // at once.
    TFileStream file(path, TFileStream::omRead);
    return ReadPicture(file, type);
}

TPicture* PictureFromClipboard() {
    bool dib = false, metafile = false;
    {
        // The enclosing block lets go of the clipboard before PasteFromClipboard opens it again.
        auto clip = TClipboard::Open(nullptr);
        if (!clip) return nullptr;
        // A DIB block, a bitmap block, or the bitmap a host put there (which pastes as a DIB).
        const auto bitmap = clip->Session().bitmap();
        dib = clip->GetClipboardData(8) || clip->GetClipboardData(2) ||
              (bitmap && bitmap->width > 0 && bitmap->height > 0);
        metafile = clip->GetClipboardData(3);
    }
    TPicture* p = nullptr;
    // A bitmap wins when the clipboard offers both kinds. The result of the paste is dropped, so
    // the caller has to check the status.
    if (dib)
        p = new TDibPicture();
    else if (metafile)
        p = new TWMFPicture();
    if (p) p->PasteFromClipboard();
    return p;
}

// The type field alone picks the cast, so it must match the object's real class. The clone of a
// PCX or GIF picture has type ptBitmap, which the copying constructor sets.
TPicture* ClonePicture(const TPicture& p) {
    switch (p.type) {
        case ptBitmap:
        case ptPcx:
        case ptGif: return new TDibPicture(*static_cast<const TDibPicture&>(p).dib);
        case ptSound: {
            const auto& s = static_cast<const TSoundPicture&>(p);
            // Either constructor loads the icon from the resource; the source's own icon is then
            // copied over it, in case it was changed.
            auto* copy = s.sound ? new TSoundPicture(*s.sound) : new TSoundPicture();
            *copy->icon = *s.icon;
            return copy;
        }
        case ptMetafile:
            return new TWMFPicture(*static_cast<const TWMFPicture&>(p).metafile);
        default: throw TXBase("Unknown picture type in ClonePicture.");
    }
}

void TPicturePrintOut::PrintPage(int, TRect& rect, unsigned) {
    if (!dc) return;
    platform::gdi::FontSpec f;  // a 12-point sans-serif face
    // 12 points are 12/72 inch, so 600 dots per inch give 100. The sign is negative because GDI
    // then takes the value as the character height, not the cell height.
    f.height = -(dc->deviceCaps(platform::gdi::dcLogPixelsY) * 12 / 72);
    f.weight = 400;
    const platform::gdi::FontSpec old = dc->selectFont(f);
    if (title) dc->textOut(0, 0, title);
    dc->selectFont(old);
    rect.top = 80;
    // The printer serves as both attribute and output device. In mode 0 a metafile sets the right
    // and bottom edges from its natural size.
    if (picture) picture->Paint(*dc, *dc, rect, 0);
}

}  // namespace kep
