// The phone book store (BUCH.ADR, 100,000 rows in 1,000 folders) against SQLite holding the
// same rows in one table with indexes on the upper-cased name and on the reversed digits of
// the number, statements prepared once: caller lookups (the whole number, its last seven
// digits, a number that is in no row), lookups by name, loading every row into memory and
// writing every row back.

#include <QString>
#include <fstream>
#include <random>

#include "bench/support/comparison.h"
#include "bench/support/sqlite_side.h"
#include "telephony/app/book_store.h"
#include "telephony/app/number_parts.h"

namespace {

namespace fs = std::filesystem;

// Times the same phone book work on a kalvex::TBookStore and on an SQLite table. TheBook builds
// the rows, the text file, the database and the query lists once, and both sides draw on them; the
// lookups on our side share one loaded store, while each SQLite benchmark opens a connection of
// its own. main builds the data first, runs the registered pairs, prints them side by side and
// deletes the folder, so no benchmark can run after that.
constexpr int kRows = 100000;
constexpr int kFolders = 1000;
constexpr int kLookups = 100;

// rows is in ID order, the folders at indexes 0 to 999 and the entries after them; the four query
// lists hold kLookups texts each.
struct Book {
    fs::path dir, file, db;
    std::vector<kalvex::TBookEntry> rows;
    std::vector<QString> equal, suffix, miss, names;
};

// Turns a search for an ending into a search for a beginning, which an ordinary index can answer:
// 5551234 becomes 4321555. Bytes are swapped, not characters, so the text has to be plain digits.
std::string Reversed(const QString& digits) {
    std::string s = digits.toStdString();
    return {s.rbegin(), s.rend()};
}

void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

sqlite3* Open(const fs::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    // Applied at each opening, so that the connection that fills the table and those that are
    // timed start from the same settings.
    Exec(db, bench::kSqliteSameConditions);
    return db;
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    return s;
}

void Bind(sqlite3_stmt* s, int i, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone when this returns.
    sqlite3_bind_text(s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// Callers put this between BEGIN and COMMIT; without that each row would be a transaction of its
// own.
void InsertAll(sqlite3* db, const std::vector<kalvex::TBookEntry>& rows) {
    sqlite3_stmt* ins = Prepare(db, "INSERT INTO book VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const kalvex::TBookEntry& r : rows) {
        // Parameters 1 to 10 take the stored fields in the order of the table's columns, 11 the
        // upper-cased name and 12 the reversed digits. Another field in Fields() would shift the
        // last two, so the statement and both CREATE TABLE texts have to follow it.
        int i = 1;
        for (const QString& f : r.Fields()) Bind(ins, i++, f);
        Bind(ins, i++, kalvex::TBookStore::UpperAscii(r.Name));
        const std::string rev = Reversed(kalvex::DigitsOnly(r.Rufnummer));
        sqlite3_bind_text(ins, i, rev.data(), int(rev.size()), SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
}

const Book& TheBook() {
    static const Book book = [] {
        Book b;
        b.dir = bench::scratchFolder("phone_book_bench");
        b.file = b.dir / "BUCH.ADR";
        b.db = b.dir / "book.db";
        // A constant seed gives runs of the same build the same numbers.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> digit(0, 9);
        auto digits = [&](int n) {
            QString s;
            for (int i = 0; i < n; ++i) s += QChar(u'0' + digit(rng));
            return s;
        };
        for (int i = 1; i <= kRows; ++i) {
            kalvex::TBookEntry e;
            e.ID = QString::number(i);
            if (i <= kFolders) {
                e.Typ = "dir";
                e.Name = QStringLiteral("Ordner %1").arg(i);
                // The first ten folders are their own parents; the others hang below them, folder
                // 11 under 2 and folder 20 under 1.
                e.Parent = i <= 10 ? e.ID : QString::number(1 + i % 10);
                e.Bild = "1";
            } else {
                e.Typ = "entry";
                e.Name = QStringLiteral("Müller-%1 Gärtnerei").arg(i);
                e.Rufnummer = QStringLiteral("(0") + digits(3) + QStringLiteral(") ") + digits(7);
                // Spreads the entries over all the folders: 1001 goes to folder 2, 100000 to
                // folder 1.
                e.Parent = QString::number(1 + i % kFolders);
                e.Bild = "0";
            }
            e.NodeLink = e.ID;
            b.rows.push_back(e);
        }
        {
            // The block closes the stream, so the whole file is written before a store loads it.
            std::ofstream out(b.file, std::ios::binary);
            for (const auto& r : b.rows) out << r.Fields().join(u';').toStdString() << '\n';
        }
        for (int i = 0; i < kLookups; ++i) {
            // Steps through the entries and passes over the folders, which have no number: i = 0
            // takes index 1000, i = 99 index 97723. With 100 lookups the products stay below
            // 99,000, so no row is picked twice.
            const auto& r = b.rows[size_t(kFolders + (i * 977) % (kRows - kFolders))];
            b.equal.push_back(kalvex::DigitsOnly(r.Rufnummer));
            b.suffix.push_back(kalvex::DigitsOnly(r.Rufnummer).right(7));
            b.miss.push_back(QStringLiteral("0999") + digits(7));
            // Lower case changes just the M and the G, as the umlauts are small already; a lookup
            // succeeds only if case is folded.
            b.names.push_back(r.Name.toLower());
        }
        sqlite3* db = Open(b.db);
        Exec(db,
             "CREATE TABLE book (id, typ, name, rufnummer, parent, bild, ansage, klingel,"
             " callbycall, nodelink, upname, rdigits);");
        Exec(db, "BEGIN");
        InsertAll(db, b.rows);
        Exec(db, "COMMIT");
        // Built after the rows are in, which costs less than keeping two indexes up to date
        // through 100,000 inserts.
        Exec(db, "CREATE INDEX by_name ON book(upname); CREATE INDEX by_digits ON book(rdigits);");
        sqlite3_close(db);
        return b;
    }();
    return book;
}

kalvex::TBookStore& LoadedStore() {
    static kalvex::TBookStore store(TheBook().file);
    // The comma expression runs Load during the one initialisation of this static, so later
    // callers get the store without reading the file again.
    static bool loaded = (store.Load(), true);
    (void)loaded;
    return store;
}

// ---- ours

void Lookups(benchmark::State& state, const std::vector<QString>& numbers) {
    // Fetched before the loop, which keeps the loading out of the measured time.
    const kalvex::TBookStore& store = LoadedStore();
    for (auto _ : state)
        for (const QString& n : numbers) {
            kalvex::TBookEntry e;
            store.LookupNameByNumber(n, e);
            benchmark::DoNotOptimize(e);
        }
}
void BM_BookEqual(benchmark::State& s) { Lookups(s, TheBook().equal); }
void BM_BookSuffix(benchmark::State& s) { Lookups(s, TheBook().suffix); }
void BM_BookMiss(benchmark::State& s) { Lookups(s, TheBook().miss); }
void BM_BookName(benchmark::State& state) {
    const kalvex::TBookStore& store = LoadedStore();
    for (auto _ : state)
        for (const QString& n : TheBook().names) {
            kalvex::TBookEntry e;
            store.LookupByName(n, e);
            benchmark::DoNotOptimize(e);
        }
}
void BM_BookLoad(benchmark::State& state) {
    kalvex::TBookStore store(TheBook().file);
    for (auto _ : state) store.Load();
}
void BM_BookSave(benchmark::State& state) {
    kalvex::TBookStore store(TheBook().file);
    // Loads outside the loop, so that the file is written back with the rows it had and only Save
    // is timed.
    store.Load();
    for (auto _ : state) store.Save();
}

// ---- SQLite

void SqliteLookups(benchmark::State& state, const std::vector<QString>& numbers) {
    sqlite3* db = Open(TheBook().db);
    // The digits of a stored number end with the caller's: its reversed digits begin with them.
    sqlite3_stmt* s = Prepare(db,
                              "SELECT id, typ, name, rufnummer, parent, bild FROM book"
                              " WHERE rdigits >= ?1 AND rdigits < ?1 || x'ff' LIMIT 1");
    // One transaction around the loop keeps the read lock from being taken and released for each
    // lookup.
    Exec(db, "BEGIN");
    for (auto _ : state)
        for (const QString& n : numbers) {
            const std::string rev = Reversed(kalvex::DigitsOnly(n));
            // SQLITE_STATIC spares a copy: rev lives past the step and the reset, and the next
            // round binds a new text before stepping again.
            sqlite3_bind_text(s, 1, rev.data(), int(rev.size()), SQLITE_STATIC);
            if (sqlite3_step(s) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(s, 2));
            sqlite3_reset(s);
        }
    Exec(db, "COMMIT");
    sqlite3_finalize(s);
    sqlite3_close(db);
}
void BM_SqliteEqual(benchmark::State& s) { SqliteLookups(s, TheBook().equal); }
void BM_SqliteSuffix(benchmark::State& s) { SqliteLookups(s, TheBook().suffix); }
void BM_SqliteMiss(benchmark::State& s) { SqliteLookups(s, TheBook().miss); }
void BM_SqliteName(benchmark::State& state) {
    sqlite3* db = Open(TheBook().db);
    sqlite3_stmt* s = Prepare(db, "SELECT id, name, rufnummer FROM book WHERE upname = ? LIMIT 1");
    Exec(db, "BEGIN");
    for (auto _ : state)
        for (const QString& n : TheBook().names) {
            // The upname column was filled through the same function, so the key has to pass
            // through it as well to be equal.
            Bind(s, 1, kalvex::TBookStore::UpperAscii(n));
            if (sqlite3_step(s) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
            sqlite3_reset(s);
        }
    Exec(db, "COMMIT");
    sqlite3_finalize(s);
    sqlite3_close(db);
}
void BM_SqliteLoad(benchmark::State& state) {
    sqlite3* db = Open(TheBook().db);
    sqlite3_stmt* s = Prepare(db,
                              "SELECT id, typ, name, rufnummer, parent, bild, ansage, klingel,"
                              " callbycall, nodelink FROM book ORDER BY rowid");
    for (auto _ : state) {
        std::vector<kalvex::TBookEntry> rows;
        rows.reserve(kRows);
        while (sqlite3_step(s) == SQLITE_ROW) {
            // The ten columns are selected in the order in which InsertAll bound Fields(), and are
            // handed to FromFields in that order.
            QStringList f;
            for (int c = 0; c < 10; ++c)
                f << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
            rows.push_back(kalvex::TBookEntry::FromFields(f));
        }
        sqlite3_reset(s);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}
void BM_SqliteSave(benchmark::State& state) {
    const fs::path file = TheBook().dir / "saved.db";
    // CREATE TABLE below would fail, and Exec abort, on a file that already has the table.
    fs::remove(file);
    sqlite3* db = Open(file);
    Exec(db, "PRAGMA synchronous=FULL");  // the rows written are on the disk, as BUCH.ADR's are
    Exec(db,
         "CREATE TABLE book (id, typ, name, rufnummer, parent, bild, ansage, klingel,"
         " callbycall, nodelink, upname, rdigits);"
         "CREATE INDEX by_name ON book(upname); CREATE INDEX by_digits ON book(rdigits);");
    for (auto _ : state) {
        // Emptying the table first makes each pass write the same 100,000 rows instead of adding
        // to the last ones. Unlike in TheBook, the indexes exist already, so their upkeep is part
        // of the time.
        Exec(db, "BEGIN; DELETE FROM book;");
        InsertAll(db, TheBook().rows);
        Exec(db, "COMMIT");
    }
    sqlite3_close(db);
}

// The fixed count becomes part of the benchmark's name, as in BM_BookEqual/iterations:5, and main
// looks the results up by that name: another n here needs the same change there.
#define PAIR(ours, theirs, n)                                                    \
    BENCHMARK(ours)->Unit(benchmark::kMillisecond)->Iterations(n);               \
    BENCHMARK(theirs)->Unit(benchmark::kMillisecond)->Iterations(n)

PAIR(BM_BookEqual, BM_SqliteEqual, 5);
PAIR(BM_BookSuffix, BM_SqliteSuffix, 5);
PAIR(BM_BookMiss, BM_SqliteMiss, 5);
PAIR(BM_BookName, BM_SqliteName, 5);
PAIR(BM_BookLoad, BM_SqliteLoad, 5);
PAIR(BM_BookSave, BM_SqliteSave, 5);

}  // namespace

int main(int argc, char** argv) {
    TheBook();
    bench::CapturingReporter reporter;
    const int rc = bench::runCapturing(argc, argv, reporter);
    if (rc == 0) {
        std::printf("\nsame conditions: files on disk read through the system's file cache "
                    "(SQLite: cache_size=-384, journal_mode=OFF); writing ends with the rows on "
                    "the disk on both sides (SQLite: synchronous=FULL for the save; BUCH.ADR: "
                    "written through a temporary file, synced before its rename)\n");
        bench::printPairs(
            "BUCH.ADR store / SQLite (100,000 rows; lookups: 100 per run)", reporter,
            {{"number, equal", "BM_BookEqual/iterations:5", "BM_SqliteEqual/iterations:5"},
             {"number, suffix", "BM_BookSuffix/iterations:5", "BM_SqliteSuffix/iterations:5"},
             {"number, miss", "BM_BookMiss/iterations:5", "BM_SqliteMiss/iterations:5"},
             {"name", "BM_BookName/iterations:5", "BM_SqliteName/iterations:5"},
             {"load", "BM_BookLoad/iterations:5", "BM_SqliteLoad/iterations:5"},
             {"save", "BM_BookSave/iterations:5", "BM_SqliteSave/iterations:5"}});
    }
    // Runs after a failed run as well, so the folder does not stay behind.
    fs::remove_all(TheBook().dir);
    return rc;
}
