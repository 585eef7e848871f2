#pragma once
// Menu, toolbar and accelerator descriptions of a form mask, relative to the application's
// base menu, with their stream forms; an in-memory menu model to build and walk menus; and
// accelerator tables.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webext/foundation/wk_collection.h"

namespace kep {

class TwkStream;
class TwkDib;

// Reserved menu filter ids.
constexpr int16_t kSubmenuId = -1;
constexpr int16_t kAdditionalId = -2;
// Menu filters nest at most this deep in a stream.
constexpr int kMaxMenuNesting = 16;

// A menu: commands (id and text), separators (id 0) and submenus.
class TMenu {
public:
    struct Item {
        int16_t id = 0;
        std::string text;
        std::unique_ptr<TMenu> popup;
        bool IsSeparator() const { return id == 0 && !popup; }
    };

    TMenu() = default;
    TMenu(const TMenu& other);
    TMenu& operator=(const TMenu& other);

    void AppendItem(int16_t id, const std::string& text);
    void AppendSeparator() { AppendItem(0, ""); }
    TMenu& AppendPopup(const std::string& text, TMenu popup = TMenu());
    void Remove(std::size_t position) { items.erase(items.begin() + long(position)); }
    void Clear() { items.clear(); }
    std::size_t GetCount() const { return items.size(); }

    std::vector<Item> items;
};

// Removes every '&' in place, cuts at the first TAB and returns the new length.
int StripMenuText(char* text);
std::string StripMenuText(const std::string& text);
// Replaces the built-in placeholder texts and key names by the string table's.
void LoadMenuTexts();
// The built-in texts: 0 "(No Command)", 1 "(Submenu)", 2 "(Separator)".
const char* MenuPlaceholder(int which);
// Files older than version 19 use older command ids: the row index of the replacement, or -1.
int MapCommandId(uint16_t& id);

class TMenuFilter;

class TFilterItem : public TObject {
public:
    TFilterItem(int id, const char* name) : id(int16_t(id)), name(name ? name : "") {}
    TFilterItem(const TFilterItem&) = default;
    virtual TFilterItem* Clone() const { return new TFilterItem(*this); }
    virtual void StreamWrite(TwkStream& s) const;

    int16_t id = 0;
    std::string name;  // empty: the base menu's text
};

class TSubFilterItem : public TFilterItem {
public:
    explicit TSubFilterItem(const char* name);
    TSubFilterItem(const TSubFilterItem& other);
    ~TSubFilterItem() override;
    TFilterItem* Clone() const override { return new TSubFilterItem(*this); }
    void StreamWrite(TwkStream& s) const override;

    TMenuFilter* items;
};

class TAdditionalFilterItem : public TFilterItem {
public:
    TAdditionalFilterItem(const char* name, const char* command)
        : TFilterItem(kAdditionalId, name), command(command ? command : "") {}
    TFilterItem* Clone() const override { return new TAdditionalFilterItem(*this); }
    void StreamWrite(TwkStream& s) const override;

    std::string command;
};

class TMenuFilter : public TwkCollection {
public:
    TMenuFilter(int limit = 10, int delta = 10);
    TMenuFilter(const TMenuFilter& other);
    explicit TMenuFilter(const TMenu& menu);
    ~TMenuFilter() override;

    void FreeItem(void* item) override { delete static_cast<TFilterItem*>(item); }
    // Reads a filter written by StreamWrite; a stream error (also: nesting deeper than
    // kMaxMenuNesting) stops reading.
    virtual void StreamRead(TwkStream& s, int version) { StreamRead(s, version, 0); }
    virtual void StreamWrite(TwkStream& s) const;

    TFilterItem* ItemAt(int i) const { return static_cast<TFilterItem*>(At(i)); }
    TFilterItem* AddItem(int index, int id, const char* name);
    TSubFilterItem* AddSubmenu(int index, const char* name);
    TAdditionalFilterItem* AddAdditional(int index, const char* name, const char* command);
    TMenuFilter* FindSubFilter(int n);
    TwkStrCollection* GetMissingCommands(const TMenu& base) const;
    void BuildMenu(TMenu& target, const TMenu& base) const;
    void ReplaceMenu(TMenu& menu) const;
    void RenumberAdditional(const TMenu& base, TStringList& commands, int firstId);

