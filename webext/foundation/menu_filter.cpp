#include "webext/foundation/menu_filter.h"

#include <algorithm>
#include <cstring>

#include "webext/foundation/resource_strings.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_dib.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

struct KeyName {
    int key;
    int resource;
    char text[21];
};

char placeholders[3][31] = {"(No Command)", "(Submenu)", "(Separator)"};
KeyName keyNames[] = {{222, 52503, "\xc4"},       {192, 52504, "\xd6"},  {186, 52505, "\xdc"},
                      {27, 52506, "Esc"},         {36, 52507, "Pos 1"},  {35, 52508, "Ende"},
                      {33, 52509, "Bild oben"},   {34, 52510, "Bild unten"}};

constexpr uint16_t kCommandMap[][2] = {
    {24320, 24322}, {24321, 24323}, {24322, 24324}, {24323, 24325}, {24324, 24326},
    {24325, 24321}, {24326, 24331}, {24327, 24332}, {24328, 24331}, {24329, 24332},
    {24330, 24333}, {24331, 24334}, {24332, 24364}, {24333, 24362}, {24334, 24361},
    {24335, 24365}, {1006, 12008},  {1009, 12009},  {1084, 12000},  {1091, 12013},
    {1092, 12010},  {1099, 12011},  {24340, 12002}};

std::string ReadStr(TwkStream& s) {
    char* p = s.ReadString();
    std::string out = p ? p : "";
    delete[] p;
    return out;
}

int16_t ReadId(TwkStream& s, int version) {
    int v = 0;
    s.ReadShort(v);
    if (version < 19 && v != kSubmenuId && v != kAdditionalId) {
        uint16_t id = uint16_t(v);
        MapCommandId(id);
        v = int16_t(id);
    }
    return int16_t(v);
}

