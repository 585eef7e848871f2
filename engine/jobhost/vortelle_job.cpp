// vortelle-job: runs a report job or prints a list of a relation's records, to a PDF
// document (optionally sent to a print queue) or to a text file; or compiles a program.
//
//   vortelle-job --dir D --relation R (--job F | --list HEADER DATA FOOTER [--select S])
//                (--pdf OUT [--queue Q] | --text OUT [--oem])
//   vortelle-job [--dir D] [--relation R] --compile SOURCE
//
// The relation R is opened first (its records are the ones the job or list walks), then
// every other relation file (".DAT") of the directory D, so that links and relation sets
// reach them.
//
// The exit status is 0 when everything asked for was done, 1 when the job or list failed,
// stopped before its end, printed nothing or could not be printed, 2 for wrong arguments,
// and 128 + the signal's number after SIGINT, SIGTERM or SIGHUP (its terminal gone), which
// break the running job and remove what it wrote (a second one, or a job still running five
// seconds later, ends the tool at once).  A run that does not end well leaves the file that
// stood under the output's name before as it was.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/include/vortelle.h"
#include "engine/jobhost/pdf_print_host.h"
#include "platform/fs/standard_descriptors.h"
#include "platform/text/cp1252.h"

namespace {

struct Options {
    std::string dir, relation, job, select, pdf, queue, text, compile;
    std::vector<std::string> list;  // header, data, footer
    bool oem = false;
    bool help = false;
    // What the engine is given: the names and texts above in Windows-1252.
    struct {
        std::string relation, job, select, text, compile;
        std::vector<std::string> list;
    } engine;
};

// The engine takes names and texts in Windows-1252, the command line gives them in UTF-8:
// a UTF-8 argument is converted, one that is not UTF-8 is taken as Windows-1252 as it
// stands.  Nothing when the argument holds a character that Windows-1252 lacks.
std::optional<std::string> engineText(const std::string& argument) {
    if (!platform::text::isValidUtf8(argument)) return argument;
    return platform::text::utf8ToCp1252(argument);
}

constexpr const char* kUsage =
    "usage: vortelle-job --dir D --relation R (--job F | --list HEADER DATA FOOTER "
    "[--select S]) (--pdf OUT [--queue Q] | --text OUT [--oem])\n"
    "       vortelle-job [--dir D] [--relation R] --compile SOURCE\n"
    "\n"
    "  --dir D        the folder of the relations (and of the job, unless F says otherwise)\n"
    "  --relation R   the relation whose records the job or list walks (such as KUNDEN.DAT)\n"
    "  --job F        a job: a source (.JOB, .TXT) or a compiled job (.DBJ)\n"
    "  --list H D F   a list: header, data line and footer, each an expression;\n"
    "                 \"/\" in them ends a line\n"
    "  --select S     the list's records: a selection\n"
    "  --pdf OUT      print into the PDF file OUT (A4) ...\n"
    "  --queue Q      ... and hand it to the print queue Q (a CUPS queue or an ipp:// URI)\n"
    "  --text OUT     write the job's lines into the text file OUT (Windows-1252) ...\n"
    "  --oem          ... in code page 850\n"
    "  --compile SRC  compile a job (.JOB, .TXT) into .DBJ or a module (.MOD) into .PRG\n";

int usage(const char* why) {
    std::fprintf(stderr, "vortelle-job: %s\n%s", why, kUsage);
    return 2;
}

bool parse(int argc, char** argv, Options& o, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                why = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
            return true;
        } else if (a == "--dir") {
            if (!value(o.dir)) return false;
        } else if (a == "--relation") {
            if (!value(o.relation)) return false;
        } else if (a == "--job") {
            if (!value(o.job)) return false;
        } else if (a == "--select") {
            if (!value(o.select)) return false;
        } else if (a == "--pdf") {
            if (!value(o.pdf)) return false;
        } else if (a == "--queue") {
            if (!value(o.queue)) return false;
        } else if (a == "--text") {
            if (!value(o.text)) return false;
        } else if (a == "--compile") {
            if (!value(o.compile)) return false;
        } else if (a == "--oem") {
            o.oem = true;
        } else if (a == "--list") {
            if (i + 3 >= argc) {
                why = "--list needs HEADER DATA FOOTER";
                return false;
            }
            o.list = {argv[i + 1], argv[i + 2], argv[i + 3]};
            i += 3;
        } else {
            why = "unknown argument " + a;
            return false;
        }
    }
    const std::pair<const std::string*, std::string*> given[] = {
        {&o.relation, &o.engine.relation}, {&o.job, &o.engine.job}, {&o.select, &o.engine.select},
        {&o.text, &o.engine.text}, {&o.compile, &o.engine.compile}};
    for (const auto& [argument, converted] : given) {
        const auto text = engineText(*argument);
        if (!text) return why = *argument + " holds a character that Windows-1252 lacks", false;
        *converted = *text;
    }
    for (const std::string& argument : o.list) {
        const auto text = engineText(argument);
        if (!text) return why = argument + " holds a character that Windows-1252 lacks", false;
        o.engine.list.push_back(*text);
    }
    // The engine takes names of files of at most 255 characters; it cut a longer one to a name
    // of another file, and wrote the text or the compiled program there.
    for (const auto& [argument, converted] : {given[1], given[3], given[4]}) {
        if (converted->size() > 255) return why = *argument + " is longer than the 255 characters of a file name", false;
    }
    if (!o.compile.empty()) return true;
    if (o.relation.empty()) return why = "--relation is missing", false;
    if (o.job.empty() == o.list.empty()) return why = "give either --job or --list", false;
    if (o.pdf.empty() == o.text.empty()) return why = "give either --pdf or --text", false;
    if (!o.queue.empty() && o.pdf.empty()) return why = "--queue needs --pdf", false;
    if (o.oem && o.text.empty()) return why = "--oem needs --text", false;
    return true;
}

