// A full-text index through libvortelle.so against SQLite FTS5 in the same run: 20,000
// generated texts (letters only, a seeded vocabulary of 5,000 words, 8 to 20 words each)
// are stored first on both sides; then the engine builds its index with
// RynRltnCreateFullTextIndex and FTS5 builds an external-content index over the same table
// ('rebuild'); then single-word, prefix, AND, OR and NOT queries are counted through
// RynTableMarkFullText and FTS5 MATCH.  Both sides must count the same records.  SQLite
// works under the conditions of bench/support/comparison.h.
//
//   cmake --preset release && cmake --build build/release --target engine_fulltext
//   build/release/bench/engine_fulltext/engine_fulltext

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "bench/support/sqlite_side.h"
#include "engine/include/vortelle.h"
#include "engine/interface/tests/field_rows.h"

namespace {

// Times the building of a full-text index and five kinds of query on two sides, and checks that
// they agree. The texts and the search words come from one vocabulary, so both sides get the same
// input. runEngine and runSqlite each store the texts untimed, time the index build, then run the
// queries in order and fill a Side. main compares the two Side objects position by position, so
// both sides must keep the order of the query list.
constexpr int kTexts = 20'000;
constexpr int kVocabulary = 5'000;
// Each query runs this many times and the total is divided by it, which gives the seconds for one
// run.
constexpr int kRepeats = 200;

// Built once, on first use, from a fixed seed, so a given position holds the same word in every
// run; the queries pick their words by position. Repeated words are not filtered out.
const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        std::mt19937 random(1234);
        while (out.size() < kVocabulary) {
            std::string w;
            const int n = 3 + static_cast<int>(random() % 7);
            for (int i = 0; i < n; ++i) w += static_cast<char>('a' + random() % 26);
            out.push_back(w);
        }
        return out;
    }();
    return words;
}

std::vector<std::string> makeTexts() {
    std::vector<std::string> out;
    std::mt19937 random(4711);
    std::vector<double> weights;
    // The weights fall as 1, 1/2, 1/3 and so on: the first word is drawn about twice as often as
    // the second and 5,000 times as often as the last. Low positions are therefore the common
    // words.
    for (int i = 1; i <= kVocabulary; ++i) weights.push_back(1.0 / i);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    const auto& words = vocabulary();
    for (int t = 0; t < kTexts; ++t) {
        std::string text;
        const int n = 8 + static_cast<int>(random() % 13);
        for (int i = 0; i < n; ++i) {
            if (!text.empty()) text += ' ';
            text += words[static_cast<std::size_t>(pick(random))];
        }
        out.push_back(text);
    }
    return out;
}

struct Query {
    const char* label;
    std::string ours;    // the engine's operators: "," AND, "+" OR, "-" NOT
    std::string theirs;  // FTS5
};

// Writes each query in both notations from the same words, taken from low positions and so from
// the more frequent ones. FTS5 reads AND, OR and NOT as operators only in capitals, and the
// vocabulary is all lower case, so no word can be mistaken for one.
std::vector<Query> queries() {
    const auto& w = vocabulary();
    return {
        {"single word", w[40], w[40]},
        {"prefix", w[7].substr(0, 2) + "*", w[7].substr(0, 2) + "*"},
        {"AND", w[3] + "," + w[12], w[3] + " AND " + w[12]},
        {"OR", w[25] + "+" + w[60], w[25] + " OR " + w[60]},
        {"NOT", w[2] + "-" + w[5], w[2] + " NOT " + w[5]},
    };
}

struct Side {
    double build = 0;
    std::vector<double> query;
    std::vector<long long> counts;
};

using vortelle::testing::FieldRow;
const std::vector<FieldRow> kWordFields = {{"WORT", 1, 30}, {"ANZAHL", 2}, {"NR", 9, 0, "WORT"}};
const std::vector<FieldRow> kTextFields = {
    {"NR", 9, 0, "TEXT"}, {"TEXT", 1, 250}, {"VOLLTEXT", 12, 0, "WORTE"}};