// The 16 colours of a standard display, as 0xRRGGBB.
constexpr uint32_t kVga[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                               0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                               0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// A device-dependent bitmap (rows top-down, `bytesPerRow` each) as a 24-bit DIB; null for a
// format this converter does not know.
TwkDib* DibFromDeviceBits(int width, int height, int bytesPerRow, int planes, int bitsPixel,
                          const std::vector<uint8_t>& bits) {
    if (planes != 1 || width <= 0 || height <= 0) return nullptr;
    const int bpp = bitsPixel;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
    if (int64_t(width) * bpp > int64_t(bytesPerRow) * 8) return nullptr;
    const int stride = (width * 3 + 3) & ~3;
    std::vector<uint8_t> dib(40 + std::size_t(stride) * height, 0);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, uint32_t(width));
    put32(8, uint32_t(height));
    dib[12] = 1;
    dib[14] = 24;
    put32(20, uint32_t(stride * height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bits.data() + std::size_t(y) * bytesPerRow;
        uint8_t* out = dib.data() + 40 + std::size_t(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = 0;
            switch (bpp) {
                case 1: rgb = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFF : 0; break;
                case 4: rgb = kVga[(row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF]; break;
                case 8: rgb = row[x] * 0x010101u; break;
                case 16: {
                    const int v = row[2 * x] | (row[2 * x + 1] << 8);
                    rgb = (((v >> 10) & 31) * 255 / 31) << 16 | (((v >> 5) & 31) * 255 / 31) << 8 |
                          ((v & 31) * 255 / 31);
                    break;
                }
                default: {
                    const uint8_t* p = row + x * (bpp / 8);
                    rgb = (p[2] << 16) | (p[1] << 8) | p[0];
                }
            }
            out[3 * x] = uint8_t(rgb);
            out[3 * x + 1] = uint8_t(rgb >> 8);
            out[3 * x + 2] = uint8_t(rgb >> 16);
        }
    }
    auto* result = new TwkDib();
    result->SetBlock(std::move(dib));
    return result;
}

// The stream form of toolbar and accelerator filters: a count (-1: keep all) and the
// definitions; reading stops at the first definition the stream fails in.
template <class Def>
void ReadDefinitions(TwkCollection& filter, bool& keepAll, TwkStream& s, int version) {
    int count = 0;
    s.ReadShort(count);
    if (s.GetStatus() != 0) return;
    keepAll = count == -1;
    for (int i = 0; i < count && s.GetStatus() == 0; ++i) {
        auto* def = new Def(s, version);
        if (s.GetStatus() != 0) {
            delete def;
            break;
        }
        filter.Insert(def);
    }
}

template <class Def>
void WriteDefinitions(const TwkCollection& filter, bool keepAll, TwkStream& s) {
    if (keepAll) {
        s.WriteShort(-1);
        return;
    }
    s.WriteShort(filter.GetCount());
    for (int i = 0; i < filter.GetCount(); ++i) static_cast<Def*>(filter.At(i))->StreamWrite(s);
}

}  // namespace

// ---- the menu model ----

TMenu::TMenu(const TMenu& other) { *this = other; }

TMenu& TMenu::operator=(const TMenu& other) {
    if (this == &other) return *this;
    std::vector<Item> copy;
    for (const Item& i : other.items) {
        Item c;
        c.id = i.id;
        c.text = i.text;
        if (i.popup) c.popup = std::make_unique<TMenu>(*i.popup);
        copy.push_back(std::move(c));
    }
    items = std::move(copy);
    return *this;
}

void TMenu::AppendItem(int16_t id, const std::string& text) {
    Item i;
    i.id = id;
    i.text = text;
    items.push_back(std::move(i));
}

TMenu& TMenu::AppendPopup(const std::string& text, TMenu popup) {
    Item i;
    i.id = kSubmenuId;
    i.text = text;
    i.popup = std::make_unique<TMenu>(std::move(popup));
    items.push_back(std::move(i));
    return *items.back().popup;
}

int StripMenuText(char* text) {
    if (!text) return 0;
    char* out = text;
    for (char* in = text; *in && *in != '\t'; ++in)
        if (*in != '&') *out++ = *in;
    *out = 0;
    return int(out - text);
}

std::string StripMenuText(const std::string& text) {
    std::string s = text;
    s.push_back('\0');
    s.resize(std::size_t(StripMenuText(s.data())));
    return s;
}

void LoadMenuTexts() {
    for (int i = 0; i < 3; ++i) LoadResourceString(52500 + i, placeholders[i], 30);
    for (KeyName& k : keyNames) LoadResourceString(k.resource, k.text, 20);
}

const char* MenuPlaceholder(int which) { return which >= 0 && which < 3 ? placeholders[which] : ""; }

int MapCommandId(uint16_t& id) {
    for (int row = 0; row < int(std::size(kCommandMap)); ++row) {
        if (kCommandMap[row][0] == id) {
            id = kCommandMap[row][1];
            return row;
        }
    }
    return -1;
}

// ---- menu filters ----

void TFilterItem::StreamWrite(TwkStream& s) const {
    s.WriteShort(id);
    s.WriteString(name.c_str());
}

TSubFilterItem::TSubFilterItem(const char* name)
    : TFilterItem(kSubmenuId, name), items(new TMenuFilter()) {
    items->keepAll = false;
}

TSubFilterItem::TSubFilterItem(const TSubFilterItem& o)
    : TFilterItem(o), items(new TMenuFilter(*o.items)) {}

TSubFilterItem::~TSubFilterItem() { delete items; }

void TSubFilterItem::StreamWrite(TwkStream& s) const {
    TFilterItem::StreamWrite(s);
    items->StreamWrite(s);
}

void TAdditionalFilterItem::StreamWrite(TwkStream& s) const {
    TFilterItem::StreamWrite(s);
    s.WriteString(command.c_str());
}

TMenuFilter::TMenuFilter(int limit, int delta) : TwkCollection(limit, delta) {}

TMenuFilter::TMenuFilter(const TMenuFilter& o) : TwkCollection(o.GetLimit(), o.GetDelta()) {
    keepAll = o.keepAll;
    for (int i = 0; i < o.GetCount(); ++i) Insert(o.ItemAt(i)->Clone());
}

TMenuFilter::TMenuFilter(const TMenu& menu) : TwkCollection(10, 10) {
    keepAll = false;
    for (const TMenu::Item& i : menu.items) {
        if (i.popup) {
            auto* sub = new TSubFilterItem(i.text.c_str());
            delete sub->items;
            sub->items = new TMenuFilter(*i.popup);
            Insert(sub);
        } else {
            Insert(new TFilterItem(i.id, nullptr));
        }
    }
}

TMenuFilter::~TMenuFilter() { FreeAll(); }

void TMenuFilter::StreamRead(TwkStream& s, int version, int depth) {
    if (depth > kMaxMenuNesting) {
        s.Error(stReadError, 0);
        return;
    }
    int count = 0;
    s.ReadShort(count);
    if (s.GetStatus() != 0) return;
    keepAll = count == -1;
    for (int i = 0; i < count && s.GetStatus() == 0; ++i) {
        const int16_t id = ReadId(s, version);
        if (s.GetStatus() != 0) break;
        const std::string name = ReadStr(s);
        if (id == kSubmenuId) {
            auto* sub = new TSubFilterItem(name.c_str());
            sub->items->StreamRead(s, version, depth + 1);
            Insert(sub);
        } else if (id == kAdditionalId) {
            const std::string command = ReadStr(s);
            Insert(new TAdditionalFilterItem(name.c_str(), command.c_str()));
        } else {
            Insert(new TFilterItem(id, name.c_str()));
        }
    }
}

void TMenuFilter::StreamWrite(TwkStream& s) const {
    if (keepAll) {
        s.WriteShort(-1);
        return;
    }
    s.WriteShort(GetCount());
    for (int i = 0; i < GetCount(); ++i) ItemAt(i)->StreamWrite(s);
}

void TMenuFilter::Place(int index, TFilterItem* item) {
    try {
        if (index < 0 || index > GetCount())
            Insert(item);
        else
            AtInsert(index, item);
    } catch (...) {
        delete item;
        throw;
    }
}

TFilterItem* TMenuFilter::AddItem(int index, int id, const char* name) {
    auto* item = new TFilterItem(id, name);
    Place(index, item);
    return item;
}

TSubFilterItem* TMenuFilter::AddSubmenu(int index, const char* name) {
    auto* item = new TSubFilterItem(name);
    Place(index, item);
    return item;
}

TAdditionalFilterItem* TMenuFilter::AddAdditional(int index, const char* name, const char* command) {
    auto* item = new TAdditionalFilterItem(name, command);
    Place(index, item);
    return item;
}

TMenuFilter* TMenuFilter::FindSubFilter(int n) {
    if (n == 0) return this;
    int left = n;
    struct Walk {
        static TMenuFilter* Run(TMenuFilter* f, int& left) {
            for (int i = 0; i < f->GetCount(); ++i) {
                if (f->ItemAt(i)->id != kSubmenuId) continue;
                auto* sub = static_cast<TSubFilterItem*>(f->ItemAt(i))->items;
                if (--left == 0) return sub;
                if (TMenuFilter* found = Run(sub, left)) return found;
            }
            return nullptr;
        }
    };
    return Walk::Run(this, left);
}

TwkStrCollection* TMenuFilter::GetMissingCommands(const TMenu& base) const {
    auto* out = new TwkStrCollection(10, 10);
    struct Walk {
        static void Run(const TMenuFilter& f, const TMenu& m, const std::string& path,
                        TwkStrCollection& out) {
            for (const TMenu::Item& i : m.items) {
                const std::string text = path + StripMenuText(i.text);
                if (i.popup) {
                    Run(f, *i.popup, text + "/", out);
                    continue;
                }
                if (i.IsSeparator()) continue;
                bool found = false;
                for (int k = 0; k < f.GetCount() && !found; ++k) found = f.ItemAt(k)->id == i.id;
                if (!found) {
                    char* s = StrDup(text.c_str());
                    out.Insert(s);
                    if (out.IndexOf(s) < 0 || out.At(out.IndexOf(s)) != s) StrFree(s);
                }
            }
        }
    };
    Walk::Run(*this, base, "", *out);
    return out;
}

namespace {

bool BaseText(const TMenu& base, int id, std::string& text) {
    for (const TMenu::Item& i : base.items) {
        if (i.popup) {
            if (BaseText(*i.popup, id, text)) return true;
        } else if (!i.IsSeparator() && i.id == id) {
            text = i.text;
            return true;
        }
    }
    return false;
}

}  // namespace

void TMenuFilter::BuildMenu(TMenu& target, const TMenu& base) const {
    for (int k = 0; k < GetCount(); ++k) {
        const TFilterItem* item = ItemAt(k);
        if (item->id == kSubmenuId) {
            TMenu popup;
            static_cast<const TSubFilterItem*>(item)->items->BuildMenu(popup, base);
            target.AppendPopup(item->name, std::move(popup));
        } else if (item->id == 0) {
            target.AppendSeparator();
        } else {
            std::string text = item->name;
            if (text.empty()) BaseText(base, item->id, text);
            target.AppendItem(item->id, text);
        }
    }
}

void TMenuFilter::ReplaceMenu(TMenu& menu) const {
    if (keepAll) return;
    const TMenu copy = menu;
    menu.Clear();
    BuildMenu(menu, copy);
}

void TMenuFilter::RenumberAdditional(const TMenu& base, TStringList& commands, int firstId) {
    for (int k = 0; k < GetCount(); ++k) {
        TFilterItem* item = ItemAt(k);
        if (item->id == kSubmenuId) {
            static_cast<TSubFilterItem*>(item)->items->RenumberAdditional(base, commands, firstId);
        } else if (auto* add = dynamic_cast<TAdditionalFilterItem*>(item)) {
            const int index = commands.IndexOfString(add->command.c_str());
            if (index >= 0) add->id = int16_t(firstId + index);
        }
    }
}

// ---- toolbars ----

TToolDef::TToolDef(int i, const TwkDib* dib, const char* t)
    : id(int16_t(i)), bitmap(dib ? new TwkDib(*dib) : nullptr), text(i == kAdditionalId && t ? t : "") {}

TToolDef::TToolDef(const TToolDef& o)
    : TObject(), id(o.id), bitmap(o.bitmap ? new TwkDib(*o.bitmap) : nullptr), text(o.text) {}

TToolDef::~TToolDef() { delete bitmap; }

TToolDef::TToolDef(TwkStream& s, int version) {
    id = ReadId(s, version);
    if (version > 16) {
        int marker = 0;
        s.ReadShort(marker);
        if (marker == 99 && s.GetStatus() == 0) {
            auto* huge = dynamic_cast<THugeStream*>(&s);
            bitmap = new TwkDib();
            if (!huge || bitmap->ReadBmp(*huge) < 1) {
                delete bitmap;
                bitmap = nullptr;
                s.Error(stReadError, 0);
                return;
            }
        }
    } else {
        uint8_t d[14] = {};
        s.Read(d, 14);
        if (s.GetStatus() != 0) return;
        const int width = int16_t(d[2] | (d[3] << 8)), height = int16_t(d[4] | (d[5] << 8));
        const int bytesPerRow = int16_t(d[6] | (d[7] << 8));
        if (width != 0) {
            // The stated bits must be there: nothing is read past the stream.
            const int64_t bytes = int64_t(bytesPerRow) * height;
            if (width < 0 || height <= 0 || bytesPerRow <= 0 ||
                bytes > int64_t(s.GetSize()) - s.GetPos()) {
                s.Error(stReadError, 0);
                return;
            }
            std::vector<uint8_t> bits(static_cast<std::size_t>(bytes));
            for (std::size_t at = 0; at < bits.size(); at += 32768)
                s.Read(bits.data() + at, uint16_t(std::min<std::size_t>(32768, bits.size() - at)));
            if (s.GetStatus() != 0) return;
            bitmap = DibFromDeviceBits(width, height, bytesPerRow, d[8], d[9], bits);
        }
    }
    text = ReadStr(s);
}

void TToolDef::StreamWrite(TwkStream& s) const {
    s.WriteShort(id);
    auto* huge = dynamic_cast<THugeStream*>(&s);
    if (bitmap && bitmap->IsOK() && bitmap->status >= 1 && huge) {
        s.WriteShort(99);
        bitmap->WriteBmp(*huge);
    } else {
        s.WriteShort(0);
    }
    s.WriteString(text.c_str());
}

TToolbarFilter::TToolbarFilter(const TToolbarFilter& o) : TwkCollection(o.GetLimit(), o.GetDelta()) {
    keepAll = o.keepAll;
    for (int i = 0; i < o.GetCount(); ++i) Insert(new TToolDef(*o.ItemAt(i)));
}

TToolbarFilter::TToolbarFilter(const std::vector<int>& ids) : TwkCollection(10, 10) {
    for (int id : ids) Insert(new TToolDef(id, nullptr, nullptr));
}

void TToolbarFilter::StreamRead(TwkStream& s, int version) {
    ReadDefinitions<TToolDef>(*this, keepAll, s, version);
}

void TToolbarFilter::StreamWrite(TwkStream& s) const {
    WriteDefinitions<TToolDef>(*this, keepAll, s);
}

// ---- accelerators ----

void TAccTable::Create(const ACCEL* entries, int count) {
    SetHandle(std::make_shared<const std::vector<ACCEL>>(entries, entries + std::max(count, 0)));
    owns = 1;
}

TAccelDef::TAccelDef(TwkStream& s, int version) {
    cmd = ReadId(s, version);
    int k = 0;
    s.ReadShort(k);
    key = int16_t(k);
    s.Read(&flags, 1);
    text = ReadStr(s);
}

void TAccelDef::StreamWrite(TwkStream& s) const {
    s.WriteShort(cmd);
    s.WriteShort(key);
    s.Write(&flags, 1);
    s.WriteString(text.c_str());
}

void TAccelDef::GetKeyText(char* dst, int n) const {
    if (!dst || n < 0) return;
    std::string out;
    auto add = [&](const std::string& part) {
        if (!out.empty()) out += '+';
        out += part;
    };
    const int mods[3][2] = {{4, 52511}, {8, 52512}, {16, 52513}};
    for (const auto& m : mods)
        if (flags & m[0]) add(TResString(m[1]).c_str());
    std::string name;
    if (key >= 112 && key <= 123) {
        name = "F" + std::to_string(key - 111);
    } else if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
        name = std::string(1, char(key));
    } else {
        for (const KeyName& k : keyNames)
            if (k.key == key) name = k.text;
    }
    if (!name.empty()) add(name);
    StrLCopy(dst, out.c_str(), n);
}

