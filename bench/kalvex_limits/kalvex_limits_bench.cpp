// kalvex under load.
//  - Phone book changes as a user makes them in the phone book window, in the tree and in
//    the Details list (a new entry, an entry edited in the editor, an entry deleted, an
//    entry renamed twice 20 ms apart through the view, the second while the first one's
//    file is written, an entry dropped on a folder, a folder deleted with what it holds, an
//    edit that removes a picture every entry after it moves down from), in a book of
//    100,000 entries in 1,000 folders against one of 1,000 entries in 100 folders (the same
//    work but for the size): the longest time the window's event loop stood still from the
//    change until its file was written.
//  - The built program's resident memory before and after a client sent 11,000 EXECUTE
//    lines of an unknown macro and read every reply: lines of 64 KiB (refused as too long),
//    and lines just within the limit (each shown in the debug window).
//  - 11,000 such lines of a client with the debug window shown against hidden: the time
//    until all were answered, and the longest another client waited meanwhile.

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QTreeWidget>
#include <QMimeData>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bench/support/comparison.h"
#include "platform/capi/sim/capi_exchange.h"
#include "platform/dde/dde_server.h"
#include "telephony/app/book_store.h"
#include "telephony/app/book_window.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/main_window.h"
#include "telephony/app/picture_store.h"
#include "telephony/app/small_forms.h"

namespace {

namespace fs = std::filesystem;

// ---- the phone book's changes

struct Book {
    int entries;
    int folders;
    fs::path data, config;
};

fs::path Scratch() {
    static const fs::path dir = bench::scratchFolder("kalvex_limits_bench");
    return dir;
}

constexpr int kPictures = 16;  // in the picture list at the start: entries use 2 .. 11

// A data and configuration folder with a book of `entries` rows, the first `folders` of them
// folders (ten at the top, the others below those), the entries spread over the folders,
// each with one of ten pictures of the picture list.
Book MakeBook(int entries, int folders) {
    Book b{entries, folders, Scratch() / ("data" + std::to_string(entries)),
           Scratch() / ("config" + std::to_string(entries))};
    fs::create_directories(b.data / "kalvex");
    fs::create_directories(b.config / "kalvex");
    std::ofstream(b.config / "kalvex" / "Kalvex.ini")
        << "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n[BookWindow]\nView=0\n";
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> digit(0, 9);
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char('0' + digit(rng));
        return s;
    };
    std::ofstream out(b.data / "kalvex" / "BUCH.ADR", std::ios::binary);
    for (int i = 1; i <= entries; ++i) {
        const std::string id = std::to_string(i);
        if (i <= folders) {
            out << id << ";dir;Ordner " << i << ";;" << (i <= 10 ? id : std::to_string(1 + i % 10))
                << ";1;;;;" << id << "\n";
            continue;
        }
        out << id << ";entry;M\xfcller-" << i << " G\xe4rtnerei;(0" << digits(3) << ") "
            << digits(7) << ";" << 1 + i % folders << ";" << 2 + i % 10 << ";;;;" << id << "\n";
    }
    std::vector<QImage> pictures = kalvex::TPictureStore::DefaultPictures();
    while (int(pictures.size()) < kPictures) {
        QImage p(kalvex::TPictureStore::kSize, kalvex::TPictureStore::kSize, QImage::Format_ARGB32);
        p.fill(QColor::fromHsv(int(pictures.size()) * 20, 200, 200));
        pictures.push_back(p);
    }
    const QByteArray res = kalvex::TPictureStore::Encode(pictures);
    std::ofstream(b.data / "kalvex" / "images.res", std::ios::binary).write(res.constData(), res.size());
    return b;
}

const Book& BigBook() {
    static const Book b = MakeBook(100000, 1000);
    return b;
}
const Book& SmallBook() {
    static const Book b = MakeBook(1000, 100);
    return b;
}

std::unique_ptr<kalvex::TKalvexProgram> g_program;
const Book* g_running = nullptr;

void PumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The program with this book, started as main() starts it, its phone book window shown.
kalvex::TKalvexProgram& ProgramWith(const Book& book) {
    if (g_running == &book) return *g_program;
    g_program.reset();
    QCoreApplication::processEvents();
    ::setenv("XDG_DATA_HOME", book.data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", book.config.c_str(), 1);
    g_program = std::make_unique<kalvex::TKalvexProgram>();
    g_running = &book;
    g_program->Manager->PlaySound = [](const QString&) {};
    g_program->MainWindow->show();
    kalvex::TfrmBuch& w = *g_program->BookWindow;
    w.Ask = [](const QString&) { return true; };
    w.show();
    PumpFor(1000);
    return *g_program;
}

// The longest time the event loop stood still while `change` ran (started from the loop)
// and for `settleMs` after it returned, in milliseconds; the change's file is written by
// then.
double LongestStall(const std::function<void()>& change, int settleMs = 600) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), longest = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start();
    // The loop runs on until `settleMs` after the change returned (it may run nested loops of
    // its own, its dialogs').
    bool done = false;
    qint64 doneAt = 0;
    QTimer::singleShot(1, [&] {
        change();
        done = true;
        doneAt = clock.nsecsElapsed();
    });
    while (!done || clock.nsecsElapsed() - doneAt < qint64(settleMs) * 1000000)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    probe.stop();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    g_program->Book->Flush();
    return double(longest) / 1e6;
}

constexpr int kKeyRole = Qt::UserRole + 1;

QTreeWidgetItem* FolderNamed(kalvex::TfrmBuch& w, int folder) {
    const QString name = QStringLiteral("Ordner %1").arg(folder);
    for (QTreeWidgetItemIterator it(w.TreeView); *it; ++it)
        if ((*it)->text(0) == name) return *it;
    return nullptr;
}
int KeyOf(const QTreeWidgetItem* n) {
    return n ? n->data(0, kKeyRole).toInt() : -1;
}
bool IsFolder(const QTreeWidgetItem* n) {
    return n->text(0).startsWith(u"Ordner");
}

// The n-th entry (or folder) directly below the folder named "Ordner <folder>".
int ChildOf(kalvex::TfrmBuch& w, int folder, int n, bool folders = false) {
    QTreeWidgetItem* f = FolderNamed(w, folder);
    for (int c = 0, k = 0; f && c < f->childCount(); ++c)
        if (IsFolder(f->child(c)) == folders && k++ == n) return KeyOf(f->child(c));
    return -1;
}

// Makes a node the chosen one as a user does: in the tree, or in the Details list of its
// folder.
void Choose(kalvex::TfrmBuch& w, int node, bool details) {
    QTreeWidgetItem* n = w.Node(node);
    if (!n) {
        std::fprintf(stderr, "no node to change\n");
        std::abort();
    }
    if (!details) {
        w.SelectNode(node);
        return;
    }
    w.SelectNode(KeyOf(n->parent()));
    for (int r = 0; r < w.ListModel->rowCount(); ++r)
        if (w.ListModel->index(r, 0).data(kKeyRole).toInt() == node)
            w.ReportView->setCurrentIndex(w.ListModel->index(r, 0));
}

// The stalls of each kind of change, one per change.
std::map<std::string, std::vector<double>> g_stalls;

enum class Change { Add, Edit, Delete, Rename, Move, FolderDelete, PictureRemoval };

