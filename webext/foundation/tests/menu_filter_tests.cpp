/*
 * Checks the filters that rebuild menus, toolbars and key tables from a user's choice. A filter is
 * filled by hand or read from a stream, then written back, compared byte for byte, or applied to a
 * small menu. The version passed to StreamRead decides the layout and whether old command ids are
 * mapped to new ones. The bytes of damaged streams are spelled out, and reading them must show up
 * in the stream's status or in the number of items kept.
 */
#include <gtest/gtest.h>

#include <memory>

#include <functional>

#include "webext/foundation/menu_filter.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/tests/image_fixtures.h"
#include "webext/foundation/tests/test_support.h"
#include "webext/foundation/wk_dib.h"

namespace kep {

namespace {

// Commands sit on three levels: 200 at the top, 101 and 102 in a popup, 103 one deeper. The counts
// and paths expected below depend on this shape.
TMenu BaseMenu() {
    TMenu m;
    TMenu& file = m.AppendPopup("&Datei");
    file.AppendItem(101, "&Neu\tStrg+N");
    file.AppendItem(102, "&Speichern");
    TMenu& more = file.AppendPopup("&Mehr");
    more.AppendItem(103, "Export");
    m.AppendItem(200, "&Hilfe");
    return m;
}

std::string Written(const std::function<void(TwkStream&)>& write) {
    TMemStream s(0, 256);
    write(s);
    return Contents(s);
}

}  // namespace

TEST(MenuFilter, RoundTripsWithNestingAndKeepAll) {
    TMenuFilter f;
    f.keepAll = false;
    f.AddItem(-1, 101, nullptr);
    TSubFilterItem* sub = f.AddSubmenu(-1, "Extras");
    TSubFilterItem* inner = sub->items->AddSubmenu(-1, "Innen");
    inner->items->AddItem(-1, 0, nullptr);
    inner->items->AddAdditional(-1, "Mein Befehl", "MACHWAS");
    // Position 0 puts this item in front of the others, where -1 appended, so the submenu "Extras"
    // ends up at index 2.
    f.AddItem(0, 1084, "Alt");
    const std::string bytes = Written([&](TwkStream& s) { f.StreamWrite(s); });
    std::unique_ptr<TMemStream> in(StreamOf(bytes));
    TMenuFilter back;
    back.StreamRead(*in, 29);
    EXPECT_EQ(in->GetStatus(), 0);
    EXPECT_FALSE(back.keepAll);
    EXPECT_EQ(back.GetCount(), 3);
    EXPECT_EQ(back.ItemAt(0)->id, 1084);  // version 29: not mapped
    auto* s2 = static_cast<TSubFilterItem*>(back.ItemAt(2));
    EXPECT_EQ(s2->name, "Extras");
    auto* i2 = static_cast<TSubFilterItem*>(s2->items->ItemAt(0));
    EXPECT_EQ(i2->name, "Innen");
    auto* add = static_cast<TAdditionalFilterItem*>(i2->items->ItemAt(1));
    EXPECT_EQ(add->command, "MACHWAS");
    EXPECT_EQ(Written([&](TwkStream& s) { back.StreamWrite(s); }), bytes);
    // Submenus are numbered on the way down, so the inner one answers to 2, and 3 is past the
    // last.
    EXPECT_EQ(back.FindSubFilter(2), i2->items);
    EXPECT_EQ(back.FindSubFilter(3), nullptr);

    std::unique_ptr<TMemStream> old(StreamOf(bytes));
    TMenuFilter mapped;
    mapped.StreamRead(*old, 18);
    EXPECT_EQ(mapped.ItemAt(0)->id, 12000);

    TMenuFilter all;
    all.AddItem(-1, 5, "ignored");
    // With keepAll set, the stream holds the count FFFF and nothing else; the item added above is
    // lost. The reader starts with keepAll off to show that this mark turns it on.
    const std::string keep = Written([&](TwkStream& s) { all.StreamWrite(s); });
    EXPECT_EQ(keep, std::string("\xFF\xFF", 2));
    std::unique_ptr<TMemStream> k(StreamOf(keep));
    TMenuFilter kb;
    kb.keepAll = false;
    kb.StreamRead(*k, 29);
    EXPECT_TRUE(kb.keepAll);
    EXPECT_EQ(kb.GetCount(), 0);
}

TEST(MenuFilter, MalformedStreams) {
    // Submenus nested deeper than 16 levels.
    std::string deep;
    // Six bytes make one level: a count of 1, the id FFFF that marks a submenu, and a name length
    // of 0. Forty of them go well past the limit.
    for (int i = 0; i < 40; ++i) deep += std::string("\x01\x00\xFF\xFF\x00\x00", 6);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"count without items", std::string("\x05\x00", 2)},
        {"name longer than the stream", std::string("\x01\x00\x65\x00\x20\x00", 6) + "ab"},
        {"nesting without end", deep},
    };
    // The third case states one item with id 101 and a name of 32 characters, of which two follow.
    for (const Case& c : cases) {
        std::unique_ptr<TMemStream> in(StreamOf(c.bytes));
        TMenuFilter f;
        f.StreamRead(*in, 29);
        EXPECT_NE(in->GetStatus(), 0) << c.what;
    }
}

