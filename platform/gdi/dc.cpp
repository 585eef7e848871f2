/*
 * Draws text, lines, rectangles and images through cairo in the manner of a GDI device context: on
 * a bitmap, into a PDF document, on a one-pixel surface that serves for measuring, or as the
 * records of a metafile. Logical coordinates pass through the window and viewport mapping in
 * Impl::State to device units, and saveDc and restoreDc copy that state as a whole. While a
 * Recorder is open, drawing calls append records and return before they reach cairo; state setters
 * do both. Font faces come from one process-wide cache, and measuring and drawing share the same
 * unhinted options, so widths agree. PDF bytes run through PdfSink, which endDoc closes only after
 * cairo has finished the surface.
 */
#include "platform/gdi/dc.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/fs/replace_file.h"
#include "platform/text/cp1252.h"

namespace platform::gdi {

namespace {

// No bitmap of more than 64 mega-pixels is made.
constexpr long long kMaxPixels = 64LL * 1024 * 1024;

// Clamps before rounding, so that the result of lround fits an int whatever the mapping produced.
int roundInt(double v) {
    // Written as a negated comparison for NaN: it fails v > -2e9, so it leaves here with the lower
    // bound and never reaches lround.
    if (!(v > -2e9)) return -2000000000;
    if (!(v < 2e9)) return 2000000000;
    return static_cast<int>(std::lround(v));
}

std::string utf8(std::string_view ansi) {
    return platform::text::cp1252ToUtf8(ansi);
}

// A Color holds red in its lowest byte and blue in its third: 0x0000FF is pure red, 0xFF0000 pure
// blue.
void setColor(cairo_t* cr, Color c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                         ((c >> 16) & 0xFF) / 255.0);
}

// ---- fonts ----

struct FaceEntry {
    // Owned by the cache and never destroyed, so scaledFont and setFont may use it without a
    // reference of their own.
    cairo_font_face_t* face = nullptr;
    std::string file;
    std::string family;
};

// Guards the face cache. The reference faceFor hands out stays good after the lock is gone,
// because map nodes do not move and no entry is erased or changed once it is filled.
std::mutex fontMutex;

// Finds the installed font for a name, asking fontconfig the first time and the cache afterwards.
// Weights fall into two classes: 599 is looked up as regular, 600 as bold.
const FaceEntry& faceFor(const std::string& faceAnsi, int weight, bool italic) {
    static std::map<std::tuple<std::string, bool, bool>, FaceEntry> cache;
    const bool bold = weight >= 600;
    // The key is the UTF-8 name, so an empty name and "sans-serif" share one entry.
    std::string key = utf8(faceAnsi.empty() ? std::string_view("sans-serif") : faceAnsi);
    std::lock_guard lock(fontMutex);
    // The entry goes in empty and is filled under the same lock, so another thread cannot meet it
    // half made.
    auto [it, added] = cache.try_emplace({key, bold, italic});
    if (!added) return it->second;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(key.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions must come before FcFontMatch: they add the configured aliases and the
    // default values that the matching relies on.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    FaceEntry& e = it->second;
    if (match) {
        FcChar8* s = nullptr;
        // The string belongs to the match, so it is copied before the match is destroyed below.
        if (FcPatternGetString(match, FC_FILE, 0, &s) == FcResultMatch && s)
            e.file = reinterpret_cast<const char*>(s);
        if (FcPatternGetString(match, FC_FAMILY, 0, &s) == FcResultMatch && s)
            e.family = reinterpret_cast<const char*>(s);
        e.face = cairo_ft_font_face_create_for_pattern(match);
        FcPatternDestroy(match);
    } else {
        // With no match at all the entry still gets a usable face, but its file and family stay
        // empty, and so does what resolveFontFile returns.
        e.face = cairo_toy_font_face_create(key.c_str(), CAIRO_FONT_SLANT_NORMAL,
                                            CAIRO_FONT_WEIGHT_NORMAL);
    }
    return e;
}

// Without hinting the advances and extents grow in proportion to the size, which lets rawEm
// measure at 1000 units and scale the result down. The caller destroys the options.
cairo_font_options_t* linearOptions() {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    return o;
}

// A scaled font of `em` device units with linear metrics, independent of any surface.
cairo_scaled_font_t* scaledFont(const FontSpec& spec, double em) {
    const FaceEntry& e = faceFor(spec.face, spec.weight, spec.italic);
    cairo_matrix_t m, ctm;
    cairo_matrix_init_scale(&m, em, em);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* o = linearOptions();
    // The identity matrix makes the font's units device units. The scaled font keeps what it needs
    // of the options, so they go at once; the caller owns the font and must destroy it.
    cairo_scaled_font_t* f = cairo_scaled_font_create(e.face, &m, &ctm, o);
    cairo_font_options_destroy(o);
    return f;
}

// Takes the advance and not the inked width, so that spaces at the end of a text count.
double textAdvance(cairo_scaled_font_t* f, const std::string& utf8Text) {
    if (utf8Text.empty()) return 0;
    cairo_text_extents_t te;
    cairo_scaled_font_text_extents(f, utf8Text.c_str(), &te);
    return te.x_advance;
}

}  // namespace

std::string resolveFontFile(const std::string& face, int weight, bool italic) {
    return faceFor(face, weight, italic).file;
}

// Metrics in device units for a font of `em` device units; textMetrics turns them into logical
// ones.
TextMetrics fontMetrics(const FontSpec& font, double em) {
    TextMetrics tm;
    cairo_scaled_font_t* f = scaledFont(font, em);
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(f, &fe);
    tm.ascent = roundInt(fe.ascent);
    tm.descent = roundInt(fe.descent);
    // The height is the sum of the rounded parts, so that it always reaches from ascent to
    // descent. An ascent of 14.5 and a descent of 3.5 give 15 + 4 = 19, not 18; with an em of 16
    // the internal leading is then 3.
    tm.height = tm.ascent + tm.descent;
    tm.internalLeading = std::max(0, tm.height - roundInt(em));
    tm.externalLeading = std::max(0, roundInt(fe.height - fe.ascent - fe.descent));
    tm.aveCharWidth = roundInt(textAdvance(f, "x"));
    tm.maxCharWidth = roundInt(fe.max_x_advance);
    tm.weight = font.weight;
    tm.italic = font.italic;
    tm.underlined = font.underline;
    tm.struckOut = font.strikeOut;
    // The family that was found, which can differ from the name asked for.
    tm.face = faceFor(font.face, font.weight, font.italic).family;
    cairo_scaled_font_destroy(f);
    return tm;
}

// ---- the context ----

// Records of a metafile being made.
struct Recorder {
    // The records alone; closeMetafile puts the header in front once the totals are known.
    std::vector<std::uint8_t> bytes;
    // One flag for each entry of the object table, true while the object exists. The table never
    // shrinks, so its size is the largest number of objects alive at once.
    std::vector<bool> slots;
    // The slots of the objects now selected, -1 before the first selection of a kind.
    int pen = -1, brush = -1, font = -1;
    // Size of the largest record in 16-bit words. Three is the smallest there is: two words of
    // size and one of function number.
    std::uint32_t maxRecord = 3;
    bool closed = false;