TAccelFilter::TAccelFilter(const TAccelFilter& o) : TwkCollection(o.GetLimit(), o.GetDelta()) {
    keepAll = o.keepAll;
    for (int i = 0; i < o.GetCount(); ++i) Insert(new TAccelDef(*o.ItemAt(i)));
}

TAccelFilter::TAccelFilter(const TAccTable& table) : TwkCollection(10, 10) {
    if (table.handle)
        for (const ACCEL& a : *table.handle)
            Insert(new TAccelDef(a.cmd, a.key, a.fVirt & 0x7F, nullptr));
}

void TAccelFilter::StreamRead(TwkStream& s, int version) {
    ReadDefinitions<TAccelDef>(*this, keepAll, s, version);
}

void TAccelFilter::StreamWrite(TwkStream& s) const {
    WriteDefinitions<TAccelDef>(*this, keepAll, s);
}

void TAccelFilter::BuildTable(TAccTable& table) const {
    std::vector<ACCEL> entries;
    for (int i = 0; i < GetCount(); ++i)
        entries.push_back({ItemAt(i)->flags, uint16_t(ItemAt(i)->key), uint16_t(ItemAt(i)->cmd)});
    if (!entries.empty()) entries.back().fVirt |= 0x80;
    table.Create(entries.data(), int(entries.size()));
}

