#include "engine/jobhost/pdf_print_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "engine/include/vortelle.h"
#include "engine/jobhost/print_picture.h"
#include "platform/fs/file.h"
#include "platform/fs/replace_file.h"
#include "platform/fs/path_mapping.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/printer.h"

namespace jobhost {

namespace {

using platform::gdi::Dc;
using platform::gdi::FontSpec;

// A4 in tenths of a millimetre.
constexpr int kPaperWidth = 2100;
constexpr int kPaperHeight = 2970;

// The widths of the characters of one font, measured once each: the engine measures every
// prefix of a text while it wraps and cuts, and a sum of known advances answers that without
// asking the font again.
struct FontWidths {
    std::array<double, 256> advance{};
    std::array<bool, 256> known{};
    int height = -1;
};

using FontKey = std::tuple<std::string, int, int, bool, bool>;

struct HostState {
    std::string path, queue, title;
    std::unique_ptr<Dc> document;  // created by the first page
    std::unique_ptr<Dc> measure;   // answers text extents before and between pages
    FontSpec base;                 // the selected print font
    bool bold = false;             // control characters 6/7
    bool italic = false;           // control characters 11/12
    bool pageOpen = false;
    bool brokenOff = false;
    int closedPages = 0;  // pages that closed as the run went on or ended
    int originX = 0, originY = 0;  // the corner of the printable area on the sheet
    int pageWidth = kPageWidthUnits, pageHeight = kPageHeightUnits;
    PdfHostResult result;
    std::map<FontKey, FontWidths> widths;
    FontWidths* current = nullptr;  // the selected font's widths
};
HostState* state = nullptr;

// The engine's fonts and the faces that stand in for them here.
std::string face(const std::string& name) {
    if (name.empty()) return "Times New Roman";
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "fixedsys" || lower == "courier") return "Courier New";
    return name;
}

void applyFont() {
    FontSpec f = state->base;
    if (state->bold) f.weight = 700;
    if (state->italic) f.italic = true;
    state->measure->selectFont(f);
    if (state->document) state->document->selectFont(f);
    state->current = &state->widths[{f.face, f.height, f.weight, f.italic, f.underline}];
}


// A file that the document must not cut: one of a relation the job has open (its handles
// keep other writers out), or a read-only file.  A name that is missing or holds no regular
// file is none.
bool mustNotBeWritten(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    platform::fs::File probe;
    return probe.open(path, platform::fs::Access::Write, platform::fs::Share{true, false}) != 0;
}

// The file that stood under the document's name before the run, kept under a second name
// beside it (a hard link, or a copy where the file system has none); and the run's own
// document, known by its file, so that only what this run wrote is ever undone (another run
// may have written a document of the same name since).
struct EarlierDocument {
    std::mutex mutex;
    std::string target, aside;
    dev_t device = 0;
    ino_t inode = 0;
    bool own = false;
    std::uint64_t ownDevice = 0, ownInode = 0;
    bool inPlace = false;  // the file has other names: what it held goes back into it
} earlier;

// The document's file as it is before the document is created: a plain file of one name is
// replaced only once the new document is whole, and is worth keeping until then.
bool replacedOnceWhole(const std::string& target, struct stat& before) {
    return ::stat(target.c_str(), &before) == 0 && S_ISREG(before.st_mode) && before.st_nlink == 1;
}

// A plain file of several names (hard links) is written in place, and cut as soon as that
// begins: so it is kept as a copy before, and a run that fails puts the copy's bytes back
// into it, where all its names see them.
bool writtenInPlace(const std::string& target, struct stat& before) {
    return ::stat(target.c_str(), &before) == 0 && S_ISREG(before.st_mode) && before.st_nlink > 1;
}

// Copies the kept file's bytes, and its times, back into the file in place; false when they
// did not all get there.
bool copyBack(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat kept {};
    const int out = ::fstat(in, &kept) == 0 ? ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK) : -1;
    bool whole = out >= 0;
    char buffer[65536];
    while (whole) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        for (ssize_t done = 0; whole && done < n;) {
            const ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) whole = false;
            else done += w;
        }
    }
    if (whole) {
        const struct timespec times[2] = {kept.st_atim, kept.st_mtim};
        ::futimens(out, times);
    }
    // (a write the disk refuses later shows at the sync: the copy aside must not go then)
    if (whole && ::fsync(out) != 0 && errno != EINVAL) whole = false;
    if (out >= 0 && ::close(out) != 0) whole = false;
    ::close(in);
    return whole;
}