    // Low byte first, whatever the machine's order: 0x0103 is stored as 03 01. Negative values
    // keep their low 16 bits.
    void put16(int v) {
        bytes.push_back(std::uint8_t(v));
        bytes.push_back(std::uint8_t(v >> 8));
    }
    void put32(std::uint32_t v) {
        put16(int(v & 0xFFFF));
        put16(int(v >> 16));
    }
    // A record of 16-bit parameters (in the order the file stores them) and trailing bytes.
    void record(std::uint16_t fn, std::initializer_list<int> words,
                const std::vector<std::uint8_t>& tail = {}) {
        if (closed) return;
        // Counted in 16-bit words, with an odd tail rounded up: one parameter and five trailing
        // bytes make 3 + 1 + 3 = 7.
        const std::uint32_t size = 3 + std::uint32_t(words.size()) + std::uint32_t(tail.size() + 1) / 2;
        maxRecord = std::max(maxRecord, size);
        put32(size);
        put16(fn);
        for (int w : words) put16(w);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        // The padding keeps `bytes` at an even length, which the size above and the halving in
        // closeMetafile depend on.
        if (tail.size() & 1) bytes.push_back(0);
    }
    // Takes the lowest free slot, as a player of the metafile does when it meets a record that
    // creates an object. The records carry no slot number at creation, so both sides must count
    // alike.
    int create() {
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (!slots[i]) {
                slots[i] = true;
                return int(i);
            }
        slots.push_back(true);
        return int(slots.size() - 1);
    }
    // Selects a new object in place of `held`, which is deleted.
    void replace(int& held, int created) {
        // The new object is selected before the old one is deleted, so a selected object is never
        // deleted. Slots therefore alternate: the first pen gets 0, the second 1 and frees 0, the
        // third 0 again.
        record(0x012D, {created});
        if (held >= 0) {
            record(0x01F0, {held});
            slots[std::size_t(held)] = false;
        }
        held = created;
    }
};

// Where a PDF document's bytes go: its file, through a buffer of our own, so that every
// failed write, the last one when the document ends among them, is told (a disk that is
// full, an error of the device).  A plain file, or one to be made, is replaced (platform/fs):
// written under a name of its own beside it and put in its place once the document is whole,
// so that a document that fails or is given up leaves the file that was there as it was.  A
// file with several names (hard links), a pipe or a device is written in place.
struct PdfSink {
    // While `replacing` is set the descriptor belongs to `replacement` and must not be closed
    // here; otherwise it is ours to close.
    int fd = -1;
    // Stays set once it is set: later writes are refused and the new file is not put in place.
    // endDoc and abortDoc also set it from outside.
    bool failed = false;
    std::vector<unsigned char> buffer;
    platform::fs::FileReplacement replacement;  // the new file beside the target, if any
    bool replacing = false;
    struct stat file {};    // the file the bytes go to

    // A sink destroyed without close() gives its new file up, for instance when createPdf fails
    // after opening it.
    ~PdfSink() { discard(); }

    // Opens the document's file; false when it cannot be written.
    bool open(const std::string& path) {
        // (stat follows every link, also those of /proc/self/fd that lead to a pipe, as
        // /dev/stdout does)
        struct stat st {};
        // Any failure of stat counts as "no file there"; begin() then decides whether one can be
        // made.
        const bool exists = ::stat(path.c_str(), &st) == 0;
        // Putting a new file under one of several names would leave the other names with the old
        // contents, so a file with more than one link is written in place.
        const bool inPlace = exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1);
        if (!inPlace) {
            if (replacement.begin(path) == 0) {
                replacing = true;
                fd = replacement.descriptor();
                // Identifies the new file and not the one it will replace, since this is where the
                // bytes go.
                return ::fstat(fd, &file) == 0;
            }
            // A folder that takes no new file: a file there is written where it is.
            if (!replacement.refusedHere() || !exists) return false;
        }
        // Not waiting on a named pipe that no program reads.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) return false;
        // O_NONBLOCK served the opening alone. Left on, a full pipe would make write() fail with
        // EAGAIN, which flush() takes for a lost document.
        return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 && ::fstat(fd, &file) == 0;
    }
    // Writes the whole buffer, going on after short writes. The buffer is emptied on failure too,
    // because `failed` already rules out any later attempt.
    bool flush() {
        std::size_t done = 0;
        while (!failed && done < buffer.size()) {
            const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write of nothing counts as a failure as well; otherwise the loop could go on
            // forever without progress.
            if (n <= 0) failed = true;
            else done += std::size_t(n);
        }
        buffer.clear();
        return !failed;
    }
    // Flushes and closes, and puts a new file in the target's place: true when every byte
    // reached the file.  A document that failed leaves the target as it was.
    bool close() {
        // Already closed or never opened: a repeated call gives the earlier outcome again.
        if (fd < 0) return !failed;
        flush();
        if (replacing) {
            // Committed only after the last flush succeeded. After a failure the replacement is
            // left to discard() below, which abandons it.
            if (!failed && replacement.commit() != 0) failed = true;
            fd = -1;
        } else if (::close(fd) != 0) {
            // Some errors of earlier writes are told only by close(), so its result counts too.
            failed = true;
        }
        fd = -1;
        discard();
        return !failed;
    }
    // Gives the document up: the new file goes.
    void discard() {
        // Runs after close() as well; the descriptor is -1 by then and cannot be closed twice.
        if (fd >= 0 && !replacing) ::close(fd);
        fd = -1;
        replacement.abandon();
        replacing = false;
    }
    // The callback cairo hands the document's bytes to, with the sink as its closure. Bytes gather
    // until there are at least 65536, so many small pieces cost one write; the rest goes out in
    // close().
    static cairo_status_t write(void* self, const unsigned char* data, unsigned int length) {
        auto* sink = static_cast<PdfSink*>(self);
        // Once a write has failed, cairo is told at every further call, which puts the surface in
        // an error state that endDoc sees.
        if (sink->failed) return CAIRO_STATUS_WRITE_ERROR;
        sink->buffer.insert(sink->buffer.end(), data, data + length);
        if (sink->buffer.size() >= 65536 && !sink->flush()) return CAIRO_STATUS_WRITE_ERROR;
        return CAIRO_STATUS_SUCCESS;
    }
};

struct Dc::Impl {
    // All that saveDc keeps and restoreDc brings back. Anything added here is saved with it, since
    // the struct is copied whole.
    struct State {
        // In mode 1 a logical unit is a device unit; mode 7 scales both axes alike, and mode 8
        // scales each by its own extents.
        int mapMode = 1;
        Point wOrg, vOrg;
        Size wExt{1, 1}, vExt{1, 1};
        Pen pen;
        Brush brush;
        FontSpec font;
        Color text = 0, bk = 0xFFFFFF;
        // 2 fills the box behind a text with `bk`; 1 leaves what is there.
        int bkMode = 2;
        unsigned align = 0;
        Point cur;
        bool clipped = false;
        // In device units, so a later change of the mapping does not move it. It has a meaning
        // only while `clipped` is set.
        Rect clip;
    };

    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int devW = 0, devH = 0, dpi = 96;
    int paperW = 0, paperH = 0;  // tenths of a millimetre (printers)
    bool finished = false;
    // Something was drawn since the last page ended; endDoc then gives it a page of its own.
    bool drawn = false;
    bool raster = false;  // a bitmap that text is drawn into
    State st;
    std::vector<State> saved;
    std::unique_ptr<Recorder> rec;
    std::unique_ptr<PdfSink> sink;  // a PDF document's file; outlives the surface