// The engine's texts are Windows-1252; the terminal's are UTF-8.
std::string utf8(const char* ansi) { return platform::text::cp1252ToUtf8(ansi); }

// The engine's last error (which reading clears) about `what`.
int engineError(const char* what, int16_t code, const std::string& message) {
    std::fprintf(stderr, "vortelle-job: %s: %d %s\n", what, code, message.c_str());
    return 1;
}

int engineError(const char* what) {
    char text[100] = "";
    const int16_t code = RynGetLastError(text, 80);
    return engineError(what, code, utf8(text));
}

// Why a job, list or compilation failed: with the place in the source when the engine
// recorded one for this error; a file the engine cannot take said as such.
int reportFailure(const std::string& what, const std::string& file) {
    char text[100] = "";
    const int16_t code = RynGetLastError(text, 80);
    std::string message = utf8(text);
    uint16_t line = 0, column = 0;
    char source[130] = "";
    const int16_t error = RynGetCompilerError(&line, &column, source, 128);
    if (error != 0 && line != 0 && error == -code) {
        // The place names the file; the message need not name it again.
        if (const std::size_t colon = message.find(": "); colon != std::string::npos) message.resize(colon);
        std::fprintf(stderr, "vortelle-job: %s(%u,%u): error %d %s\n", utf8(source).c_str(), line, column + 1u, error,
                     message.c_str());
        return 1;
    }
    std::error_code ec;
    if (!file.empty() && std::filesystem::exists(file, ec) && !std::filesystem::is_regular_file(file, ec)) {
        std::fprintf(stderr, "vortelle-job: %s is not a file; a job, module or compiled program must be one\n",
                     file.c_str());
        return 1;
    }
    const std::uintmax_t size = file.empty() ? 0 : std::filesystem::file_size(file, ec);
    if (!ec && size > 65535) {
        std::fprintf(stderr, "vortelle-job: %s has %ju bytes; a job, module or compiled program may have at most 65535\n",
                     file.c_str(), size);
        return 1;
    }
    return engineError(what.c_str(), code, message);
}

// Removes what a run that did not end wrote: only ever a regular file, never the device or
// pipe the output was sent to (such as /dev/stdout).
bool removeWritten(const std::filesystem::path& output) {
    std::error_code ec;
    return std::filesystem::is_regular_file(output, ec) && std::filesystem::remove(output, ec);
}