// Once the document is begun: keeps the earlier file beside it, unless it was written over in
// place after all (then nothing of it is left to keep).  A file that is to be written in place
// is kept as a copy (a second name would show the new bytes too), with the owner and times it
// had.  True when the earlier file is kept.
bool keepEarlierDocument(const std::string& target, const struct stat& before, bool copy = false) {
    struct stat now {};
    if (::stat(target.c_str(), &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino ||
        now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        return false;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%06x", unsigned(random() & 0xFFFFFF));
        const std::string aside = target + suffix;
        std::error_code ec;
        if (copy || ::link(target.c_str(), aside.c_str()) != 0) {
            if (!copy && errno == EEXIST) continue;
            if (!std::filesystem::copy_file(target, aside, ec)) {
                if (ec == std::errc::file_exists) continue;
                std::filesystem::remove(aside, ec);  // (a copy cut short is no copy)
                return false;
            }
            if (::chown(aside.c_str(), before.st_uid, before.st_gid) != 0) {
                // (as another user the owner cannot be given: the copy still holds the contents)
            }
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, aside.c_str(), times, 0);
        }
        std::lock_guard lock(earlier.mutex);
        earlier.target = target;
        earlier.aside = aside;
        earlier.device = before.st_dev;
        earlier.inode = before.st_ino;
        earlier.inPlace = before.st_nlink > 1;
        if (copy) {
            // What the run writes goes into the earlier file's own place.
            earlier.own = true;
            earlier.ownDevice = before.st_dev;
            earlier.ownInode = before.st_ino;
        }
        return true;
    }
    return false;
}

int16_t begin() {
    state->brokenOff = false;
    state->result.began = true;
    return 0;
}

int16_t open() {
    if (!state->document && !state->brokenOff && !state->path.empty()) {
        if (mustNotBeWritten(state->path)) {
            state->result.error = "cannot write " + state->path + ": the file is in use or read-only";
            state->result.refused = true;
            return -1;
        }
        std::error_code ec;
        const std::string target =
            std::filesystem::weakly_canonical(std::filesystem::absolute(state->path, ec), ec).string();
        struct stat before {};
        const bool keep = !target.empty() && replacedOnceWhole(target, before);
        // (written in place, a file of several names is cut as the document is created)
        const bool keptInPlace = !keep && !target.empty() && writtenInPlace(target, before) &&
                                 keepEarlierDocument(target, before, true);
        state->document = Dc::createPdf(state->path, kPaperWidth, kPaperHeight, kPrintUnitsPerInch);
        if (!state->document) {
            state->result.error = "cannot create " + state->path;
            if (keptInPlace) TakeBackDocument();
            return -1;
        }
        if (!keptInPlace) {
            std::lock_guard lock(earlier.mutex);
            earlier.target = target;
            earlier.own = state->document->documentFile(earlier.ownDevice, earlier.ownInode);
        }
        if (keep) keepEarlierDocument(target, before);
        state->document->setViewportOrg(state->originX, state->originY);
        state->document->setBkMode(1);
        state->document->selectPen({platform::gdi::psSolid, 2, 0});
        applyFont();
    }
    if (state->document) state->document->startPage();
    state->pageOpen = true;
    return 0;
}