    // This body runs before the members are destroyed, so the sink is still alive if cairo writes
    // while the surface is torn down.
    ~Impl() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }

    // Device units per logical unit across: a window extent of 1000 over a viewport extent of 500
    // gives 0.5. A negative scale mirrors the axis.
    double sx() const {
        if (st.mapMode == 1 || st.wExt.cx == 0) return 1;
        double x = double(st.vExt.cx) / st.wExt.cx;
        // Both axes take the smaller scale, each with its own sign, so shapes keep their
        // proportions: with 0.5 across and -0.25 down, x becomes 0.25 and y stays -0.25.
        if (st.mapMode == 7 && st.wExt.cy != 0) {
            const double y = double(st.vExt.cy) / st.wExt.cy;
            x = std::copysign(std::min(std::fabs(x), std::fabs(y)), x);
        }
        return x;
    }
    double sy() const {
        if (st.mapMode == 1 || st.wExt.cy == 0) return 1;
        double y = double(st.vExt.cy) / st.wExt.cy;
        if (st.mapMode == 7 && st.wExt.cx != 0) {
            const double x = double(st.vExt.cx) / st.wExt.cx;
            y = std::copysign(std::min(std::fabs(x), std::fabs(y)), y);
        }
        return y;
    }
    // Logical to device: with window origin 100, scale 0.5 and viewport origin 10, a logical 300
    // becomes (300 - 100) * 0.5 + 10 = 110.
    double dx(double lx) const { return (lx - st.wOrg.x) * sx() + st.vOrg.x; }
    double dy(double ly) const { return (ly - st.wOrg.y) * sy() + st.vOrg.y; }
    // The inverse of dx. The scale is not zero, because the extent setters refuse zero.
    double lx(double dxv) const { return (dxv - st.vOrg.x) / sx() + st.wOrg.x; }
    double ly(double dyv) const { return (dyv - st.vOrg.y) / sy() + st.wOrg.y; }

    // Bitmaps render glyphs as masks: their fonts stay below this size in device units.
    static constexpr double kMaxBitmapEm = 2048;

    // Size of the font's em in device units, for measuring and drawing alike; were the limit
    // applied to only one of them, widths would no longer fit the glyphs.
    double em(const FontSpec& f) const {
        const double e = rawEm(f);
        return raster && e > kMaxBitmapEm ? kMaxBitmapEm : e;
    }
    // Height 0 means 12 points, 16 units at 96 dpi. A negative height is the em itself, a positive
    // one the whole cell from ascent to descent.
    double rawEm(const FontSpec& f) const {
        if (f.height == 0) return 12.0 * dpi / 72.0;
        const double h = std::fabs(f.height * sy());
        if (f.height < 0) return h;
        cairo_scaled_font_t* one = scaledFont(f, 1000);
        cairo_font_extents_t fe;
        cairo_scaled_font_extents(one, &fe);
        cairo_scaled_font_destroy(one);
        // The share of the cell in one em. If ascent and descent add up to 1.25 em, a cell of 20
        // units needs an em of 20 / 1.25 = 16.
        const double cell = (fe.ascent + fe.descent) / 1000.0;
        return cell > 0 ? h / cell : h;
    }

    // Must run before each drawing operation. The clip is built anew from the state every time,
    // because restoreDc and the clip setters change only the state and never cairo's own clip.
    void prepare() {
        drawn = true;
        cairo_reset_clip(cr);
        if (st.clipped) {
            cairo_rectangle(cr, st.clip.left, st.clip.top, st.clip.right - st.clip.left,
                            st.clip.bottom - st.clip.top);
            cairo_clip(cr);
        }
    }

    // Whole device units and at least one, so a thin pen does not vanish when scaled down: width 3
    // at scale 0.5 is 1.5 and becomes 2. Width 0 or less is one unit at any scale.
    double penWidth() const {
        if (st.pen.width <= 0) return 1;
        return std::max(1.0, std::round(std::fabs(st.pen.width * sx())));
    }

    // Strokes the path the caller has laid and clears it. Callers test for psNull first, since any
    // style not named here is drawn solid.
    void strokeWithPen() {
        const double w = penWidth();
        cairo_set_line_width(cr, w);
        if (st.pen.style == psDot) {
            const double d[] = {w, w};
            cairo_set_dash(cr, d, 2, 0);
        } else if (st.pen.style == psDash) {
            // Dashes grow with the pen: at width 2 a dash of 12 is followed by a gap of 4.
            const double d[] = {6 * w, 2 * w};
            cairo_set_dash(cr, d, 2, 0);
        } else if (st.pen.style == psDashDot) {
            const double d[] = {6 * w, 2 * w, w, 2 * w};
            cairo_set_dash(cr, d, 4, 0);
        } else {
            // The dash pattern stays in the cairo context, so a solid pen has to switch it off.
            cairo_set_dash(cr, nullptr, 0, 0);
        }
        setColor(cr, st.pen.color);
        cairo_stroke(cr);
    }

    // Uses the same face and options as scaledFont; any difference would make drawn texts wider or
    // narrower than measured ones.
    void setFont(double emDevice) {
        const FaceEntry& e = faceFor(st.font.face, st.font.weight, st.font.italic);
        cairo_set_font_face(cr, e.face);
        cairo_set_font_size(cr, emDevice);
        cairo_font_options_t* o = linearOptions();
        cairo_set_font_options(cr, o);
        cairo_font_options_destroy(o);
    }

    // Width of a text in device units, tabs expanded from `originDev` when `tabs`.
    double measure(const std::string& u, double emDevice) {
        cairo_scaled_font_t* f = scaledFont(st.font, emDevice);
        const double w = gdi::textAdvance(f, u);
        cairo_scaled_font_destroy(f);
        return w;
    }
};

namespace {

// Null also once the metafile is closed; calls made after that draw on the context's one-pixel
// surface instead.
Recorder* recording(const std::unique_ptr<Recorder>& r) { return r && !r->closed ? r.get() : nullptr; }

}  // namespace

// Shapes on a bitmap get no blended edges, so their pixels have exactly the colour asked for. The
// cairo context must exist before this constructor runs.
Dc::Dc(std::unique_ptr<Impl> impl, Kind kind) : impl_(std::move(impl)), kind_(kind) {
    cairo_set_antialias(impl_->cr, kind == Kind::Memory ? CAIRO_ANTIALIAS_NONE
                                                        : CAIRO_ANTIALIAS_DEFAULT);
}

// A document that was not ended is ended here and so kept; a caller who wants it gone must call
// abortDoc first.
Dc::~Dc() {
    if (kind_ == Kind::Pdf && !impl_->finished) endDoc();
}

std::unique_ptr<Dc> Dc::createMemory(int width, int height, int dpi) {
    // The product is formed in 64 bits, since two large ints could overflow before the comparison.
    if (width <= 0 || height <= 0 || (long long)width * height > kMaxPixels) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    impl->cr = cairo_create(impl->surface);
    // A new bitmap starts white; a fresh cairo image surface would be black.
    cairo_set_source_rgb(impl->cr, 1, 1, 1);
    cairo_paint(impl->cr);
    impl->devW = width;
    impl->devH = height;
    impl->dpi = dpi > 0 ? dpi : 96;
    impl->raster = true;
    return std::unique_ptr<Dc>(new Dc(std::move(impl), Kind::Memory));
}