// SIGINT, SIGTERM and SIGHUP reach a thread of their own.  The first asks the engine to break
// the running job (the engine is not re-entrant: it takes the request at its next instruction,
// and a wait of the job ends at once); a second ends the tool at once, for a job or a print
// queue that does not stop.  So does the first when the job has not stopped a few seconds
// later: it waits in the system, on a named pipe for instance, where no request reaches it.
// What the tool wrote is removed either way.
constexpr int kBreakSeconds = 5;
std::atomic<int> caughtSignal{0};
std::atomic<bool> runEnded{false};
std::mutex outputMutex;
std::filesystem::path outputPath;  // the file itself; empty until the tool knows it
// A PDF document is written beside its name and takes it only once whole: until then the
// name holds what stood there before, which is no output of this run (and which is put back
// when the run fails after its document took the name).  A text file is written in place:
// the file that stood there is kept beside it and put back when the run fails.
bool outputBeside = false;
// Set as main returns: the run's end is decided and the tool ends by itself.  A signal that
// comes after it touches nothing: the tool's state goes as the process ends.
bool outputSettled = false;

// Settles the output as main returns, however it returns.
struct SettledAtReturn {
    ~SettledAtReturn() {
        std::lock_guard lock(outputMutex);
        outputSettled = true;
    }
};

const char* signalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM";
}

[[noreturn]] void endAtOnce(int signal, const std::string& why) {
    {
        std::unique_lock lock(outputMutex);
        if (outputSettled) {
            lock.unlock();
            for (;;) ::pause();  // (the signals stay blocked here: the process ends meanwhile)
        }
        if (outputBeside) jobhost::TakeBackDocument();
        else if (!outputPath.empty()) removeWritten(outputPath);
    }
    std::fprintf(stderr, "vortelle-job: %s; nothing was written\n", why.c_str());
    std::_Exit(128 + signal);
}

void watchSignals(sigset_t signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    caughtSignal = signal;
    std::fprintf(stderr, "vortelle-job: %s: breaking off; a second one ends at once\n", signalName(signal));
    RynBreakExecution();
    const timespec grace{kBreakSeconds, 0};
    for (;;) {
        const int second = sigtimedwait(&signals, nullptr, &grace);
        if (second > 0) endAtOnce(second, std::string("ended at once by a second ") + signalName(second));
        if (errno == EINTR || runEnded) continue;  // once the run has ended, the tool ends by itself
        endAtOnce(signal, "the job did not stop within " + std::to_string(kBreakSeconds) + " seconds of " +
                              signalName(signal) + ": ended at once");
    }
}

}  // namespace

// A job or module without a single byte holds nothing to print or compile: it is refused.
bool emptySource(const std::string& file, const char* what) {
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) != 0) {
        return false;
    }
    std::fprintf(stderr, "vortelle-job: %s is empty; there is nothing to %s\n", file.c_str(), what);
    return true;
}