int16_t close(int16_t mode) {
    state->pageOpen = false;
    if (mode < 0) state->result.brokenOff = true;
    if (mode >= 0) ++state->closedPages;
    if (!state->document) return 0;
    if (mode < 0) {
        // A run broken off leaves no document behind.
        state->brokenOff = true;
        state->document->abortDoc();
        state->document.reset();
        return 0;
    }
    state->document->endPage();
    return 0;
}

void end() {
    if (state->path.empty()) {
        // Into a text file the engine writes the lines itself: the run printed when a page
        // of it closed and none was broken off.
        state->result.pages = state->closedPages;
        state->result.written = state->closedPages > 0 && !state->result.brokenOff;
        return;
    }
    if (!state->document) return;
    state->result.pages = state->document->pageCount();
    if (!state->document->endDoc()) {
        state->result.error = "cannot write " + state->path;
        state->document.reset();
        return;
    }
    state->document.reset();
    state->result.written = true;
    if (!state->queue.empty()) {
        std::string error;
        state->result.queued = platform::gdi::printPdfFile(state->queue, state->path, state->title, &error);
        if (!state->result.queued) state->result.error = error;
    }
}

void pageSize(uint16_t* width, uint16_t* height) {
    *width = static_cast<uint16_t>(state->pageWidth);
    *height = static_cast<uint16_t>(state->pageHeight);
}

// Hundredths of a millimetre in print units.
int units(int hundredthsOfMm) {
    return static_cast<int>(std::lround(hundredthsOfMm * static_cast<double>(kPrintUnitsPerInch) / 2540.0));
}

void textOut(int16_t x, int16_t y, const char* text) {
    if (state->document && text != nullptr) state->document->textOut(x, y, text);
}

void textExtent(const char* text, int16_t* width, int16_t* height) {
    FontWidths& w = *state->current;
    if (w.height < 0) w.height = std::clamp(state->measure->textExtent("A").cy, 0, 32767);
    double sum = 0;
    for (const char* c = text; c != nullptr && *c != '\0'; ++c) {
        const auto i = static_cast<unsigned char>(*c);
        if (!w.known[i]) {
            w.advance[i] = state->measure->textAdvance(std::string_view(c, 1));
            w.known[i] = true;
        }
        sum += w.advance[i];
    }
    *width = static_cast<int16_t>(std::clamp(std::lround(sum), 0L, 32767L));
    *height = static_cast<int16_t>(w.height);
}

void moveTo(int16_t x, int16_t y) {
    if (state->document) state->document->moveTo(x, y);
}

void lineTo(int16_t x, int16_t y) {
    if (state->document) state->document->lineTo(x, y);
}

void boldStyle(uint8_t on) {
    state->bold = on != 0;
    applyFont();
}

void italicStyle(uint8_t on) {
    state->italic = on != 0;
    applyFont();
}

uint16_t selectFont(const char* name, uint16_t size, uint8_t italic, uint8_t bold, uint8_t underline) {
    FontSpec f;
    f.face = face(name != nullptr ? name : "");
    f.height = -static_cast<int>(std::max<uint16_t>(size, 1)) * kPrintUnitsPerInch / 72;
    f.weight = bold != 0 ? 700 : 400;
    f.italic = italic != 0;
    f.underline = underline != 0;
    state->base = f;
    applyFont();
    return 0;
}

// Picture files (table 0) and the pictures of blob fields, stretched into the rectangle.
uint16_t picture(int8_t table, const char* name, int16_t x, int16_t y, int16_t width, int16_t height) {
    if (!state->document || name == nullptr || width <= 0 || height <= 0) return 0;
    std::error_code ec;
    const std::vector<std::uint8_t> bytes =
        table == 0 ? ReadPictureFile(name, std::filesystem::current_path(ec)) : ReadPictureBlob(table, name);
    return DrawPicture(*state->document, bytes, {x, y, x + width, y + height}) ? 1 : 0;
}

}  // namespace

