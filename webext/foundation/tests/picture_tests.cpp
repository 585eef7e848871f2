/*
 * Builds small GIF, bitmap, wave and metafile images as byte strings and drives them through the
 * picture classes. The bytes go into a TMemStream, ReadPicture chooses the class from a type
 * number (1 bitmap, 3 sound, 4 metafile, 5 GIF), and the result is judged by its status, its size,
 * the bytes it writes and the pixels it paints on a memory device context. The sound and clipboard
 * tests work on state of the whole process, KALVEX_AUDIO and the clipboard, so the order of their
 * steps matters.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>

#include "platform/clipboard/clipboard.h"
#include "webext/foundation/clipboard.h"
#include "webext/foundation/picture.h"
#include "webext/foundation/tests/image_fixtures.h"
#include "webext/foundation/tests/test_support.h"

namespace kep {

using namespace fixtures;

namespace {

// The size after RIFF counts what follows it: 44 bytes in all less the first 8 gives 36. The
// format block is sixteen bytes of 1 and the data chunk is empty, so this reads as a sound but
// does not play.
std::string Wave() {
    std::string s = "RIFF";
    Put32(s, 36);
    s += "WAVEfmt ";
    Put32(s, 16);
    s += std::string(16, '\1');
    s += "data";
    Put32(s, 0);
    return s;
}

// A playable sound: 0.05 s of 16-bit PCM, mono, 8000 Hz.
std::string PcmWave() {
    const uint32_t samples = 400;
    std::string s = "RIFF";
    // 36 bytes of headers after this field and 800 bytes of samples: 836.
    Put32(s, 36 + 2 * samples);
    s += "WAVEfmt ";
    Put32(s, 16);
    Put16(s, 1);
    Put16(s, 1);
    Put32(s, 8000);
    // Bytes per second: 8000 samples of 2 bytes, which must agree with the block size of 2 and the
    // 16 bits below.
    Put32(s, 16000);
    Put16(s, 2);
    Put16(s, 16);
    s += "data";
    Put32(s, 2 * samples);
    // A ramp from 0 to 19000 that starts again after 20 samples; its peak stays inside the signed
    // 16-bit range.
    for (uint32_t i = 0; i < samples; ++i) Put16(s, (i % 20) * 1000);
    return s;
}

// A placeable metafile of 1 inch by 1/2 inch at 1440 units per inch: a red rectangle.
std::string Metafile(int unitsPerInch = 1440) {
    std::string s;
    Put32(s, 0x9AC6CDD7);
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, 0);
    // The right and bottom edges of the bounding box: 1440 by 720 units, which is 1 by 1/2 inch at
    // the default scale.
    Put16(s, 1440);
    Put16(s, 720);
    Put16(s, unitsPerInch);
    Put32(s, 0);
    // The checksum is left at zero, and the reader takes the metafile all the same.
    Put16(s, 0);
    // Header: type 1, 9 words, version, size, 1 object, max record, 0.
    for (int v : {1, 9, 0x300, 0, 0, 1, 0, 0, 0}) Put16(s, v);
    auto record = [&](int fn, std::initializer_list<int> words) {
        // A record's length is counted in 16-bit words and includes itself (2) and the function
        // number (1): the brush with its 4 words gives 7.
        Put32(s, uint32_t(3 + words.size()));
        Put16(s, fn);
        for (int w : words) Put16(s, w);
    };
    record(0x02FC, {0, 0x00FF, 0x0000, 0});  // solid brush, red
    record(0x012D, {0});                     // select it
    record(0x041B, {720, 1440, 0, 0});       // rectangle (bottom, right, top, left)
    // The closing record has no parameters, so its length is the bare 3 words.
    record(0x0000, {});
    return s;
}

}  // namespace

// A type number that is known but does not fit the bytes gives an object with a negative status,
// while an unknown type number gives null. Callers have to check for both.
TEST(Pictures, ReadByTypeAndClone) {
    std::unique_ptr<TMemStream> gif(StreamOf(Gif(3, 2, {1, 2, 3, 4, 5, 6})));
    std::unique_ptr<TPicture> p(ReadPicture(*gif, 5));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, 5);
    EXPECT_EQ(p->GetWidth(), 3);
    EXPECT_EQ(p->GetHeight(), 2);
    EXPECT_STREQ(PictureExtension(5), ".GIF");
    std::unique_ptr<TPicture> clone(ClonePicture(*p));
    // The clone of a GIF is a plain bitmap picture: type 5 becomes type 1, with the size kept.
    EXPECT_EQ(clone->type, 1);
    EXPECT_EQ(clone->GetWidth(), 3);

    std::unique_ptr<TMemStream> text(StreamOf("just some text, no picture"));
    std::unique_ptr<TPicture> bad(ReadPicture(*text, 1));
    EXPECT_EQ(bad->GetStatus(), -11);
    EXPECT_EQ(bad->GetWidth(), 1);
    EXPECT_EQ(ReadPicture(*text, 9), nullptr);

    EXPECT_STREQ(PictureTypeName(0), "");
    EXPECT_STREQ(PictureTypeName(3), "Klang");
    // Null marks an unknown type here, unlike type 0, which has an empty name. PictureExtension
    // returns an empty string for an unknown type instead.
    EXPECT_EQ(PictureTypeName(7), nullptr);
    EXPECT_STREQ(PictureExtension(9), "");
    EXPECT_EQ(PictureFromFile("X.TXT"), nullptr);
    TDibPicture none;
    // Type 0 stands for no picture, and cloning it throws rather than returning null.
    none.type = 0;
    EXPECT_THROW(ClonePicture(none), TXBase);
}

TEST(Pictures, FilesByExtension) {
    TempDir dir;
    // One 24-bit pixel takes 3 bytes, padded to 4 because bitmap rows end on a four-byte boundary.
    // The mixed case of the extension checks that it is matched without regard to case.
    WriteFileBytes(dir.path / "LOGO.Dib", Bmp(1, 1, 24, 0, 0, 0, {}, std::string(4, '\0')));
    std::unique_ptr<TPicture> p(PictureFromFile((dir.path / "LOGO.Dib").string().c_str()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, 1);
    EXPECT_EQ(p->GetStatus(), 1);
}

TEST(Pictures, Sounds) {
    std::unique_ptr<TMemStream> wav(StreamOf(Wave()));
    std::unique_ptr<TPicture> p(ReadPicture(*wav, 3));
    EXPECT_EQ(p->GetStatus(), 1);
    // A sound has no width of its own and reports -1, so layout code must not use the value as a
    // measure.
    EXPECT_EQ(p->GetWidth(), -1);
    EXPECT_EQ(p->GetDataSize(), long(Wave().size()));
    TMemStream out(0, 64);
    EXPECT_EQ(p->StreamWrite(out), 0);
    EXPECT_EQ(Contents(out), Wave());
    EXPECT_FALSE(static_cast<TSoundPicture*>(p.get())->Play());
    std::unique_ptr<TPicture> copy(ClonePicture(*p));
    EXPECT_EQ(copy->GetDataSize(), p->GetDataSize());
    // A sound shows the extension's sound picture, unscaled, in its place.
    auto dc = TDC::createMemory(64, 64);
    // The 32 x 32 picture starts at the corner 10,10 and so ends before 42: pixel 14,26 falls
    // inside it and 50,50 outside, though still within this rectangle.
    TRect where{10, 10, 60, 60};
    copy->Paint(*dc, *dc, where, 1);
    EXPECT_NE(dc->pixel(14, 26), 0xFFFFFFu);  // the speaker's box
    EXPECT_EQ(dc->pixel(50, 50), 0xFFFFFFu);  // below the 32 x 32 picture
    TDibPicture named("ROZIR_BMP");
    EXPECT_EQ(named.GetStatus(), 1);
    EXPECT_EQ(named.GetWidth(), 32);
    EXPECT_EQ(TDibPicture("KEIN_BMP").GetStatus(), -1);

    // A wave sound plays through the sound layer (here its null device) to its end.
    setenv("KALVEX_AUDIO", "null", 1);
    std::unique_ptr<TMemStream> pcm(StreamOf(PcmWave()));
    std::unique_ptr<TPicture> playable(ReadPicture(*pcm, 3));
    ASSERT_EQ(playable->GetStatus(), 1);
    EXPECT_TRUE(static_cast<TSoundPicture*>(playable.get())->Play());
    EXPECT_FALSE(TSoundPicture().Play());  // no sound
    // The same object that has just played now fails, so the variable is read again when Play is
    // called and not kept from the first time.
    setenv("KALVEX_AUDIO", "no-such-device", 1);
    EXPECT_FALSE(static_cast<TSoundPicture*>(playable.get())->Play());
    unsetenv("KALVEX_AUDIO");

    // A wrong tag, a stream cut off before the format chunk, and an empty stream end in the same
    // status, and writing such a sound adds no bytes to the output.
    for (const std::string& bad : {std::string("RIFX") + Wave().substr(4), Wave().substr(0, 12),
                                   std::string()}) {
        std::unique_ptr<TMemStream> s(StreamOf(bad));
        TSound sound(*s);
        EXPECT_EQ(sound.status, -3);
        TMemStream o(0, 16);
        EXPECT_EQ(sound.StreamWrite(o), -1);
        EXPECT_EQ(o.GetSize(), 0);
        EXPECT_FALSE(sound.Play());
    }
}

TEST(Pictures, MetafilesRoundTripAndPlay) {
    std::unique_ptr<TMemStream> s(StreamOf(Metafile()));
    std::unique_ptr<TPicture> p(ReadPicture(*s, 4));
    ASSERT_EQ(p->GetStatus(), 1);
    int16_t mm = 0, cx = 0, cy = 0;
    static_cast<TWMFPicture*>(p.get())->metafile->GetInfo(mm, cx, cy);
    EXPECT_EQ(mm, 8);
    // The size is in hundredths of a millimetre: 1440 units at 1440 per inch are 25.4 mm, or 2540,
    // and 720 units are 1270.
    EXPECT_EQ(cx, 2540);
    EXPECT_EQ(cy, 1270);
    TMemStream out(0, 256);
    p->StreamWrite(out);
    // Writing leaves the stream at its end, so it must be wound back before the picture is read
    // again.
    out.Seek(0);
    std::unique_ptr<TPicture> back(ReadPicture(out, 4));
    static_cast<TWMFPicture*>(back.get())->metafile->GetInfo(mm, cx, cy);
    EXPECT_NEAR(cx, 2540, 5);
    EXPECT_NEAR(cy, 1270, 5);
    EXPECT_EQ(p->GetWidth(), -1);

    auto dc = TDC::createMemory(200, 200);
    TRect r{10, 10, 110, 110};
    p->Paint(*dc, *dc, r, 1);  // keeps the aspect: 100 x 50
    // Paint changes the rectangle it is given: a 2:1 picture in 100 x 100 becomes 50 high, so the
    // bottom moves from 110 to 60.
    EXPECT_EQ(r.bottom, 60);
    EXPECT_EQ(dc->pixel(50, 30), 0x0000FFu);
    EXPECT_EQ(dc->pixel(50, 80), 0xFFFFFFu);

    // Zero units per inch would leave the picture without a computable size. The read still
    // returns an object, with a negative status and an invalid metafile.
    std::unique_ptr<TMemStream> zero(StreamOf(Metafile(0)));
    std::unique_ptr<TPicture> refused(ReadPicture(*zero, 4));
    EXPECT_EQ(refused->GetStatus(), -3);
    EXPECT_EQ(static_cast<TWMFPicture*>(refused.get())->metafile->valid, 0);
    std::unique_ptr<TMemStream> shortHeader(StreamOf(Metafile().substr(0, 10)));
    std::unique_ptr<TPicture> cut(ReadPicture(*shortHeader, 4));
    EXPECT_LT(cut->GetStatus(), 0);
    // Records that run past the data draw nothing.
    const std::string whole = Metafile();
    // The closing record takes the last 6 bytes, so cutting 8 also takes the final word of the
    // rectangle record, whose stated length then passes the end.
    std::unique_ptr<TMemStream> torn(StreamOf(whole.substr(0, whole.size() - 8)));
    std::unique_ptr<TPicture> t(ReadPicture(*torn, 4));
    auto dc2 = TDC::createMemory(50, 50);
    TRect r2{0, 0, 50, 50};
    t->Paint(*dc2, *dc2, r2, 2);
    EXPECT_EQ(dc2->pixel(10, 10), 0xFFFFFFu);
}

TEST(Pictures, PrintOutPutsThePictureUnderItsTitle) {
    std::string rows;
    // The length 3 is given because the zero bytes would otherwise end the string. Bitmaps store
    // blue, green, red, so this is red, and 4 pixels make 12 bytes, which needs no padding.
    for (int i = 0; i < 4 * 4; ++i) rows += std::string("\x00\x00\xFF", 3);
    std::unique_ptr<TMemStream> s(StreamOf(Bmp(4, 4, 24, 0, 0, 0, {}, rows)));
    std::unique_ptr<TPicture> p(ReadPicture(*s, 1));
    auto dc = TDC::createMemory(200, 200);
    TPicturePrintOut out("Titel", p.get());
    out.SetPrintParams(dc.get(), {200, 200});
    EXPECT_TRUE(out.HasPage(1));
    TRect r{10, 0, 190, 190};
    out.PrintPage(1, r, 0);
    // PrintPage moves the top of the rectangle down past the title, to where the picture begins.
    // The 4 x 4 picture then covers 10 to 13 across and 80 to 83 down.
    EXPECT_EQ(r.top, 80);
    EXPECT_EQ(dc->pixel(11, 81), 0x0000FFu);   // unscaled at the top-left
    EXPECT_EQ(dc->pixel(15, 85), 0xFFFFFFu);
    TempDir dir;
    const auto path = dir.path / "copy.bmp";
    EXPECT_EQ(static_cast<TDibPicture*>(p.get())->dib->WriteBmpFile(path.string().c_str()), 0);
    std::unique_ptr<TPicture> back(PictureFromFile(path.string().c_str()));
    EXPECT_EQ(back->GetWidth(), 4);
    EXPECT_EQ(static_cast<TDibPicture*>(p.get())->dib->WriteBmpFile(
                  (dir.path / "no" / "x.bmp").string().c_str()),
              -2);
}

TEST(Pictures, ClipboardRoundTrips) {
    std::unique_ptr<TMemStream> gif(StreamOf(Gif(3, 2, {1, 2, 3, 4, 5, 6})));
    std::unique_ptr<TPicture> p(ReadPicture(*gif, 5));
    EXPECT_EQ(p->CopyToClipboard(), 1);
    std::unique_ptr<TPicture> pasted(PictureFromClipboard());
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->type, 1);
    EXPECT_EQ(pasted->GetStatus(), 1);
    EXPECT_EQ(pasted->GetWidth(), 3);

    std::unique_ptr<TMemStream> wmf(StreamOf(Metafile()));
    std::unique_ptr<TPicture> m(ReadPicture(*wmf, 4));
    // The return values differ by kind: a bitmap copy gave 1, a metafile gives 0 and a sound -1,
    // so a plain truth test does not tell success from failure.
    EXPECT_EQ(m->CopyToClipboard(), 0);
    TWMFPicture back;
    EXPECT_EQ(back.PasteFromClipboard(), 0);
    EXPECT_EQ(back.type, 4);
    EXPECT_EQ(back.GetStatus(), 1);
    EXPECT_EQ(back.GetDataSize(), m->GetDataSize());
    EXPECT_EQ(TSoundPicture().CopyToClipboard(), -1);

    // Only a host's bitmap on the clipboard: it pastes as a DIB picture too.
    {
        // Emptying drops the metafile copied above, so the paste can find nothing but the host's
        // bitmap. The block ends this clipboard object before the host's side is set.
        auto clip = TClipboard::Open(nullptr);
        ASSERT_TRUE(clip);
        clip->EmptyClipboard();
    }
    ASSERT_TRUE(platform::clipboard::setBitmap({2, 1, {0xFF0000, 0x0000FF}}));
    std::unique_ptr<TPicture> fromHost(PictureFromClipboard());
    ASSERT_TRUE(fromHost);
    EXPECT_EQ(fromHost->type, 1);
    EXPECT_EQ(fromHost->GetStatus(), 1);
    EXPECT_EQ(fromHost->GetWidth(), 2);
    EXPECT_EQ(fromHost->GetHeight(), 1);
    // An empty clipboard gives no picture.
    {
        auto clip = TClipboard::Open(nullptr);
        clip->EmptyClipboard();
    }
    EXPECT_EQ(PictureFromClipboard(), nullptr);
}

}  // namespace kep