TEST(MenuFilter, BuildApplyAndWalkMenus) {
    const TMenu base = BaseMenu();
    TMenuFilter f;
    f.keepAll = false;
    TSubFilterItem* sub = f.AddSubmenu(-1, "Datei");
    sub->items->AddItem(-1, 102, nullptr);
    sub->items->AddItem(-1, 0, nullptr);
    sub->items->AddAdditional(-1, "Eigen", "EIGEN");
    TMenu built;
    // An item without a text of its own takes it from the base menu by its id, and id 0 becomes a
    // separator. The submenu needs no counterpart lookup by id, since it carries its own name.
    f.BuildMenu(built, base);
    ASSERT_EQ(built.items.size(), 1u);
    EXPECT_EQ(built.items[0].popup->items[0].text, "&Speichern");
    EXPECT_TRUE(built.items[0].popup->items[1].IsSeparator());

    TStringList commands;
    commands.Insert(StrDup("ANDERS"));
    commands.Insert(StrDup("EIGEN"));
    // The new id is the start value plus the command's place in the list: "EIGEN" is second, so it
    // gets 30000 + 1.
    f.RenumberAdditional(base, commands, 30000);
    EXPECT_EQ(sub->items->ItemAt(2)->id, 30001);

    std::unique_ptr<TwkStrCollection> missing(f.GetMissingCommands(base));
    // The four are 101, 102, 103 and 200. Command 102 counts as missing although the filter's
    // submenu holds it.
    EXPECT_EQ(missing->GetCount(), 4);  // nothing of the base is on the top level

    TMenu toReplace = base;
    f.ReplaceMenu(toReplace);
    EXPECT_EQ(toReplace.items[0].text, "Datei");

    TMenuIterator it(const_cast<TMenu*>(&base));
    char text[64];
    EXPECT_TRUE(it.GetCommandText(103, text, 63, true));
    EXPECT_STREQ(text, "Datei/Mehr/Export");
    int16_t id = 0;
    // Counting starts at zero and covers commands, so 1 is the second one, 102.
    EXPECT_TRUE(it.GetNthCommand(1, id, text, 63));
    EXPECT_EQ(id, 102);
    EXPECT_EQ(it.FindCommand("Datei/Mehr/Export"), 103);
    // A path that leads to a popup gives -1, a path that leads nowhere gives -2.
    EXPECT_EQ(it.FindCommand("Datei"), -1);
    EXPECT_EQ(it.FindCommand("Nichts"), -2);

    // A, separator, separator, B, separator with a filter of A, B and 0.
    TMenu m;
    m.AppendItem(1, "A");
    m.AppendSeparator();
    m.AppendSeparator();
    m.AppendItem(2, "B");
    m.AppendSeparator();
    TMenuFilter ab;
    ab.AddItem(-1, 1, nullptr);
    ab.AddItem(-1, 2, nullptr);
    ab.AddItem(-1, 0, nullptr);
    // The 0 in the filter lets separators through, but two in a row become one and one at the end
    // is dropped, so five entries shrink to three.
    TMenuFilterIterator(&ab, &m).ApplyToMenu(m);
    ASSERT_EQ(m.items.size(), 3u);
    EXPECT_EQ(m.items[0].text, "A");
    EXPECT_TRUE(m.items[1].IsSeparator());
    EXPECT_EQ(m.items[2].text, "B");
    char stripped[] = "&Neu\tStrg+N";
    // The text is changed in place: the ampersand goes, the tab and the key text behind it are cut
    // off, and the new length is returned.
    EXPECT_EQ(StripMenuText(stripped), 3);
    EXPECT_STREQ(stripped, "Neu");
}

