// The call log and the phone book at the sizes of years of use.
//  - Adding a row to a log of 50,000 rows ("Anrufe.log"), against SQLite holding the same
//    rows in a table indexed by their end: the row alone (the file is written later; SQLite
//    inside an open transaction), and the row together with writing it out (the whole file
//    through a temporary file, synced; SQLite committing each row, synced).
//  - The program started with 100,000 phone book entries and that log, and the delay from
//    a call offered by the exchange to the new-call prompt, against the same program with an
//    empty phone book and log (the same work but for the data).

#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <fstream>
#include <memory>
#include <random>

#include "bench/support/comparison.h"
#include "bench/support/sqlite_side.h"
#include "platform/capi/sim/capi_exchange.h"
#include "telephony/app/call_log.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/main_window.h"
#include "telephony/app/new_call_form.h"

namespace {

namespace fs = std::filesystem;

// Builds a large data set and an empty one in a scratch folder, then measures adding log rows and
// running the whole program on them. The data is made once, on first use, and shared by the
// benchmarks; those that add rows work on a copy of the log or a fresh database, so the generated
// files keep their contents. The program finds its data through environment variables, which have
// to be set before it is created. main prepares the surroundings, runs the benchmarks, prints the
// pairs and removes the folder.
constexpr int kBookRows = 100000;
// Folders are part of kBookRows: rows 1 to 1000 are folders and the other 99,000 are entries.
constexpr int kFolders = 1000;
constexpr int kLogRows = 50000;
// The generated rows go back from here in steps of ten minutes, the last ending about 347 days
// earlier; the calls added by the benchmarks go forward from here.
const QDateTime kNewest(QDate(2024, 6, 30), QTime(18, 0));

struct Data {
    fs::path dir;
    fs::path big, empty;  // data folders (each with a "kalvex" folder inside)
    std::vector<QString> numbers;  // of the book's entries, formatted
};

// Keeps the event loop running for a fixed time, for work whose end has no condition to wait on.
void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Checks the condition before handling events, so one that already holds returns at once. The
// result is false when ms, ten minutes by default, run out first.
bool PumpUntil(const std::function<bool()>& done, int ms = 600000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

// Resident memory of the process in MB.
double ResidentMb() {
    // The second field of statm is the resident size, counted in pages: 25,600 pages of 4096 bytes
    // give 100 MB.
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Uses the log's own format constant, so that the generated file and the SQLite rows carry dates
// written as TCallLog defines them.
QString LogDate(const QDateTime& t) {
    return t.toString(QString::fromLatin1(kalvex::TCallLog::kDateFormat));
}

// The first call writes the files and later calls return the same object. The fixed seed gives the
// same book and log in each run. The folder stays until main removes it, so nothing may use the
// paths after that.
const Data& TheData() {
    static const Data data = [] {
        Data d;
        d.dir = bench::scratchFolder("call_log_bench");
        d.big = d.dir / "big";
        d.empty = d.dir / "empty";
        fs::create_directories(d.big / "kalvex");
        fs::create_directories(d.empty / "kalvex");
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> digit(0, 9);
        auto digits = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += char('0' + digit(rng));
            return s;
        };
        {
            // The names below hold single Latin-1 bytes (\xfc, \xe4), not UTF-8. The enclosing
            // block closes the stream, so the book is completely written before the data is used.
            std::ofstream book(d.big / "kalvex" / "BUCH.ADR", std::ios::binary);
            for (int i = 1; i <= kBookRows; ++i) {
                const std::string id = std::to_string(i);
                if (i <= kFolders) {
                    // The first ten folders carry their own number in the fifth field, the others
                    // one of 1 to 10: folder 57 gets 1 + 57 % 10 = 8. Entries use the same field
                    // for one of the 1000 folders, so entry 2000 gets folder 1.
                    book << id << ";dir;Ordner " << i << ";;"
                         << (i <= 10 ? id : std::to_string(1 + i % 10)) << ";1;;;;\n";
                    continue;
                }
                const std::string number = "(0" + digits(3) + ") " + digits(7);
                d.numbers.push_back(QString::fromStdString(number));
                book << id << ";entry;M\xfcller-" << i << " G\xe4rtnerei;" << number << ";"
                     << 1 + i % kFolders << ";0;;;;\n";
            }
        }
        {
            // Newest first, as the program keeps it; half the callers are in the book.
            std::ofstream log(d.big / "kalvex" / "Anrufe.log", std::ios::binary);
            for (int i = 0; i < kLogRows; ++i) {
                const QDateTime end = kNewest.addSecs(-600LL * i);
                // Needs d.numbers filled by the loop above. 7 and 99,000 have no common factor, so
                // the odd rows pick different entries: row 1 takes index 7, row 14,143 takes
                // 99,001 % 99,000 = 1.
                const QString number = i % 2 ? d.numbers[size_t(i * 7) % d.numbers.size()]
                                             : QStringLiteral("(089) ") + QString::fromStdString(digits(7));
                log << "Anrufer " << i << ';' << number.toStdString() << ";In: 5551;ja;"
                    << LogDate(end.addSecs(-95)).toStdString() << ';' << LogDate(end).toStdString()
                    << ';' << i % 5 << ";\n";
            }
        }
        // The settings folders lie beside the data folders, as big-config and empty-config;
        // UseData forms the same names and expects the folders to exist.
        for (const fs::path& data : {d.big, d.empty})
            fs::create_directories(data.parent_path() / (data.filename().string() + "-config") /
                                   "kalvex");
        return d;
    }();
    return data;
}

// ---- adding a row

kalvex::TCallInfo NewCall(int n) {
    // Call n ends n + 1 minutes after kNewest, so each call is newer than the rows in the file and
    // than the calls added before it: n = 0 ends at 18:01:00 and began at 18:00:18.
    kalvex::TCallInfo c;
    c.Number = QStringLiteral("0301234") + QString::number(n % 1000);
    c.Name = QStringLiteral("Neuer Anrufer");
    c.Outgoing = false;
    c.Msn = QStringLiteral("5551");
    c.Connected = true;
    c.End = kNewest.addSecs(60LL * (n + 1));
    c.Start = c.End.addSecs(-42);
    c.Units = 2;
    return c;
}

std::unique_ptr<kalvex::TCallLog> LoadedLog() {
    // A copy under another name, overwritten each time, so that both log benchmarks start from the
    // same 50,000 rows and Anrufe.log stays as generated for the program's runs.
    const fs::path file = TheData().dir / "work.log";
    fs::copy_file(TheData().big / "kalvex" / "Anrufe.log", file,
                  fs::copy_options::overwrite_existing);
    auto log = std::make_unique<kalvex::TCallLog>(file);
    log->Load();
    return log;
}

void BM_LogAddRow(benchmark::State& state) {
    auto log = LoadedLog();
    int n = 0;
    // Making the call is part of the measured time, as it is in SqliteAdd.
    for (auto _ : state) log->AddLogEntry(NewCall(n++));
    state.counters["rows"] = double(log->Rows().size());
}

void BM_LogAddRowAndWrite(benchmark::State& state) {
    auto log = LoadedLog();
    int n = 0;
    for (auto _ : state) {
        log->AddLogEntry(NewCall(n++));
        log->SaveLog();
    }
}

// Returns an open database holding kLogRows rows, which the caller has to close. An old file is
// removed first, since CREATE TABLE would fail on a table that exists.
sqlite3* LogTable() {
    const fs::path file = TheData().dir / "log.db";
    fs::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, bench::kSqliteSameConditions, nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE log (name, number, call, connected, start, end, units, recording,"
                 " endkey INTEGER); CREATE INDEX by_end ON log(endkey);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO log VALUES (?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
    // One transaction around the filling avoids a commit for each of the 50,000 rows.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kLogRows; ++i) {
        const QDateTime end = kNewest.addSecs(-600LL * i);
        const std::string fields[8] = {"Anrufer " + std::to_string(i), "(089) 1234567", "In: 5551",
                                       "ja", LogDate(end.addSecs(-95)).toStdString(),
                                       LogDate(end).toStdString(), std::to_string(i % 5), ""};
        // Parameters are numbered from 1: the eight texts take 1 to 8 and the indexed end time, in
        // seconds since the epoch, takes 9. SQLITE_TRANSIENT makes SQLite copy the text, so fields
        // may go away after each row.
        for (int f = 0; f < 8; ++f)
            sqlite3_bind_text(ins, f + 1, fields[f].data(), int(fields[f].size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins, 9, end.toSecsSinceEpoch());
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
    return db;
}

// With commitEach no transaction is opened, so each INSERT commits by itself within sqlite3_step.
// Otherwise one transaction spans the loop, and its COMMIT comes after the timing has ended.
void SqliteAdd(benchmark::State& state, bool commitEach) {
    sqlite3* db = LogTable();
    // A row committed is on the disk, as the log's file is once written.
    if (commitEach) sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO log VALUES (?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
    if (!commitEach) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    int n = 0;
    for (auto _ : state) {
        // The same texts as the log makes of a call.
        const kalvex::TCallInfo c = NewCall(n++);
        const std::string fields[8] = {c.Name.toStdString(), c.Number.toStdString(),
                                       ("In: " + c.Msn).toStdString(), "ja",
                                       LogDate(c.Start).toStdString(), LogDate(c.End).toStdString(),
                                       std::to_string(c.Units), ""};
        for (int f = 0; f < 8; ++f)
            sqlite3_bind_text(ins, f + 1, fields[f].data(), int(fields[f].size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins, 9, c.End.toSecsSinceEpoch());
        bench::sqliteCheck(sqlite3_step(ins), db, state);
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(ins);
    }
    if (!commitEach) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
    sqlite3_close(db);
}
void BM_SqliteAddRow(benchmark::State& s) { SqliteAdd(s, false); }
void BM_SqliteAddRowAndCommit(benchmark::State& s) { SqliteAdd(s, true); }

// ---- the program

// Points the program's folders at one of the data sets.
void UseData(const fs::path& data) {
    const fs::path config = data.parent_path() / (data.filename().string() + "-config");
    // The temporary stream is closed at the end of this statement, so the settings are in the file
    // before a program starts. MSN 5551 is the number that Prompt calls.
    std::ofstream(config / "kalvex" / "Kalvex.ini") << "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

// The program as main() starts it, until its line is registered at the exchange.
std::unique_ptr<kalvex::TKalvexProgram> StartProgram() {
    auto program = std::make_unique<kalvex::TKalvexProgram>();
    // Replaces the sound with a function that does nothing, so that playing it adds nothing to the
    // times.
    program->Manager->PlaySound = [](const QString&) {};
    program->MainWindow->show();
    PumpUntil([] { return !capisim::Exchange::instance().registrations().empty(); });
    return program;
}

void Start(benchmark::State& state, const fs::path& data) {
    UseData(data);
    double resident = 0;
    for (auto _ : state) {
        auto program = StartProgram();
        state.PauseTiming();
        // Read while the program is still alive and the clock is stopped; the largest value of the
        // runs is reported.
        resident = std::max(resident, ResidentMb());
        // The old program and the events it leaves are dealt with while the clock is stopped,
        // before the next start creates another.
        program.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["resident_MB"] = resident;
}
void BM_StartBig(benchmark::State& s) { Start(s, TheData().big); }
void BM_StartEmpty(benchmark::State& s) { Start(s, TheData().empty); }

// From the exchange offering a call to the prompt on the screen.
void Prompt(benchmark::State& state, const fs::path& data) {
    UseData(data);
    auto program = StartProgram();
    // Lets work left over from the start run for half a second, so that it does not fall into the
    // first measured call.
    Pump(500);
    capisim::Exchange& ex = capisim::Exchange::instance();
    int n = 0;
    for (auto _ : state) {
        // 100 + n % 800 stays between 100 and 899, so the caller's number has ten digits in every
        // round: 0301234100 first, 0301234101 next.
        ex.call("0301234" + std::to_string(100 + n++ % 800), "5551");
        PumpUntil([&] { return program->NewCall->isVisible(); });
        state.PauseTiming();
        ex.hangup();
        // The next call may come only when the manager has dropped this one; the wait is not
        // timed.
        PumpUntil([&] { return program->Manager->CallList.empty(); });
        state.ResumeTiming();
    }
    program.reset();
    QCoreApplication::processEvents();
}
void BM_PromptBig(benchmark::State& s) { Prompt(s, TheData().big); }
void BM_PromptEmpty(benchmark::State& s) { Prompt(s, TheData().empty); }

// The fixed count becomes part of the reported name, as in BM_LogAddRow/iterations:2000. main
// looks results up by that name, so a changed count has to be changed there too.
BENCHMARK(BM_LogAddRow)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_SqliteAddRow)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_LogAddRowAndWrite)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SqliteAddRowAndCommit)->Unit(benchmark::kMillisecond)->Iterations(20);
// The empty program first: the resident memory of the process then grows by what the big
// book and log take.
BENCHMARK(BM_StartEmpty)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartBig)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PromptEmpty)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PromptBig)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("KALVEX_CAPI_LIBRARY", CAPISIM_LIBRARY, 1);
    ::setenv("KALVEX_AUDIO", "null", 1);
    // Gives the run a runtime folder of its own for the control sockets. It is open to its owner
    // only, as XDG_RUNTIME_DIR has to be.
    const fs::path runtime = TheData().dir / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("CAPISIM_CONTROL", (runtime / "capisim.sock").c_str(), 1);
    ::setenv("TAPISIM_CONTROL", (runtime / "tapisim.sock").c_str(), 1);
    // Created after the variables above, because Qt picks its platform plugin when the application
    // object is made.
    QApplication app(argc, argv);
    bench::CapturingReporter reporter;
    const int rc = bench::runCapturing(argc, argv, reporter);
    if (rc == 0) {
        std::printf("\nsame conditions: files on disk through the system's file cache "
                    "(SQLite: cache_size=-384, journal_mode=OFF); a row added is not synced, a "
                    "row written is on the disk on both sides (SQLite: synchronous=FULL for "
                    "the commits; Anrufe.log: the whole file through a temporary file, synced "
                    "before its rename)\n");
        bench::printPairs(
            "call log of 50,000 rows / SQLite table indexed by the end", reporter,
            {{"add a row", "BM_LogAddRow/iterations:2000", "BM_SqliteAddRow/iterations:2000"},
             {"add a row and write", "BM_LogAddRowAndWrite/iterations:20",
              "BM_SqliteAddRowAndCommit/iterations:20"}});
        bench::printPairs(
            "program with 100,000 entries and 50,000 log rows / with an empty book and log",
            reporter,
            {{"start", "BM_StartBig/iterations:3", "BM_StartEmpty/iterations:3"},
             {"call to prompt", "BM_PromptBig/iterations:20", "BM_PromptEmpty/iterations:20"}});
    }
    // Stands outside the condition, so the scratch folder is also removed after a failed run.
    fs::remove_all(TheData().dir);
    return rc;
}
