/*
 * Keeps one clipboard per process behind an open flag that admits a single Session at a time. Text
 * and bitmap go to the installed provider or, without one, to an in-process buffer; numbered
 * blocks stay in a map here. The free functions open a session for one call and so fail while
 * another is open. Format registration has its own lock and needs no session.
 */
#include "platform/clipboard/clipboard.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace platform::clipboard {
namespace {

class ProcessClipboard : public Provider {
public:
    bool setText(std::string_view text) override {
        text_ = std::string(text);
        bitmap_.reset();
        return true;
    }
    std::optional<std::string> text() override { return text_; }
    bool setBitmap(const Bitmap& bitmap) override {
        bitmap_ = bitmap;
        return true;
    }
    std::optional<Bitmap> bitmap() override { return bitmap_; }
    bool clear() override {
        text_.reset();
        bitmap_.reset();
        return true;
    }

private:
    std::optional<std::string> text_;
    std::optional<Bitmap> bitmap_;
};

// What the clipboard holds; only an open session reaches it.
struct State {
    // Guards the buffer and the blocks, which have no lock of their own.
    std::atomic<bool> open{false};
    std::atomic<Provider*> provider{nullptr};
    ProcessClipboard process;
    std::map<int, std::vector<std::uint8_t>> blocks;

    Provider& current() {
        // Loaded once, so that the null test and the returned reference concern the same pointer
        // even if setProvider runs in between.
        Provider* p = provider.load();
        return p != nullptr ? *p : process;
    }
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void setProvider(Provider* p) {
    state().provider = p;
}

std::unique_ptr<Session> Session::open(const void* owner) {
    bool expected = false;
    // Test and set in one atomic step: of two simultaneous callers one gets the session, the other
    // null at once, without waiting.
    if (!state().open.compare_exchange_strong(expected, true)) return nullptr;
    return std::unique_ptr<Session>(new Session(owner));
}

Session::~Session() {
    state().open = false;
}

void Session::empty() {
    state().blocks.clear();
    state().current().clear();
}

bool Session::setText(std::string_view text) {
    // Cuts at the first zero byte: "ab\0cd" is stored as "ab", and without a zero npos keeps the
    // whole text. The provider goes first, so a refusal returns before any block is dropped.
    if (!state().current().setText(text.substr(0, text.find('\0')))) return false;
    state().blocks.clear();
    return true;
}

std::optional<std::string> Session::text() const {
    std::optional<std::string> result = state().current().text();
    // Cut again on reading, as a provider may return bytes beyond a zero. Without one, find gives
    // npos and the minimum is the present size.
    if (result) result->resize(std::min(result->size(), result->find('\0')));
    return result;
}

bool Session::setBitmap(const Bitmap& bitmap) {
    // Signs are tested before the casts: with a 64-bit size_t, -1 by -1 would wrap to a product of
    // 1 and match a single pixel. A 0 by 0 bitmap without pixels passes.
    if (bitmap.width < 0 || bitmap.height < 0 ||
        bitmap.pixels.size() !=
            static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height))
        return false;
    return state().current().setBitmap(bitmap);
}

std::optional<Bitmap> Session::bitmap() const {
    return state().current().bitmap();
}

bool Session::setData(int format, std::vector<std::uint8_t> bytes) {
    if (format < 1) return false;
    state().blocks[format] = std::move(bytes);
    return true;
}

const std::vector<std::uint8_t>* Session::data(int format) const {
    const auto it = state().blocks.find(format);
    // Map nodes do not move, so the pointer survives the insertion of other formats.
    return it == state().blocks.end() ? nullptr : &it->second;
}

bool setText(std::string_view text) {
    const auto session = Session::open(nullptr);
    return session && session->setText(text);
}

std::optional<std::string> text() {
    const auto session = Session::open(nullptr);
    return session ? session->text() : std::nullopt;
}

bool setBitmap(const Bitmap& bitmap) {
    const auto session = Session::open(nullptr);
    return session && session->setBitmap(bitmap);
}

std::optional<Bitmap> bitmap() {
    const auto session = Session::open(nullptr);
    return session ? session->bitmap() : std::nullopt;
}

int registerFormat(std::string_view name) {
    if (name.empty()) return 0;
    static std::mutex lock;
    static std::vector<std::string> names;  // format 0xC000 + i
    std::lock_guard<std::mutex> guard(lock);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].size() == name.size() &&
            strncasecmp(names[i].data(), name.data(), name.size()) == 0)
            return 0xC000 + static_cast<int>(i);
    // Names are never removed, so an index stays valid as a number; the last one is 0xC000 +
    // 0x3FFE = 0xFFFE.
    if (names.size() >= 0x3FFF) return 0;
    names.emplace_back(name);
    return 0xC000 + static_cast<int>(names.size() - 1);
}

}  // namespace platform::clipboard
