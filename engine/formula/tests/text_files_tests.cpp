// Text files of class 0xCC: the slots, RAMTEXT and the console, line ends, I/O results and
// the values of the functions in check mode.

#include <fcntl.h>
#include <unistd.h>

#include "engine/formula/memo_functions.h"
#include "engine/formula/text_files.h"
#include "engine/storage/ram_text.h"
#include "formula_test_support.h"
#include "platform/fs/fault_injection.h"

namespace vortelle::testing {
namespace {

class TextFilesTest : public FormulaTest {
protected:
    void SetUp() override {
        FormulaTest::SetUp();
        WriteEnabled = 1;
        declare("f: REAL");
        declare("g: REAL");
        declare("s: STRING");
    }
    void TearDown() override {
        CloseTextSlots();
        FormulaTest::TearDown();
    }
    std::string quoted(const std::string& file) { return "'" + name(file) + "'"; }
};

TEST_F(TextFilesTest, WritesLfLinesAndReadsEveryLineEnd) {
    EXPECT_EQ(run("f := REWRITE(" + quoted("OUT.TXT") + ")").real(), 1);
    EXPECT_EQ(run("WRITE(f, 'ab')").text(), "ab");
    EXPECT_EQ(run("WRITELN(f, 'c')").status, 0);
    run("WRITELN(f, '')");
    EXPECT_EQ(run("CLOSE(f)").real(), 0);
    EXPECT_EQ(read("OUT.TXT"), "abc\n\n");
    EXPECT_EQ(run("f := TAPPEND(" + quoted("OUT.TXT") + ")").real(), 1);
    run("WRITELN(f, 'd')");
    run("CLOSE(f)");
    EXPECT_EQ(read("OUT.TXT"), "abc\n\nd\n");

    write("IN.TXT", "one\r\ntwo\nthree\rfour" + std::string(300, 'x') + "\nlast");
    EXPECT_EQ(run("f := RESET(" + quoted("IN.TXT") + ")").real(), 1);
    const char* lines[] = {"one", "two", "three"};
    for (const char* line : lines) {
        EXPECT_EQ(run("EOT(f)").real(), 0);
        EXPECT_EQ(run("READLN(f)").text(), line);
    }
    EXPECT_EQ(run("READLN(f)").text(), "four" + std::string(251, 'x'));  // the rest skipped
    EXPECT_EQ(run("READ(f)").text(), "l");
    EXPECT_EQ(run("READ(f, 1000)").text(), "ast");
    EXPECT_EQ(run("EOT(f)").real(), 1);
    const Evaluated atEnd = run("READLN(f)");
    EXPECT_EQ(atEnd.status, 0);
    EXPECT_EQ(atEnd.text(), "");
    EXPECT_EQ(run("CLOSE(f)").real(), 0);

    // READ takes line ends as characters.
    write("IN.TXT", "a\r\nb");
    run("f := RESET(" + quoted("IN.TXT") + ")");
    EXPECT_EQ(run("READ(f, 4)").text(), "a\r\nb");
    run("CLOSE(f)");
}

// DOS wrote Ctrl-Z marks behind a text: reading stops before them, and what is appended
// takes their place.  A Ctrl-Z with anything but marks after it is a character of the text,
// read and kept as any other.
TEST_F(TextFilesTest, ACtrlZEndsTheTextOnlyAtTheEndOfTheFile) {
    const std::string marks(40000, '\x1A');  // longer than a piece the reader reads at once
    const struct {
        std::string file;
        std::vector<std::string> lines;
    } reads[] = {
        {"eins\r\nzwei\r\n\x1A", {"eins", "zwei"}},
        {"eins\r\nzwei\x1A\x1A\x1A", {"eins", "zwei"}},
        {"\x1A\x1A", {}},
        {"one\r\ntw\x1Ao\r\nthree\r\nfour\r\n", {"one", "tw\x1Ao", "three", "four"}},
        {"a\r\n\x1A" "b\r\n\x1A", {"a", "\x1A" "b"}},
        {"a\r\n" + marks + "\r\nb\r\n", {"a", marks.substr(0, 255), "b"}},
        {"a\r\n" + marks, {"a"}},
    };
    for (const auto& [file, lines] : reads) {
        SCOPED_TRACE(file.substr(0, 40));
        write("DOS.TXT", file);
        run("f := RESET(" + quoted("DOS.TXT") + ")");
        for (const std::string& line : lines) {
            EXPECT_EQ(run("EOT(f)").real(), 0);
            const Evaluated read = run("READLN(f)");
            EXPECT_EQ(read.status, 0);
            EXPECT_EQ(read.text(), line);
        }
        EXPECT_EQ(run("EOT(f)").real(), 1);
        EXPECT_EQ(run("READ(f, 10)").text(), "");
        run("CLOSE(f)");
    }
    write("DOS.TXT", "ab\x1A" "cd\x1A\x1A");
    run("f := RESET(" + quoted("DOS.TXT") + ")");
    EXPECT_EQ(run("READ(f, 10)").text(), "ab\x1A" "cd");
    run("CLOSE(f)");

    const std::string joined = "2024-01-01 alt\r\n\x1A" "2024-02-01 von Linux angehaengt\n2024-02-02 zweite\n";
    const std::pair<std::string, std::string> appends[] = {
        {"eins\r\nzwei\r\n\x1A", "eins\r\nzwei\r\nneu\n"},
        {"eins\r\n\x1A\x1A\x1A\x1A\x1A\x1A", "eins\r\nneu\n\x1A\x1A"},
        {"\x1A", "neu\n"},
        {joined, joined + "neu\n"},
        {"a\x1A" "b", "a\x1A" "bneu\n"},
    };
    for (const auto& [before, after] : appends) {
        SCOPED_TRACE(before);
        write("DOS.TXT", before);
        EXPECT_EQ(run("f := TAPPEND(" + quoted("DOS.TXT") + ")").real(), 1);
        run("WRITELN(f, 'neu')");
        run("CLOSE(f)");
        EXPECT_EQ(read("DOS.TXT"), after);
    }
}

// Lines another program appends while the file is open for appending stay: what is written
// next follows them (also when the other program cut the file).
TEST_F(TextFilesTest, WhatAnotherProgramAppendsMeanwhileStays) {
    write("LOG.TXT", "alt\r\n\x1A");
    EXPECT_EQ(run("f := TAPPEND(" + quoted("LOG.TXT") + ")").real(), 1);
    run("WRITELN(f, 'eins')");
    write("LOG.TXT", read("LOG.TXT") + "fremd\n\x1A\x1A");
    run("WRITELN(f, 'zwei')");
    EXPECT_EQ(read("LOG.TXT"), "alt\r\neins\nfremd\nzwei\n");
    write("LOG.TXT", "kurz\n");
    run("WRITELN(f, 'drei')");
    EXPECT_EQ(run("CLOSE(f)").real(), 0);
    EXPECT_EQ(read("LOG.TXT"), "kurz\ndrei\n");
}

// A read or write that fails makes the formula fail with the engine's read or write error,
// which names the file (the system's numbers are other errors of the engine).
TEST_F(TextFilesTest, AFailedReadOrWriteIsSaidAsSuch) {
    write("IN.TXT", "eins\r\nzwei\r\n");
    run("f := RESET(" + quoted("IN.TXT") + ")");
    platform::fs::FaultScope faults;
    platform::fs::injectFault(platform::fs::FsOp::Read, platform::fs::kErrorReadFault, 1, "IN.TXT");
    // (a read that failed is no end of the file)
    EXPECT_EQ(run("EOT(f)").real(), 0);
    EXPECT_EQ(run("READLN(f)").status, kErrRead);
    EXPECT_EQ(LastErrorText.rfind("Lesefehler: IN.TXT ", 0), 0u) << LastErrorText;
    EXPECT_EQ(run("READLN(f)").text(), "eins");
    EXPECT_EQ(run("CLOSE(f)").real(), 0);
    run("f := RESET(" + quoted("IN.TXT") + ")");
    platform::fs::injectFault(platform::fs::FsOp::Read, platform::fs::kErrorReadFault, 1, "IN.TXT");
    EXPECT_EQ(run("READ(f, 3)").status, kErrRead);
    EXPECT_EQ(run("READ(f, 3)").text(), "ein");
    EXPECT_EQ(run("CLOSE(f)").real(), 0);
}

// The console's faults are said as those of a file, naming the console: standard input
// that is a folder cannot be read, standard output on a full device cannot be written.
TEST_F(TextFilesTest, AFailedReadOrWriteOfTheConsoleIsSaidAsSuch) {
    const std::string folder = name("");
    const struct {
        const char* formula;
        int descriptor;
        const char* device;
        uint16_t error;
        const char* text;
    } cases[] = {{"READLN(0)", STDIN_FILENO, folder.c_str(), kErrRead, "Lesefehler: CON"},
                 {"READ(0, 3)", STDIN_FILENO, folder.c_str(), kErrRead, "Lesefehler: CON"},
                 {"WRITELN(0, 'x')", STDOUT_FILENO, "/dev/full", kErrWrite, "Schreibfehler: CON"},
                 {"WRITE(0, 'x')", STDOUT_FILENO, "/dev/full", kErrWrite, "Schreibfehler: CON"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        std::fflush(stdout);
        const int saved = ::dup(c.descriptor);
        const int device = ::open(c.device, c.descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        ASSERT_GE(device, 0);
        ::dup2(device, c.descriptor);
        ::close(device);
        LastErrorText.clear();
        const Evaluated failed = run(c.formula);
        // (a read that failed is no end of the input)
        const double atEnd = c.descriptor == STDIN_FILENO ? run("EOT(0)").real() : 0;
        ::dup2(saved, c.descriptor);
        ::close(saved);
        std::clearerr(stdin);
        std::clearerr(stdout);
        EXPECT_EQ(failed.status, c.error);
        EXPECT_EQ(LastErrorText, c.text);
        EXPECT_EQ(atEnd, 0);
    }
}

TEST_F(TextFilesTest, SlotsAndTheirErrors) {
    write("A.TXT", "a");
    EXPECT_EQ(run("f := RESET(" + quoted("A.TXT") + ")").real(), 1);
    EXPECT_EQ(run("g := REWRITE(" + quoted("B.TXT") + ")").real(), 2);
    // A third file: 0 and no error.
    Evaluated e = run("RESET(" + quoted("A.TXT") + ")");
    EXPECT_EQ(e.real(), 0);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(run("WRITE(f, 'x')").status, 105);  // opened for reading
    EXPECT_EQ(run("READ(g)").status, 104);        // opened for writing
    EXPECT_EQ(run("WRITE(3, 'x')").status, 18);
    EXPECT_EQ(run("READLN(255)").status, 2);  // RAMTEXT past its end
    run("CLOSE(f)");
    EXPECT_EQ(run("READ(f)").status, 18);
    EXPECT_EQ(run("CLOSE(f)").real(), 18);
    EXPECT_EQ(run("CLOSE(0)").real(), 0);

    e = run("RESET(" + quoted("MISSING.TXT") + ")");
    EXPECT_EQ(e.real(), 0);
    EXPECT_EQ(e.status, 0);
    e = run("RESET('" + name("") + "/')");
    EXPECT_EQ(e.real(), 0);
    EXPECT_EQ(e.status, 26);
    // A write fault is the formula's error: the engine's write error, naming the file.
    platform::fs::FaultScope faults;
    platform::fs::injectFault(platform::fs::FsOp::Write, 112, 1, "B.TXT");
    EXPECT_EQ(run("WRITELN(g, 'x')").status, kErrWrite);
    EXPECT_EQ(LastErrorText.rfind("Schreibfehler: B.TXT ", 0), 0u) << LastErrorText;
    EXPECT_EQ(run("WRITELN(g, 'y')").status, 0);
    run("CLOSE(g)");
    EXPECT_EQ(read("B.TXT"), "y\n");
}

// REWRITE, TAPPEND and COPYFILE never write into a file of an open relation, even one
// opened for reading, whose share mode lets writers in: the file stays whole.
TEST_F(TextFilesTest, WritingNeverCutsAFileOfAnOpenRelation) {
    const TableLayout layout = TextFieldTable({"A"});
    write("T.DAT", tableFile(layout));
    ASSERT_EQ(OpenTable(1, 0, name("T.DAT"), layout.code, layout.key, 0), 0) << LastErrorText;
    OpenTableCount = 1;
    CurrentTable = 1;
    const std::string before = read("T.DAT");
    for (const char* open : {"REWRITE", "TAPPEND"}) {
        SCOPED_TRACE(open);
        EXPECT_EQ(run(std::string("f := ") + open + "(" + quoted("T.DAT") + ")").real(), 0);
        EXPECT_EQ(read("T.DAT"), before);
    }
    write("A.TXT", "a");
    EXPECT_EQ(run("COPYFILE(" + quoted("A.TXT") + ", " + quoted("T.DAT") + ")").real(), 32);
    EXPECT_EQ(read("T.DAT"), before);
    EXPECT_EQ(run("f := RESET(" + quoted("T.DAT") + ")").real(), 1);
}

// A named pipe under a file's name is no text file: opening, copying or loading it answers
// at once instead of waiting for a writer that never comes.
TEST_F(TextFilesTest, ANamedPipeIsRefusedAtOnce) {
    const PipeWithPassingWriter writer(name("ROHR.TXT"));
    ASSERT_TRUE(writer.made());
    write("A.TXT", "a");
    static const struct {
        const char* formula;
        double result;
    } cases[] = {
        {"f := RESET(%)", 0},
        {"f := REWRITE(%)", 0},
        {"f := TAPPEND(%)", 0},
        {"COPYFILE(%, #)", 50},
        {"COPYFILE(#, %)", 50},
        {"COPYFILE(%, 'RAMTEXT')", 50},
    };
    for (const auto& c : cases) {
        std::string formula = c.formula;
        formula.replace(formula.find('%'), 1, quoted("ROHR.TXT"));
        if (const auto at = formula.find('#'); at != std::string::npos)
            formula.replace(at, 1, quoted("A.TXT"));
        SCOPED_TRACE(formula);
        const Evaluated e = run(formula);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.real(), c.result);
        EXPECT_EQ(LastFileResult, 50);
    }
    EXPECT_EQ(read("A.TXT"), "a");
}

TEST_F(TextFilesTest, RamTextSlot) {
    RamTextRewrite();
    RamTextWrite("old");
    EXPECT_EQ(run("f := TAPPEND('RAMTEXT')").real(), 255);  // emptied like REWRITE
    run("WRITELN(f, 'one')");
    run("WRITE(f, 'two')");
    EXPECT_EQ(run("CLOSE(f)").real(), 0);
    EXPECT_EQ(RamTextBytes(), "one\r\ntwo");
    EXPECT_EQ(run("f := RESET('ramtext')").real(), 255);
    EXPECT_EQ(run("READLN(f)").text(), "one");
    EXPECT_EQ(run("READ(f, 2)").text(), "tw");
    EXPECT_EQ(run("EOT(f)").real(), 0);
    run("READ(f)");
    EXPECT_EQ(run("EOT(f)").real(), 1);
}

TEST_F(TextFilesTest, CheckModeAndClosedGateOpenNothing) {
    const struct {
        std::string text;
        uint8_t mode;
        uint8_t write;
        uint16_t type;
    } cases[] = {
        {"REWRITE(" + quoted("C.TXT") + ")", 0, 1, kValueReal},
        {"REWRITE(" + quoted("C.TXT") + ")", kModeEvaluate, 0, kValueReal},
        {"WRITE(1, 'x')", 0, 1, kValueText},
        {"READLN(1)", 0, 1, kValueText},
        {"EOT(1)", 0, 1, kValueReal},
        {"CLOSE(1)", kModeEvaluate, 0, kValueReal},
    };
    for (const auto& c : cases) {
        WriteEnabled = c.write;
        const Evaluated e = run(c.text, c.mode);
        EXPECT_EQ(e.status, 0) << c.text;
        EXPECT_EQ(e.type, c.type) << c.text;
    }
    EXPECT_FALSE(std::filesystem::exists(name("C.TXT")));
    WriteEnabled = 1;
    EXPECT_EQ(run("RESET(1)", 0).status, 44);
    const Tokenized t = tokenize("WRITE(1 'x')");
    if (t.error == 0) {
        EXPECT_EQ(evaluate(t.tokens).status, 56);
    }
}

}  // namespace
}  // namespace vortelle::testing