TEST(ToolbarFilter, VersionsAndBitmaps) {
    // A version-16 definition with a 1-bit 8 x 2 device bitmap, and one of width 0.
    std::string v16 = std::string("\x02\x00", 2);
    v16 += std::string("\x06\x04", 2);  // id 1030
    // Width 8, height 2 and 2 bytes per row, so four bytes of pixels follow. Eight 1-bit pixels
    // fill one byte, and the second pads the row to 16 bits.
    v16 += std::string("\x00\x00\x08\x00\x02\x00\x02\x00\x01\x01\x00\x00\x00\x00", 14);
    v16 += std::string("\xF0\x00\x0F\x00", 4);
    v16 += std::string("\x02\x00", 2) + "ab";
    v16 += std::string("\x07\x00", 2);
    // A header of zeros has width 0, so no pixels follow it, and the text length comes next.
    v16 += std::string(14, '\0');
    v16 += std::string("\x00\x00", 2);
    std::unique_ptr<TMemStream> in(StreamOf(v16));
    TToolbarFilter f;
    f.StreamRead(*in, 16);
    ASSERT_EQ(in->GetStatus(), 0);
    ASSERT_EQ(f.GetCount(), 2);
    ASSERT_TRUE(f.ItemAt(0)->bitmap);
    EXPECT_EQ(f.ItemAt(0)->bitmap->Width(), 8);
    EXPECT_EQ(f.ItemAt(0)->text, "ab");
    EXPECT_EQ(f.ItemAt(1)->bitmap, nullptr);

    // Written at the newest version: the bitmap as a BMP file, none as marker 0.
    f.keepAll = false;
    const std::string now = Written([&](TwkStream& s) { f.StreamWrite(s); });
    std::unique_ptr<TMemStream> in2(StreamOf(now));
    TToolbarFilter back;
    back.StreamRead(*in2, 29);
    ASSERT_EQ(back.GetCount(), 2);
    ASSERT_TRUE(back.ItemAt(0)->bitmap);
    EXPECT_EQ(back.ItemAt(0)->bitmap->Block(), f.ItemAt(0)->bitmap->Block());
    EXPECT_EQ(back.ItemAt(1)->bitmap, nullptr);
    TToolbarFilter copy(back);
    EXPECT_EQ(copy.ItemAt(0)->bitmap->Width(), 8);

    // Old bitmap sizes the stream does not hold are refused.
    std::string lying = std::string("\x01\x00\x06\x04", 4) +
                        std::string("\x00\x00\x00\x10\x00\x10\x00\x10\x01\x01\x00\x00\x00\x00", 14) +
                        "xx";
    // The header claims 4096 rows of 4096 bytes, about 16 MB, while two bytes are there. The item
    // must not be kept.
    std::unique_ptr<TMemStream> in3(StreamOf(lying));
    TToolbarFilter refused;
    refused.StreamRead(*in3, 16);
    EXPECT_NE(in3->GetStatus(), 0);
    EXPECT_EQ(refused.GetCount(), 0);
    std::string badBmp = std::string("\x01\x00\x01\x00\x63\x00", 6) + "BMshort";
    // The bitmap starts with the BMP signature but ends inside the file header.
    std::unique_ptr<TMemStream> in4(StreamOf(badBmp));
    TToolbarFilter refused2;
    refused2.StreamRead(*in4, 29);
    EXPECT_NE(in4->GetStatus(), 0);
    EXPECT_EQ(refused2.GetCount(), 0);
}

TEST(AccelFilter, VersionsTablesAndKeyTexts) {
    TAccelFilter f;
    f.keepAll = false;
    // In the flags, 8 stands for Strg, 4 for Umschalt and 16 for Alt, as the key texts below show.
    f.Insert(new TAccelDef(1084, 'S', 1 | 8, "Speichern"));
    f.Insert(new TAccelDef(12, 114, 1, nullptr));
    f.Insert(new TAccelDef(13, 222, 1 | 4 | 16, nullptr));
    const std::string bytes = Written([&](TwkStream& s) { f.StreamWrite(s); });
    // The mapping of old ids ends between these two versions: 18 still turns 1084 into 12000, 19
    // leaves it.
    for (const auto& [version, id] : {std::pair{18, 12000}, std::pair{19, 1084}}) {
        std::unique_ptr<TMemStream> in(StreamOf(bytes));
        TAccelFilter back;
        back.StreamRead(*in, version);
        ASSERT_EQ(back.GetCount(), 3);
        EXPECT_EQ(back.ItemAt(0)->cmd, id) << version;
        EXPECT_EQ(back.ItemAt(0)->text, "Speichern");
    }
    char text[64];
    f.ItemAt(0)->GetKeyText(text, 63);
    EXPECT_STREQ(text, "Strg+S");
    f.ItemAt(1)->GetKeyText(text, 63);
    EXPECT_STREQ(text, "F3");
    f.ItemAt(2)->GetKeyText(text, 63);
    EXPECT_STREQ(text, "Umschalt+Alt+\xc4");
    TAccTable table;
    f.BuildTable(table);
    ASSERT_EQ(table.GetHandle()->size(), 3u);
    // Bit 0x80 marks the last entry of the table and must be missing from the earlier ones.
    // Building a filter from the table removes it again, so the flags compare equal.
    EXPECT_EQ((*table.GetHandle())[2].fVirt & 0x80, 0x80);
    EXPECT_EQ((*table.GetHandle())[1].fVirt & 0x80, 0);
    TAccelFilter fromTable(table);
    EXPECT_EQ(fromTable.ItemAt(2)->flags, 1 | 4 | 16);
    // A stream cut inside an item stops after it.
    std::unique_ptr<TMemStream> cut(StreamOf(bytes.substr(0, bytes.size() - 3)));
    TAccelFilter partial;
    // The three missing bytes belong to the third definition, so the two before it are kept.
    partial.StreamRead(*cut, 29);
    EXPECT_EQ(partial.GetCount(), 2);
    uint16_t id = 24325;
    // The id is replaced through the reference and mapped once, even if the result could be mapped
    // too. An id without a mapping returns -1.
    EXPECT_EQ(MapCommandId(id), 5);
    EXPECT_EQ(id, 24321);  // not looked up again
    id = 7;
    EXPECT_EQ(MapCommandId(id), -1);
}

}  // namespace kep