void InstallPdfHost(const std::string& path, const std::string& queue, const std::string& title) {
    UninstallPdfHost();
    state = new HostState;
    state->path = path;
    state->queue = queue;
    state->title = title;
    // A queue that cannot be asked gets the default margins; handing the document over tells
    // what is wrong with it.
    platform::gdi::PageMargins margins;
    platform::gdi::printableMargins(queue, margins);
    state->originX = std::clamp(units(margins.left), 0, kPageWidthUnits / 4);
    state->originY = std::clamp(units(margins.top), 0, kPageHeightUnits / 4);
    state->pageWidth = kPageWidthUnits - state->originX - std::clamp(units(margins.right), 0, kPageWidthUnits / 4);
    state->pageHeight = kPageHeightUnits - state->originY - std::clamp(units(margins.bottom), 0, kPageHeightUnits / 4);
    state->measure = Dc::createInfo(kPaperWidth, kPaperHeight, kPrintUnitsPerInch);
    selectFont("Times New Roman", 12, 0, 0, 0);
    RynSetPrintCtlProcs(begin, open, close, end);
    RynSetPrintProcs(pageSize, textOut, nullptr, textExtent, moveTo, lineTo);
    RynSetFontProcs(boldStyle, italicStyle, selectFont);
    RynSetOutputProcs(picture, nullptr);
}

void InstallTextRunWatch() {
    UninstallPdfHost();
    state = new HostState;
    RynSetPrintCtlProcs(begin, open, close, end);
}

bool KeepEarlierText(const std::string& path) {
    std::error_code ec;
    const std::string target = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
    struct stat before {};
    // (a file the run may not write is refused by the engine, and stays as it is)
    if (target.empty() || mustNotBeWritten(target)) return false;
    if (!replacedOnceWhole(target, before) && !writtenInPlace(target, before)) return false;
    return keepEarlierDocument(target, before, true);
}

std::filesystem::path TextOutputFile(const std::string& name) {
    std::error_code ec;
    const auto found = platform::fs::resolveStoredPath(name, std::filesystem::current_path(ec), false);
    return std::filesystem::weakly_canonical(found ? *found : std::filesystem::absolute(name, ec), ec);
}

void UninstallPdfHost() {
    if (state == nullptr) return;
    RynSetPrintCtlProcs(nullptr, nullptr, nullptr, nullptr);
    RynSetPrintProcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    RynSetFontProcs(nullptr, nullptr, nullptr);
    RynSetOutputProcs(nullptr, nullptr);
    if (state->document) state->document->abortDoc();
    delete state;
    state = nullptr;
}

PdfHostResult PdfHostOutcome() { return state != nullptr ? state->result : PdfHostResult{}; }

void TakeBackDocument() {
    std::lock_guard lock(earlier.mutex);
    struct stat now {};
    const bool named = !earlier.target.empty() && ::stat(earlier.target.c_str(), &now) == 0;
    const bool own = named && earlier.own && now.st_dev == earlier.ownDevice && now.st_ino == earlier.ownInode;
    if (!earlier.aside.empty()) {
        if (own && earlier.inPlace) {
            // (a copy that could not all be put back stays beside the file, under its name)
            if (copyBack(earlier.aside, earlier.target)) ::unlink(earlier.aside.c_str());
        } else if (own || !named) {
            // Synced, with what the file under the name has of its own (a text written in
            // place kept its ACL entries and attributes; the copy aside has none of them);
            // where that fails the earlier file stays beside, under its second name.
            platform::fs::putInPlace(earlier.aside, earlier.target);
        } else {
            // The name holds the earlier file still, or what another run wrote since.
            ::unlink(earlier.aside.c_str());
        }
    } else if (own && S_ISREG(now.st_mode)) {
        ::unlink(earlier.target.c_str());
    }
    earlier.aside.clear();
    earlier.own = false;
    earlier.inPlace = false;
}

void DropEarlierDocument() {
    std::lock_guard lock(earlier.mutex);
    if (!earlier.aside.empty()) ::unlink(earlier.aside.c_str());
    earlier.aside.clear();
    earlier.own = false;
    earlier.inPlace = false;
}

}  // namespace jobhost