int main(int argc, char** argv) {
    platform::fs::KeepStandardDescriptors();
    Options o;
    std::string why;
    if (!parse(argc, argv, o, why)) return usage(why.c_str());
    if (o.help) {
        // A usage that did not reach its reader (a full disk, a closed output) is no success.
        if (std::fputs(kUsage, stdout) < 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "vortelle-job: cannot write the usage: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }
    // A file size limit (ulimit -f) that the output reaches fails the write, as a full disk
    // does, rather than end the tool with the output cut short.
    ::signal(SIGXFSZ, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    // (one the tool was started ignoring, as "nohup" starts it, stays ignored)
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was {};
        if (sigaction(signal, nullptr, &was) != 0 || was.sa_handler != SIG_IGN) sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // (no thread to spare: the limit of processes or of address space is reached)
    try {
        std::thread(watchSignals, signals).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "vortelle-job: cannot start: %s\n", e.what());
        return 1;
    }
    const SettledAtReturn settled;
    if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) {
        std::fprintf(stderr, "vortelle-job: cannot enter %s: %s\n", o.dir.c_str(), std::strerror(errno));
        return 1;
    }
    // The output never takes the place of the job it prints (a slip of the hand in its name
    // would lose the job's source).
    if (std::error_code ec; !o.job.empty() && std::filesystem::equivalent(o.job, o.pdf.empty() ? o.text : o.pdf, ec)) {
        std::fprintf(stderr, "vortelle-job: cannot write %s: it is the job\n", (o.pdf.empty() ? o.text : o.pdf).c_str());
        return 1;
    }
    uint8_t rltn = 0;
    if (!o.relation.empty()) {
        const int16_t r = RynRltnOpen(o.engine.relation.c_str(), "", 0, 0xFFFF);
        if (r <= 0) return engineError(o.relation.c_str());
        rltn = static_cast<uint8_t>(r);
        std::vector<std::string> others;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
            std::string name = entry.path().filename().string(), upper = name;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (entry.is_regular_file(ec) && upper.size() > 4 && upper.ends_with(".DAT")) others.push_back(name);
        }
        std::sort(others.begin(), others.end());
        for (const std::string& file : others) {
            const auto name = engineText(file);
            if (name && RynGetRltnHdl(name->c_str()) <= 0) RynRltnOpen(name->c_str(), "", 0, 0xFFFF);
        }
        RynBuildRelations("");
    }
    if (o.compile.empty() ? emptySource(o.job, "print") : emptySource(o.compile, "compile")) {
        RynRltnCloseAll();
        return 1;
    }
    if (!o.compile.empty()) {
        const int16_t result = RynRltnCompileProgram(rltn, o.engine.compile.c_str());
        runEnded = true;
        RynRltnCloseAll();
        return result != 0 ? reportFailure(o.compile, o.compile) : 0;
    }
    const TableHdl table = RynTableCreate(rltn);
    if (table <= 0) return engineError("table");
    const std::string output = o.pdf.empty() ? o.text : o.pdf;
    {
        std::lock_guard lock(outputMutex);
        std::error_code ec;
        if (o.pdf.empty()) {
            outputPath = jobhost::TextOutputFile(output);
            outputBeside = jobhost::KeepEarlierText(outputPath.string());
        } else {
            outputPath = std::filesystem::weakly_canonical(std::filesystem::absolute(output, ec), ec);
            outputBeside = true;
        }
    }
    if (!o.pdf.empty()) {
        jobhost::InstallPdfHost(o.pdf, o.queue, o.job.empty() ? o.relation : o.job);
    } else {
        jobhost::InstallTextRunWatch();
    }
    int16_t result = 0;
    if (!o.job.empty()) {
        result = RynExecuteJob(table, o.engine.job.c_str(), 0, o.engine.text.c_str(), o.oem ? 1 : 0);
    } else {
        const auto& list = o.engine.list;
        const ListDescription d = {list[0].c_str(), list[1].c_str(), list[2].c_str(),
                                   o.engine.select.c_str(), "", "", "", "Nummer", 0, 0, 0, 0, 0, 0};
        result = RynPrintList(table, &d, o.engine.text.c_str(), o.oem ? 1 : 0);
    }
    runEnded = true;
    const jobhost::PdfHostResult outcome = jobhost::PdfHostOutcome();
    jobhost::UninstallPdfHost();
    const std::string what = o.job.empty() ? "the list" : o.job;
    // What a run that did not end wrote is no report: it is removed; a PDF document that took
    // the name of an earlier file, or a text written over one, gives it back.
    const auto removeOutput = [&] {
        if (!outputBeside) removeWritten(outputPath);
        else jobhost::TakeBackDocument();
    };
    int status = 0;
    if (const int signal = caughtSignal.load(); signal != 0) {
        removeOutput();
        std::fprintf(stderr, "vortelle-job: %s was broken off by %s; nothing was written\n", what.c_str(),
                     signalName(signal));
        status = 128 + signal;
    } else if (result != 0) {
        if (outcome.began && !outcome.refused) removeOutput();
        status = reportFailure(what, o.job);
    } else if (outcome.brokenOff) {
        removeOutput();
        std::fprintf(stderr, "vortelle-job: %s stopped before its end (.ST); nothing was written\n", what.c_str());
        status = 1;
    } else if (!outcome.error.empty()) {
        if (outcome.written) {
            std::fprintf(stderr, "vortelle-job: %s was written but not printed: %s\n", o.pdf.c_str(), outcome.error.c_str());
        } else {
            std::fprintf(stderr, "vortelle-job: %s\n", outcome.error.c_str());
        }
        status = 1;
    } else if (!outcome.written) {
        // A run that says it ended well but printed no page (stopped by .ST before its first
        // page opened) did not do what was asked.  One that printed a page did, wherever the
        // output went: a pipe or a device has no file under its name to look for.
        removeOutput();
        std::fprintf(stderr, "vortelle-job: %s ended without printing a page; nothing was written\n", what.c_str());
        status = 1;
    }
    // Whatever stands under the name now is the run's answer.
    jobhost::DropEarlierDocument();
    RynTableDelete(table);
    RynRltnCloseAll();
    return status;
}
