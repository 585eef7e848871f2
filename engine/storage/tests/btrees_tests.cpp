#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "engine/storage/btrees.h"
#include "engine/storage/engine_hooks.h"
#include "storage_test_support.h"

namespace vortelle {
namespace {

namespace fs = std::filesystem;

// Keys: a u32 value in the first 4 bytes, any further bytes are filler.
uint32_t valueOf(const void* key) {
    uint32_t v;
    std::memcpy(&v, key, 4);
    return v;
}

bool byValue(const void* a, const void* b, void*) {
    return valueOf(a) < valueOf(b);
}

std::vector<uint8_t> keyOf(uint32_t value, uint16_t length = 4) {
    std::vector<uint8_t> key(length, static_cast<uint8_t>(value * 7));
    std::memcpy(key.data(), &value, 4);
    return key;
}

uint16_t get16(const std::string& bytes, std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// Reads an index file and checks the whole tree: leaves all at the height, every page but
// the root between h and 2h entries, keys strictly ascending, children within the file,
// no page reached twice.  Returns the keys in order.
struct TreeReport {
    std::string problem;  // empty when the tree is sound
    std::vector<uint32_t> keys;
    uint16_t height = 0;
    uint16_t lastPage = 0;
};

class TreeChecker {
public:
    explicit TreeChecker(std::string bytes) : bytes_(std::move(bytes)) {}

    TreeReport run() {
        if (bytes_.size() < kBTreeHeaderSize) return fail("short header");
        pageSize_ = get16(bytes_, 0);
        keyLength_ = get16(bytes_, 2);
        entrySize_ = get16(bytes_, 4);
        report_.height = get16(bytes_, 6);
        report_.lastPage = get16(bytes_, 8);
        half_ = get16(bytes_, 10);
        if (get16(bytes_, 12) != 2 * half_) return fail("capacity");
        if (report_.height == 0) return report_;
        if (bytes_.size() < std::size_t{report_.lastPage + 1u} * pageSize_) return fail("short");
        visited_.assign(report_.lastPage + 1u, false);
        walk(1, 1);
        return report_;
    }

private:
    TreeReport fail(const std::string& what) {
        if (report_.problem.empty()) report_.problem = what;
        return report_;
    }
    const char* page(uint16_t n) const { return bytes_.data() + std::size_t{n} * pageSize_; }

    void walk(uint16_t n, int level) {
        if (!report_.problem.empty()) return;
        if (n == 0 || n > report_.lastPage || visited_[n]) {
            fail("bad or shared page");
            return;
        }
        visited_[n] = true;
        const std::string p(page(n), pageSize_);
        const uint16_t count = get16(p, 2);
        const uint16_t leftmost = get16(p, 0);
        if (count > 2 * half_) return void(fail("overfull page"));
        if (n != 1 && count < half_) return void(fail("underfull page"));
        const bool leaf = level == report_.height;
        if (leaf != (leftmost == 0)) return void(fail("leaf level"));
        if (!leaf) walk(leftmost, level + 1);
        for (uint16_t i = 1; i <= count; ++i) {
            const std::size_t at = 4 + std::size_t{i - 1u} * entrySize_;
            const uint16_t child = get16(p, at);
            if (leaf != (child == 0)) return void(fail("child in leaf"));
            uint32_t v;
            std::memcpy(&v, p.data() + at + 2, 4);
            if (!report_.keys.empty() && report_.keys.back() >= v) return void(fail("order"));
            report_.keys.push_back(v);
            if (!leaf) walk(child, level + 1);
        }
    }

    std::string bytes_;
    uint16_t pageSize_ = 0, keyLength_ = 0, entrySize_ = 0, half_ = 0;
    std::vector<bool> visited_;
    TreeReport report_;
};

class BTreeTest : public testing::StorageTest {
protected:
    void TearDown() override {
        if (index_ != nullptr) BTClose(index_, header_, headerLength_, false);
        testing::StorageTest::TearDown();
    }
    void create(uint16_t pageSize, uint16_t keyLength = 4) {
        keyLength_ = keyLength;
        headerLength_ = static_cast<uint16_t>(std::min<int>(sizeof header_, pageSize - 14));
        BTCreate(index_, name("T.IND"), pageSize, keyLength, byValue, header_, headerLength_,
                 mode_);
        ASSERT_NE(index_, nullptr) << BTreeError;
    }
    uint16_t insert(uint32_t v) { return BTInsert(index_, keyOf(v, keyLength_).data()); }
    uint16_t remove(uint32_t v) { return BTDelete(index_, keyOf(v, keyLength_).data()); }
    TreeReport check() {
        BTFlush(index_);
        EXPECT_EQ(BTreeError, 0);
        return TreeChecker(read("T.IND")).run();
    }
    std::string pageBytes(uint16_t n) {
        BTFlush(index_);
        return read("T.IND").substr(std::size_t{n} * index_->pageSize, index_->pageSize);
    }
    std::vector<uint32_t> walkForward() {
        std::vector<uint32_t> keys;
        std::vector<uint8_t> key(keyLength_);
        for (uint16_t r = BTFirst(index_, key.data()); r == 0; r = BTNext(index_, key.data())) {
            keys.push_back(valueOf(key.data()));
        }
        return keys;
    }
    std::vector<uint32_t> walkBackward() {
        std::vector<uint32_t> keys;
        std::vector<uint8_t> key(keyLength_);
        for (uint16_t r = BTLast(index_, key.data()); r == 0; r = BTPrev(index_, key.data())) {
            keys.insert(keys.begin(), valueOf(key.data()));
        }
        return keys;
    }

    BTreeIndex* index_ = nullptr;
    uint8_t mode_ = kModeReadWriteShared;  // exclusive: read through the block cache
    uint16_t keyLength_ = 4;
    uint8_t header_[57] = {};
    uint16_t headerLength_ = 0;  // what fits in page 0
};

TEST_F(BTreeTest, FirstInsertMakesTheRootALeaf) {
    create(64);
    EXPECT_EQ(index_->halfCapacity, 5);
    EXPECT_EQ(index_->capacity, 10);
    EXPECT_EQ(insert(42), 0);
    EXPECT_EQ(index_->height, 1);
    EXPECT_EQ(index_->lastPage, 1);
    EXPECT_EQ(insert(42), 1);  // present: nothing changes
    const TreeReport r = check();
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.keys, std::vector<uint32_t>{42});
}

TEST_F(BTreeTest, RootSplitLayout) {
    create(64);
    for (uint32_t v = 1; v <= 11; ++v) ASSERT_EQ(insert(v), 0);
    EXPECT_EQ(index_->height, 2);
    EXPECT_EQ(index_->lastPage, 3);
    const std::string root = pageBytes(1);
    EXPECT_EQ(get16(root, 0), 3);  // leftmost child: the lower half
    EXPECT_EQ(get16(root, 2), 1);
    EXPECT_EQ(get16(root, 4), 2);  // the middle key's child: the upper half
    EXPECT_EQ(get16(root, 6), 6);
    const std::string upper = pageBytes(2), lower = pageBytes(3);
    EXPECT_EQ(get16(upper, 2), 5);
    EXPECT_EQ(get16(upper, 4 + 2), 7);
    EXPECT_EQ(get16(lower, 2), 5);
    EXPECT_EQ(get16(lower, 4 + 2), 1);
    // The header on disk follows the shape at once.
    const std::string file = read("T.IND");
    EXPECT_EQ(get16(file, 6), 2);
    EXPECT_EQ(get16(file, 8), 3);
}

TEST_F(BTreeTest, DeletingAnInnerKeyTakesItsSuccessor) {
    create(64);
    for (uint32_t v = 1; v <= 12; ++v) ASSERT_EQ(insert(v), 0);
    ASSERT_EQ(remove(6), 0);
    EXPECT_EQ(get16(pageBytes(1), 6), 7);
    EXPECT_EQ(remove(6), 1);
    const TreeReport r = check();
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.keys, (std::vector<uint32_t>{1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}));
}

TEST_F(BTreeTest, MergingAwayTheRootEntryLowersTheHeight) {
    create(64);
    for (uint32_t v = 1; v <= 11; ++v) ASSERT_EQ(insert(v), 0);
    ASSERT_EQ(remove(11), 0);
    EXPECT_EQ(index_->height, 1);
    EXPECT_EQ(index_->lastPage, 3);  // never decreases
    const TreeReport r = check();
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.keys, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(get16(read("T.IND"), 6), 1);
}

TEST_F(BTreeTest, WalkEnds) {
    create(64);
    for (uint32_t v = 10; v <= 300; v += 10) ASSERT_EQ(insert(v), 0);
    auto key = keyOf(300);
    EXPECT_EQ(BTNext(index_, key.data()), 1);
    key = keyOf(10);
    EXPECT_EQ(BTPrev(index_, key.data()), 1);
    key = keyOf(15);
    EXPECT_EQ(BTNext(index_, key.data()), 1);  // not present
    EXPECT_EQ(BTFindGE(index_, key.data()), 0);
    EXPECT_EQ(valueOf(key.data()), 20u);
    key = keyOf(301);
    EXPECT_EQ(BTFindGE(index_, key.data()), 1);
}

TEST_F(BTreeTest, PageTooSmallCreatesNothing) {
    BTCreate(index_, name("T.IND"), 15, 4, byValue, nullptr, 0, kModeReadWriteShared);
    EXPECT_EQ(index_, nullptr);
    EXPECT_EQ(BTreeError, kBTPageTooSmall);
    EXPECT_FALSE(fs::exists(dir_ / "T.IND"));
}

TEST_F(BTreeTest, CallerDataAndHeaderSurviveReopening) {
    for (int i = 0; i < 57; ++i) header_[i] = static_cast<uint8_t>(i + 1);
    create(128);
    for (uint32_t v = 0; v < 200; ++v) ASSERT_EQ(insert(v * 3), 0);
    header_[10] = 99;
    BTClose(index_, header_, headerLength_, true);
    ASSERT_EQ(BTreeError, 0);
    const std::string file = read("T.IND");
    EXPECT_EQ(file.size(), (get16(file, 8) + 1u) * 128u);  // cut after the last page
    std::memset(header_, 0, headerLength_);
    BTOpen(index_, name("T.IND"), byValue, header_, headerLength_, kModeReadWriteShared);
    ASSERT_NE(index_, nullptr);
    EXPECT_EQ(header_[0], 1);
    EXPECT_EQ(header_[10], 99);
    EXPECT_EQ(walkForward().size(), 200u);
}

TEST_F(BTreeTest, AnotherOpenerSeesChangesAfterReadingTheHeader) {
    create(64);
    for (uint32_t v = 1; v <= 5; ++v) ASSERT_EQ(insert(v), 0);
    BTWriteHeader(index_, header_, headerLength_, 0);
    BTreeIndex* other = nullptr;
    uint8_t otherHeader[57] = {};
    BTOpen(other, name("T.IND"), byValue, otherHeader, headerLength_, kModeReadWriteShared);
    ASSERT_NE(other, nullptr);
    for (uint32_t v = 6; v <= 40; ++v) ASSERT_EQ(insert(v), 0);
    header_[3] = 7;
    BTWriteHeader(index_, header_, headerLength_, 0);
    BTReadHeader(other, otherHeader, headerLength_, 0);
    ASSERT_EQ(BTreeError, 0);
    EXPECT_EQ(otherHeader[3], 7);
    EXPECT_EQ(other->height, index_->height);
    auto key = keyOf(33);
    EXPECT_EQ(BTFindGE(other, key.data()), 0);
    EXPECT_EQ(valueOf(key.data()), 33u);
    BTClose(other, nullptr, 0, false);
}

// Long random sequences of inserts and deletes against an ordered set, with the whole
// tree checked after every batch and the walks compared at the end.
struct RandomCase {
    uint16_t pageSize;
    uint16_t keyLength;
    uint32_t range;
    int operations;
};

class BTreeRandomTest : public BTreeTest, public ::testing::WithParamInterface<RandomCase> {
protected:
    void run(const RandomCase& c) {
        create(c.pageSize, c.keyLength);
        std::mt19937 rng(c.pageSize * 31 + c.keyLength);
        std::set<uint32_t> model;
        for (int op = 1; op <= c.operations; ++op) {
            const uint32_t v = rng() % c.range;
            // Inserts outweigh deletes at first, then the tree shrinks again.
            const bool grow = op < c.operations / 2 ? rng() % 3 != 0 : rng() % 3 == 0;
            if (grow) {
                ASSERT_EQ(insert(v), model.insert(v).second ? 0 : 1) << op;
            } else {
                ASSERT_EQ(remove(v), model.erase(v) == 1 ? 0 : 1) << op;
            }
            if (op % 500 == 0) {
                const TreeReport r = check();
                ASSERT_EQ(r.problem, "") << "after " << op;
                ASSERT_EQ(r.keys, std::vector<uint32_t>(model.begin(), model.end()));
            }
            if (op % 4000 == 0) {  // close and reopen now and then
                BTClose(index_, header_, headerLength_, true);
                BTOpen(index_, name("T.IND"), byValue, header_, headerLength_, mode_);
                ASSERT_NE(index_, nullptr);
            }
        }
        const std::vector<uint32_t> expected(model.begin(), model.end());
        EXPECT_EQ(walkForward(), expected);
        EXPECT_EQ(walkBackward(), expected);
        for (int probe = 0; probe < 300; ++probe) {
            const uint32_t v = rng() % (c.range + 10);
            auto key = keyOf(v, c.keyLength);
            const auto it = model.lower_bound(v);
            const uint16_t r = BTFindGE(index_, key.data());
            if (it == model.end()) {
                EXPECT_EQ(r, 1) << v;
            } else {
                ASSERT_EQ(r, 0) << v;
                EXPECT_EQ(valueOf(key.data()), *it);
            }
        }
    }
};

TEST_P(BTreeRandomTest, MatchesAnOrderedSet) {
    run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shapes, BTreeRandomTest,
                         ::testing::Values(RandomCase{16, 4, 3000, 12000},  // h = 1: deep trees
                                           RandomCase{64, 4, 5000, 20000},
                                           RandomCase{160, 12, 100000, 16000}));

// The same with the file opened exclusively, so that pages are read through the block
// cache, inner pages among the kept blocks: pages small enough to share a block with
// leaves, and trees with more inner pages than the kept blocks hold.
class BTreeCachedRandomTest : public BTreeRandomTest {};

TEST_P(BTreeCachedRandomTest, MatchesAnOrderedSet) {
    mode_ = kModeReadWriteExclusive;
    run(GetParam());
    if (HasFatalFailure()) return;
    if (index_->height >= 2) {
        EXPECT_GT(LowKeptBlocks(index_->file), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BTreeCachedRandomTest,
                         ::testing::Values(RandomCase{64, 4, 5000, 20000},
                                           RandomCase{512, 60, 100000, 16000},
                                           RandomCase{4096, 200, 100000, 12000}));

// The same with the file mapped, as a table's indexes are outside net mode: clean pages are
// read where they lie in the mapping and copied before they change, which the whole-tree
// checks against the file would show (a page changed in place reaches the file before its
// write, or one written stays stale).
class BTreeMappedRandomTest : public BTreeRandomTest {};

TEST_P(BTreeMappedRandomTest, MatchesAnOrderedSet) {
    mode_ = kModeReadWriteExclusive | kModeMapped;
    run(GetParam());
    if (HasFatalFailure()) return;
    EXPECT_TRUE(LowMapped(index_->file));
}

INSTANTIATE_TEST_SUITE_P(Shapes, BTreeMappedRandomTest,
                         ::testing::Values(RandomCase{16, 4, 3000, 12000},
                                           RandomCase{64, 4, 5000, 20000},
                                           RandomCase{4096, 200, 100000, 12000}));

// A process killed right after any write leaves the file as that write left it.  Each
// change of a random sequence on tiny pages (splits and merges up to the root, inner keys
// taking their successors) is taken apart write by write: after each one the file holds a
// tree whose walks and searches find every key it held before, each once and in order; only
// the key of the change may be missing or already there.  The change mark stands from the
// first write until the caller's header write ends the change.
struct KillCase {
    uint16_t pageSize;
    uint8_t mode;
};

class BTreeKillTest : public BTreeTest, public ::testing::WithParamInterface<KillCase> {
protected:
    static inline std::vector<std::string>* writes = nullptr;
    static inline const LowFile* watched = nullptr;
    static inline fs::path watchedPath;

    static void afterWrite(LowFile& file) {
        if (&file != watched) return;
        std::ifstream in(watchedPath, std::ios::binary);
        writes->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The tree a kill right after one write leaves: "" when its walks and searches find
    // each key of `kept` and nothing but `kept` and `inFlight`, each once and in order.
    std::string checkLeftOver(const std::string& bytes, const std::set<uint32_t>& kept,
                              uint32_t inFlight) {
        write("S.IND", bytes);
        BTreeIndex* left = nullptr;
        uint8_t header[57] = {};
        BTOpen(left, name("S.IND"), byValue, header, headerLength_, kModeReadWriteShared);
        if (left == nullptr) return "does not open: " + std::to_string(BTreeError);
        std::string problem;
        for (const bool forward : {true, false}) {
            std::vector<uint32_t> keys;
            std::vector<uint8_t> key(keyLength_);
            uint16_t r = forward ? BTFirst(left, key.data()) : BTLast(left, key.data());
            for (; r == 0 && keys.size() <= kept.size() + 1;
                 r = forward ? BTNext(left, key.data()) : BTPrev(left, key.data())) {
                keys.push_back(valueOf(key.data()));
            }
            if (!forward) std::reverse(keys.begin(), keys.end());
            std::set<uint32_t> found(keys.begin(), keys.end());
            if (r != 1 && !(r == 0 && keys.empty()))
                problem += " walk ends with " + std::to_string(r);
            if (!std::is_sorted(keys.begin(), keys.end()) || found.size() != keys.size())
                problem += " keys out of order or twice";
            for (uint32_t v : kept) {
                if (found.count(v) == 0) problem += " lost " + std::to_string(v);
            }
            for (uint32_t v : found) {
                if (kept.count(v) == 0 && v != inFlight) problem += " stray " + std::to_string(v);
            }
        }
        for (uint32_t v : kept) {
            auto key = keyOf(v, keyLength_);
            if (BTFindGE(left, key.data()) != 0 || valueOf(key.data()) != v)
                problem += " not found " + std::to_string(v);
        }
        BTClose(left, nullptr, 0, false);
        return problem;
    }
    // The tree a kill left, with the key in flight taken out and put in again, as an undo by
    // its key and the next change do: "" when each time it holds what it should.
    std::string rebuiltOn(const std::string& bytes, std::set<uint32_t> kept, uint32_t inFlight) {
        kept.erase(inFlight);
        write("S.IND", bytes);
        std::string problem;
        for (const bool insert : {false, true}) {
            BTreeIndex* left = nullptr;
            uint8_t header[57] = {};
            BTOpen(left, name("S.IND"), byValue, header, headerLength_, kModeReadWriteShared);
            if (left == nullptr) return "does not open: " + std::to_string(BTreeError);
            auto key = keyOf(inFlight, keyLength_);
            const uint16_t r = insert ? BTInsert(left, key.data()) : BTDelete(left, key.data());
            BTClose(left, nullptr, 0, false);
            if (r > 1) return std::string(insert ? "insert" : "delete") + " fails";
            if (insert) kept.insert(inFlight);
            problem += checkLeftOver(read("S.IND"), kept, UINT32_MAX);
        }
        return problem;
    }
};

TEST_P(BTreeKillTest, EveryWriteOfAChangeLeavesEveryKeyFound) {
    mode_ = GetParam().mode;
    create(GetParam().pageSize);
    ASSERT_GE(headerLength_, 4);
    std::set<uint32_t> model;
    for (uint32_t v = 0; v < 120; v += 2) {
        ASSERT_EQ(insert(v), 0);
        model.insert(v);
    }
    BTUseChangeMark(index_, 0, false);
    BTWriteHeader(index_, header_, headerLength_, 0);
    std::vector<std::string> seen;
    writes = &seen;
    watched = &index_->file;
    watchedPath = dir_ / "T.IND";
    StorageHookSet hooks = StorageHooks;
    hooks.LowWrittenHook = afterWrite;
    InstallStorageHooks(hooks);
    std::mt19937 rng(GetParam().pageSize);
    int manyWrites = 0;
    for (int op = 0; op < 400; ++op) {
        const uint32_t v = rng() % 160;
        // Inserts outweigh deletes at first, then the tree shrinks to a single page.
        const bool grow = op < 200 ? rng() % 3 != 0 : rng() % 4 == 0;
        seen.clear();
        const uint16_t r = grow ? insert(v) : remove(v);
        ASSERT_LE(r, 1) << op;
        BTWriteHeader(index_, header_, headerLength_, 0);
        ASSERT_EQ(BTreeError, 0);
        std::set<uint32_t> kept = model;
        kept.erase(v);
        for (std::size_t k = 0; k < seen.size(); ++k) {
            SCOPED_TRACE("operation " + std::to_string(op) + (grow ? " inserts " : " deletes ") +
                         std::to_string(v) + ", write " + std::to_string(k + 1) + " of " +
                         std::to_string(seen.size()));
            ASSERT_EQ(checkLeftOver(seen[k], kept, v), "");
            const bool last = k + 1 == seen.size();
            const std::string mark = seen[k].substr(kBTreeHeaderSize, 4);
            if (last) {
                EXPECT_EQ(mark, std::string(4, '\0'));
            } else if (mark != "\xFE\xFF\xFF\xFF") {
                // Not the mark of several pages under way: the tree is sound to change.
                EXPECT_EQ(mark, std::string(4, '\xFF'));
                EXPECT_EQ(rebuiltOn(seen[k], kept, v), "");
            }
        }
        manyWrites += seen.size() >= 5 ? 1 : 0;
        if (grow) {
            model.insert(v);
        } else {
            model.erase(v);
        }
    }
    hooks.LowWrittenHook = nullptr;
    InstallStorageHooks(hooks);
    const TreeReport report = check();
    EXPECT_EQ(report.problem, "");
    EXPECT_EQ(report.keys, std::vector<uint32_t>(model.begin(), model.end()));
    EXPECT_GT(manyWrites, 20);  // changes of several pages at a time were among them
}

INSTANTIATE_TEST_SUITE_P(
    Pages, BTreeKillTest,
    ::testing::Values(KillCase{22, kModeReadWriteShared},  // h = 1: deep trees
                      KillCase{28, kModeReadWriteExclusive},
                      KillCase{40, kModeReadWriteExclusive | kModeMapped},
                      KillCase{22, kModeReadWriteExclusive | kModeMapped}));

// Pages read in place stay valid while the file's mapping changes under them: the pool
// closing the handle between operations, a cut and reopening, a pending fault.
TEST_F(BTreeTest, PagesReadInPlaceFollowTheMapping) {
    mode_ = kModeReadWriteExclusive | kModeMapped;
    create(64);
    for (uint32_t v = 0; v < 500; ++v) ASSERT_EQ(insert(v * 2), 0);
    auto k = keyOf(301);
    ASSERT_EQ(BTFindGE(index_, k.data()), 0);
    EXPECT_EQ(valueOf(k.data()), 302u);
    ASSERT_TRUE(LowMapped(index_->file));
    LowReleaseHandles(LowMaxHandles);  // the pool gives every handle back
    EXPECT_FALSE(LowMapped(index_->file));
    k = keyOf(303);
    ASSERT_EQ(BTFindGE(index_, k.data()), 0);
    EXPECT_EQ(valueOf(k.data()), 304u);
    EXPECT_EQ(remove(304), 0);
    LowForgetCache(index_->file);
    {
        platform::fs::FaultScope faults;
        platform::fs::injectFault(platform::fs::FsOp::Open, 5, 1, "ELSEWHERE");
        k = keyOf(303);
        ASSERT_EQ(BTFindGE(index_, k.data()), 0);
        EXPECT_EQ(valueOf(k.data()), 306u);
        EXPECT_EQ(insert(305), 0);
    }
    EXPECT_EQ(check().problem, "");
    const std::vector<uint32_t> keys = walkForward();
    ASSERT_EQ(keys.size(), 500u);
    EXPECT_EQ(keys[151], 302u);
    EXPECT_EQ(keys[152], 305u);
    EXPECT_EQ(keys[153], 306u);
}

// Another program cuts a mapped index short while an operation reads its page in place:
// the operation fails as a failed read does, instead of answering from the zeros it then
// sees, and keeps failing while the file stays short.
struct CutWhileComparing {
    fs::path file;
    int comparesLeft = -1;  // the file is cut when this reaches 0
    std::uintmax_t keep = 0;  // the bytes it keeps
};

bool cuttingCompare(const void* a, const void* b, void* context) {
    auto* cut = static_cast<CutWhileComparing*>(context);
    if (cut->comparesLeft >= 0 && cut->comparesLeft-- == 0) fs::resize_file(cut->file, cut->keep);
    return valueOf(a) < valueOf(b);
}

TEST_F(BTreeTest, AnIndexCutShortWhileReadInPlaceFails) {
    CutWhileComparing cut{dir_ / "T.IND"};
    BTCreate(index_, name("T.IND"), 4096, 4, cuttingCompare, &cut, 0,
             kModeReadWriteExclusive | kModeMapped);
    ASSERT_NE(index_, nullptr);
    for (uint32_t v = 0; v < 200; ++v) ASSERT_EQ(insert(v * 2), 0);  // one leaf
    BTFlush(index_);
    auto k = keyOf(101);
    ASSERT_EQ(BTFindGE(index_, k.data()), 0);
    EXPECT_EQ(valueOf(k.data()), 102u);
    ASSERT_TRUE(LowMapped(index_->file));
    cut.comparesLeft = 1;
    k = keyOf(301);
    EXPECT_EQ(BTFindGE(index_, k.data()), 2);
    EXPECT_NE(BTreeError, 0);
    k = keyOf(301);
    EXPECT_EQ(BTFindGE(index_, k.data()), 2);
    EXPECT_NE(BTreeError, 0);
}

// The caller's header starts with its record count, where the change mark stands.
struct CountedCut {
    uint32_t count = 0;
    CutWhileComparing cut;
};

bool countedCutCompare(const void* a, const void* b, void* context) {
    return cuttingCompare(a, b, &static_cast<CountedCut*>(context)->cut);
}

// A cut that takes the leaf but leaves the header: the count the caller writes afterwards
// would still look right, so the change mark stays in the file through that write and the
// next opener rebuilds the index instead of trusting it.
TEST_F(BTreeTest, AnIndexCutShortKeepsItsChangeMarkForTheNextOpener) {
    CountedCut header;
    header.cut.file = dir_ / "T.IND";
    BTCreate(index_, name("T.IND"), 4096, 4, countedCutCompare, &header, 4,
             kModeReadWriteExclusive | kModeMapped);
    ASSERT_NE(index_, nullptr);
    for (uint32_t v = 0; v < 200; ++v) ASSERT_EQ(insert(v * 2), 0);  // one leaf, page 1
    BTUseChangeMark(index_, 0, false);
    header.count = 200;
    BTWriteHeader(index_, &header, 4, 0);
    BTFlush(index_);
    ASSERT_TRUE(LowMapped(index_->file));
    header.cut.keep = 4096;
    header.cut.comparesLeft = 1;
    EXPECT_EQ(insert(401), 2);
    BTWriteHeader(index_, &header, 4, 0);
    const auto countInFile = [&] {
        std::ifstream f(dir_ / "T.IND", std::ios::binary);
        f.seekg(kBTreeHeaderSize);
        uint32_t count = 0;
        f.read(reinterpret_cast<char*>(&count), 4);
        return count;
    };
    EXPECT_EQ(countInFile(), kBTChangeMark);
    BTClose(index_, &header, 4, true);
    EXPECT_EQ(countInFile(), kBTChangeMark);
}

// Another program cuts the file under an opener whose pages are in its cache: the opener
// never writes a page past the cut (the pages in between would read as zeros), and the
// change mark stays in the file for the next opener.
TEST_F(BTreeTest, NoPageIsWrittenPastACut) {
    create(64);
    for (uint32_t v = 1; v <= 40; ++v) ASSERT_EQ(insert(v), 0);
    BTUseChangeMark(index_, 0, false);
    BTWriteHeader(index_, header_, headerLength_, 0);
    ASSERT_EQ(walkForward().size(), 40u);  // the path to the last leaf is cached
    const uintmax_t cut = std::filesystem::file_size(dir_ / "T.IND") / 2;
    std::filesystem::resize_file(dir_ / "T.IND", cut);
    // The key goes into the cached leaf (the flush writes it), or splits it (at once).
    for (uint32_t v = 41; v <= 60; ++v) {
        const uint16_t inserted = insert(v);
        BTFlush(index_);
        EXPECT_TRUE(inserted == 2 || BTreeError != 0);
    }
    EXPECT_EQ(std::filesystem::file_size(dir_ / "T.IND"), cut);
    EXPECT_EQ(read("T.IND").substr(kBTreeHeaderSize, 4), std::string(4, '\xFF'));
}

// What no entry of a page uses goes to the file as zeros, never as what the memory held.
TEST_F(BTreeTest, TheUnusedPartOfAPageIsZeros) {
    create(512);
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(insert(v), 0);
    const std::string page = pageBytes(1);
    EXPECT_EQ(page.substr(4 + 3 * 6), std::string(512 - 4 - 3 * 6, '\0'));
}

TEST_F(BTreeTest, RefusesToGrowPastTheLastPageNumber) {
    create(64);
    for (uint32_t v = 0; v < 100; ++v) ASSERT_EQ(insert(v * 2), 0);
    BTClose(index_, header_, headerLength_, true);
    // Pretend the file is nearly full: raise its last page close to 65535.
    {
        std::fstream f(dir_ / "T.IND", std::ios::in | std::ios::out | std::ios::binary);
        const uint16_t last = 65530;
        f.seekp(8);
        f.put(static_cast<char>(last & 0xFF)).put(static_cast<char>(last >> 8));
    }
    fs::resize_file(dir_ / "T.IND", (65530u + 1) * 64u);
    BTOpen(index_, name("T.IND"), byValue, header_, headerLength_, kModeReadWriteShared);
    ASSERT_NE(index_, nullptr);
    std::set<uint32_t> model;
    for (uint32_t v = 0; v < 100; ++v) model.insert(v * 2);
    uint16_t r = 0;
    uint32_t v = 1;
    for (; v < 2000 && r == 0; v += 2) {
        r = insert(v);
        if (r == 0) model.insert(v);
    }
    ASSERT_EQ(r, 2);
    EXPECT_EQ(BTreeError, kBTIndexFull);
    EXPECT_LE(index_->lastPage, 65535);
    // What was stored is intact, and deletes still work.
    EXPECT_EQ(walkForward(), std::vector<uint32_t>(model.begin(), model.end()));
    EXPECT_EQ(remove(0), 0);
    model.erase(0);
    EXPECT_EQ(walkForward(), std::vector<uint32_t>(model.begin(), model.end()));
}

TEST_F(BTreeTest, WriteFailureIsReported) {
    create(64);
    for (uint32_t v = 0; v < 10; ++v) ASSERT_EQ(insert(v), 0);
    platform::fs::injectFault(platform::fs::FsOp::Write, platform::fs::kErrorDiskFull, 1);
    EXPECT_EQ(insert(100), 2);  // the split writes the new page at once
    EXPECT_EQ(BTreeError, 3);
    EXPECT_TRUE(BTFailed());
}

// Malformed index files give an error, never a crash or a read outside a buffer.
class MalformedIndexTest : public BTreeTest {
protected:
    // A sound file of a few levels to start from.
    std::string soundFile() {
        create(64);
        for (uint32_t v = 0; v < 300; ++v) EXPECT_EQ(insert(v), 0);
        BTClose(index_, header_, headerLength_, true);
        return read("T.IND");
    }
    static void put(std::string& bytes, std::size_t at, uint16_t v) {
        bytes[at] = static_cast<char>(v & 0xFF);
        bytes[at + 1] = static_cast<char>(v >> 8);
    }
    // Opens the file and runs every read and write operation; each gives 0, 1 or 2.
    void exercise() {
        BTOpen(index_, name("T.IND"), byValue, header_, headerLength_, kModeReadWriteShared);
        if (index_ == nullptr) {
            EXPECT_NE(BTreeError, 0);
            return;
        }
        std::vector<uint8_t> key(index_->keyLength, 0);
        int steps = 0;
        for (uint16_t r = BTFirst(index_, key.data()); r == 0 && steps < 1000; ++steps) {
            r = BTNext(index_, key.data());
            EXPECT_LE(r, 2);
        }
        for (uint16_t r = BTLast(index_, key.data()); r == 0 && steps < 2000; ++steps) {
            r = BTPrev(index_, key.data());
            EXPECT_LE(r, 2);
        }
        for (uint32_t v = 0; v < 400; v += 7) {
            auto k = keyOf(v, index_->keyLength);
            EXPECT_LE(BTFindGE(index_, k.data()), 2);
            k = keyOf(v, index_->keyLength);
            EXPECT_LE(BTInsert(index_, k.data()), 2);
            k = keyOf(v + 3, index_->keyLength);
            EXPECT_LE(BTDelete(index_, k.data()), 2);
        }
    }
};

TEST_F(MalformedIndexTest, BrokenHeaders) {
    const std::string sound = soundFile();
    struct Case {
        const char* what;
        std::size_t offset;  // u16 to patch, or the length to cut to
        uint16_t value;
        bool cut;
    } cases[] = {
        {"empty file", 0, 0, true},
        {"half a header", 7, 0, true},
        {"shorter than its pages", 64 * 3, 0, true},
        {"entry size", 4, 9, false},
        {"half capacity", 10, 9, false},
        {"capacity", 12, 4, false},
        {"height above the cache", 6, 21, false},
        {"height above the pages", 8, 1, false},
        {"zero page size", 0, 0, false},
    };
    for (const Case& c : cases) {
        std::string bytes = sound;
        if (c.cut) {
            bytes.resize(c.offset);
        } else {
            put(bytes, c.offset, c.value);
        }
        write("T.IND", bytes);
        BTOpen(index_, name("T.IND"), byValue, header_, headerLength_, kModeReadWriteShared);
        EXPECT_EQ(index_, nullptr) << c.what;
        EXPECT_NE(BTreeError, 0) << c.what;
        if (index_ != nullptr) BTClose(index_, nullptr, 0, false);
    }
}

TEST_F(MalformedIndexTest, BrokenPages) {
    const std::string sound = soundFile();
    const uint16_t lastPage = get16(sound, 8);
    struct Case {
        const char* what;
        uint16_t page;
        std::size_t offset;
        uint16_t value;
    } cases[] = {
        {"root count above capacity", 1, 2, 11},
        {"root count huge", 1, 2, 0xFFFF},
        {"leftmost child out of the file", 1, 0, static_cast<uint16_t>(lastPage + 1)},
        {"leftmost child zero in an inner page", 1, 0, 0},
        {"child pointing at the root", 1, 4, 1},
        {"child zero", 1, 4, 0},
        {"leaf with a child", 2, 4, 3},
        {"empty inner page", 1, 2, 0},
    };
    for (const Case& c : cases) {
        std::string bytes = sound;
        put(bytes, std::size_t{c.page} * 64 + c.offset, c.value);
        write("T.IND", bytes);
        SCOPED_TRACE(c.what);
        exercise();
        if (index_ != nullptr) BTClose(index_, nullptr, 0, false);
    }
}

// Keys out of order in a page must not lead a walk round in a circle: every step moves on
// in the walk's direction, or the walk ends with an error.
TEST_F(MalformedIndexTest, KeysOutOfOrderEndTheWalk) {
    create(64);
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(insert(v * 10), 0);
    BTClose(index_, header_, headerLength_, true);
    std::string bytes = read("T.IND");
    // The root is a leaf of three entries (u16 child, u32 key) at 64 + 4: 10 20 30 becomes
    // 10 20 10, where the search for 20 finds it and its successor is 10 again.
    bytes[64 + 4 + 2 * 6 + 2] = 10;
    write("T.IND", bytes);
    BTOpen(index_, name("T.IND"), byValue, header_, headerLength_, kModeReadWriteShared);
    ASSERT_NE(index_, nullptr);
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        std::vector<uint8_t> key(4);
        uint16_t r = forward ? BTFirst(index_, key.data()) : BTLast(index_, key.data());
        int steps = 0;
        while (r == 0 && steps < 100) {
            const uint32_t before = valueOf(key.data());
            r = forward ? BTNext(index_, key.data()) : BTPrev(index_, key.data());
            if (r == 0) {
                EXPECT_TRUE(forward ? before < valueOf(key.data()) : before > valueOf(key.data()));
            }
            if (r == 2) {
                EXPECT_EQ(valueOf(key.data()), before);  // the key stays
            }
            ++steps;
        }
        EXPECT_LT(steps, 6);
        EXPECT_NE(r, 0);
    }
}

// An inner page that claims to be a leaf: deleting the key above it must not take the
// successor out of another leaf (one a search left in the cache).
TEST_F(MalformedIndexTest, ALeafAboveTheHeightIsReported) {
    std::string bytes = soundFile();
    ASSERT_EQ(get16(bytes, 6), 3);                // height
    const uint16_t child = get16(bytes, 64 + 4);  // entry 1 of the root: child and key
    const uint32_t key = valueOf(bytes.data() + 64 + 6);
    put(bytes, std::size_t{child} * 64, 0);  // its leftmost child: none
    write("T.IND", bytes);
    BTOpen(index_, name("T.IND"), byValue, header_, headerLength_, kModeReadWriteShared);
    ASSERT_NE(index_, nullptr);
    auto first = keyOf(0);
    ASSERT_EQ(BTFindGE(index_, first.data()), 0);  // the leftmost leaf is in the cache now
    EXPECT_EQ(remove(key), 2);
    EXPECT_EQ(BTreeError, kBTBadPage);
    first = keyOf(0);
    EXPECT_EQ(BTFindGE(index_, first.data()), 0);
    EXPECT_EQ(valueOf(first.data()), 0u);
    BTClose(index_, nullptr, 0, false);
}

// A sound file with about every eighth byte past the header made random.
std::string garbled(const std::string& sound, std::mt19937& rng) {
    std::string bytes = sound;
    for (std::size_t i = 64; i < bytes.size(); ++i) {
        if (rng() % 8 == 0) bytes[i] = static_cast<char>(rng());
    }
    return bytes;
}

TEST_F(MalformedIndexTest, RandomGarbageInPages) {
    const std::string sound = soundFile();
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        write("T.IND", garbled(sound, rng));
        exercise();
        if (index_ != nullptr) BTClose(index_, nullptr, 0, false);
    }
}

// The same garbage read in place from a mapped file: errors, never a crash or a write into
// the mapping (the file keeps its bytes until the tree writes a page it changed).
TEST_F(MalformedIndexTest, RandomGarbageInMappedPages) {
    const std::string sound = soundFile();
    std::mt19937 rng(8);
    for (int round = 0; round < 40; ++round) {
        const std::string bytes = garbled(sound, rng);
        write("T.IND", bytes);
        BTOpen(index_, name("T.IND"), byValue, header_, headerLength_,
               kModeReadWriteExclusive | kModeMapped);
        if (index_ == nullptr) continue;
        std::vector<uint8_t> key(index_->keyLength, 0);
        int steps = 0;
        for (uint16_t r = BTFirst(index_, key.data()); r == 0 && steps < 1000; ++steps) {
            r = BTNext(index_, key.data());
            EXPECT_LE(r, 2);
        }
        for (uint32_t v = 0; v < 400; v += 7) {
            auto k = keyOf(v, index_->keyLength);
            EXPECT_LE(BTFindGE(index_, k.data()), 2);
        }
        EXPECT_EQ(read("T.IND"), bytes);  // reading changed nothing
        for (uint32_t v = 0; v < 400; v += 7) {
            auto k = keyOf(v, index_->keyLength);
            EXPECT_LE(BTInsert(index_, k.data()), 2);
            k = keyOf(v + 3, index_->keyLength);
            EXPECT_LE(BTDelete(index_, k.data()), 2);
        }
        BTClose(index_, nullptr, 0, false);
    }
}

}  // namespace
}  // namespace vortelle