// The paper is given in tenths of a millimetre, 254 to the inch. A width of 2100 is 595.3 points,
// and at 300 dpi 2480 device units.
std::unique_ptr<Dc> Dc::createPdf(const std::string& path, int paperWidth, int paperHeight,
                                  int dpi) {
    if (paperWidth <= 0 || paperHeight <= 0 || dpi <= 0) return nullptr;
    auto impl = std::make_unique<Impl>();
    const double wPt = paperWidth / 254.0 * 72.0, hPt = paperHeight / 254.0 * 72.0;
    impl->sink = std::make_unique<PdfSink>();
    // The file is open before the surface exists, as cairo may call the sink from then on. Each
    // return of null destroys the sink too, which gives up a new file.
    if (!impl->sink->open(path)) return nullptr;
    impl->surface = cairo_pdf_surface_create_for_stream(PdfSink::write, impl->sink.get(), wPt, hPt);
    if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    impl->cr = cairo_create(impl->surface);
    // Cairo counts a PDF page in points, 72 to the inch; with this scale all drawing code can work
    // in device units of `dpi`.
    cairo_scale(impl->cr, 72.0 / dpi, 72.0 / dpi);
    impl->dpi = dpi;
    impl->paperW = paperWidth;
    impl->paperH = paperHeight;
    impl->devW = roundInt(paperWidth * dpi / 254.0);
    impl->devH = roundInt(paperHeight * dpi / 254.0);
    return std::unique_ptr<Dc>(new Dc(std::move(impl), Kind::Pdf));
}

// Answers questions about a printer without printing: sizes come from the paper, and text is
// measured on a surface of one pixel.
std::unique_ptr<Dc> Dc::createInfo(int paperWidth, int paperHeight, int dpi) {
    if (paperWidth <= 0 || paperHeight <= 0 || dpi <= 0) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    impl->cr = cairo_create(impl->surface);
    impl->dpi = dpi;
    impl->paperW = paperWidth;
    impl->paperH = paperHeight;
    impl->devW = roundInt(paperWidth * dpi / 254.0);
    impl->devH = roundInt(paperHeight * dpi / 254.0);
    return std::unique_ptr<Dc>(new Dc(std::move(impl), Kind::Info));
}

// The surface here only gives the font code and the cairo calls something to work on; the drawing
// itself goes to the recorder.
std::unique_ptr<Dc> Dc::createMetafile() {
    auto impl = std::make_unique<Impl>();
    impl->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    impl->cr = cairo_create(impl->surface);
    impl->dpi = 96;
    impl->devW = impl->devH = 1;
    impl->rec = std::make_unique<Recorder>();
    return std::unique_ptr<Dc>(new Dc(std::move(impl), Kind::Metafile));
}

// Ends the recording and returns the finished metafile. A second call, or one on another kind of
// context, returns nothing.
std::vector<std::uint8_t> Dc::closeMetafile() {
    Recorder* r = impl_->rec.get();
    if (!r || r->closed) return {};
    // The closing record must be written before `closed` is set, because record() does nothing
    // afterwards.
    r->record(0x0000, {});
    r->closed = true;
    Recorder header;
    header.put16(1);
    header.put16(9);
    header.put16(0x0300);
    // Total size in words, the header's own nine included: a metafile with only the closing record
    // has 9 + 3 = 12.
    header.put32(std::uint32_t(9 + r->bytes.size() / 2));
    // The number of object slots a player has to provide, at least one.
    header.put16(int(std::max<std::size_t>(r->slots.size(), 1)));
    header.put32(r->maxRecord);
    header.put16(0);
    header.bytes.insert(header.bytes.end(), r->bytes.begin(), r->bytes.end());
    r->bytes.clear();
    return std::move(header.bytes);
}

// Nothing has to be set up, as a page begins with its first drawing; only a finished document is
// refused.
bool Dc::startPage() {
    return kind_ != Kind::Pdf || !impl_->finished;
}

bool Dc::endPage() {
    if (kind_ != Kind::Pdf) return true;
    if (impl_->finished) return false;
    // Writes the page out and starts an empty one. `drawn` is cleared below, so that endDoc does
    // not add a blank page after the last one.
    cairo_show_page(impl_->cr);
    ++pages_;
    impl_->drawn = false;
    return cairo_status(impl_->cr) == CAIRO_STATUS_SUCCESS;
}

// Returns true for contexts that are no document, and false for a document that has ended already.
bool Dc::endDoc() {
    if (kind_ != Kind::Pdf || impl_->finished) return kind_ != Kind::Pdf;
    // Has to come before `finished` is set, since endPage refuses a finished document.
    if (impl_->drawn) endPage();
    impl_->finished = true;
    cairo_destroy(impl_->cr);
    impl_->cr = nullptr;
    // Finishing writes the remaining bytes through the sink, so it comes before the sink is
    // closed, and its status tells whether the document is whole.
    cairo_surface_finish(impl_->surface);
    bool ok = cairo_surface_status(impl_->surface) == CAIRO_STATUS_SUCCESS;
    // A document the library could not finish (no memory left, say) is cut short: like one
    // the file did not take, it never takes the place of the file that was there.
    if (!ok && impl_->sink) impl_->sink->failed = true;
    // From here on the target holds the document, or the attempt has failed; the bytes are not
    // known to have arrived before this call.
    if (impl_->sink && !impl_->sink->close()) ok = false;
    cairo_surface_destroy(impl_->surface);
    impl_->surface = nullptr;
    // A context of a finished document measures on a bitmap of its own.
    impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    impl_->cr = cairo_create(impl_->surface);
    return ok;
}

// Device and inode tell which file the bytes go to, by whatever path or link it was named. They
// are noted at opening and can still be asked for after the document has ended.
bool Dc::documentFile(std::uint64_t& device, std::uint64_t& inode) const {
    if (kind_ != Kind::Pdf || !impl_->sink) return false;
    device = impl_->sink->file.st_dev;
    inode = impl_->sink->file.st_ino;
    return true;
}

// Ends the document by the ordinary way of endDoc, but with the sink marked as failed, so the
// remaining bytes are dropped and no replacement is committed. A document that has already ended
// is not touched.
bool Dc::abortDoc() {
    if (kind_ != Kind::Pdf) return false;
    impl_->drawn = false;
    // Nothing of the document stays: the file that was there before stays as it was.
    if (impl_->sink) impl_->sink->failed = true;
    endDoc();
    return true;
}

