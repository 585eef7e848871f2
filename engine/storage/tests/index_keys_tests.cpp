/*
 * Checks how index keys are built from a record, compared, matched and turned back into a record,
 * on a table descriptor held only in memory. The fixture's key() writes two texts into the shared
 * record_ and builds a key from it by the definition in parts_, and before() compares by that same
 * definition. A test that changes parts_ therefore changes both building and comparing from then
 * on.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/storage/datum.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_keys.h"

namespace vortelle {
namespace {

class IndexKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitEngineCore();
        OpenTables[1] = std::make_unique<TableDesc>();
        OpenTableCount = 1;
        t().fields = {field("NAME", kFieldS, 11), field("DATUM", kFieldD | kFieldSetByteBit, 5),
                      field("MENGE", kFieldI, 2)};
        // 11 + 5 + 2 bytes of the three fields, which is also the size of record_.
        t().recordSize = 18;
        t().recordBuffer = record_;
        // The definition: name ascending, date descending.
        SetKeyPart(parts_, 0, KeyPart{1, 11, kFieldS});
        SetKeyPart(parts_, 1, KeyPart{2 | kDescendingBit, 5, kFieldD});
    }
    void TearDown() override { InitEngineCore(); }

    static FieldDesc field(const std::string& name, uint8_t type, uint8_t size) {
        FieldDesc f;
        f.setName(name);
        f.sizeMinus1 = static_cast<uint8_t>(size - 1);
        f.width = 5;
        f.type = type;
        return f;
    }
    static TableDesc& t() { return *OpenTables[1]; }
    KeyBuffer key(const std::string& name, const std::string& date, uint32_t n) {
        // Clears what the previous call left, so each key depends on its arguments alone.
        std::memset(record_, 0, sizeof record_);
        std::string text = name;
        StrToField(t(), 1, record_, t().fields.data(), text);
        text = date;
        StrToField(t(), 2, record_, t().fields.data(), text);
        KeyBuffer k{};
        // With -1 for the index number, the parts come from parts_.
        BuildKey(1, -1, record_, k, n, parts_);
        return k;
    }
    bool before(const KeyBuffer& a, const KeyBuffer& b) {
        return CompareKeys(a.data(), b.data(), parts_);
    }

    uint8_t record_[18] = {};
    uint8_t parts_[50] = {};
};

TEST_F(IndexKeysTest, KeyLayout) {
    const KeyBuffer k = key("Meier", "2.1.2000", 7);
    uint16_t length = 0;
    KeyLength(parts_, length);
    EXPECT_EQ(length, 4 + 11 + 5);
    EXPECT_EQ(k[0], 7);
    EXPECT_EQ(k[4], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.data() + 5), 5), "Meier");
    // The date part starts at 4 + 11 = 15 and its set byte is the last of its five.
    EXPECT_EQ(k[19], 1);  // the date's set byte
    // First byte behind the 20 of the key: still zero from key(), so nothing was written past the
    // end.
    EXPECT_EQ(k[20], 0);
}

TEST_F(IndexKeysTest, OrderByPartsThenRecordNumber) {
    KeyDistinct = 1;
    EXPECT_TRUE(before(key("Meier", "1.1.2000", 1), key("Schulz", "1.1.1990", 1)));
    // The names differ only in case, so the date decides, and record numbers 9 and 1 don't count.
    EXPECT_TRUE(before(key("meier", "1.1.2000", 9), key("MEIER", "1.1.1999", 1)));  // descending
    EXPECT_EQ(KeyDistinct, 1);
    EXPECT_TRUE(before(key("Meier", "1.1.2000", 0), key("Meier", "1.1.2000", 3)));
    EXPECT_EQ(KeyDistinct, 0);  // equal parts were met
    EXPECT_FALSE(before(key("Meier", "1.1.2000", 3), key("Meier", "1.1.2000", 3)));
    // A value marked empty sorts before the same value marked set.
    SetKeyPart(parts_, 1, KeyPart{2, 5, kFieldD});
    // The empty key gets the higher record number, so only the set byte can put it first.
    KeyBuffer empty = key("A", "5.5.2005", 2);
    const KeyBuffer set = key("A", "5.5.2005", 1);
    empty[4 + 11 + 4] = 0;
    EXPECT_TRUE(before(empty, set));
    EXPECT_FALSE(before(set, empty));
    EXPECT_TRUE(KeysMatch(key("A", "3.3.2003", 5).data(), key("a", "3.3.2003", 2).data(), parts_));
    // Equal parts match under record numbers 5 and 2 above, but not when the second key's number
    // is 0.
    EXPECT_FALSE(KeysMatch(key("A", "3.3.2003", 5).data(), key("A", "3.3.2003", 0).data(), parts_));
    EXPECT_FALSE(KeysMatch(key("A", "3.3.2003", 5).data(), key("A", "4.3.2003", 5).data(), parts_));
}

TEST_F(IndexKeysTest, CaretNamesAreStoredSurnameFirst) {
    std::string name = "Hans^Meier";
    RotateAtCaret(name);
    EXPECT_EQ(name, "Meier^Hans");
    RotateAtCaret(name);
    EXPECT_EQ(name, "Hans^Meier");
    std::string plain = "Meier";
    RotateAtCaret(plain);
    EXPECT_EQ(plain, "Meier");
    // Compared as "Adam^Zoe" and "Berg^Anna"; unturned, Anna would come first.
    EXPECT_TRUE(before(key("Zoe^Adam", "", 1), key("Anna^Berg", "", 1)));

    // The record rebuilt from a key of the ID index turns the name back.
    t().indexes[1] = std::make_unique<IndexDesc>();
    // KeyToRecord takes no parts, so the table's ID index has to carry the definition.
    std::memcpy(t().indexes[1]->stored.data(), parts_, sizeof parts_);
    t().idIndex = 1;
    const KeyBuffer k = key("Hans^Meier", "24.12.2023", 4);
    uint8_t rebuilt[18] = {};
    KeyToRecord(1, k, rebuilt);
    std::string text;
    FieldToStr(t(), 1, rebuilt, t().fields.data(), text);
    EXPECT_EQ(text, "Hans^Meier");
    FieldToStr(t(), 2, rebuilt, t().fields.data(), text);
    EXPECT_EQ(text, "24.12.2023");
}

}  // namespace
}  // namespace vortelle