void BookChange(benchmark::State& state, const std::string& name, const Book& book, Change change,
                bool details) {
    kalvex::TKalvexProgram& program = ProgramWith(book);
    kalvex::TfrmBuch& w = *program.BookWindow;
    w.SetView(details ? kalvex::TfrmBuch::vReport : kalvex::TfrmBuch::vTree);
    // A folder at the top: entries and folders side by side in its list.
    const int top = details ? 5 : 6;
    double longest = 0;
    int n = 0;
    for (auto _ : state) {
        ++n;
        // The first entry of the folder (another one after a deletion or a move).
        const int node = ChildOf(w, top, 0);
        Choose(w, node, details);
        std::function<void()> act;
        switch (change) {
            case Change::Add:
                act = [&w] { w.btNewClick(); };
                break;
            case Change::Edit:
            case Change::PictureRemoval:
                // "Bild aus Liste löschen" of the first picture that can go: every entry's
                // picture after it moves down by one.
                act = [&w, n, change] {
                    QTimer::singleShot(0, w.Editor, [&w, n, change] {
                        w.Editor->edtName->setText(QStringLiteral("Ge\u00e4ndert %1").arg(n));
                        if (change == Change::PictureRemoval) {
                            w.Editor->ScrollBar->setValue(kalvex::TPictureStore::kFirstRemovable);
                            w.Editor->btDeleteClick();
                        }
                        w.Editor->accept();
                    });
                    w.btEditClick();
                };
                break;
            case Change::Delete:
                act = [&w] { w.btKillClick(); };
                break;
            case Change::FolderDelete: {
                // A folder with its entries and the folders below it.
                const int folder = ChildOf(w, top, 0, true);
                Choose(w, folder, details);
                act = [&w] { w.btKillClick(); };
                break;
            }
            case Change::Rename:
                // Through the view's editing, twice: the second while the first one's file is
                // being written.
                act = [&w, node, n, details] {
                    auto rename = [&w, node, details](const QString& text) {
                        if (!details) {
                            w.Node(node)->setText(0, text);
                            return;
                        }
                        for (int r = 0; r < w.ListModel->rowCount(); ++r)
                            if (w.ListModel->index(r, 0).data(kKeyRole).toInt() == node)
                                w.ListModel->setData(w.ListModel->index(r, 0), text);
                    };
                    rename(QStringLiteral("Umbenannt %1").arg(n));
                    QTimer::singleShot(20, &w, [rename, n] {
                        rename(QStringLiteral("Wieder umbenannt %1").arg(n));
                    });
                };
                break;
            case Change::Move: {
                // Dropped on a folder beside it.
                const int target = ChildOf(w, top, n, true);
                act = [&w, node, target, details] {
                    QMimeData data;
                    data.setData(QString::fromLatin1(kalvex::kNodeMimeType), QByteArray::number(node));
                    details ? w.ListDrop(target, data) : w.TreeDrop(target, data);
                };
                break;
            }
        }
        const double stall = LongestStall(act);
        state.SetIterationTime(stall / 1000.0);
        longest = std::max(longest, stall);
        g_stalls[name].push_back(stall);
    }
    state.counters["longest_ms"] = longest;
}

struct ChangeKind {
    const char* label;
    const char* key;
    Change change;
};
const ChangeKind kChanges[] = {{"new entry", "add", Change::Add},
                               {"entry edited", "edit", Change::Edit},
                               {"entry deleted", "delete", Change::Delete},
                               {"renamed twice", "rename", Change::Rename},
                               {"entry moved", "move", Change::Move},
                               {"folder deleted", "folder delete", Change::FolderDelete},
                               {"picture removed", "picture", Change::PictureRemoval}};

// One benchmark per change, view and book, the big book's first.
void RegisterBookChanges() {
    for (const bool details : {false, true})
        for (const ChangeKind& c : kChanges)
            for (const bool big : {true, false}) {
                const std::string name = std::string(big ? "big " : "small ") +
                                         (details ? "details " : "tree ") + c.key;
                const Change change = c.change;
                benchmark::RegisterBenchmark(
                    ("BM_Book/" + name).c_str(),
                    [name, big, change, details](benchmark::State& s) {
                        BookChange(s, name, big ? BigBook() : SmallBook(), change, details);
                    })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(5);
            }
}

// ---- the control flood, against the built program

struct Memory {
    double rss = 0, peak = 0;  // MB
};

Memory MemoryOf(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    Memory m;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) m.rss = std::stod(line.substr(6)) / 1024.0;
        if (line.rfind("VmHWM:", 0) == 0) m.peak = std::stod(line.substr(6)) / 1024.0;
    }
    return m;
}

// Sends `count` lines "EXECUTE X..." of `bytes` bytes each and reads every reply; false when
// the program went away.
// A connection to a Unix socket; -1 when there is none.
int Connect(const fs::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    return -1;
}

bool Flood(const fs::path& socket, int count, std::size_t bytes) {
    const int fd = Connect(socket);
    if (fd < 0) return false;
    std::string line = "EXECUTE UNBEKANNT " + std::string(bytes - 19, 'x') + "\n";
    line.resize(bytes);
    line.back() = '\n';
    const std::string open = "CONNECT DDEServerConv\n";
    bool ok = ::send(fd, open.data(), open.size(), MSG_NOSIGNAL) == ssize_t(open.size());
    long replies = 0;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; replies < count + 1 && (n = ::read(fd, buf, sizeof buf)) > 0;)
            replies += std::count(buf, buf + n, '\n');
    });
    for (int i = 0; ok && i < count; ++i)
        for (std::size_t done = 0; ok && done < line.size();) {
            const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            ok = n > 0;
            done += std::size_t(std::max<ssize_t>(n, 0));
        }
    reader.join();
    ::close(fd);
    return ok && replies == count + 1;
}