// Returns the mode before, or 0 for a mode it does not take; 0 is never a mode, so the two cannot
// be confused.
int Dc::setMapMode(int mode) {
    if (mode != 1 && mode != 7 && mode != 8) return 0;
    const int old = impl_->st.mapMode;
    impl_->st.mapMode = mode;
    if (Recorder* r = recording(impl_->rec)) r->record(0x0103, {mode});
    // The extents go back to 1 and do not come back with a later mode; the origins stay.
    if (mode == 1) impl_->st.wExt = impl_->st.vExt = Size{1, 1};
    return old;
}
int Dc::mapMode() const { return impl_->st.mapMode; }
bool Dc::setWindowOrg(int x, int y) {
    impl_->st.wOrg = {x, y};
    // The record holds the vertical value before the horizontal one, as do the other records of
    // points and extents here.
    if (Recorder* r = recording(impl_->rec)) r->record(0x020B, {y, x});
    return true;
}
// In mode 1 the extents are fixed: the call succeeds without effect and without a record. Zero is
// refused because sx and sy divide by the window extent.
bool Dc::setWindowExt(int cx, int cy) {
    if (impl_->st.mapMode == 1) return true;
    if (cx == 0 || cy == 0) return false;
    impl_->st.wExt = {cx, cy};
    if (Recorder* r = recording(impl_->rec)) r->record(0x020C, {cy, cx});
    return true;
}
bool Dc::setViewportOrg(int x, int y) {
    impl_->st.vOrg = {x, y};
    if (Recorder* r = recording(impl_->rec)) r->record(0x020D, {y, x});
    return true;
}
bool Dc::setViewportExt(int cx, int cy) {
    if (impl_->st.mapMode == 1) return true;
    // A zero viewport extent would make the scale zero, and lx and ly divide by the scale.
    if (cx == 0 || cy == 0) return false;
    impl_->st.vExt = {cx, cy};
    if (Recorder* r = recording(impl_->rec)) r->record(0x020E, {cy, cx});
    return true;
}
// Moves the window and not the drawing: with a positive scale, dx = 10 shifts later output ten
// logical units to the left.
bool Dc::offsetWindowOrg(int dx, int dy) {
    impl_->st.wOrg.x += dx;
    impl_->st.wOrg.y += dy;
    if (Recorder* r = recording(impl_->rec)) r->record(0x020F, {dy, dx});
    return true;
}
Point Dc::windowOrg() const { return impl_->st.wOrg; }
Size Dc::windowExt() const { return impl_->st.wExt; }
Point Dc::viewportOrg() const { return impl_->st.vOrg; }
Size Dc::viewportExt() const { return impl_->st.vExt; }

bool Dc::lpToDp(Point* points, int count) const {
    if (!points || count < 0) return false;
    for (int i = 0; i < count; ++i)
        points[i] = {roundInt(impl_->dx(points[i].x)), roundInt(impl_->dy(points[i].y))};
    return true;
}

// Both conversions round, so there and back need not give the same point: at scale 0.5 a logical 3
// becomes 2 device units and returns as 4.
bool Dc::dpToLp(Point* points, int count) const {
    if (!points || count < 0) return false;
    for (int i = 0; i < count; ++i)
        points[i] = {roundInt(impl_->lx(points[i].x)), roundInt(impl_->ly(points[i].y))};
    return true;
}

// Returns the new depth, 1 for the first save, which restoreDc takes as an index; 0 means the
// limit was reached and nothing was saved.
int Dc::saveDc() {
    if (impl_->saved.size() >= 4096) return 0;
    impl_->saved.push_back(impl_->st);
    if (Recorder* r = recording(impl_->rec)) r->record(0x001E, {});
    return static_cast<int>(impl_->saved.size());
}

// A positive index names a depth, a negative one counts back from the latest save. With three
// saved, -1 is the third and -3 the first. The state restored and all saved after it leave the
// stack.
bool Dc::restoreDc(int index) {
    const int depth = static_cast<int>(impl_->saved.size());
    const int target = index < 0 ? depth + index + 1 : index;
    if (index == 0 || target < 1 || target > depth) return false;
    impl_->st = impl_->saved[target - 1];
    impl_->saved.resize(target - 1);
    // Recorded in the relative form whichever was given: going back to the first of three is
    // written as 1 - 3 - 1 = -3.
    if (Recorder* r = recording(impl_->rec)) r->record(0x0127, {target - depth - 1});
    return true;
}

// Returns the pen before, so that a caller can select it again afterwards.
Pen Dc::selectPen(const Pen& pen) {
    if (Recorder* r = recording(impl_->rec)) {
        r->record(0x02FA, {pen.style, pen.width, 0, int(pen.color & 0xFFFF), int(pen.color >> 16)});
        // The slot is taken right after the record that creates the object, in the order in which
        // a player numbers it.
        r->replace(r->pen, r->create());
    }
    return std::exchange(impl_->st.pen, pen);
}

Brush Dc::selectBrush(const Brush& brush) {
    if (Recorder* r = recording(impl_->rec)) {
        r->record(0x02FC, {brush.style, int(brush.color & 0xFFFF), int(brush.color >> 16), 0});
        r->replace(r->brush, r->create());
    }
    return std::exchange(impl_->st.brush, brush);
}

FontSpec Dc::selectFont(const FontSpec& font) {
    if (Recorder* r = recording(impl_->rec)) {
        std::vector<std::uint8_t> tail = {std::uint8_t(font.italic), std::uint8_t(font.underline),
                                          std::uint8_t(font.strikeOut), 0, 0, 0, 0, 0};
        // The name has a field of 32 bytes; cutting it at 31 leaves room for the zero that ends
        // it. With the eight bytes before it the tail is always 40 bytes long.
        std::string face = font.face.substr(0, 31);
        tail.insert(tail.end(), face.begin(), face.end());
        tail.resize(8 + 32, 0);
        r->record(0x02FB, {font.height, font.width, font.escapement, font.escapement, font.weight},
                  tail);
        r->replace(r->font, r->create());
    }
    return std::exchange(impl_->st.font, font);
}
const FontSpec& Dc::font() const { return impl_->st.font; }