// ---- walking menus ----

namespace {

// Depth-first over commands: fn(item, path) returns true to stop.
template <class F>
bool EachCommand(const TMenu& m, const std::string& path, F&& fn) {
    for (const TMenu::Item& i : m.items) {
        const std::string text = StripMenuText(i.text);
        if (i.popup) {
            if (EachCommand(*i.popup, path + text + "/", fn)) return true;
        } else if (!i.IsSeparator()) {
            if (fn(i, path, text)) return true;
        }
    }
    return false;
}

}  // namespace

bool TMenuIterator::GetCommandText(int id, char* dst, int n, bool withPath) const {
    if (!menu) return false;
    return EachCommand(*menu, "", [&](const TMenu::Item& i, const std::string& path,
                                      const std::string& text) {
        if (i.id != id) return false;
        StrLCopy(dst, ((withPath ? path : "") + text).c_str(), n);
        return true;
    });
}

bool TMenuIterator::GetNthCommand(int n, int16_t& id, char* dst, int size) const {
    if (!menu) return false;
    int left = n;
    return EachCommand(*menu, "", [&](const TMenu::Item& i, const std::string& path,
                                      const std::string& text) {
        if (left-- > 0) return false;
        id = i.id;
        StrLCopy(dst, (path + text).c_str(), size);
        return true;
    });
}