struct FloodResult {
    Memory before, after;
};
std::map<std::string, FloodResult> g_floods;

void ControlFlood(benchmark::State& state, const char* name, std::size_t bytes) {
    const fs::path root = Scratch() / ("flood" + std::to_string(bytes));
    fs::create_directories(root / "config" / "kalvex");
    fs::create_directories(root / "data" / "kalvex");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    std::ofstream(root / "config" / "kalvex" / "Kalvex.ini") << "[MainWindow]\nAPI=2\n";
    QProcess kalvex;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
    env.insert("CAPISIM_CONTROL", QString::fromStdString((root / "run" / "capisim.sock").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    kalvex.setProcessEnvironment(env);
    kalvex.start(QStringLiteral(KALVEX_BINARY), {});
    const fs::path socket = root / "run" / "dde" / "kalvex";
    QElapsedTimer waited;
    waited.start();
    while (!fs::exists(socket) && waited.elapsed() < 30000) PumpFor(50);
    PumpFor(1000);
    FloodResult r;
    r.before = MemoryOf(kalvex.processId());
    for (auto _ : state) {
        if (!Flood(socket, 11000, bytes)) state.SkipWithError("the program went away");
    }
    PumpFor(500);
    r.after = MemoryOf(kalvex.processId());
    state.counters["rss_before_MB"] = r.before.rss;
    state.counters["rss_after_MB"] = r.after.rss;
    state.counters["peak_MB"] = r.after.peak;
    g_floods[name] = r;
    kalvex.terminate();
    kalvex.waitForFinished(10000);
}
void BM_FloodTooLong(benchmark::State& s) { ControlFlood(s, "too long", 64 * 1024); }
void BM_FloodWithin(benchmark::State& s) {
    ControlFlood(s, "within", std::size_t(platform::dde::kMaxLine) + 1);
}

BENCHMARK(BM_FloodTooLong)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FloodWithin)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- the debug window under a flood of control lines, in this process

constexpr int kDebugLines = 11000;

// Asks for the item's text every 10 ms while it runs: the longest wait for an answer.
class Prober {
public:
    explicit Prober(const fs::path& socket) {
        fd_ = Connect(socket);
        if (fd_ < 0) std::abort();
        thread_ = std::thread([this] {
            Ask("CONNECT DDEServerConv\n");
            while (!stop_) {
                const auto t0 = bench::Clock::now();
                if (!Ask("REQUEST DdeServerItem\n")) break;
                longest_ = std::max(longest_.load(), bench::seconds(t0) * 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            finished_ = true;
        });
    }
    // Stops it; the event loop answers its last question meanwhile.
    double Stop() {
        stop_ = true;
        while (!finished_) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        thread_.join();
        ::close(fd_);
        return longest_;
    }

private:
    bool Ask(const std::string& line) {
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return false;
        for (char c; ::read(fd_, &c, 1) == 1;)
            if (c == '\n') return true;
        return false;
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false}, finished_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
};

struct DebugFloodResult {
    double seconds = 0, longestWaitMs = 0;
    int shownLines = 0;
};
std::map<bool, DebugFloodResult> g_debugFloods;

// kDebugLines EXECUTE lines of an unknown macro (each one line in the debug window, which
// holds as many lines as it keeps already), sent by one client that reads every reply, while
// another asks for the item's text; the debug window shown or hidden, the rest the same.
void DebugFlood(benchmark::State& state, bool shown) {
    kalvex::TKalvexProgram& program = ProgramWith(SmallBook());
    program.BookWindow->hide();
    shown ? program.Debug->show() : program.Debug->hide();
    const fs::path socket = Scratch() / "run" / "dde" / "kalvex";
    DebugFloodResult r;
    for (auto _ : state) {
        // A long session's window: as many lines as it keeps.
        program.Debug->Clear();
        for (int i = 0; i < kalvex::TfrmDebug::kMaxLines; ++i)
            program.Debug->Add(QStringLiteral("DDE-Makro: UNBEKANNT %1").arg(i));
        PumpFor(100);
        Prober prober(socket);
        std::atomic<bool> done{false};
        bool ok = false;
        const auto t0 = bench::Clock::now();
        std::thread flood([&] {
            ok = Flood(socket, kDebugLines, 64);
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        flood.join();
        r.seconds = bench::seconds(t0);
        r.longestWaitMs = prober.Stop();
        if (!ok) state.SkipWithError("the flood was not answered");
        PumpFor(100);
        state.SetIterationTime(r.seconds);
    }
    r.shownLines = program.Debug->Count();
    state.counters["longest_wait_ms"] = r.longestWaitMs;
    g_debugFloods[shown] = r;
    program.Debug->hide();
}
void BM_DebugShown(benchmark::State& s) { DebugFlood(s, true); }
void BM_DebugHidden(benchmark::State& s) { DebugFlood(s, false); }
BENCHMARK(BM_DebugShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DebugHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("KALVEX_CAPI_LIBRARY", CAPISIM_LIBRARY, 1);
    ::setenv("KALVEX_AUDIO", "null", 1);
    const fs::path runtime = Scratch() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("CAPISIM_CONTROL", (runtime / "capisim.sock").c_str(), 1);
    ::setenv("TAPISIM_CONTROL", (runtime / "tapisim.sock").c_str(), 1);
    QApplication app(argc, argv);
    RegisterBookChanges();
    bench::CapturingReporter reporter;
    const int rc = bench::runCapturing(argc, argv, reporter);
    g_program.reset();
    if (rc == 0) {
        std::printf("\nlongest stall of the window for a phone book change, from the change "
                    "until its file is written (5 changes each; the median in brackets), "
                    "100,000 entries in 1,000 folders / 1,000 entries in 100 folders:\n");
        for (const bool details : {false, true}) {
            std::printf(" %s:\n", details ? "Details" : "tree");
            for (const ChangeKind& c : kChanges) {
                const std::string view = details ? " details " : " tree ";
                const std::vector<double>& big = g_stalls["big" + view + c.key];
                const std::vector<double>& small = g_stalls["small" + view + c.key];
                const double bigLongest = big.empty() ? 0 : *std::max_element(big.begin(), big.end());
                const double smallLongest =
                    small.empty() ? 0 : *std::max_element(small.begin(), small.end());
                std::printf("  %-16s %8.1f ms (%5.1f) / %8.1f ms (%5.1f) = %6.2f\n", c.label,
                            bigLongest, bench::median(big), smallLongest, bench::median(small),
                            smallLongest > 0 ? bigLongest / smallLongest : 0.0);
            }
        }
        if (g_debugFloods.size() == 2) {
            const DebugFloodResult& shown = g_debugFloods[true];
            const DebugFloodResult& hidden = g_debugFloods[false];
            std::printf("\n%d control lines, each a line of the debug window, debug window "
                        "shown / hidden (%d lines kept):\n", kDebugLines, shown.shownLines);
            std::printf("  %-28s %8.2f s  / %8.2f s  = %6.2f\n", "all lines answered",
                        shown.seconds, hidden.seconds, shown.seconds / hidden.seconds);
            std::printf("  %-28s %8.1f ms / %8.1f ms = %6.2f\n", "longest wait of another client",
                        shown.longestWaitMs, hidden.longestWaitMs,
                        hidden.longestWaitMs > 0 ? shown.longestWaitMs / hidden.longestWaitMs : 0.0);
        }
        std::printf("\nkalvex's resident memory, before / after 11,000 EXECUTE lines read back:\n");
        const char* floods[][2] = {{"lines of 64 KiB", "too long"},
                                   {"lines of the limit", "within"}};
        for (const auto& f : floods) {
            const FloodResult& r = g_floods[f[1]];
            std::printf("  %-20s %8.1f MB / %8.1f MB = %6.2f (peak %.1f MB)\n", f[0], r.before.rss,
                        r.after.rss, r.before.rss > 0 ? r.after.rss / r.before.rss : 0.0, r.after.peak);
        }
    }
    fs::remove_all(Scratch());
    return rc;
}