// Goes through the ordinary selection methods, so the object is recorded as well. The object it
// displaces is not returned. Indexes without an object, 9 and 15 among them, give false and change
// nothing.
bool Dc::selectStockObject(int index) {
    static constexpr Color kBrushes[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    if (index >= 0 && index <= 4) {
        selectBrush({bsSolid, kBrushes[index]});
    } else if (index == 5) {
        selectBrush({bsNull, 0});
    } else if (index == 6 || index == 7) {
        selectPen({psSolid, 0, index == 6 ? 0xFFFFFFu : 0u});
    } else if (index == 8) {
        selectPen({psNull, 0, 0});
    } else if (index >= 10 && index <= 17 && index != 15) {
        FontSpec f;
        f.face = (index == 10 || index == 11 || index == 16) ? "Courier New" : "Arial";
        f.weight = index == 13 ? 700 : 400;
        selectFont(f);
    } else {
        return false;
    }
    return true;
}

// Only the low 24 bits are kept, so what is returned later can differ from the value passed in.
Color Dc::setTextColor(Color color) {
    if (Recorder* r = recording(impl_->rec))
        r->record(0x0209, {int(color & 0xFFFF), int((color >> 16) & 0xFF)});
    return std::exchange(impl_->st.text, color & 0xFFFFFF);
}
Color Dc::textColor() const { return impl_->st.text; }
Color Dc::setBkColor(Color color) {
    if (Recorder* r = recording(impl_->rec))
        r->record(0x0201, {int(color & 0xFFFF), int((color >> 16) & 0xFF)});
    return std::exchange(impl_->st.bk, color & 0xFFFFFF);
}
Color Dc::bkColor() const { return impl_->st.bk; }
int Dc::setBkMode(int mode) {
    if (mode != 1 && mode != 2) return 0;
    if (Recorder* r = recording(impl_->rec)) r->record(0x0102, {mode});
    return std::exchange(impl_->st.bkMode, mode);
}
unsigned Dc::setTextAlign(unsigned flags) {
    if (Recorder* r = recording(impl_->rec)) r->record(0x012E, {int(flags & 0xFFFF)});
    return std::exchange(impl_->st.align, flags);
}
unsigned Dc::textAlign() const { return impl_->st.align; }

bool Dc::moveTo(int x, int y) {
    impl_->st.cur = {x, y};
    if (Recorder* r = recording(impl_->rec)) r->record(0x0214, {y, x});
    return true;
}
Point Dc::currentPosition() const { return impl_->st.cur; }

bool Dc::lineTo(int x, int y) {
    Impl& m = *impl_;
    if (Recorder* r = recording(m.rec)) {
        r->record(0x0213, {y, x});
        // The position is kept up while recording too, so that currentPosition answers as it does
        // when drawing.
        m.st.cur = {x, y};
        return true;
    }
    m.prepare();
    if (m.st.pen.style != psNull) {
        // A line of odd width runs through the middle of pixels: width 1 at 10.5 covers exactly
        // pixel 10, while width 2 at 10 covers 9 and 10. Without the half unit a thin line would
        // lie across two pixels.
        const double off = std::fmod(m.penWidth(), 2.0) == 1 ? 0.5 : 0;
        cairo_move_to(m.cr, std::round(m.dx(m.st.cur.x)) + off, std::round(m.dy(m.st.cur.y)) + off);
        cairo_line_to(m.cr, std::round(m.dx(x)) + off, std::round(m.dy(y)) + off);
        m.strokeWithPen();
    }
    // The position moves even when the null pen draws nothing.
    m.st.cur = {x, y};
    return true;
}

bool Dc::rectangle(int left, int top, int right, int bottom) {
    Impl& m = *impl_;
    if (Recorder* r = recording(m.rec)) {
        r->record(0x041B, {bottom, right, top, left});
        return true;
    }
    m.prepare();
    double l = std::round(m.dx(left)), t = std::round(m.dy(top));
    double r = std::round(m.dx(right)), b = std::round(m.dy(bottom));
    // Corners may come in any order, and a negative scale turns them round; the inset below needs
    // left and top to be the smaller.
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    if (m.st.brush.style != bsNull) {
        cairo_rectangle(m.cr, l, t, r - l, b - t);
        setColor(m.cr, m.st.brush.color);
        cairo_fill(m.cr);
    }
    if (m.st.pen.style != psNull) {
        const double w = m.penWidth();
        // The outline is drawn inside the rectangle, over the edge of the fill. From 10 to 20 with
        // a pen of 2 the path runs from 11 to 19, and its stroke covers 10 to 20. A pen wider than
        // the rectangle leaves a size of 0, not a negative one.
        cairo_rectangle(m.cr, l + w / 2, t + w / 2, std::max(0.0, r - l - w),
                        std::max(0.0, b - t - w));
        m.strokeWithPen();
    }
    return true;
}

bool Dc::fillRect(const Rect& rect, Color color) {
    Impl& m = *impl_;
    // Recorded as a rectangle with a solid brush and no pen. The two objects selected before are
    // then selected again, which also keeps the state as the caller left it.
    if (recording(m.rec)) {
        const Brush oldBrush = selectBrush({bsSolid, color});
        const Pen oldPen = selectPen({psNull, 0, 0});
        rectangle(rect.left, rect.top, rect.right, rect.bottom);
        selectPen(oldPen);
        selectBrush(oldBrush);
        return true;
    }
    m.prepare();
    const double l = std::round(m.dx(rect.left)), t = std::round(m.dy(rect.top));
    const double r = std::round(m.dx(rect.right)), b = std::round(m.dy(rect.bottom));
    cairo_rectangle(m.cr, std::min(l, r), std::min(t, b), std::fabs(r - l), std::fabs(b - t));
    setColor(m.cr, color);
    cairo_fill(m.cr);
    return true;
}

bool Dc::textOut(int x, int y, std::string_view text) {
    Impl& m = *impl_;
    if (Recorder* r = recording(m.rec)) {
        // Keeps the count within a signed 16-bit number; a longer text is cut in the record.
        const std::string_view cut = text.substr(0, 32766);
        const std::vector<std::uint8_t> bytes(cut.begin(), cut.end());
        // TextOut: count, the text (padded to a word), then y and x.
        std::vector<std::uint8_t> tail = bytes;
        if (tail.size() & 1) tail.push_back(0);
        // The position follows the text, so it is packed by hand: record() writes its word
        // parameters before the tail.
        tail.push_back(std::uint8_t(y));
        tail.push_back(std::uint8_t(y >> 8));
        tail.push_back(std::uint8_t(x));
        tail.push_back(std::uint8_t(x >> 8));
        r->record(0x0521, {int(cut.size())}, tail);
        return true;
    }
    const std::string u = utf8(text);
    const double em = m.em(m.st.font);
    const TextMetrics tm = fontMetrics(m.st.font, em);
    const double width = m.measure(u, em);
    // With kTaUpdateCp the text starts at the current position, and the x and y passed in are
    // ignored.
    const bool update = m.st.align & kTaUpdateCp;
    const Point at = update ? m.st.cur : Point{x, y};
    double px = m.dx(at.x), py = m.dy(at.y);
    // The whole mask is compared, and before kTaRight, because the flags share bits in GDI's
    // numbering (6 for centre, 2 for right): a plain test for right would catch centred text as
    // well. The baseline test further down has the same reason.
    if ((m.st.align & kTaCenter) == kTaCenter)
        px -= width / 2;
    else if (m.st.align & kTaRight)
        px -= width;
    // Unless a flag says otherwise, y is the top of the cell, so the baseline lies one ascent
    // lower.
    double baseline = py + tm.ascent;
    if ((m.st.align & kTaBaseline) == kTaBaseline)
        baseline = py;
    else if (m.st.align & kTaBottom)
        baseline = py - tm.descent;
    m.prepare();
    // The text is laid out from its reference point, turned by the font's escapement.
    const double ax = m.dx(at.x), ay = m.dy(at.y);
    // Offsets from the reference point, which becomes the origin below; the rotation thus turns
    // text, background and lines together about that point.
    const double ox = px - ax, base = baseline - ay;
    cairo_save(m.cr);
    cairo_translate(m.cr, ax, ay);
    // The escapement counts tenths of a degree anticlockwise, while a positive cairo angle turns
    // clockwise because y grows downwards. 900 gives a quarter turn, and the text reads upwards.
    if (m.st.font.escapement != 0) cairo_rotate(m.cr, -m.st.font.escapement / 10.0 * M_PI / 180.0);
    // The background must be filled before the glyphs are drawn. An empty text has no width and
    // fills nothing.
    if (m.st.bkMode == 2 && width > 0) {
        cairo_rectangle(m.cr, ox, base - tm.ascent, width, tm.height);
        setColor(m.cr, m.st.bk);
        cairo_fill(m.cr);
    }
    m.setFont(em);
    setColor(m.cr, m.st.text);
    cairo_move_to(m.cr, ox, base);
    cairo_show_text(m.cr, u.c_str());
    const double lineW = std::max(1.0, em / 14);
    if (m.st.font.underline || m.st.font.strikeOut) {
        cairo_set_line_width(m.cr, lineW);
        cairo_set_dash(m.cr, nullptr, 0, 0);
        if (m.st.font.underline) {
            cairo_move_to(m.cr, ox, base + lineW * 1.5);
            cairo_line_to(m.cr, ox + width, base + lineW * 1.5);
        }
        if (m.st.font.strikeOut) {
            cairo_move_to(m.cr, ox, base - tm.ascent / 3.0);
            cairo_line_to(m.cr, ox + width, base - tm.ascent / 3.0);
        }
        cairo_stroke(m.cr);
    }
    cairo_restore(m.cr);
    // The device width goes back to logical units, so that the next text follows on. Only x moves,
    // also for turned text.
    if (update) m.st.cur.x += roundInt(width / m.sx());
    return true;
}

Size Dc::textExtent(std::string_view text) {
    Impl& m = *impl_;
    const TextMetrics tm = fontMetrics(m.st.font, m.em(m.st.font));
    // The absolute value is needed because a mirrored axis has a negative scale.
    return {roundInt(textAdvance(text)), roundInt(std::fabs(tm.height / m.sy()))};
}

// The width in logical units without rounding, so that a caller adding up pieces gathers no
// rounding error.
double Dc::textAdvance(std::string_view text) {
    Impl& m = *impl_;
    return std::fabs(m.measure(utf8(text), m.em(m.st.font)) / m.sx());
}

namespace {

// The x (logical, relative to the text's start) of the tab stop after `x`.
double nextTab(double x, int tabCount, const int* stops, double defaultStep) {
    // Without stops they repeat at the default step. Adding 1 after floor makes a tab move on even
    // from a stop: at 80 with a step of 40 the next one is 120.
    if (tabCount <= 0 || !stops) return (std::floor(x / defaultStep) + 1) * defaultStep;
    // A single stop is taken as a distance and repeats: with 50, a text that ends at 60 goes on at
    // 100.
    if (tabCount == 1) {
        const double step = stops[0] > 0 ? stops[0] : defaultStep;
        return (std::floor(x / step) + 1) * step;
    }
    for (int i = 0; i < tabCount; ++i)
        if (stops[i] > x) return stops[i];
    // Past the last of several stops a tab has no width.
    return x;
}

}  // namespace

// Adds up the pieces between tabs just as tabbedTextOut places them, but from 0, so the stops
// count from the start of the text.
Size Dc::tabbedTextExtent(std::string_view text, int tabCount, const int* tabStops) {
    Impl& m = *impl_;
    const double em = m.em(m.st.font);
    const TextMetrics tm = fontMetrics(m.st.font, em);
    const double scale = std::fabs(m.sx());
    const double defaultStep = 8.0 * tm.aveCharWidth / scale;
    double x = 0;
    std::size_t start = 0;
    // Runs one past the end, so that the piece after the last tab is handled too; that one is
    // followed by no tab.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\t') continue;
        x += m.measure(utf8(text.substr(start, i - start)), em) / scale;
        // A font with an average width of 0 would make the step 0, and nextTab divides by it.
        if (i < text.size()) x = nextTab(x, tabCount, tabStops, defaultStep > 0 ? defaultStep : 1);
        start = i + 1;
    }
    return {roundInt(x), roundInt(std::fabs(tm.height / m.sy()))};
}