int16_t TMenuIterator::FindCommand(const char* text) const {
    if (!menu || !text) return -2;
    const TMenu* m = menu;
    std::string rest = text;
    for (int depth = 0; depth <= kMaxMenuNesting; ++depth) {
        const TMenu::Item* hit = nullptr;
        for (const TMenu::Item& i : m->items) {
            const std::string t = StripMenuText(i.text);
            if (!i.IsSeparator() && !t.empty() && rest.compare(0, t.size(), t) == 0) {
                hit = &i;
                break;
            }
        }
        if (!hit) return -2;
        const std::string t = StripMenuText(hit->text);
        if (!hit->popup) return hit->id;
        if (rest.size() <= t.size()) return -1;
        rest = rest.substr(t.size() + 1);
        m = hit->popup.get();
    }
    return -2;
}

void TMenuIterator::ForEach(ForEachProc fn, void* arg, bool recurse) {
    if (!menu || !fn) return;
    struct Walk {
        static bool Run(TMenu& m, const std::string& path, ForEachProc fn, void* arg, bool recurse) {
            for (int pos = 0; pos < int(m.items.size());) {
                const std::string text = path + StripMenuText(m.items[pos].text);
                TMenu* popup = m.items[pos].popup.get();
                const int next = fn(m, pos, text, arg);
                if (next == -2) return false;
                if (recurse && popup && pos < int(m.items.size()) && m.items[pos].popup.get() == popup)
                    if (!Run(*popup, text + "/", fn, arg, recurse)) return false;
                pos = next < 0 ? pos + 1 : next;
            }
            return true;
        }
    };
    Walk::Run(*menu, "", fn, arg, recurse);
}

