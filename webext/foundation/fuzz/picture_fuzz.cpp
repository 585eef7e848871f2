// Any bytes read as each kind of stored picture, sound, font, format, formatted text and
// menu, toolbar and accelerator description: every reader answers a status or a stream error
// and reads nothing beyond its input; what loads is drawn into a small bitmap and written
// back.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/gdi/dib.h"
#include "platform/gdi/metafile.h"
#include "webext/foundation/formatted_text.h"
#include "webext/foundation/menu_filter.h"
#include "webext/foundation/picture.h"
#include "webext/foundation/textual_context.h"
#include "webext/foundation/wk_font.h"
#include "webext/foundation/wk_stream.h"

// The first byte picks the reader and, for the menu, toolbar and accelerator kinds, also the
// format number through bit 0x10; the bytes after it are the stored data. Byte 8 reads a menu as
// 29, byte 20 (0x14, and 20 % 12 = 8) reads one as 18.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kep;
    if (size < 1) return 0;
    const int kind = data[0] % 12;
    TMemStream in(0, 1024);
    if (size > 1) in.WriteHuge(data + 1, int32_t(size - 1));
    // Writing left the position at the end, so without this step the readers would find no data.
    in.Seek(0);
    TMemStream out(0, 1024);
    // Made on the first input and kept for later ones, so drawing state can carry over from one
    // input to the next.
    static auto dc = TDC::createMemory(64, 64);
    switch (kind) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
            // Indexed by kind: kind 2 reads type 5, kind 4 reads type 3.
            static const int types[] = {1, 2, 5, 4, 3};
            std::unique_ptr<TPicture> p(ReadPicture(in, types[kind]));
            // A null picture or a status below 1 means nothing usable was loaded, so it is neither
            // drawn nor written.
            if (p && p->GetStatus() >= 1) {
                TRect r{0, 0, 64, 64};
                // The mode follows from the kind and stays within 0 to 2: kind 4 draws with mode
                // 1.
                p->Paint(*dc, *dc, r, kind % 3);
                p->StreamWrite(out);
            }
            break;
        }
        case 5: {
            TwkFont f;
            f.StreamRead(in, 29);
            f.StreamWrite(out);
            break;
        }
        case 6: {
            TFormat f;
            f.StreamRead(in, 29);
            f.StreamWrite(out);
            break;
        }
        case 7: {
            TFormattedText t;
            t.wrap = 1;
            t.StreamRead(in);
            TTextualContext c("f", &out, false);
            // Wraps the loaded lines to a width of 160 before they are drawn.
            t.Format(c, 160, true);
            TRect r{0, 0, 1000, 400};
            int pos = 0;
            t.Draw(c, r, pos, 0);
            break;
        }
        case 8: {
            TMenuFilter f;
            f.StreamRead(in, data[0] & 0x10 ? 18 : 29);
            f.StreamWrite(out);
            break;
        }
        case 9: {
            TToolbarFilter f;
            f.StreamRead(in, data[0] & 0x10 ? 16 : 29);
            f.StreamWrite(out);
            break;
        }
        case 10: {
            TAccelFilter f;
            f.StreamRead(in, data[0] & 0x10 ? 18 : 29);
            f.StreamWrite(out);
            break;
        }
        // Kind 11 passes the raw bytes straight to the two decoders without a stream; an input of
        // one byte gives them a length of 0.
        default: {
            platform::gdi::Image img;
            platform::gdi::dibToImage(data + 1, size - 1, img);
            platform::gdi::wmf::playMetafile(*dc, data + 1, size - 1, {0, 0, 64, 64});
            break;
        }
    }
    return 0;
}