bool Dc::tabbedTextOut(int x, int y, std::string_view text, int tabCount, const int* tabStops,
                       int origin) {
    Impl& m = *impl_;
    const double em = m.em(m.st.font);
    const TextMetrics tm = fontMetrics(m.st.font, em);
    const double scale = std::fabs(m.sx());
    const double defaultStep = std::max(1.0, 8.0 * tm.aveCharWidth / scale);
    // Positions are kept relative to `origin`, from which the stops count: with x 30, origin 10
    // and stops at 50 and 90, the text after the first tab is drawn at 60 if the piece before it
    // ends short of there.
    double pos = x - origin;
    std::size_t start = 0;
    const unsigned oldAlign = m.st.align;
    // Each piece is placed by its left edge at a position worked out here, so centring and the
    // current position must not interfere in textOut. The alignment is put back after the loop.
    m.st.align &= ~(kTaCenter | kTaUpdateCp);
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\t') continue;
        const std::string_view piece = text.substr(start, i - start);
        // Rounded for drawing only; `pos` itself keeps its fraction, so errors do not add up over
        // many pieces.
        textOut(roundInt(pos + origin), y, piece);
        pos += m.measure(utf8(piece), em) / scale;
        if (i < text.size()) pos = nextTab(pos, tabCount, tabStops, defaultStep);
        start = i + 1;
    }
    m.st.align = oldAlign;
    return true;
}

bool Dc::textMetrics(TextMetrics& metrics) {
    Impl& m = *impl_;
    TextMetrics tm = fontMetrics(m.st.font, m.em(m.st.font));
    const double sx = std::fabs(m.sx()), sy = std::fabs(m.sy());
    // Device metrics back in logical units.
    tm.ascent = roundInt(tm.ascent / sy);
    tm.descent = roundInt(tm.descent / sy);
    // Added up again after the rounding, so that height remains ascent plus descent in logical
    // units too.
    tm.height = tm.ascent + tm.descent;
    tm.internalLeading = roundInt(tm.internalLeading / sy);
    tm.externalLeading = roundInt(tm.externalLeading / sy);
    tm.aveCharWidth = roundInt(tm.aveCharWidth / sx);
    tm.maxCharWidth = roundInt(tm.maxCharWidth / sx);
    metrics = tm;
    return true;
}

// Draws one line for each line of the text and returns the height used. Lines are broken at line
// ends only, not at the width of the rectangle.
int Dc::drawText(std::string_view text, const Rect& rect, unsigned format) {
    Impl& m = *impl_;
    TextMetrics tm;
    textMetrics(tm);
    const int step = tm.height + ((format & kDtExternalLeading) ? tm.externalLeading : 0);
    // The clip and the alignment set below last for this call only; restoreDc takes both back.
    const int save = saveDc();
    if (!(format & kDtNoClip)) intersectClipRect(rect.left, rect.top, rect.right, rect.bottom);
    m.st.align = 0;
    int y = rect.top;
    std::size_t start = 0;
    // Includes start == size, so an empty text counts as one line, and "a" followed by a line feed
    // as two.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        int x = rect.left;
        if (format & kDtRight) {
            x = rect.right - textExtent(line).cx;
        } else if (format & kDtCenter) {
            x = (rect.left + rect.right - textExtent(line).cx) / 2;
        }
        textOut(x, y, line);
        y += step;
        if (end >= text.size()) break;
        // A carriage return with a line feed after it is one line end, either of them alone is one
        // too.
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    restoreDc(save);
    return y - rect.top;
}

// Narrows the clip to a rectangle in logical units. Unlike the drawing calls it goes on after
// recording, so clipRect answers for a metafile as well.
int Dc::intersectClipRect(int left, int top, int right, int bottom) {
    Impl& m = *impl_;
    if (Recorder* r = recording(m.rec)) r->record(0x0416, {bottom, right, top, left});
    Rect r{roundInt(m.dx(left)), roundInt(m.dy(top)), roundInt(m.dx(right)),
           roundInt(m.dy(bottom))};
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    if (m.st.clipped) {
        r.left = std::max(r.left, m.st.clip.left);
        r.top = std::max(r.top, m.st.clip.top);
        r.right = std::min(r.right, m.st.clip.right);
        r.bottom = std::min(r.bottom, m.st.clip.bottom);
        // Rectangles that do not meet would come out reversed: 0 to 10 with 20 to 30 gives left 20
        // and right 10. Right is set to 20, which makes the clip empty.
        if (r.right < r.left) r.right = r.left;
        if (r.bottom < r.top) r.bottom = r.top;
    }
    m.st.clipped = true;
    m.st.clip = r;
    return (r.right > r.left && r.bottom > r.top) ? 2 : 1;  // simple region or empty
}

// Sets the clip in device units in place of the old one, without intersecting them and without a
// record; null removes it.
int Dc::selectClipRect(const Rect* deviceRect) {
    Impl& m = *impl_;
    if (!deviceRect) {
        m.st.clipped = false;
        return 2;
    }
    m.st.clipped = true;
    m.st.clip = *deviceRect;
    return (deviceRect->right > deviceRect->left && deviceRect->bottom > deviceRect->top) ? 2 : 1;
}