    bool keepAll = true;

private:
    void StreamRead(TwkStream& s, int version, int depth);
    void Place(int index, TFilterItem* item);
};

class TToolDef : public TObject {
public:
    TToolDef(int id, const TwkDib* bitmap, const char* text);
    TToolDef(const TToolDef& other);
    TToolDef(TwkStream& s, int version);
    ~TToolDef() override;
    void StreamWrite(TwkStream& s) const;

    int16_t id = 0;
    TwkDib* bitmap = nullptr;
    std::string text;
};

class TToolbarFilter : public TwkCollection {
public:
    TToolbarFilter(int limit = 10, int delta = 10) : TwkCollection(limit, delta) {}
    TToolbarFilter(const TToolbarFilter& other);
    // One definition per gadget id, without bitmap or text.
    explicit TToolbarFilter(const std::vector<int>& gadgetIds);
    ~TToolbarFilter() override { FreeAll(); }
    void FreeItem(void* item) override { delete static_cast<TToolDef*>(item); }
    virtual void StreamRead(TwkStream& s, int version);
    virtual void StreamWrite(TwkStream& s) const;
    TToolDef* ItemAt(int i) const { return static_cast<TToolDef*>(At(i)); }

    bool keepAll = true;
};

// An accelerator entry: flags (1 virtual key, 2 no invert, 4 Shift, 8 Ctrl, 16 Alt, 128 end
// of table), key and command.
struct ACCEL {
    uint8_t fVirt = 0;
    uint16_t key = 0;
    uint16_t cmd = 0;
};

class TAccTable : public TObject {
public:
    using Handle = std::shared_ptr<const std::vector<ACCEL>>;
    TAccTable(Handle handle = nullptr, int owns = 0) : handle(std::move(handle)), owns(owns) {}
    ~TAccTable() override { SetHandle(nullptr); }
    void SetHandle(Handle h) { handle = std::move(h); }
    Handle GetHandle() const { return handle; }
    void Create(const ACCEL* entries, int count);

    Handle handle;
    int32_t owns = 0;
};

class TAccelDef : public TObject {
public:
    TAccelDef(int cmd, int key, int flags, const char* text)
        : cmd(int16_t(cmd)), key(int16_t(key)), flags(uint8_t(flags)), text(text ? text : "") {}
    TAccelDef(const TAccelDef&) = default;
    TAccelDef(TwkStream& s, int version);
    void StreamWrite(TwkStream& s) const;
    void GetKeyText(char* dst, int n) const;

    int16_t cmd = 0;
    int16_t key = 0;
    uint8_t flags = 0;
    std::string text;
};

class TAccelFilter : public TwkCollection {
public:
    TAccelFilter(int limit = 10, int delta = 10) : TwkCollection(limit, delta) {}
    TAccelFilter(const TAccelFilter& other);
    explicit TAccelFilter(const TAccTable& table);
    ~TAccelFilter() override { FreeAll(); }
    void FreeItem(void* item) override { delete static_cast<TAccelDef*>(item); }
    virtual void StreamRead(TwkStream& s, int version);
    virtual void StreamWrite(TwkStream& s) const;
    void BuildTable(TAccTable& table) const;
    TAccelDef* ItemAt(int i) const { return static_cast<TAccelDef*>(At(i)); }

    bool keepAll = true;
};

class TMenuIterator : public TObject {
public:
    // fn(menu, position, path text, arg): the next position to visit, a negative value for
    // the following one, -2 to stop.
    using ForEachProc = int (*)(TMenu& menu, int position, const std::string& path, void* arg);

    explicit TMenuIterator(TMenu* menu) : menu(menu) {}
    bool GetCommandText(int id, char* dst, int n, bool withPath) const;
    bool GetNthCommand(int n, int16_t& id, char* dst, int size) const;
    int16_t FindCommand(const char* text) const;
    void ForEach(ForEachProc fn, void* arg, bool recurse);
    void RemoveEmpty();

    TMenu* menu;
};

class TMenuFilterIterator : public TObject {
public:
    using ForEachProc = void (*)(TFilterItem& item, const std::string& path, void* arg);

    TMenuFilterIterator(TMenuFilter* filter, TMenu* menu) : filter(filter), menu(menu) {}
    bool GetText(int id, char* dst, int n) const;
    void ForEach(ForEachProc fn, void* arg);
    void ApplyToMenu(TMenu& target) const;

    TMenuFilter* filter;
    TMenu* menu;
};

}  // namespace kep