namespace {

void TidySeparators(TMenu& m) {
    for (std::size_t i = 0; i < m.items.size();) {
        const bool sep = m.items[i].IsSeparator();
        const bool dropped = sep && (i == 0 || m.items[i - 1].IsSeparator());
        if (dropped)
            m.Remove(i);
        else
            ++i;
    }
    while (!m.items.empty() && m.items.back().IsSeparator()) m.items.pop_back();
}

void RemoveEmptyIn(TMenu& m) {
    for (std::size_t i = 0; i < m.items.size();) {
        if (m.items[i].popup) {
            RemoveEmptyIn(*m.items[i].popup);
            if (m.items[i].popup->items.empty()) {
                m.Remove(i);
                continue;
            }
        }
        const bool sep = m.items[i].IsSeparator();
        if (sep && (i + 1 == m.items.size() || m.items[i + 1].IsSeparator())) {
            m.Remove(i);
            continue;
        }
        ++i;
    }
}

bool FilterHasId(const TMenuFilter& f, int id) {
    for (int i = 0; i < f.GetCount(); ++i) {
        const TFilterItem* item = f.ItemAt(i);
        if (item->id == id) return true;
        if (item->id == kSubmenuId &&
            FilterHasId(*static_cast<const TSubFilterItem*>(item)->items, id))
            return true;
    }
    return false;
}

}  // namespace

void TMenuIterator::RemoveEmpty() {
    if (menu) RemoveEmptyIn(*menu);
}

bool TMenuFilterIterator::GetText(int id, char* dst, int n) const {
    struct Walk {
        static const TFilterItem* Run(const TMenuFilter& f, int id) {
            for (int i = 0; i < f.GetCount(); ++i) {
                const TFilterItem* item = f.ItemAt(i);
                if (item->id == id) return item;
                if (item->id == kSubmenuId)
                    if (auto* hit = Run(*static_cast<const TSubFilterItem*>(item)->items, id))
                        return hit;
            }
            return nullptr;
        }
    };
    const TFilterItem* hit = filter ? Walk::Run(*filter, id) : nullptr;
    if (!hit) return false;
    StrLCopy(dst, hit->name.c_str(), n);
    return true;
}

void TMenuFilterIterator::ForEach(ForEachProc fn, void* arg) {
    if (!filter || !fn) return;
    struct Walk {
        static void Run(TMenuFilter& f, const TMenu* base, const std::string& path,
                        ForEachProc fn, void* arg) {
            for (int i = 0; i < f.GetCount(); ++i) {
                TFilterItem* item = f.ItemAt(i);
                if (item->id == kSubmenuId) {
                    Run(*static_cast<TSubFilterItem*>(item)->items, base, path + item->name + "/",
                        fn, arg);
                } else if (item->id != 0) {
                    std::string text = item->name;
                    if (text.empty() && base) BaseText(*base, item->id, text);
                    fn(*item, path + StripMenuText(text), arg);
                }
            }
        }
    };
    Walk::Run(*filter, menu, "", fn, arg);
}

void TMenuFilterIterator::ApplyToMenu(TMenu& target) const {
    if (!filter) return;
    struct Walk {
        static void Run(TMenu& m, const TMenuFilter& f) {
            for (std::size_t i = 0; i < m.items.size();) {
                TMenu::Item& item = m.items[i];
                if (item.popup) {
                    Run(*item.popup, f);
                    ++i;
                } else if (!FilterHasId(f, item.id)) {
                    m.Remove(i);
                } else {
                    ++i;
                }
            }
            TidySeparators(m);
        }
    };
    Walk::Run(target, *filter);
}

}  // namespace kep