// Without a clip it returns false and leaves the caller's rectangle untouched.
bool Dc::clipRect(Rect& deviceRect) const {
    if (!impl_->st.clipped) return false;
    deviceRect = impl_->st.clip;
    return true;
}

int Dc::deviceCaps(int index) const {
    const Impl& m = *impl_;
    // All kinds but the bitmap answer as a printer, the metafile included, whose paper size is 0.
    const bool printer = kind_ != Kind::Memory;
    switch (index) {
        case dcTechnology:
            return printer ? 2 : 1;
        case dcHorzSize:
            // In millimetres: a printer's come from the paper's tenths, a bitmap's from its
            // pixels, so 960 at 96 dpi are 254.
            return printer ? m.paperW / 10 : roundInt(m.devW * 25.4 / m.dpi);
        case dcVertSize:
            return printer ? m.paperH / 10 : roundInt(m.devH * 25.4 / m.dpi);
        case dcHorzRes:
        case dcPhysicalWidth:
            return m.devW;
        case dcVertRes:
        case dcPhysicalHeight:
            return m.devH;
        case dcBitsPixel:
            return 24;
        case dcPlanes:
            return 1;
        case dcNumColors:
            return -1;
        case dcRasterCaps:
            return kRcBitBlt | kRcStretchDib | 0x80 | 0x800;
        case dcLogPixelsX:
        case dcLogPixelsY:
            return m.dpi;
        default:
            return 0;
    }
}

bool Dc::stretchImage(const Rect& dst, const Image& src, int srcX, int srcY, int srcW, int srcH) {
    Impl& m = *impl_;
    // The copying below reads width times height pixels, so an image holding fewer is refused. A
    // source width or height of zero would be divided by when scaling.
    if (src.width <= 0 || src.height <= 0 || srcW == 0 || srcH == 0 ||
        src.pixels.size() < std::size_t(src.width) * src.height)
        return false;
    if (Recorder* r = recording(m.rec)) {
        // StretchDIB with a 24-bit bottom-up bitmap; rows are counted from the bottom.
        const std::size_t stride = (std::size_t(src.width) * 3 + 3) & ~std::size_t(3);
        // Keeps the byte counts of the bitmap and its record within 32 bits.
        if (stride * src.height > 0x7FFF0000u) return false;
        std::vector<std::uint8_t> dib(40 + stride * src.height, 0);
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) dib[at + i] = std::uint8_t(v >> (8 * i));
        };
        // The 40 bytes of the bitmap header: its own size, width, height, one plane, 24 bits and
        // the size of the rows. A positive height says that the bottom row comes first; the other
        // fields stay zero.
        put32(0, 40);
        put32(4, std::uint32_t(src.width));
        put32(8, std::uint32_t(src.height));
        dib[12] = 1;
        dib[14] = 24;
        put32(20, std::uint32_t(stride * src.height));
        for (int y = 0; y < src.height; ++y) {
            // Rows are padded to four bytes, so three pixels take 12 bytes and not 9, and the
            // image's top row goes to the end.
            std::uint8_t* row = dib.data() + 40 + std::size_t(src.height - 1 - y) * stride;
            for (int x = 0; x < src.width; ++x) {
                const std::uint32_t p = src.pixels[std::size_t(y) * src.width + x];
                // A pixel has blue in its lowest byte and red in its third; the bitmap stores
                // blue, green, red.
                row[3 * x] = std::uint8_t(p);
                row[3 * x + 1] = std::uint8_t(p >> 8);
                row[3 * x + 2] = std::uint8_t(p >> 16);
            }
        }
        // The source part is counted from the bottom as well: in an image 100 high, 30 rows from
        // row 10 on start 100 - 10 - 30 = 60 above the bottom.
        const int fromBottom = src.height - srcY - srcH;
        r->record(0x0F43, {0x0020, 0x00CC, 0, srcH, srcW, fromBottom, srcX, dst.bottom - dst.top,
                           dst.right - dst.left, dst.top, dst.left},
                  dib);
        return true;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, src.width, src.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < src.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        // Copied row by row, because cairo chooses its own stride, which may be wider than the
        // image. The flush before and mark_dirty after are what cairo asks for when its pixels are
        // changed directly.
        std::copy_n(src.pixels.data() + std::size_t(y) * src.width, src.width, row);
    }
    cairo_surface_mark_dirty(s);
    m.prepare();
    const double l = std::round(m.dx(dst.left)), t = std::round(m.dy(dst.top));
    const double r = std::round(m.dx(dst.right)), b = std::round(m.dy(dst.bottom));
    if (r == l || b == t) {  // nothing to cover (and no scale a context could take)
        cairo_surface_destroy(s);
        return true;
    }
    cairo_save(m.cr);
    // Clipped to the destination, since the whole image is painted and the parts outside the
    // source rectangle would show around it.
    cairo_rectangle(m.cr, std::min(l, r), std::min(t, b), std::fabs(r - l), std::fabs(b - t));
    cairo_clip(m.cr);
    cairo_translate(m.cr, l, t);
    // The matrix takes source pixels to the destination: with srcX 10, srcW 5 and a destination
    // from 100 to 120 the scale is 4, and source column 12 lands at 100 + 2 * 4 = 108. Reversed
    // destination corners give a negative scale, which mirrors the image.
    cairo_scale(m.cr, (r - l) / srcW, (b - t) / srcH);
    cairo_translate(m.cr, -srcX, -srcY);
    cairo_set_source_surface(m.cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(m.cr), kind_ == Kind::Memory
                                                         ? CAIRO_FILTER_NEAREST
                                                         : CAIRO_FILTER_GOOD);
    cairo_paint(m.cr);
    cairo_restore(m.cr);
    cairo_surface_destroy(s);
    return true;
}

// Only a bitmap has pixels to read; any other context, or a point outside, gives 0xFFFFFFFF, which
// no pixel can have.
Color Dc::pixel(int x, int y) const {
    if (kind_ != Kind::Memory || x < 0 || y < 0 || x >= impl_->devW || y >= impl_->devH)
        return 0xFFFFFFFF;
    cairo_surface_flush(impl_->surface);
    const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
    const int stride = cairo_image_surface_get_stride(impl_->surface);
    const std::uint32_t v =
        *reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride + 4 * x);
    // Cairo keeps red in the third byte and a Color keeps it in the first, so the two ends change
    // places: 0xFF8000 becomes 0x0080FF.
    return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

// A copy of the bitmap, top row first, in the byte order that stretchImage takes. Other kinds of
// context give an image without pixels.
Image Dc::image() const {
    Image img;
    if (kind_ != Kind::Memory) return img;
    img.width = impl_->devW;
    img.height = impl_->devH;
    img.pixels.resize(std::size_t(img.width) * img.height);
    // Drawing that cairo still holds back has to reach the memory before it is read directly.
    cairo_surface_flush(impl_->surface);
    const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
    const int stride = cairo_image_surface_get_stride(impl_->surface);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            img.pixels[std::size_t(y) * img.width + x] =
                0xFF000000u |
                *reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride + 4 * x);
    return img;
}

bool Dc::writePng(const std::string& path) const {
    if (kind_ != Kind::Memory) return false;
    return cairo_surface_write_to_png(impl_->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace platform::gdi