bool runEngine(const std::vector<std::string>& list, const std::vector<Query>& qs, Side& side) {
    const std::filesystem::path folder = bench::scratchFolder("fulltextbench");
    // The relations are created and opened by bare file name, so the scratch folder has to be the
    // working folder first.
    std::filesystem::current_path(folder);
    auto words = kWordFields, texts = kTextFields;
    if (RynRltnCreate("WORTE.DAT", "", 0, 3, vortelle::testing::DescribeFieldRow, &words, 0) != 0 ||
        RynRltnCreate("TEXTE.DAT", "", 0, 3, vortelle::testing::DescribeFieldRow, &texts, 0) != 0)
        return false;
    RynRltnOpen("WORTE.DAT", "", 0, 0xFFFF);
    RynRltnOpen("TEXTE.DAT", "", 0, 0xFFFF);
    const uint8_t rltn = RynGetRltnHdl("TEXTE");
    RynBuildRelations("\0");
    const TableHdl t = RynTableCreate(rltn);
    for (const std::string& text : list) {
        RynTableAppend(t);
        RynTableSetStr(t, "TEXT", text.c_str());
        if (RynTableAppendConfirm(t) != 0) return false;
    }
    FullTextParams p{};
    p.WordRelation = "WORTE.DAT";
    p.FullTextField = "VOLLTEXT";
    // The literal's own terminator follows the written zero, so the text ends in two zero bytes.
    p.Fields = "TEXT\0";
    p.ExtraChars = p.StopWordFile = p.WeightField = "";
    p.Options[1] = 1;
    auto start = bench::Clock::now();
    // Success needs both a return of 0 and a positive Result, which p{} set to zero before the
    // call.
    if (RynRltnCreateFullTextIndex(rltn, &p, nullptr) != 0 || p.Result <= 0) return false;
    side.build = bench::seconds(start);
    for (const Query& q : qs) {
        const FullTextQuery query{"WORTE.DAT", "VOLLTEXT.REL\0", q.ours.c_str(), "", "", 0};
        long long count = 0;
        start = bench::Clock::now();
        for (int i = 0; i < kRepeats; ++i) count = RynTableMarkFullText(t, &query);
        side.query.push_back(bench::seconds(start) / kRepeats);
        side.counts.push_back(count);
    }
    RynTableDelete(t);
    RynRltnCloseAll();
    // Leaves the scratch folder before it is removed, since it is still the working folder.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    return true;
}

// The FTS5 table takes its content from texte, so it keeps no copy of the texts, and inserts into
// texte do not reach the index by themselves. This is why the rebuild can be timed as the whole
// index build.
bool runSqlite(const std::vector<std::string>& list, const std::vector<Query>& qs, Side& side) {
    const std::filesystem::path folder = bench::scratchFolder("fulltextbench");
    sqlite3* db = bench::openUnderEngineConditions(folder / "texte.db");
    if (db == nullptr) return false;
    if (sqlite3_exec(db,
                     "CREATE TABLE texte(id INTEGER PRIMARY KEY, text TEXT);"
                     "CREATE VIRTUAL TABLE suche USING fts5(text, content='texte',"
                     " content_rowid='id');",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO texte(text) VALUES(?)", -1, &insert, nullptr);
    // One transaction holds all the texts; otherwise each insert would commit on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const std::string& text : list) {
        sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    auto start = bench::Clock::now();
    // FTS5 takes commands as inserts into the column named after the table; this one discards the
    // index and builds it again from texte.
    if (sqlite3_exec(db, "INSERT INTO suche(suche) VALUES('rebuild')", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return false;
    side.build = bench::seconds(start);
    for (const Query& q : qs) {
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM suche WHERE suche MATCH ?", -1, &count,
                           nullptr);
        long long n = 0;
        start = bench::Clock::now();
        for (int i = 0; i < kRepeats; ++i) {
            sqlite3_bind_text(count, 1, q.theirs.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(count) == SQLITE_ROW) n = sqlite3_column_int64(count, 0);
            // A statement that has been stepped must be reset before the next pass can bind to it
            // again.
            sqlite3_reset(count);
        }
        side.query.push_back(bench::seconds(start) / kRepeats);
        side.counts.push_back(n);
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
    return true;
}

}  // namespace

int main() {
    const std::vector<std::string> list = makeTexts();
    const std::vector<Query> qs = queries();
    Side engine, sqlite;
    if (!runEngine(list, qs, engine) || !runSqlite(list, qs, sqlite)) {
        std::printf("a side failed\n");
        return 1;
    }
    std::printf("%s\n", bench::kConditionsNote);
    std::printf("\nengine / SQLite FTS5 (20,000 texts, 5,000 words):\n");
    // The last figure is engine time divided by SQLite time: 0.50 means the engine took half as
    // long.
    std::printf("  %-12s %9.4f s / %9.4f s = %7.2f\n", "build", engine.build, sqlite.build,
                engine.build / sqlite.build);
    bool same = true;
    for (std::size_t i = 0; i < qs.size(); ++i) {
        std::printf("  %-12s %9.5f s / %9.5f s = %7.2f   records %lld / %lld\n", qs[i].label,
                    engine.query[i], sqlite.query[i], engine.query[i] / sqlite.query[i],
                    engine.counts[i], sqlite.counts[i]);
        same = same && engine.counts[i] == sqlite.counts[i];
    }
    std::printf("%s\n", same ? "both sides count the same records" : "COUNTS DIFFER");
    // Times for differing results cannot be compared, so a mismatch ends with the same exit code
    // as a failed side.
    return same ? 0 : 1;
}
