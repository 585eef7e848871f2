#pragma once
// Picture and sound values of blob fields: one polymorphic object whatever its kind, read
// from a stream by type code, cloned, measured, painted, printed and written back in its
// own file format.

#include <cstdint>
#include <memory>
#include <vector>

#include "webext/foundation/gdi_objects.h"
#include "webext/foundation/geometry.h"
#include "webext/foundation/wk_dib.h"
#include "webext/foundation/wk_object.h"

namespace kep {

class THugeStream;

enum PictureType : int16_t {
    ptNone = 0,
    ptBitmap = 1,
    ptPcx = 2,
    ptSound = 3,
    ptMetafile = 4,
    ptGif = 5,
    ptUnknown = 6,
};

class TSound : public TObject {
public:
    TSound() = default;
    explicit TSound(THugeStream& s);
    TSound(const TSound&) = default;

    bool IsWave() const;
    int32_t GetSize() const { return int32_t(data.size()); }
    // Plays a wave sound through the sound layer and returns once it has ended; true when it
    // was played (false for no wave sound, or without a sound device, as on most servers).
    bool Play();
    int16_t StreamWrite(THugeStream& s) const;

    int16_t status = 0;  // 0 empty, 1 a wave sound, -1 no memory, -2 read error, -3 not a wave
    std::vector<uint8_t> data;
};

class TPicture : public TObject {
public:
    virtual int CopyToClipboard() = 0;
    virtual long GetDataSize() = 0;
    virtual int GetWidth() { return -1; }
    virtual int GetHeight() { return -1; }
    virtual int GetStatus() = 0;
    virtual void Paint(TDC& attrDC, TDC& dc, TRect& rect, int mode);
    virtual int PasteFromClipboard() = 0;
    virtual void Print(TDC& attrDC, TDC& dc, TRect& rect, int mode) { Paint(attrDC, dc, rect, mode); }
    virtual int StreamWrite(THugeStream& s) = 0;

    int16_t type = 0;
};

class TDibPicture : public TPicture {
public:
    TDibPicture();
    TDibPicture(THugeStream& s, int type);
    explicit TDibPicture(const TwkDib& dib);
    // The extension's bitmap resource of that name (status -1 when there is none).
    explicit TDibPicture(const char* resourceName);
    ~TDibPicture() override;

    int CopyToClipboard() override { return dib->CopyToClipboard(); }
    long GetDataSize() override { return dib->GetBmpFileSize(); }
    int GetWidth() override { return dib->Width(); }
    int GetHeight() override { return dib->Height(); }
    int GetStatus() override { return dib->status; }
    void Paint(TDC& attrDC, TDC& dc, TRect& rect, int mode) override;
    int PasteFromClipboard() override;
    void Print(TDC& attrDC, TDC& dc, TRect& rect, int mode) override;
    int StreamWrite(THugeStream& s) override;

    TwkDib* dib = nullptr;
};

class TWMFPicture : public TPicture {
public:
    TWMFPicture();
    TWMFPicture(THugeStream& s, int type);
    explicit TWMFPicture(const TMetaFile& metafile);
    ~TWMFPicture() override;

    int CopyToClipboard() override { return metafile->CopyToClipboard(); }
    long GetDataSize() override { return metafile->GetDataSize(); }
    int GetStatus() override { return metafile->valid ? metafile->valid : metafile->status; }
    void Paint(TDC& attrDC, TDC& dc, TRect& rect, int mode) override;
    int PasteFromClipboard() override;
    int StreamWrite(THugeStream& s) override;

    TMetaFile* metafile = nullptr;
};

class TSoundPicture : public TPicture {
public:
    TSoundPicture();
    explicit TSoundPicture(THugeStream& s);
    explicit TSoundPicture(const TSound& sound);
    ~TSoundPicture() override;

    // A sound has no clipboard form: copying and pasting answer -1.
    int CopyToClipboard() override { return -1; }
    long GetDataSize() override { return sound ? sound->GetSize() : 0; }
    int GetStatus() override { return sound ? sound->status : 0; }
    void Paint(TDC& attrDC, TDC& dc, TRect& rect, int mode) override;
    int PasteFromClipboard() override { return -1; }
    int StreamWrite(THugeStream& s) override;
    bool Play() { return sound && sound->Play(); }

    TSound* sound = nullptr;
    TwkDib* icon = nullptr;  // the bitmap resource "ROZIR_BMP"
};

const char* PictureExtension(int16_t type);
const char* PictureTypeName(int type);
TPicture* ReadPicture(THugeStream& s, int type);
TPicture* PictureFromFile(const char* path);
TPicture* PictureFromClipboard();
// Throws TXBase for a picture of no known type.
TPicture* ClonePicture(const TPicture& p);

// Prints one picture under its title.
class TPicturePrintOut {
public:
    TPicturePrintOut(const char* title, TPicture* picture) : picture(picture), title(title) {}
    void SetPrintParams(TDC* printer, TSize) { dc = printer; }
    bool HasPage(int page) const { return page == 1; }
    void PrintPage(int page, TRect& rect, unsigned flags);

    TPicture* picture;
    const char* title;

private:
    TDC* dc = nullptr;
};

}  // namespace kep
