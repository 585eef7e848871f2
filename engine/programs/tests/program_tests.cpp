// Host procedures, the compiler, compiled program files, the loader and the runner.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/formula/evaluator.h"
#include "engine/formula/procedures.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/relation_layer.h"
#include "engine/interface/tests/interface_test_support.h"
#include "engine/programs/dot_commands.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/print_layer.h"
#include "engine/programs/program_source.h"
#include "engine/programs/program_state.h"
#include "engine/programs/report_runner.h"
#include "engine/programs/tests/recording_host.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/line_list.h"
#include "engine/storage/mem_file.h"
#include "engine/storage/records.h"
#include "platform/fs/fault_injection.h"
#include "platform/testing/file_marks.h"

namespace vortelle::testing {
namespace {

// What the recording host was asked.
struct Recorder {
    std::vector<std::string> calls;
    uint16_t answer = 0;
    std::string reply;
};
Recorder* host = nullptr;

uint16_t recordMessage(const char* caption, const char* text, uint16_t style) {
    host->calls.push_back(std::string("message|") + caption + "|" + text + "|" + std::to_string(style));
    return host->answer;
}
uint16_t recordInput(const char* caption, const char* prompt, char* value, uint16_t maxLen,
                     uint16_t kind) {
    host->calls.push_back(std::string("input|") + caption + "|" + prompt + "|" + value + "|" +
                          std::to_string(maxLen) + "|" + std::to_string(kind));
    std::strncpy(value, host->reply.c_str(), maxLen);
    return host->answer;
}

class ProgramTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        InitPrograms();
        WriteEnabled = 1;
        host = &recorder_;
    }
    void TearDown() override {
        ResetProgramState();
        ResetHostProcedures();
        host = nullptr;
        InterfaceTest::TearDown();
    }

    // A text held by "T-Eingabe" or a variable of that name.
    static std::string variableText(const std::string& variable) {
        ValueBuffer value = {};
        uint16_t type = 0, depth = 0;
        GetVariableValue(FindVariable(variable), 3, value, type, depth);
        return type == kValueText ? ValueText(value) : "#" + std::to_string(ValueReal(value));
    }
    // A global variable that outlives a program run.
    static void global(const std::string& name, uint8_t type = kValueReal) {
        VariableDeclaration d;
        d.name = name;
        d.valueType = type;
        NewVariable(d);
    }
    static uint16_t run(const std::string& text) {
        LineList lines;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = text.find('\n', start);
            lines.add(text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                      kLineEndHard);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return ExecProgramText(lines);
    }
    // The value of a formula as text, or "#" and the number.
    static std::string eval(const std::string& formula) {
        std::string tokens = formula;
        uint32_t mask = 0;
        if (const uint16_t e = Tokenize(tokens, mask); e != 0) return "tokenize error " + std::to_string(e);
        uint16_t type = 0;
        const int16_t status = EvaluateToResult(tokens, type);
        if (status > 0) return "error " + std::to_string(status);
        return type == kValueText ? ValueText(ResultValue) : "#" + std::to_string(ValueReal(ResultValue));
    }
    // Source files end their lines with CR LF.
    void writeSource(const std::string& file, const std::string& source) const {
        std::string text;
        for (char ch : source) text += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        write(file, text);
    }
    int16_t compileFile(const std::string& file, const std::string& source) {
        writeSource(file, source);
        return RynRltnCompileProgram(0, name(file).c_str());
    }

    Recorder recorder_;
};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// ---- Host procedures ----------------------------------------------------------------------

TEST_F(ProgramTest, NilProceduresFallBackToTheDefaults) {
    RynSetPrintProcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    RynSetPrintCtlProcs(nullptr, nullptr, nullptr, nullptr);
    RynSetFontProcs(nullptr, nullptr, nullptr);
    RynSetMsgProcs(nullptr, nullptr, nullptr);
    RynSetOutputProcs(nullptr, nullptr);
    RynSetInfoProcs(nullptr, nullptr);
    int16_t width = 0, height = 0;
    HostProcedures.TextExtentProc("Abc", &width, &height);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 1);
    uint16_t w = 0, h = 0;
    HostProcedures.PageSizeProc(&w, &h);
    EXPECT_EQ(w, 10000);
    EXPECT_EQ(h, 10000);
    HostProcedures.TextOutProc(1, 2, "x");
    HostProcedures.MoveToProc(1, 2);
    HostProcedures.LineToProc(3, 4);
    HostProcedures.FontStyle1Proc(1);
    EXPECT_EQ(HostProcedures.ViewTableProc(5), 0);
    EXPECT_EQ(HostProcedures.PrintBeginProc(), 0);
    EXPECT_EQ(CallMessageBox("Text", "Titel", 0), 0);
    EXPECT_EQ(CallInputDialog("Frage", "Titel", 0), 0);
    EXPECT_EQ(CallFilePicture("bild.png", 0, 0, 10, 10), 0);
    EXPECT_EQ(LastPictureExtension, ".png");
    EXPECT_EQ(ParamText(-42), "-42");
}

// A host procedure set installs in one call; nil members take the defaults.
TEST_F(ProgramTest, AHostProcedureSetInstallsWithDefaultsForNil) {
    HostProcedureSet procedures = HostProcedures;
    procedures.HostMessageBoxProc = recordMessage;
    procedures.TextExtentProc = nullptr;
    InstallHostProcedures(procedures);
    recorder_.answer = 7;
    EXPECT_EQ(CallMessageBox("Text", "Titel", 0), 7);
    int16_t width = 0, height = 0;
    HostProcedures.TextExtentProc("Abcd", &width, &height);
    EXPECT_EQ(width, 4);
    ResetHostProcedures();
    EXPECT_EQ(CallMessageBox("Text", "Titel", 0), 0);
    EXPECT_EQ(recorder_.calls.size(), 1u);
}

TEST_F(ProgramTest, InputAndMessageWrappersCutAndStore) {
    RynSetMsgProcs(recordInput, recordMessage, nullptr);
    SetVariableValue(1, kValueText, [] { ValueBuffer v = {}; SetValueText(v, "alt"); return v; }(), 0);
    recorder_.answer = 2;
    recorder_.reply = "neu";
    EXPECT_EQ(CallInputDialog(std::string(100, 'p'), "Titel", 4), 0);
    EXPECT_EQ(variableText("T-Eingabe"), "alt");
    EXPECT_EQ(recorder_.calls.back(), "input|Titel|" + std::string(80, 'p') + "|alt|80|4");
    recorder_.answer = 1;
    EXPECT_EQ(CallInputDialog("Frage", "Titel", 0), 1);
    EXPECT_EQ(variableText("T-Eingabe"), "neu");
    recorder_.answer = 7;
    EXPECT_EQ(CallMessageBox(std::string(300, 'm'), std::string(90, 'c'), 3), 7);
    EXPECT_EQ(recorder_.calls.back(),
              "message|" + std::string(80, 'c') + "|" + std::string(255, 'm') + "|3");
    // The formula language reaches them through its procedure variables.
    EXPECT_EQ(RunnerHooks.MessageProc("Netzfehler", "", 0), 7);
    EXPECT_EQ(RunnerHooks.ParamTextHook(12), "12");
}

// ---- Compiler and runner ------------------------------------------------------------------

TEST_F(ProgramTest, ControlStructuresRun) {
    global("Erg");
    global("Txt", kValueText);
    const struct {
        const char* program;
        const char* expected;
    } cases[] = {
        {"LET Erg = 0\nLET i = 1\nWHILE i <= 10\nLET Erg = Erg + i\nLET i = i + 1\nEND", "#55.000000"},
        {"LET Erg = 1\nREPEAT\nLET Erg = Erg * 2\nUNTIL Erg > 100", "#128.000000"},
        {"IF 1 = 2\nLET Erg = 1\nELSIF 2 = 2\nLET Erg = 2\nELSE\nLET Erg = 3\nEND", "#2.000000"},
        {"IF 1 = 2\nLET Erg = 1\nELSIF 2 = 3\nLET Erg = 2\nELSE\nLET Erg = 3\nEND", "#3.000000"},
        {"LET Erg = 5\n?Erg > 4/LET Erg = 6\n?Erg > 9/LET Erg = 7", "#6.000000"},
        {"!Erg = 8\nEXIT\nLET Erg = 9", "#8.000000"},
        {"  .. ein Kommentar\n  LET Erg = 4", "#4.000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.program), 0) << c.program;
        EXPECT_EQ(variableText("Erg"), c.expected) << c.program;
    }
    EXPECT_EQ(run("LET Txt = 'a' + 'b'"), 0);
    EXPECT_EQ(variableText("Txt"), "ab");
    // Variables created by a run are gone after it.
    EXPECT_EQ(FindVariable("i"), 0);
}

TEST_F(ProgramTest, InputAndMessageStatementsGoToTheHost) {
    RynSetMsgProcs(recordInput, recordMessage, nullptr);
    recorder_.answer = 1;
    recorder_.reply = "Antwort";
    EXPECT_EQ(run("EINGABE Wie heisst du?\nWARTE Fertig"), 0);
    ASSERT_EQ(recorder_.calls.size(), 2u);
    EXPECT_EQ(recorder_.calls[0], "input|Eingabe|Wie heisst du?||80|0");
    EXPECT_EQ(recorder_.calls[1], "message|Hinweis|Fertig|0");
    EXPECT_EQ(variableText("T-Eingabe"), "Antwort");
    // A computed argument.
    EXPECT_EQ(run("WARTE _'A' + 'B'"), 0);
    EXPECT_EQ(recorder_.calls.back(), "message|Hinweis|AB|0");
}

TEST_F(ProgramTest, CompileErrorsNameLineAndColumn) {
    const struct {
        std::string source;
        uint16_t error;
        uint16_t line;
    } cases[] = {
        {"ELSE", 82, 1},
        {"LET a = 1\nIF 1 = 1\nLET a = 2", 97, 3},
        {"REPEAT\nLET a = 1", 96, 2},
        {"REPEAT\nIF 1 = 1\nUNTIL 1 = 1", 82, 3},
        {"RETURN 1", 50, 1},
        {"ENDPROC", 50, 1},
        {"PROCEDURE A\nPROCEDURE B", 101, 2},
        {"PROCEDURE A", 102, 1},
        {"IF 1 = 1\nPROCEDURE A", 97, 2},
        {"PROCEDURE A: REAL\nRETURN 'x'\nENDPROC", 44, 2},
        {"LET a = 1 +", 41, 1},
        {"?1 = 1 LET a = 1", 56, 1},
        {"LET a = 1\nMODULE", 86, 2},
        {".PN 1 HE 1", 56, 1},
        {"LET a = 1\n.PN 1, XY 1", 82, 2},
        {"SETFONT h9", 44, 1},
    };
    for (const auto& c : cases) {
        const int16_t r = compileFile("fehler.mod", c.source);
        EXPECT_EQ(r, -static_cast<int16_t>(c.error)) << c.source;
        uint16_t line = 0, column = 0;
        char buffer[200] = {};
        EXPECT_EQ(RynGetCompilerError(&line, &column, buffer, 199), c.error) << c.source;
        EXPECT_EQ(line, c.line) << c.source;
        // Errors name the source they are in, not the compiled file.
        EXPECT_EQ(std::filesystem::path(buffer).filename(), "fehler.mod") << c.source;
    }
    // The column of a formula error lies in the statement's argument.
    compileFile("fehler.mod", "LET a = 1\n  LET b = 2 + %");
    uint16_t line = 0, column = 0;
    EXPECT_EQ(RynGetCompilerError(&line, &column, nullptr, 0), 45);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(column, 14);
    // Success clears the record.
    EXPECT_EQ(compileFile("gut.mod", "LET a = 1"), 0);
    EXPECT_EQ(RynGetCompilerError(&line, &column, nullptr, 0), 0);
    EXPECT_EQ(RynRltnCompileProgram(0, name("fehlt.mod").c_str()), -3);
}

// A compiled program the user gave an ACL entry and an attribute of their own keeps both when
// it is compiled anew.
TEST_F(ProgramTest, ACompiledProgramCompiledAgainKeepsItsAclAndAttributes) {
    platform::testing::MarkedFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::filesystem::path source = folder.path / "marke.mod";
    std::ofstream(source, std::ios::binary) << "LET a = 1\r\n";
    ASSERT_EQ(RynRltnCompileProgram(0, source.c_str()), 0);
    const std::filesystem::path compiled = folder.path / "MARKE.PRG";
    ASSERT_TRUE(std::filesystem::exists(compiled));
    if (const std::string why = platform::testing::markFile(compiled); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(RynRltnCompileProgram(0, source.c_str()), 0);
    EXPECT_TRUE(platform::testing::keepsMarks(compiled));
    EXPECT_FALSE(std::filesystem::exists(folder.path / "MARKE.PRG~"));
}

// A compiled program in a folder shared by a group, compiled anew by a user whose file
// creation mask would take the group's rights away: it keeps the rights it had.
TEST_F(ProgramTest, ACompiledProgramCompiledAgainKeepsItsRights) {
    ASSERT_EQ(compileFile("teil.mod", "LET a = 1"), 0);
    ASSERT_EQ(chmod(name("TEIL.PRG").c_str(), 0664), 0);
    const mode_t mask = ::umask(077);
    const int16_t result = RynRltnCompileProgram(0, name("teil.mod").c_str());
    ::umask(mask);
    EXPECT_EQ(result, 0);
    struct stat st = {};
    ASSERT_EQ(stat(name("TEIL.PRG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// A compile whose compiled file cannot be written answers the write error and leaves the
// compiled program that was there, whole and loadable, and no partial file beside it.  A
// pipe, a folder or a read-only file under the compiled file's name is refused at once.
TEST_F(ProgramTest, ACompileThatCannotWriteKeepsTheCompiledProgram) {
    using platform::fs::FsOp;
    platform::fs::FaultScope faults;
    ASSERT_EQ(compileFile("alt.mod", "LET a = 1"), 0);
    const std::string before = read("ALT.PRG");
    writeSource("alt.mod", "LET a = 2\nLET b = 3");
    const struct {
        FsOp op;
        uint32_t error;
        int skip;
    } cases[] = {
        {FsOp::Open, platform::fs::kErrorAccessDenied, 1},
        {FsOp::Write, platform::fs::kErrorDiskFull, 0},
        {FsOp::Write, platform::fs::kErrorWriteFault, 0},
        {FsOp::Flush, platform::fs::kErrorWriteFault, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        platform::fs::injectFault(c.op, c.error, 1, "ALT.PRG", c.skip);
        EXPECT_EQ(RynRltnCompileProgram(0, name("alt.mod").c_str()), -3);
        platform::fs::clearFaults();
        EXPECT_EQ(read("ALT.PRG"), before);
        EXPECT_FALSE(std::filesystem::exists(name("ALT.PRG~")));
    }
    ASSERT_EQ(RynLoadProgram(name("ALT.PRG").c_str()), 0);
    RynUnloadProgram();

    ASSERT_EQ(chmod(name("ALT.PRG").c_str(), 0444), 0);
    EXPECT_EQ(RynRltnCompileProgram(0, name("alt.mod").c_str()), -3);
    EXPECT_EQ(read("ALT.PRG"), before);
    ASSERT_EQ(chmod(name("ALT.PRG").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(name("ROHR.PRG").c_str(), 0600), 0);
    std::filesystem::create_directory(name("ORDNER.PRG"));
    for (const char* source : {"rohr.mod", "ordner.mod"}) {
        EXPECT_EQ(compileFile(source, "LET a = 1"), -3) << source;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(name("ROHR.PRG")));
    EXPECT_TRUE(std::filesystem::is_directory(name("ORDNER.PRG")));
    // Once it can be written, the new compiled program takes the old one's place.
    EXPECT_EQ(RynRltnCompileProgram(0, name("alt.mod").c_str()), 0);
    EXPECT_NE(read("ALT.PRG"), before);
    EXPECT_FALSE(std::filesystem::exists(name("ALT.PRG~")));
}

// The compiled file is written under a side name first; a link that someone put at that name
// is not written through: the file it leads to keeps its bytes, the compiled file is a plain
// one and loads.
TEST_F(ProgramTest, ACompileWritesThroughNoLinkAtTheSideName) {
    write("fremd.txt", "keep me");
    std::filesystem::create_symlink(name("fremd.txt"), name("SEITE.PRG~"));
    EXPECT_EQ(compileFile("seite.mod", "LET a = 1"), 0);
    EXPECT_EQ(read("fremd.txt"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(name("SEITE.PRG")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name("SEITE.PRG~"))));
    EXPECT_EQ(RynLoadProgram(name("SEITE.PRG").c_str()), 0);
    RynUnloadProgram();
}

TEST_F(ProgramTest, NestingLimitsAndSelfInclusionAreErrors) {
    std::string deep;
    for (int i = 0; i < 41; ++i) deep += "IF 1 = 1\n";
    EXPECT_EQ(compileFile("tief.mod", deep), -101);
    std::string ok;
    for (int i = 0; i < 40; ++i) ok += "IF 1 = 1\n";
    for (int i = 0; i < 40; ++i) ok += "END\n";
    EXPECT_EQ(compileFile("tief.mod", ok), 0);
    writeSource("selbst.inc", "LET a = 1\nINCLUDE " + name("selbst.inc") + "\n");
    EXPECT_EQ(compileFile("haupt.mod", "INCLUDE " + name("selbst.inc")), -101);
    write("teil.inc", "LET a = 2");
    EXPECT_EQ(compileFile("haupt.mod", "INCLUDE " + name("teil.inc") + "\nINCLUDE " + name("teil.inc")), 0);
    EXPECT_EQ(compileFile("haupt.mod", "INCLUDE " + name("nichtda.inc")), -37);
}

TEST_F(ProgramTest, CodeBufferStopsAtItsLimit) {
    // 4 bytes of code per line: 16,000 lines need 64,000 bytes.
    std::string big;
    for (int i = 0; i < 16000; ++i) big += "SOLVE 1\n";
    EXPECT_EQ(run(big), 99);
    big.resize(big.size() / 2);
    EXPECT_EQ(run(big), 0);
}

// ---- Dot commands, fonts, markup ---------------------------------------------------------

TEST_F(ProgramTest, DotCommandsSetAndGetParameters) {
    const struct {
        const char* text;
        uint16_t error;
        uint16_t column;
    } cases[] = {
        {".PN 5, HE 1", 0, 0}, {".PN 5 HE 1", 56, 6}, {".XY 1", 82, 1}, {"rw 2,mr 7", 0, 0},
    };
    for (const auto& c : cases) {
        uint16_t column = 0;
        EXPECT_EQ(RunDotCommands(c.text, false, column), c.error) << c.text;
        if (c.error != 0) {
            EXPECT_EQ(column, c.column) << c.text;
        }
    }
    EXPECT_EQ(PageNumber, 5);
    EXPECT_EQ(Report.settings.headerPending, 1);
    EXPECT_EQ(RunnerHooks.GetParaProc("RW"), 2);
    EXPECT_EQ(RunnerHooks.GetParaProc(".MR"), 7);
    EXPECT_EQ(RunnerHooks.GetParaProc("PA"), 0);
    // SETPARA runs the commands as at run time; DE 1 makes record loops run backwards.
    RunnerHooks.SetParaProc(0, 0, ".DE 1, ST", 0);
    EXPECT_EQ(Report.page.forward, 0);
    EXPECT_EQ(RunnerHooks.GetParaProc("DE"), 1);
    EXPECT_NE(AbortFlag, 0);
    AbortFlag = 0;
    BreakFlag = 0;
    // Compile-time only: ST does nothing while compiling.
    uint16_t column = 0;
    EXPECT_EQ(RunDotCommands(".ST", true, column), 0);
    EXPECT_EQ(AbortFlag, 0);
}

TEST_F(ProgramTest, PrintFontsAreDefinedAndSelected) {
    DefineDefaultFonts();
    ASSERT_EQ(FontTable.size(), 6u);
    EXPECT_EQ(RunnerHooks.FontNumberByName("F2"), 6);
    EXPECT_EQ(RunnerHooks.InitFontProc("h1=Arial"), 0);
    EXPECT_EQ(FontTable[0].face, "Arial");
    EXPECT_EQ(FontTable[0].size, 12);
    EXPECT_EQ(FontTable[0].bold, 0);
    EXPECT_EQ(RunnerHooks.InitFontProc("k = Mono , 14"),
              0);  // the 14 is the style text: size 12, plain
    EXPECT_EQ(FontTable[6].face, "Mono");
    EXPECT_EQ(FontTable[6].size, 12);
    EXPECT_EQ(RunnerHooks.InitFontProc("z=Serif,14,ku"), 0);
    EXPECT_EQ(FontTable[7].size, 14);
    EXPECT_EQ(FontTable[7].italic, 1);
    EXPECT_EQ(FontTable[7].underline, 1);
    EXPECT_EQ(RunnerHooks.InitFontProc("ohne Gleichheitszeichen"), 2);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(RunnerHooks.InitFontProc("x" + std::to_string(i) + "=A"), 0);
    EXPECT_EQ(RunnerHooks.InitFontProc("voll=A"), 1);
    EXPECT_EQ(FontTable.size(), 20u);
    SelectPrintFont(false, 2);
    EXPECT_EQ(CurrentFont, 2);
    EXPECT_EQ(LineHeight, 91);  // 16 points
    SelectPrintFont(false, 21);  // out of range: ignored
    EXPECT_EQ(CurrentFont, 2);
    FreeFonts();
}

TEST_F(ProgramTest, MarkupTagsBecomeFormulaCalls) {
    DefineDefaultFonts();
    const struct {
        const char* line;
        const char* converted;
    } cases[] = {
        {"ein <b>Wort</b>", "ein $(bold(1))Wort$(bold(0))"},
        {"<i>x</i><>y", "$(italic(1))x$(italic(0))y"},
        {"<h1>Titel</h1>", "$(@h1)Titel$(@n1)"},
        {"offen <b", "offen "},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        ConvertMarkupTags(line);
        EXPECT_EQ(line, c.converted) << c.line;
    }
    FreeFonts();
}

// ---- Compiled files, loader, procedures --------------------------------------------------

// Two procedures: a jump over each body, the body, the end with its empty string byte.
const char* kTwoProcedures =
    "PROCEDURE ZWEI: REAL\n"
    "  RETURN 2\n"
    "ENDPROC\n"
    "PROCEDURE GRUSS: STRING\n"
    "  RETURN 'Hallo'\n"
    "ENDPROC\n";

// An image as the compiler writes it: the check of its bytes in the page block's unused
// bytes, after the mark.
std::string sealed(std::string image, std::size_t pageAt) {
    const std::size_t mark = pageAt + 16;
    image.replace(mark, 8, std::string("CRC1\0\0\0\0", 8));
    const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    for (int i = 0; i < 4; ++i) image[mark + 4 + i] = static_cast<char>(crc >> (8 * i));
    return image;
}

// The module's image; `seal` false gives it as older writers left it, without the check.
std::string twoProceduresImage(bool seal = true) {
    std::string image("\x0D", 1);
    image += std::string("\x01\x00", 2);                                   // variables: only 1
    image += std::string("\x02\x00", 2);                                   // two procedures
    image += std::string("\x04ZWEI\x01\x04\x00\x00\x00\x03\x00", 12);     // entry 4, REAL
    image += std::string("\x05GRUSS\x01\x0E\x00\x00\x00\x01\x00", 13);    // entry 14, STRING
    image += '\x01';                                                      // a module
    const std::size_t pageAt = image.size();
    std::string page(533, '\0');
    page[16 + 256 + 1] = 1;  // record loops run forward
    image += page;
    image += std::string("\x1B\x00", 2);  // CodeCount 27
    image += std::string(
        "\x00\x09\x00"                  // 1: jump over the body to 11
        "\x05\x02\x43\x02"              // 4: evaluate 2
        "\x02"                          // 8: return
        "\x02\x00"                      // 9: end of the procedure
        "\x00\x0E\x00"                  // 11: jump over the body to 26
        "\x05\x07\x41\x05Hallo"         // 14: evaluate 'Hallo'
        "\x02"                          // 23: return
        "\x02\x00"                      // 24: end of the procedure
        "\x02"                          // 26: end of the program
        "\x00",                         // 27: no instruction
        27);
    return seal ? sealed(image, pageAt) : image;
}

TEST_F(ProgramTest, ModuleFileIsByteExactAndLoads) {
    ASSERT_EQ(compileFile("kunden.src", kTwoProcedures), 0);
    EXPECT_EQ(hex(read("KUNDEN.PRG")), hex(twoProceduresImage()));
    // The web server asks for the name in another letter case.
    ASSERT_EQ(RynLoadProgram(name("Kunden.PRG").c_str()), 0);
    EXPECT_EQ(ModuleLevel, 1);
    EXPECT_EQ(RynGetNumProcs(), 2);
    char buffer[50] = {};
    EXPECT_EQ(RynGetProcInfo(2, buffer, 49), 0);
    EXPECT_STREQ(buffer, "GRUSS");
    EXPECT_EQ(RynGetProcInfo(0, buffer, 49), -43);
    EXPECT_EQ(RynGetProcInfo(3, buffer, 49), -43);
    std::strcpy(buffer, "x");
    RynGetProcParams(9, buffer, 49);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(eval("ZWEI + 1"), "#3.000000");
    EXPECT_EQ(eval("GRUSS()"), "Hallo");
    RynUnloadProgram();
    EXPECT_EQ(ModuleLevel, 0);
    EXPECT_EQ(RynGetProcInfo(1, buffer, 49), -43);
    RynUnloadProgram();  // nothing loaded: nothing happens
    EXPECT_EQ(ModuleLevel, 0);
}

TEST_F(ProgramTest, ProceduresTakeParametersAndCallEachOther) {
    ASSERT_EQ(compileFile("rechnen.mod",
                          "PROCEDURE DOPPELT(x: REAL): REAL\n"
                          "  RETURN x * 2\n"
                          "ENDPROC\n"
                          "PROCEDURE SUMME(n: REAL): REAL\n"
                          "  VARDEF s: REAL\n"
                          "  LET s = 0\n"
                          "  WHILE n > 0\n"
                          "    LET s = s + DOPPELT(n)\n"
                          "    LET n = n - 1\n"
                          "  END\n"
                          "  RETURN s\n"
                          "ENDPROC\n"),
              0);
    ASSERT_EQ(RynLoadProgram(name("RECHNEN.PRG").c_str()), 0);
    char letters[10] = {};
    RynGetProcParams(1, letters, 9);
    EXPECT_STREQ(letters, "R");
    EXPECT_EQ(eval("DOPPELT(21)"), "#42.000000");
    EXPECT_EQ(eval("SUMME(4)"), "#20.000000");
    // A module procedure through the formula language's module loader.
    RynUnloadProgram();
    ProjectDirectory = name("");
    EXPECT_TRUE(RunnerHooks.LoadMacroProgram("rechnen"));
    EXPECT_EQ(ModuleLevel, 1);
    RunnerHooks.UnloadMacroProgram();
    EXPECT_FALSE(RunnerHooks.LoadMacroProgram("nichtda"));
}

TEST_F(ProgramTest, UsedModulesCompileOnTheirOwnLevel) {
    writeSource("hilfe.mod", "PROCEDURE DREI: REAL\n  RETURN 3\nENDPROC\n");
    ASSERT_EQ(compileFile("haupt.src",
                          "USES Hilfe\n"
                          "USES hilfe\n"
                          "PROCEDURE SECHS: REAL\n"
                          "  RETURN DREI * 2\n"
                          "ENDPROC\n"),
              0);
    ASSERT_EQ(RynLoadProgram(name("HAUPT.PRG").c_str()), 0);
    EXPECT_EQ(RynGetNumProcs(), 1);
    char buffer[20] = {};
    ASSERT_EQ(RynGetProcInfo(1, buffer, 19), 0);
    EXPECT_STREQ(buffer, "SECHS");
    EXPECT_EQ(eval("SECHS"), "#6.000000");
    RynUnloadProgram();
    // Blanks and tabs an editor left behind a name are no part of it.
    writeSource("teil.inc", "LET b = 2\n");
    EXPECT_EQ(compileFile("haupt.src", "USES hilfe\t\nINCLUDE teil.inc \t\n"), 0);
    EXPECT_EQ(compileFile("haupt.src", "USES fehlt"), -37);
    writeSource("kaputt.mod", "LET a = 1\nELSE\n");
    EXPECT_EQ(compileFile("haupt.src", "USES kaputt"), -82);
    uint16_t line = 0, column = 0;
    char source[200] = {};
    EXPECT_EQ(RynGetCompilerError(&line, &column, source, 199), 82);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(std::filesystem::path(source).filename(), "kaputt.mod");  // the file as found
}

TEST_F(ProgramTest, RecordLoopsWalkTheSelectedRecords) {
    const uint8_t r = create("KASSE.DAT", {{"NAME", 1, 20}, {"BETRAG", 3, 2}});
    const TableHdl t = RynTableCreate(r);
    for (const char* amount : {"1", "2", "3", "4", "5"}) {
        RynTableAppend(t);
        RynTableSetStr(t, "NAME", "x");
        RynTableSetStr(t, "BETRAG", amount);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    writeSource("kasse.mod",
                "PROCEDURE SUMME(grenze: REAL): REAL\n"
                "  LET s = 0\n"
                "  SUB BETRAG > 1\n"
                "    IF BETRAG > grenze\n"
                "      LET s = s + BETRAG\n"
                "    END\n"
                "  ENDSUB\n"
                "  RETURN s\n"
                "ENDPROC\n"
                "PROCEDURE ERSTER: REAL\n"
                "  LET s = 0\n"
                "  SUB\n"
                "    LET s = s + BETRAG\n"
                "    IF s > 2\n"
                "      EXIT\n"
                "    END\n"
                "  ENDSUB\n"
                "  RETURN s\n"
                "ENDPROC\n");
    ASSERT_EQ(RynRltnCompileProgram(r, name("kasse.mod").c_str()), 0) << [] { uint16_t l = 0, c = 0; RynGetCompilerError(&l, &c, nullptr, 0); return std::to_string(l) + ":" + std::to_string(c) + " " + std::to_string(CurrentTable) + " " + std::to_string(OpenTableCount); }();
    ASSERT_EQ(RynLoadProgram(name("KASSE.PRG").c_str()), 0);
    EXPECT_EQ(eval("SUMME(3)"), "#9.000000");
    EXPECT_EQ(eval("SUMME(0)"), "#14.000000");
    EXPECT_EQ(eval("ERSTER"), "#3.000000");  // 1 + 2, then EXIT ends the walk
    RynUnloadProgram();
    // Limits: an open SUB, more than ten levels.
    EXPECT_EQ(compileFile("offen.mod", "LET a = 1\nSUB\nLET a = 2"), -92);
    uint16_t line = 0, column = 0;
    EXPECT_EQ(RynGetCompilerError(&line, &column, nullptr, 0), 92);
    EXPECT_EQ(line, 2);  // reported in the SUB's line
    std::string deep;
    for (int i = 0; i < 11; ++i) deep += "SUB\n";
    EXPECT_EQ(compileFile("tief.mod", deep), -101);
    EXPECT_EQ(compileFile("ohne.mod", "ENDSUB"), -82);
}

TEST_F(ProgramTest, NestedRunsKeepTheOuterReportState) {
    // A nested run (EXECPROG and kin) leaves the outer page, fonts and group value alone.
    Geometry.PageWidthUnits = 1234;
    Geometry.TextOffsetX = 50;
    Report.page.columns = 2;
    PreviousGroupValue.fill(7);
    EXPECT_EQ(run(".RW 3\n.MT 9\nSOLVE 1"), 0);
    EXPECT_EQ(Geometry.PageWidthUnits, 1234);
    EXPECT_EQ(Geometry.TextOffsetX, 50);
    EXPECT_EQ(Report.page.columns, 2);
    EXPECT_EQ(Report.page.topMargin, 0);
    EXPECT_EQ(PreviousGroupValue[100], 7);
}

TEST_F(ProgramTest, NestedLoadsRestoreTheOuterProgram) {
    ASSERT_EQ(compileFile("kunden.src", kTwoProcedures), 0);
    ASSERT_EQ(compileFile("rechnen.mod", "PROCEDURE DREI: REAL\nRETURN 3\nENDPROC"), 0);
    ASSERT_EQ(RynLoadProgram(name("KUNDEN.PRG").c_str()), 0);
    const std::vector<uint8_t> outer = Code.code;
    ASSERT_EQ(RynLoadProgram(name("RECHNEN.PRG").c_str()), 0);
    ASSERT_EQ(RynLoadProgram(name("RECHNEN.PRG").c_str()), 0);
    EXPECT_EQ(ModuleLevel, 3);
    EXPECT_EQ(eval("DREI"), "#3.000000");
    RynUnloadProgram();
    RynUnloadProgram();
    EXPECT_EQ(Code.code, outer);
    EXPECT_EQ(eval("ZWEI"), "#2.000000");
}

TEST_F(ProgramTest, AProgramIsReadAfreshOnceItsFileChanged) {
    ASSERT_EQ(compileFile("zahl.mod", "PROCEDURE ZAHL: REAL\n  RETURN 2\nENDPROC\n"), 0);
    const std::string two = read("ZAHL.PRG");
    ASSERT_EQ(compileFile("zahl.mod", "PROCEDURE ZAHL: REAL\n  RETURN 3\nENDPROC\n"), 0);
    const std::string three = read("ZAHL.PRG");
    ASSERT_EQ(two.size(), three.size());
    write("ZAHL.PRG", two);
    const auto written = std::filesystem::last_write_time(name("ZAHL.PRG"));
    const auto loaded = [&] {
        const int16_t r = RynLoadProgram(name("zahl.prg").c_str());
        if (r != 0) return "error " + std::to_string(r);
        const std::string value = eval("ZAHL");
        RynUnloadProgram();
        return value;
    };
    // A program's image is kept for the next load once its file has stood a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(loaded(), "#2.000000");
    EXPECT_EQ(loaded(), "#2.000000");
    // As many bytes written in place, and the time of the last write put back (as a copy
    // that keeps times does).
    write("ZAHL.PRG", three);
    std::filesystem::last_write_time(name("ZAHL.PRG"), written);
    EXPECT_EQ(loaded(), "#3.000000");
    // Replaced by a rename, damaged, gone.
    write("neu.prg", two);
    std::filesystem::rename(name("neu.prg"), name("ZAHL.PRG"));
    EXPECT_EQ(loaded(), "#2.000000");
    std::string damaged = two;
    damaged[1] = static_cast<char>(damaged[1] ^ 0x5A);
    write("ZAHL.PRG", damaged);
    EXPECT_NE(loaded(), "#2.000000");
    std::filesystem::remove(name("ZAHL.PRG"));
    EXPECT_EQ(loaded(), "error -2");
    // A pipe or a folder put where a kept program stood is no program (and is not waited on).
    write("ZAHL.PRG", two);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(loaded(), "#2.000000");
    std::filesystem::remove(name("ZAHL.PRG"));
    ASSERT_EQ(mkfifo(name("ZAHL.PRG").c_str(), 0600), 0);
    EXPECT_EQ(loaded(), "error -2");
    std::filesystem::remove(name("ZAHL.PRG"));
    std::filesystem::create_directory(name("ZAHL.PRG"));
    EXPECT_EQ(loaded(), "error -2");
    EXPECT_EQ(ModuleLevel, 0);
}

TEST_F(ProgramTest, DamagedFilesFailCleanly) {
    const std::string good = twoProceduresImage(false);
    std::string wrongTag = good;
    wrongTag[0] = 12;
    write("tag.prg", wrongTag);
    EXPECT_EQ(RynLoadProgram(name("tag.prg").c_str()), -29);
    EXPECT_EQ(ModuleLevel, 0);
    EXPECT_EQ(RynLoadProgram(""), -2);
    EXPECT_EQ(RynLoadProgram(nullptr), -2);
    EXPECT_EQ(RynLoadProgram(name("fehlt.prg").c_str()), -2);
    // A folder or a pipe is no program file: refused at once, as a read error.
    ASSERT_EQ(mkfifo(name("ROHR.PRG").c_str(), 0600), 0);
    std::filesystem::create_directory(name("ORDNER.PRG"));
    for (const char* file : {"ROHR.PRG", "ORDNER.PRG"}) {
        EXPECT_EQ(RynLoadProgram(name(file).c_str()), -2) << file;
        char text[100] = {};
        RynGetLastError(text, 80);
        EXPECT_EQ(std::string(text).rfind("Lesefehler", 0), 0u) << text;
    }
    // Every truncation is a read error and leaves nothing loaded.
    for (std::size_t n = 1; n < good.size(); ++n) {
        write("kurz.prg", good.substr(0, n));
        ASSERT_EQ(RynLoadProgram(name("kurz.prg").c_str()), -2) << n;
        ASSERT_EQ(ModuleLevel, 0);
    }
    // A file without the check (as older writers left it): flipped bytes load or fail, and
    // whatever loads runs or stops with an error.  A procedure that starts outside the code
    // is a damaged file.
    for (std::size_t i = 1; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x5A);
        write("kaputt.prg", bad);
        const int16_t r = RynLoadProgram(name("kaputt.prg").c_str());
        ASSERT_TRUE(r == 0 || r == -2 || r == -29 || r == -57) << i << " " << r;
        if (r != 0) continue;
        for (uint16_t p = 1; p <= ProcedureTable.size(); ++p) {
            ValueBuffer value = {};
            RunProcedure(p, 0, &value);
        }
        RynUnloadProgram();
        AbortFlag = 0;
    }
    std::string farEntry = good;
    farEntry[11] = 27;  // ZWEI would start at the code's last byte, which holds no instruction
    write("weit.prg", farEntry);
    EXPECT_EQ(RynLoadProgram(name("weit.prg").c_str()), -57);
    EXPECT_EQ(ModuleLevel, 0);
    // A file with the check: any byte changed but the mark's own is refused; with the mark
    // changed the file reads as one without the check, and its contents are whole.
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    const std::string checked = twoProceduresImage();
    const std::size_t mark = checked.find("CRC1");
    ASSERT_NE(mark, std::string::npos);
    for (std::size_t i = 0; i < checked.size(); ++i) {
        for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
            MemFileBuffer bad;
            bad.image.assign(checked.begin(), checked.end());
            bad.image[i] ^= flip;
            bad.size = static_cast<uint16_t>(bad.image.size());
            bad.open = true;
            const int16_t r = LoadProgramImage(bad, "KAPUTT.PRG");
            if (i >= mark && i < mark + 4) {
                ASSERT_EQ(r, 0) << i;
                EXPECT_EQ(eval("ZWEI + 1"), "#3.000000");
                RynUnloadProgram();
            } else {
                ASSERT_TRUE(r == -2 || r == -29 || r == -57) << i << " " << r;
                ASSERT_EQ(ModuleLevel, 0);
            }
        }
    }
}

TEST_F(ProgramTest, RunnerChecksEveryFetchAndJump) {
    const struct {
        std::string code;
        uint16_t error;
    } cases[] = {
        {std::string("\x02", 1), 0},
        {std::string("\x0D\x02", 2), 82},                 // no such opcode
        {std::string("\x00\x40\x00\x02", 4), 82},         // jump past the end
        {std::string("\x00\xF0\xFF\x02", 4), 82},         // jump before the start
        {std::string("\x05\x09\x43", 3), 82},             // string past the end
        {std::string("\x0A\x00\x00\x00\x00\x02", 6), 82}, // a line reference in foreign code
        {std::string("\x03\x01", 2), 82},                 // operand cut off
        {std::string("\x05\x02\x43\x02", 4), 82},         // runs off the end
    };
    for (const auto& c : cases) {
        Code = {};
        Code.code.assign(c.code.begin(), c.code.end());
        Code.code.push_back(0);
        Code.capacity = static_cast<uint16_t>(Code.code.size());
        Code.pos = static_cast<uint16_t>(Code.code.size());
        AbortFlag = 0;
        ValueBuffer value = {};
        RunReport(1, 0, value);
        EXPECT_EQ(RunError, c.error) << hex(c.code);
    }
    AbortFlag = 0;
}

// Source lines end at CR LF, LF or a lone CR; empty lines stay; long lines wrap as text
// files do; the lines are OEM text.
TEST_F(ProgramTest, SourceLinesEndAtAnyLineEnd) {
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
        {"\xEF\xBB\xBF\xC3\xBC\n", {"\x81"}},         // UTF-8 with a byte order mark
        {"\xC3\xBC\n\xFC", {"\xC7\xAC", "\x81"}},     // not UTF-8 as a whole: Windows-1252
        {std::string(250, 'x') + " yyyyyyy\n", {std::string(250, 'x'), "yyyyyyy"}},
        {"a\r\nb\r\n\x1A", {"a", "b"}},                  // a DOS editor's end marks
        {"a\r\nb\x1A\x1A", {"a", "b"}},
        {std::string("\xFF\xFE" "a\0\n\0\x1A", 7), {"a"}},    // (one byte after UTF-16)
        {std::string("\xFF\xFE" "a\0\r\0\n\0\xFC\0", 10), {"a", "\x81"}},   // UTF-16, as Windows
        {std::string("\xFE\xFF" "\0a\0\n\0\xFC", 8), {"a", "\x81"}},         // saves "Unicode"
    };
    for (const auto& c : cases) {
        write("quelle.job", c.bytes);
        LineList lines;
        SourcePlace where;
        ASSERT_EQ(LoadProgramSource(name("quelle.job"), lines, false, where), 0);
        std::vector<std::string> texts;
        for (const TextLine& l : lines.lines) texts.push_back(l.text);
        EXPECT_EQ(texts, c.lines);
    }
    LineList lines;
    SourcePlace where;
    // A Ctrl-Z with text behind it (two files joined) is refused where it stands.
    write("quelle.job", "a\r\nb\x1A\r\n.DATA\r\n");
    EXPECT_EQ(LoadProgramSource(name("quelle.job"), lines, false, where), kErrUnknownCharacter);
    EXPECT_EQ(where.line, 2);
    EXPECT_EQ(where.column, 1);
    write("quelle.job", "a\n\xE2\x82\xAC");
    EXPECT_EQ(LoadProgramSource(name("quelle.job"), lines, false, where), kErrUnknownCharacter);
    EXPECT_EQ(where.line, 2);
    EXPECT_EQ(where.column, 0);
    EXPECT_TRUE(lines.empty());
    // A source that keeps its code page: UTF-8 is text all the same, which code page 850 must
    // hold; single bytes stand in code page 850 as they are.
    EXPECT_EQ(LoadProgramSource(name("quelle.job"), lines, true, where), kErrUnknownCharacter);
    write("quelle.job", "a\n\x80\xE4");
    ASSERT_EQ(LoadProgramSource(name("quelle.job"), lines, true, where), 0);
    EXPECT_EQ(lines.lines.back().text, "\x80\xE4");
    EXPECT_EQ(LoadProgramSource(name("quelle.job"), lines, false, where), kErrUnknownCharacter);  // the euro sign
    write("quelle.job", std::string("\xFF\xFE" "a\0b", 5));  // cut inside a character
    EXPECT_EQ(LoadProgramSource(name("quelle.job"), lines, false, where), kErrUnknownCharacter);
    EXPECT_EQ(where.line, 1);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(SourceKeepsCodePage("dir.x/JOB.TXT", false));
    EXPECT_TRUE(SourceKeepsCodePage("job.txt", false));
    EXPECT_FALSE(SourceKeepsCodePage("job.txt.job", false));
    EXPECT_FALSE(SourceKeepsCodePage("dir.txt/job", false));
    EXPECT_TRUE(SourceKeepsCodePage("job.job", true));
    EXPECT_EQ(LoadProgramSource(name("fehlt.job"), lines, false, where), 37);
}

TEST_F(ProgramTest, BreakStopsARun) {
    global("Erg");
    RynBreakExecution();
    EXPECT_NE(AbortFlag, 0);
    uint16_t line = 0, column = 0;
    EXPECT_EQ(RynGetCompilerError(&line, &column, nullptr, 0), 300);
    ValueBuffer value = {};
    Code = {};
    Code.code = {kOpExit, 0};
    Code.capacity = 2;
    Code.pos = 2;
    RunReport(1, 0, value);
    EXPECT_NE(BreakFlag, 0);
    AbortFlag = 0;
    BreakFlag = 0;
}


// ---- Reports -------------------------------------------------------------------------------

int16_t recordBegin() {
    host->calls.push_back("begin");
    return 0;
}
int16_t recordOpen() {
    host->calls.push_back("open");
    return 0;
}
int16_t recordClose(int16_t mode) {
    host->calls.push_back("close " + std::to_string(mode));
    return 0;
}
void recordEnd() { host->calls.push_back("end"); }
uint16_t recordWait(const char*, const char* text, uint16_t) {
    host->calls.push_back(text);
    return 0;
}

class ReportTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        RynSetPrintCtlProcs(recordBegin, recordOpen, recordClose, recordEnd);
        RynSetMsgProcs(nullptr, recordWait, nullptr);
    }
    // KUNDE: Anna (group A), Bert (A), Carl (B); POSTEN: items of Anna and Carl.
    void customers() {
        kunde_ = create("KUNDE.DAT", {{"NR", 3, 0}, {"NAME", 1, 20}, {"GRUPPE", 1, 5}});
        posten_ = create("POSTEN.DAT", {{"KNR", 3, 0}, {"ART", 1, 20}});
        const TableHdl k = RynTableCreate(kunde_);
        const char* rows[][3] = {{"1", "Anna", "A"}, {"2", "Bert", "A"}, {"3", "Carl", "B"}};
        for (const auto& row : rows) {
            RynTableAppend(k);
            RynTableSetStr(k, "NR", row[0]);
            RynTableSetStr(k, "NAME", row[1]);
            RynTableSetStr(k, "GRUPPE", row[2]);
            ASSERT_EQ(RynTableAppendConfirm(k), 0);
        }
        const TableHdl p = RynTableCreate(posten_);
        const char* items[][2] = {{"1", "Zange"}, {"3", "Bolzen"}, {"1", "Axt"}, {"1", "Hammer"}};
        for (const auto& item : items) {
            RynTableAppend(p);
            RynTableSetStr(p, "KNR", item[0]);
            RynTableSetStr(p, "ART", item[1]);
            ASSERT_EQ(RynTableAppendConfirm(p), 0);
        }
        RynTableDelete(p);
        table_ = k;
        ASSERT_GT(ParseStaticLink("$POSTEN[KNR]=$KUNDE[NR]", false), 0);
        SelectRelation(kunde_);
    }
    // Runs a job source on the customers; the host's calls.
    std::vector<std::string> job(const std::string& source, int16_t expected = 0) {
        writeSource("bericht.job", source);
        recorder_.calls.clear();
        EXPECT_EQ(RynExecuteJob(table_, name("bericht.job").c_str(), 0, "", 0), expected) << source;
        return recorder_.calls;
    }
    using Calls = std::vector<std::string>;

    uint8_t kunde_ = 0, posten_ = 0;
    TableHdl table_ = 0;
};

TEST_F(ReportTest, GroupsRunAtEveryChangeAndAtTheEnd) {
    customers();
    // Without a group footer, GROUP runs after the group, with "G_alt" the group that ended.
    EXPECT_EQ(job(".REPORT\n"
                  ".GROUP GRUPPE\n"
                  ".WARTE _'G ' + G_alt\n"
                  ".DATA\n"
                  ".WARTE _'D ' + NAME\n"
                  ".EPILOG\n"
                  ".WARTE E\n"),
              (Calls{"begin", "open", "D Anna", "D Bert", "G A", "D Carl", "G B", "E", "close 1", "end"}));
    // With one, GROUP heads every group and GROUPFOOTER ends it.
    EXPECT_EQ(job(".REPORT\n"
                  ".GROUP GRUPPE\n"
                  ".WARTE _'G ' + G_Neu\n"
                  ".GROUPFOOTER\n"
                  ".WARTE F\n"
                  ".DATA\n"
                  ".WARTE _'D ' + NAME\n"),
              (Calls{"begin", "open", "G A", "D Anna", "D Bert", "F", "G B", "D Carl", "F", "close 1", "end"}));
}

TEST_F(ReportTest, PagesOpenAndCloseAroundLettersAndColumns) {
    customers();
    // A form letter starts every record after the first on a new page.
    EXPECT_EQ(job(".LETTER\n"
                  ".DATA\n"
                  ".WARTE _NAME\n"),
              (Calls{"begin", "open", "Anna", "close 0", "open", "Bert", "close 0", "open", "Carl", "close 1",
                     "end"}));
    // Pages and columns: a page closes only when its columns are filled; PA fills them all.
    // No page holds 30,000 lines.
    const Calls everyPage = {"begin", "open", "P", "close 0", "open", "P", "close 0", "open", "P", "close 0",
                             "open", "P", "close 1", "end"};
    const struct {
        const char* columns;
        const char* advance;
        Calls calls;
    } cases[] = {
        {"", ".CP 30000", everyPage},
        {".RW 2\n", ".CP 30000", {"begin", "open", "P", "P", "close 0", "open", "P", "P", "close 1", "end"}},
        {".RW 3\n", ".CP 30000", {"begin", "open", "P", "P", "P", "close 0", "open", "P", "close 1", "end"}},
        {".RW 2\n", ".PA", everyPage},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(job(std::string(".REPORT\n") + c.columns + ".FOOTER\n.WARTE P\n.DATA\n.SOLVE NAME\n" + c.advance),
                  c.calls)
            << c.columns << c.advance;
    }
}

// DB 0 makes records read as empty ones while the job runs; after it, the host reads them
// again: a record read as empty and written back would lose its contents.
TEST_F(ReportTest, RecordReadingIsOnAgainAfterTheJob) {
    customers();
    EXPECT_EQ(job(".REPORT\n.PROLOG\n.DB 0\n.DATA\n.WARTE _'[' + NAME + ']'\n"),
              (Calls{"begin", "open", "[]", "[]", "[]", "close 1", "end"}));
    EXPECT_EQ(RecordReadSwitch, 1);
    EXPECT_EQ(job(".REPORT\n.PROLOG\n.DB 0, DB 1\n.DATA\n.WARTE _'[' + NAME + ']'\n"),
              (Calls{"begin", "open", "[Anna]", "[Bert]", "[Carl]", "close 1", "end"}));
}

TEST_F(ReportTest, PendingHeaderWaitsForTheFirstRecord) {
    customers();
    const std::string body = ".PROLOG\n.WARTE P\n.HEADER\n.WARTE H\n.DATA\n.WARTE _NAME\n.EPILOG\n.EXIT\n";
    EXPECT_EQ(job(".REPORT\n" + body),
              (Calls{"begin", "open", "H", "P", "Anna", "Bert", "Carl", "close 1", "end"}));
    EXPECT_EQ(job(".REPORT\n.HE 1\n" + body),
              (Calls{"begin", "open", "P", "H", "Anna", "Bert", "Carl", "close 1", "end"}));
}

TEST_F(ReportTest, DotCommandsSetThePageAndDrawRulesWhileRunning) {
    customers();
    RecordingHost::install();  // cells of 10 x 20 units on a page 1000 wide
    writeSource("rahmen.job", ".REPORT\n.PROLOG\n.PO 3, MR 10, DY 8, DX 6\nx\n.HL\n.VL 5\n.VL 5\n.EV\n");
    EXPECT_EQ(RynExecuteJob(table_, name("rahmen.job").c_str(), 0, "", 0), 0);
    // The text starts at the left margin; the rule runs from the margin to the right one,
    // half a gap out, half a gap below the line; the separators stand 5 columns apart.
    EXPECT_EQ(RecordingHost::only("text"), (Calls{"30,0 x"}));
    EXPECT_EQ(RecordingHost::only("move"), (Calls{"33,24", "33,24", "30,24", "80,24"}));
    EXPECT_EQ(RecordingHost::only("line"), (Calls{"903,24", "30,26", "80,26"}));
}

TEST_F(ReportTest, SubLoopsWalkLinkedRecords) {
    customers();
    const std::string head = ".REPORT\n.DATA\n.WARTE _NAME\n.SUB\n.WARTE _'- ' + POSTEN.ART\n";
    EXPECT_EQ(job(head + ".ENDSUB\n"),
              (Calls{"begin", "open", "Anna", "- Zange", "- Axt", "- Hammer", "Bert", "Carl", "- Bolzen",
                     "close 1", "end"}));
    // Sorted by the loop's own relation.
    EXPECT_EQ(job(head + ".ENDSUB ART\n"),
              (Calls{"begin", "open", "Anna", "- Axt", "- Hammer", "- Zange", "Bert", "Carl", "- Bolzen",
                     "close 1", "end"}));
    // A selection on the SUB, and a run-time one.
    EXPECT_EQ(job(".REPORT\n.DATA\n.SOLVE NR\n.SUB POSTEN.ART <> 'Axt'\n.WARTE _POSTEN.ART\n.ENDSUB -ART\n"),
              (Calls{"begin", "open", "Zange", "Hammer", "Bolzen", "close 1", "end"}));
    EXPECT_EQ(job(".REPORT\n.DATA\n.SOLVE NR\n.SUB _'POSTEN.ART = ' + CHR(39) + 'Axt' + CHR(39)\n.WARTE _POSTEN.ART\n.ENDSUB\n"),
              (Calls{"begin", "open", "Axt", "close 1", "end"}));
    // Several relations in the body give no single relation to sort.
    job(".REPORT\n.DATA\n.SUB\n.WARTE _NAME + POSTEN.ART\n.ENDSUB ART\n", -98);
}

TEST_F(ReportTest, JobsWithoutSectionsLoopWhenTheyReadFields) {
    customers();
    EXPECT_EQ(job(".WARTE nur einmal\n"), (Calls{"begin", "open", "nur einmal", "close 1", "end"}));
    EXPECT_EQ(job(".REPORT\n.WARTE _NAME\n"), (Calls{"begin", "open", "Anna", "Bert", "Carl", "close 1", "end"}));
    // Without REPORT it is a form letter: a page for every record.
    EXPECT_EQ(job(".WARTE _NAME\n"),
              (Calls{"begin", "open", "Anna", "close 0", "open", "Bert", "close 0", "open", "Carl", "close 1", "end"}));
    // A DATA section that reads no field has nothing to walk.
    EXPECT_EQ(job(".REPORT\n.DATA\n.WARTE x\n"), (Calls{"begin", "open", "close 1", "end"}));
    // SELECTION in the prologue chooses the records of the DATA loop.
    EXPECT_EQ(job(".REPORT\n.PROLOG\n.SELECTION GRUPPE = 'A'\n.DATA\n.WARTE _NAME\n"),
              (Calls{"begin", "open", "Anna", "Bert", "close 1", "end"}));
}


// A job with every section and a sorted record loop, compiled for a file.
constexpr const char* kEverySection =
    ".REPORT\n"
    ".PROLOG\n"
    ".SUB\n"
    ".WARTE _NAME\n"
    ".ENDSUB -NAME\n"
    ".HEADER\n"
    ".WARTE H\n"
    ".FOOTER\n"
    ".WARTE F\n"
    ".GROUP 1\n"
    ".WARTE G\n"
    ".GROUPFOOTER\n"
    ".WARTE GF\n"
    ".DATA\n"
    ".WARTE _NAME\n"
    ".EPILOG\n"
    ".WARTE E";

std::string le16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }

// The 67 fixed bytes of a record loop and its empty selection.
std::string loopDescriptor(uint16_t endPos, uint8_t mainLoop, uint8_t sorted, uint8_t dynamic, uint8_t reportLoop,
                           const std::string& keyParts) {
    std::string d("\x02\x00\x00\x00", 4);     // the body reads relation 1
    d += std::string(4, '\0');                // the selection reads nothing
    d += le16(endPos);
    d += '\x01';                              // relation 1
    d += static_cast<char>(mainLoop);
    d += static_cast<char>(sorted);
    d += static_cast<char>(dynamic);
    d += static_cast<char>(reportLoop);
    uint16_t keyLength = 0;
    if (!keyParts.empty()) keyLength = static_cast<uint16_t>(4 + static_cast<uint8_t>(keyParts[2]));
    d += le16(keyLength);
    d += keyParts + std::string(50 - keyParts.size(), '\0');
    return d + std::string(1, '\0');
}

std::string everySectionImage() {
    std::string image("\x0D", 1);
    image += le16(3);                                              // variables up to 3
    // Each variable: name, extra word, module level, type, flags (4: it owns its name).
    image += std::string("\x05G_Neu\x00\x00\x00\x00\x01\x0B\x04", 13);  // formula
    image += std::string("\x02\x43\x01", 3);                       //   "1"
    image += std::string("\x05G_alt\x00\x00\x00\x00\x01\x01\x04", 13);  // text
    image += le16(0);                                              // no procedures
    image += '\0';                                                 // a job
    // Settings: a report, groups, pending lines, headers and footers on; groups by G_Neu.
    image += std::string("\x01\x00\x00\x01\x01\x00", 6) + le16(2) + le16(0) + le16(0) +
             std::string("\x00\x00\x01\x01\x00", 5);
    for (uint16_t start : {0, 1, 2, 79, 84, 89, 94, 100, 176}) image += le16(start);
    const std::size_t pageAt = image.size();
    std::string page(533, '\0');
    page[16 + 256 + 1] = 1;  // record loops run forward
    image += page;
    image += le16(181);
    std::string code;
    code += '\x02';                                                    // 1: end of the code before
    code += '\x07' + loopDescriptor(78, 1, 1, 0, 0, std::string("\x02\x80\x15\x00\x01", 5));  // 2: SUB, -NAME
    code += std::string("\x06\x03\x01\x02\x00\x1D", 6);                // 71: message NAME
    code += '\x02';                                                    // 77: end of the loop body
    code += std::string("\x02\x08\x01H\x1D", 5);                       // 78: HEADER
    code += std::string("\x02\x08\x01" "F\x1D", 5);                    // 83: FOOTER
    code += std::string("\x02\x08\x01G\x1D", 5);                       // 88: GROUP
    code += std::string("\x02\x08\x02GF\x1D", 6);                      // 93: GROUPFOOTER
    code += '\x02';                                                    // 99: DATA
    code += '\x07' + loopDescriptor(175, 1, 0, 1, 1, "");             // 100: its record loop
    code += std::string("\x06\x03\x01\x02\x00\x1D", 6);                // 169: message NAME
    code += std::string("\x02\x08\x01" "E\x1D", 5);                    // 175: EPILOG
    code += '\x02';                                                    // 180: end of the program
    code += '\0';                                                      // 181: no instruction
    return sealed(image + code, pageAt);
}

TEST_F(ReportTest, JobFileIsByteExactAndRuns) {
    customers();
    writeSource("alles.job", kEverySection);
    ASSERT_EQ(RynRltnCompileProgram(kunde_, name("alles.job").c_str()), 0);
    EXPECT_EQ(hex(read("ALLES.DBJ")), hex(everySectionImage()));
    // The compiled job runs like its source.
    const Calls expected = {"begin", "open", "H", "G", "Carl", "Bert", "Anna", "GF", "Anna", "Bert", "Carl", "GF",
                            "E", "F", "close 1", "end"};
    recorder_.calls.clear();
    EXPECT_EQ(RynExecuteJob(table_, name("Alles.dbj").c_str(), 0, "", 0), 0);
    EXPECT_EQ(recorder_.calls, expected);
    EXPECT_EQ(job(kEverySection), expected);
    EXPECT_EQ(ModuleLevel, 0);
}


TEST_F(ReportTest, ImplicitMainLoopIsInsertedWithinTheCodeLimit) {
    customers();
    // A report without sections that reads a field: its code is the body of a record loop.
    writeSource("ohne.job", ".REPORT\n.WARTE _NAME");
    ASSERT_EQ(RynRltnCompileProgram(kunde_, name("ohne.job").c_str()), 0);
    const std::string image = read("OHNE.DBJ");
    const std::string code = image.substr(image.size() - 77);
    EXPECT_EQ(hex(code), hex('\x07' + loopDescriptor(76, 1, 0, 1, 1, "") + std::string("\x06\x03\x01\x02\x00\x1D\x02\x00", 8)));
    // The 69 bytes in front must fit like any other code.  236 text lines of 259 code bytes
    // and a last line of m characters (m + 6 bytes) end the code at 61,177 + m: with 46
    // characters the loop still fits below the limit, with 47 it does not.
    std::string big = ".REPORT\n.WARTE _NAME\n";
    for (int i = 0; i < 236; ++i) big += std::string(253, 'x') + "\n";
    writeSource("gross.job", big + std::string(46, 'y'));
    EXPECT_EQ(RynRltnCompileProgram(kunde_, name("gross.job").c_str()), 0);
    writeSource("gross.job", big + std::string(47, 'y'));
    EXPECT_EQ(RynRltnCompileProgram(kunde_, name("gross.job").c_str()), -99);
}

TEST_F(ReportTest, ModuleLoopsOverOtherRelationsWalkLinkedRecords) {
    customers();
    ASSERT_GE(RynRltnCreateIndex(kunde_, name("NAMEN").c_str(), "NAME", 0, nullptr), 0);
    writeSource("zaehlen.mod",
                "PROCEDURE POSTEN_ZAHL: REAL\n"
                "  LET n = 0\n"
                "  SUB\n"
                "    LET n = n + LENGTH(POSTEN.ART)\n"
                "  ENDSUB\n"
                "  RETURN n\n"
                "ENDPROC\n"
                "PROCEDURE NAMEN(bereich: STRING): STRING\n"
                "  LET s = ''\n"
                "  SETACCESS NAMEN.IND\n"
                "  FILTER _bereich\n"
                "  SUB\n"
                "    LET s = s + LINKS(NAME, 1)\n"
                "  ENDSUB\n"
                "  SETACCESS Nummer\n"
                "  RETURN s\n"
                "ENDPROC\n");
    ASSERT_EQ(RynRltnCompileProgram(kunde_, name("zaehlen.mod").c_str()), 0) << [] {
        uint16_t line = 0, column = 0;
        RynGetCompilerError(&line, &column, nullptr, 0);
        return std::to_string(line) + ":" + std::to_string(column);
    }();
    ASSERT_EQ(RynLoadProgram(name("ZAEHLEN.PRG").c_str()), 0);
    // The loop's body reads only POSTEN: it walks the items of the current customer.
    TableOf(kunde_)->currentRecord = 1;
    RereadCurrentRecord(kunde_);
    EXPECT_EQ(eval("POSTEN_ZAHL"), "#14.000000");  // Zange, Axt, Hammer
    TableOf(kunde_)->currentRecord = 2;
    RereadCurrentRecord(kunde_);
    EXPECT_EQ(eval("POSTEN_ZAHL"), "#0.000000");
    // FILTER: the keys that begin with a text, or the keys from one text to another.
    EXPECT_EQ(eval("NAMEN('B')"), "B");
    EXPECT_EQ(eval("NAMEN('Anna/Bz')"), "AB");
    EXPECT_EQ(eval("NAMEN('')"), "ABC");
    RynUnloadProgram();
}

TEST_F(ReportTest, SoundsAndFieldPicturesGoToTheHost) {
    customers();
    static const auto sound = [](int8_t table, const char* field) -> uint16_t {
        host->calls.push_back("sound " + std::to_string(table) + " " + field);
        return 7;
    };
    static const auto picture = [](int8_t table, const char* field, int16_t x, int16_t y, int16_t w,
                                   int16_t h) -> uint16_t {
        const bool open = RynTableGetRltnHdl(table) > 0;
        host->calls.push_back(std::string("picture ") + (open ? "table " : "none ") + field + " " +
                              std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                              std::to_string(h));
        return 0;
    };
    RynSetOutputProcs(picture, sound);
    recorder_.calls.clear();
    EXPECT_EQ(CallPlaySound(3, "NAME:Stimme"), 7);
    CallFieldPicture(kunde_, 2, 10, 20, 30, 40);
    CallFieldPicture(kunde_, 9, 10, 20, 30, 40);  // no such field: nothing placed
    EXPECT_EQ(recorder_.calls, (Calls{"sound 3 NAME", "picture table NAME 10 20 30 40"}));
    RynSetOutputProcs(nullptr, nullptr);
}


TEST_F(ReportTest, AppendAndReplaceStatementsWriteRecords) {
    customers();
    // Every customer of group A gets an exclamation mark and an item.
    EXPECT_EQ(job(".REPORT\n"
                  ".DATA\n"
                  "!x = GRUPPE\n"
                  ".IF x = 'A'\n"
                  ".REPLACE NAME = NAME + '!'\n"
                  ".APPEND POSTEN.KNR = NR, POSTEN.ART = 'Neu'\n"
                  ".END\n"),
              (Calls{"begin", "open", "close 1", "end"}));
    const TableHdl k = RynTableCreate(kunde_);
    std::string names;
    for (int32_t n = 1; n <= 3; ++n) {
        RynTableSetRecNo(k, n);
        names += text(k, "NAME") + " ";
    }
    EXPECT_EQ(names, "Anna! Bert! Carl ");
    EXPECT_EQ(RynRltnRecordCount(posten_), 6);
    // Both are checked when compiled: a field of another relation, a formula field.
    job(".REPORT\n.DATA\n.REPLACE NAME = 1\n", -44);
    job(".REPORT\n.DATA\n.APPEND POSTEN.KNR 1\n", -54);
}


TEST_F(ReportTest, JobsWriteTextFiles) {
    customers();
    // The source is ANSI; the file gets the run's lines in OEM or ANSI.
    writeSource("liste.job",
                ".REPORT\n"
                ".HEADER\n"
                "Kunden \xE4\n"
                ".GROUP GRUPPE\n"
                "Gruppe $G_alt\n"
                ".DATA\n"
                "  $NAME\n"
                ".EPILOG\n"
                "Ende");
    for (const bool oem : {true, false}) {
        const std::string out = name(oem ? "oem.txt" : "ansi.txt");
        ASSERT_EQ(RynExecuteJob(table_, name("liste.job").c_str(), 0, out.c_str(), oem ? 1 : 0), 0);
        const std::string umlaut = oem ? "\x84" : "\xE4";
        EXPECT_EQ(read(oem ? "oem.txt" : "ansi.txt"),
                  "Kunden " + umlaut + "\n  Anna\n  Bert\nGruppe A\n  Carl\nGruppe B\nEnde\n")
            << oem;
    }
}

TEST_F(ReportTest, CompiledJobsAndTextsTakeTheNamesTheyWereGiven) {
    customers();
    // Names reach the engine in ANSI; the file system's names are UTF-8.
    writeSource("m\xC3\xA4rz.job", ".REPORT\n.DATA\n$NAME");
    const std::string dir = dir_.string() + "/";
    ASSERT_EQ(RynRltnCompileProgram(kunde_, (dir + "m\xE4rz.job").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "M\xC3\x84RZ.DBJ"));
    ASSERT_EQ(RynExecuteJob(table_, (dir + "M\xC4RZ.DBJ").c_str(), 0, (dir + "f\xFCr M\xE4rz.txt").c_str(), 0), 0);
    EXPECT_EQ(read("f\xC3\xBCr M\xC3\xA4rz.txt"), "Anna\nBert\nCarl\n");
    // Text output never replaces the job, also under such a name.
    EXPECT_NE(RynExecuteJob(table_, (dir + "m\xE4rz.job").c_str(), 0, (dir + "m\xE4rz.job").c_str(), 0), 0);
    EXPECT_EQ(read("m\xC3\xA4rz.job"), ".REPORT\r\n.DATA\r\n$NAME");
}

// A job whose text output loses a write, any one of them (the disk was full for a moment),
// fails with the write error though the writes after it and the close succeed; with no
// write lost the file is whole.  The loss comes at the k-th measure of a text, once the
// output holds bytes to write.
struct LosingHost {
    static inline int measuresBeforeLoss = -1;
    static inline bool lost = false;
    static void extent(const char* text, int16_t* w, int16_t* h) {
        RecordingHost::extent(text, w, h);
        if (lost || measuresBeforeLoss < 0 || measuresBeforeLoss-- > 0) return;
        if (EchoFile == nullptr || __fpending(EchoFile) == 0) {
            measuresBeforeLoss = 0;
            return;
        }
        const int fd = fileno(EchoFile);
        const int kept = dup(fd);
        const int full = ::open("/dev/full", O_WRONLY);
        dup2(full, fd);
        std::fflush(EchoFile);
        dup2(kept, fd);
        ::close(full);
        ::close(kept);
        lost = true;
    }
};

TEST_F(ReportTest, ALostWriteOfTheTextOutputFailsTheJob) {
    customers();
    writeSource("liste.job", ".REPORT\n.HEADER\nKunden\n.DATA\n  $NAME\n.EPILOG\nEnde");
    RynSetPrintProcs(RecordingHost::pageSize, nullptr, nullptr, LosingHost::extent, nullptr, nullptr);
    int k = 0;
    for (;; ++k) {
        SCOPED_TRACE(k);
        ASSERT_LT(k, 100);
        LosingHost::measuresBeforeLoss = k;
        LosingHost::lost = false;
        const int16_t result = RynExecuteJob(table_, name("liste.job").c_str(), 0, name("aus.txt").c_str(), 0);
        if (!LosingHost::lost) {
            EXPECT_EQ(result, 0);
            break;
        }
        EXPECT_EQ(result, -3);
    }
    EXPECT_GT(k, 3);
    EXPECT_EQ(read("aus.txt"), "Kunden\n  Anna\n  Bert\n  Carl\nEnde\n");
}

TEST_F(ReportTest, JobsCallProceduresOfTheModulesTheyUse) {
    customers();
    writeSource("rechnen.mod",
                "PROCEDURE DREI: REAL\n"
                "  RETURN 3\n"
                "ENDPROC\n"
                "PROCEDURE MAL(a: REAL; b: REAL): REAL\n"
                "  RETURN a * b\n"
                "ENDPROC\n");
    writeSource("rechne.job",
                ".REPORT\n"
                ".PROLOG\n"
                ".USES RECHNEN\n"
                ".LET s = 0\n"
                ".DATA\n"
                ".LET s = s + MAL(DREI, NR)\n"
                "$NAME $(DREI) $(MAL(DREI, NR))\n"
                ".EPILOG\n"
                "$s\n");
    ASSERT_EQ(RynRltnCompileProgram(kunde_, name("rechne.job").c_str()), 0);
    // The source and the compiled job, each started the way a host starts it: with the
    // formulas' side effects off until the job runner switches them on.
    for (const char* file : {"rechne.job", "RECHNE.DBJ"}) {
        WriteEnabled = 0;
        ASSERT_EQ(RynExecuteJob(table_, name(file).c_str(), 0, name("aus.txt").c_str(), 0), 0) << file;
        EXPECT_EQ(read("aus.txt"), "Anna 3 3\nBert 3 6\nCarl 3 9\n18\n") << file;
        EXPECT_EQ(WriteEnabled, 1);
    }
    // A list switches the side effects on as well.
    const ListDescription list = {"", "NAME", "", nullptr, nullptr, nullptr, nullptr, "Nummer", 0, 0, 0, 0, 0, 0};
    WriteEnabled = 0;
    ASSERT_EQ(RynPrintList(table_, &list, name("liste.txt").c_str(), 0), 0);
    EXPECT_EQ(WriteEnabled, 1);
}

TEST_F(ReportTest, JobsStartOnThePrimaryTablesRecordsAndMarks) {
    customers();
    // The job's table and a table linked to it put their records back into their relations,
    // which other tables have moved since.
    const TableHdl items = RynTableCreate(posten_);
    const TableHdl elsewhere = RynTableCreate(kunde_);
    const TableHdl otherItems = RynTableCreate(posten_);
    CursorOf(items)->linkMaster = table_;
    ASSERT_EQ(RynTableSetRecNo(table_, 2), 2);
    ASSERT_EQ(RynTableSetRecNo(items, 2), 2);
    ASSERT_EQ(RynTableSetRecNo(elsewhere, 3), 3);
    ASSERT_EQ(RynTableSetRecNo(otherItems, 4), 4);
    RynTableRestore(elsewhere);
    RynTableRestore(otherItems);
    EXPECT_EQ(job(".REPORT\n.PROLOG\n.WARTE _NAME + ' ' + POSTEN.ART\n"),
              (Calls{"begin", "open", "Bert Bolzen", "close 1", "end"}));
    // A job over the relation's marks walks the records marked through the job's table.
    for (const int32_t record : {3, 1}) {
        ASSERT_EQ(RynTableSetRecNo(table_, record), record);
        RynTableToggleMark(table_);
    }
    ASSERT_EQ(TableOf(kunde_)->marks.count(), 0u);
    EXPECT_EQ(job(".REPORT\n.PROLOG\n.SETACCESS Markierung\n.DATA\n.WARTE _NAME\n"),
              (Calls{"begin", "open", "Carl", "Anna", "close 1", "end"}));
    EXPECT_EQ(TableOf(kunde_)->marks.count(), 2u);
    SelectAccessPath(kunde_, "Nummer");
    RynTableDelete(otherItems);
    RynTableDelete(elsewhere);
    RynTableDelete(items);
}

// A source that is there but cannot be read (a failing disk) is a read error naming it, not
// a missing file: run as a job, included, or compiled.
TEST_F(ReportTest, ASourceThatCannotBeReadIsAReadError) {
    customers();
    writeSource("TEIL.INC", "Teil\n");
    writeSource("ganz.job", ".REPORT\n.PROLOG\n.INCLUDE " + name("TEIL.INC") + "\n");
    const struct {
        const char* unread;
        const char* job;
        bool compile;
    } cases[] = {{"bericht.job", "bericht.job", false}, {"TEIL.INC", "ganz.job", false},
                 {"bericht.job", "bericht.job", true}};
    writeSource("bericht.job", ".REPORT\n.DATA\n$(NAME)\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unread) + (c.compile ? " compiled" : ""));
        {
            platform::fs::FaultScope faults;
            platform::fs::injectFault(platform::fs::FsOp::Read, platform::fs::kErrorReadFault, -1, c.unread);
            const int16_t result = c.compile ? RynRltnCompileProgram(0, name(c.job).c_str())
                                             : RynExecuteJob(table_, name(c.job).c_str(), 0, "", 0);
            EXPECT_LT(result, 0);
        }
        char text[100] = {};
        RynGetLastError(text, 80);
        const std::string error = text;
        EXPECT_EQ(error.rfind("Lesefehler", 0), 0u) << error;
        EXPECT_NE(error.find(c.unread), std::string::npos) << error;
    }
}

TEST_F(ReportTest, JobResultsNameTheFailure) {
    customers();
    EXPECT_EQ(RynExecuteJob(table_, "", 0, "", 0), -37);
    EXPECT_EQ(RynExecuteJob(77, name("bericht.job").c_str(), 0, "", 0), -101);
    // A compile error: nothing is printed.
    EXPECT_EQ(job(".REPORT\n.DATA\n.ELSE\n", -82), Calls{});
    // A run error closes the page with mode -1.
    EXPECT_EQ(job(".REPORT\n.DATA\n.SOLVE NR\n.SOLVE _'1 +'\n", -41), (Calls{"begin", "open", "close -1", "end"}));
    // A break from the host is the job's result, not a success.
    static const auto breakOff = [](const char*, const char* text, uint16_t) -> uint16_t {
        host->calls.push_back(text);
        RynBreakExecution();
        return 0;
    };
    RynSetMsgProcs(nullptr, breakOff, nullptr);
    EXPECT_EQ(job(".REPORT\n.DATA\n.WARTE _NAME\n", -300), (Calls{"begin", "open", "Anna", "close -1", "end"}));
    EXPECT_EQ(job(".REPORT\n.DATA\n.SOLVE NAME\n"), (Calls{"begin", "open", "close 1", "end"}));
    // A compiled job that is not there is not found, as a source is not; one that cannot be
    // loaded did not run.
    EXPECT_EQ(RynExecuteJob(table_, name("FEHLT.DBJ").c_str(), 0, "", 0), -37);
    EXPECT_EQ(RynExecuteJob(table_, name("fehlt.job").c_str(), 0, "", 0), -37);
    write("LEER.DBJ", "");
    EXPECT_EQ(RynExecuteJob(table_, name("LEER.DBJ").c_str(), 0, "", 0), -2);
    // Only a file is a job.
    EXPECT_EQ(RynExecuteJob(table_, "/dev/zero", 0, "", 0), -37);
    // Text output into a file that cannot be made.
    EXPECT_EQ(RynExecuteJob(table_, name("bericht.job").c_str(), 0, name("nicht/da/aus.txt").c_str(), 0), -3);
    // Nor over the job itself, source or compiled, named as it is or otherwise: the job
    // stays as it was.
    writeSource("selbst.job", ".REPORT\n.DATA\n$NAME\n");
    ASSERT_EQ(RynRltnCompileProgram(0, name("selbst.job").c_str()), 0);
    for (const char* file : {"selbst.job", "SELBST.DBJ"}) {
        SCOPED_TRACE(file);
        const std::string before = read(file);
        for (const std::string& output : {name(file), name("") + "/./" + file}) {
            EXPECT_EQ(RynExecuteJob(table_, name(file).c_str(), 0, output.c_str(), 0), -3);
            EXPECT_EQ(read(file), before);
        }
    }
}

// A job, program or output named by more than the 255 characters a name holds is refused:
// cut short, the name would be that of another file, which would run or be overwritten.
TEST_F(ReportTest, FileNamesTooLongToHoldAreRefusedNotCut) {
    customers();
    // A name of exactly 255 characters for `file`, in a folder of its own; the host passes
    // it with more behind it.
    const auto fullLength = [&](const std::string& folder, const std::string& file) {
        const std::size_t room = 255 - name("").size() - 1 - file.size();
        const std::string dir = folder + std::string(room - folder.size(), 'x');
        std::filesystem::create_directory(name(dir));
        const std::string cut = name(dir + "/" + file);
        EXPECT_EQ(cut.size(), 255u);
        return cut;
    };
    const std::string job = fullLength("a", "bericht.job");
    writeSource(job.substr(name("").size()), ".REPORT\n.DATA\n.WARTE _NAME\n");
    recorder_.calls.clear();
    EXPECT_EQ(RynExecuteJob(table_, (job + ".alt").c_str(), 0, "", 0), -37);
    EXPECT_EQ(recorder_.calls, Calls{});
    // An output too long to hold: the job does not run, nothing is written nor printed.
    const std::string out = fullLength("b", "aus.txt");
    EXPECT_EQ(RynExecuteJob(table_, job.c_str(), 0, (out + ".alt").c_str(), 0), -3);
    const ListDescription list = {"", "NAME", "", nullptr, nullptr, nullptr, nullptr, "Nummer", 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(RynPrintList(table_, &list, (out + ".alt").c_str(), 0), -3);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(recorder_.calls, Calls{});
    // A module to compile, and one to load.
    const std::string source = fullLength("c", "quelle.mod");
    writeSource(source.substr(name("").size()), "LET a = 1\n");
    EXPECT_EQ(RynRltnCompileProgram(0, (source + ".alt").c_str()), -3);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(source).parent_path() / "QUELLE.PRG"));
    const std::string compiled = fullLength("d", "MODUL.PRG");
    writeSource(std::filesystem::path(compiled).parent_path().filename().string() + "/modul.mod", "LET a = 1\n");
    ASSERT_EQ(RynRltnCompileProgram(0, (std::filesystem::path(compiled).parent_path() / "modul.mod").c_str()), 0);
    ASSERT_EQ(RynLoadProgram(compiled.c_str()), 0);
    RynUnloadProgram();
    EXPECT_NE(RynLoadProgram((compiled + ".alt").c_str()), 0);
}

// A page advance runs footer and header in the middle of the instruction that asked for it
// (PA, CP, SETPARA): the instruction goes on with its own operand, and a footer or header
// that fails stops the job with its error; the page is broken off and the job answers no
// success.
TEST_F(ReportTest, APageAdvanceRunsFooterAndHeaderWithinItsInstruction) {
    customers();
    const struct {
        const char* sections;
        int16_t result;
        Calls calls;
    } cases[] = {
        {".FOOTER\n.WARTE Fusszeile\n", 0,
         {"begin", "open", "Anna", "Fusszeile", "close 0", "open", "Bert", "Fusszeile", "close 0", "open", "Carl",
          "Fusszeile", "close 0", "open", "Fusszeile", "close 1", "end"}},
        {".FOOTER\n.WARTE Fuss\n!x = 1/0\n", -43, {"begin", "open", "Anna", "Fuss", "close -43", "end"}},
        {".HEADER\n.WARTE _'Kopf ' + STR(Seite)\n.IF Seite > 1\n!x = 1/0\n.END\n", -43,
         {"begin", "open", "Kopf 1", "Anna", "close 0", "open", "Kopf 2", "close -1", "end"}},
    };
    for (const char* advance : {".PA\n", ".LET y = SETPARA('PA')\n", ".CP 30000\n"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(advance) + c.sections);
            EXPECT_EQ(job(std::string(".REPORT\n") + c.sections + ".DATA\n.WARTE _NAME\n" + advance, c.result),
                      c.calls);
            char text[100] = "";
            EXPECT_EQ(RynGetLastError(text, 80), c.result);
        }
    }
}

// A run error is the job's result whether it runs from its source or compiled, with the same
// last error; the source names the line it failed in, the compiled file has no lines.
TEST_F(ReportTest, RunErrorsOfSourceAndCompiledJobsAlike) {
    customers();
    writeSource("teilen.job", ".REPORT\n.PROLOG\n.WARTE vorher\n!x = 1/0\n.WARTE nachher\n.DATA\n.WARTE _NAME\n");
    ASSERT_EQ(RynRltnCompileProgram(kunde_, name("teilen.job").c_str()), 0);
    for (const char* file : {"teilen.job", "TEILEN.DBJ"}) {
        SCOPED_TRACE(file);
        recorder_.calls.clear();
        EXPECT_EQ(RynExecuteJob(table_, name(file).c_str(), 0, "", 0), -43);
        EXPECT_EQ(recorder_.calls, (Calls{"begin", "open", "vorher", "close -1", "end"}));
        char text[100] = "";
        EXPECT_EQ(RynGetLastError(text, 80), -43);
        EXPECT_STREQ(text, "REAL-\xDC" "berlauf");
        uint16_t line = 0, column = 9;
        char source[200] = "";
        const bool compiled = std::string(file).ends_with(".DBJ");
        EXPECT_EQ(RynGetCompilerError(&line, &column, source, 199), compiled ? 0 : 43);
        if (!compiled) {
            EXPECT_EQ(line, 4);
            EXPECT_EQ(column, 0);
            EXPECT_EQ(std::string(source), name("teilen.job"));
        }
    }
    EXPECT_EQ(ModuleLevel, 0);
    // In a procedure of a module that the job uses, the place is the procedure's line.
    writeSource("rechnen.mod", "PROCEDURE KEHRWERT(n: REAL): REAL\n  RETURN 1/n\nENDPROC\n");
    writeSource("nutzt.job", ".REPORT\n.PROLOG\n.USES RECHNEN\n.LET y = KEHRWERT(0)\n");
    EXPECT_EQ(RynExecuteJob(table_, name("nutzt.job").c_str(), 0, "", 0), -43);
    uint16_t line = 0, column = 0;
    char source[200] = "";
    EXPECT_EQ(RynGetCompilerError(&line, &column, source, 199), 43);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(std::string(source), name("rechnen.mod"));
}

// EXECPROG runs program text inside a running job: of a file, of a text array, nested, in
// every record.  The program's failure, its stop and its EXIT are its own: the value tells
// the job, which goes on with its pages, page numbers and groups as they were.
TEST_F(ReportTest, ProgramTextRunsInsideAJob) {
    customers();
    writeSource("eins.prg", "WARTE eins\n");
    writeSource("zwei.prg", "WARTE zwei\nLET n = EXECPROG('" + name("eins.prg") + "')\nWARTE _'zwei ' + STR(n)\n");
    writeSource("kaputt.prg", "WARTE kaputt\nLET z = 1/LENGTH('')\nWARTE nie\n");
    writeSource("halt.prg", "WARTE halt\n.ST\nWARTE nie\n");
    writeSource("raus.prg", "EXIT\nWARTE nie\n");
    const auto prg = [&](const char* file) { return "'" + name(file) + "'"; };
    EXPECT_EQ(job(".REPORT\n"
                  ".PROLOG\n"
                  ".VARDEF p: STRING[2]\n"
                  ".SOLVE p[0] := 'WARTE Feld'\n"
                  ".SOLVE p[1] := 'LET m = EXECPROG(" + std::string("' + CHR(39) + '") + name("zwei.prg") +
                  std::string("' + CHR(39) + ')'") + "\n"
                  ".LET a = EXECPROG(p)\n"
                  ".WARTE _'a ' + STR(a)\n"
                  ".LET b = EXECPROG(" + prg("kaputt.prg") + ")\n"
                  ".WARTE _'b ' + STR(b)\n"
                  ".LET c = EXECPROG(" + prg("halt.prg") + ") + EXECPROG(" + prg("raus.prg") + ")\n"
                  ".WARTE _'c ' + STR(c)\n"
                  ".LET d = EXECPROG(" + prg("fehlt.prg") + ")\n"
                  ".WARTE _'d ' + STR(d)\n"),
              (Calls{"begin", "open", "Feld", "zwei", "eins", "zwei 0", "a 0", "kaputt", "b 43", "halt", "c 0",
                     "d 37", "close 1", "end"}));
    // In every record, between group changes and on a page of its own.
    EXPECT_EQ(job(".REPORT\n"
                  ".GROUP GRUPPE\n"
                  ".WARTE _'G ' + G_alt + ' ' + STR(Seite)\n"
                  ".DATA\n"
                  ".LET n = EXECPROG(" + prg("eins.prg") + ")\n"
                  ".WARTE _'D ' + NAME + ' ' + STR(Seite)\n"
                  ".PA\n"),
              (Calls{"begin", "open", "eins", "D Anna 1", "close 0", "open", "eins", "D Bert 2", "close 0", "open",
                     "G A 3", "eins", "D Carl 3", "close 0", "open", "G B 4", "close 1", "end"}));
    // The same compiled.
    writeSource("zeilen.job", ".REPORT\n.DATA\n.LET n = EXECPROG(" + prg("zwei.prg") + ")\n.WARTE _NAME\n");
    ASSERT_EQ(RynRltnCompileProgram(kunde_, name("zeilen.job").c_str()), 0);
    recorder_.calls.clear();
    EXPECT_EQ(RynExecuteJob(table_, name("ZEILEN.DBJ").c_str(), 0, "", 0), 0);
    EXPECT_EQ(recorder_.calls, (Calls{"begin", "open", "zwei", "eins", "zwei 0", "Anna", "zwei", "eins", "zwei 0",
                                      "Bert", "zwei", "eins", "zwei 0", "Carl", "close 1", "end"}));
    // A break while the program runs breaks the job.
    static const auto breakOff = [](const char*, const char* text, uint16_t) -> uint16_t {
        host->calls.push_back(text);
        if (std::string(text) == "eins") RynBreakExecution();
        return 0;
    };
    RynSetMsgProcs(nullptr, breakOff, nullptr);
    EXPECT_EQ(job(".REPORT\n.DATA\n.LET n = EXECPROG(" + prg("eins.prg") + ")\n.WARTE _NAME\n", -300),
              (Calls{"begin", "open", "eins", "close -1", "end"}));
}

// With GC 0 a page starts without its header, but a full page still goes on to a new one:
// every record is printed.
TEST_F(ReportTest, PagesGoOnWithoutGroupsAndHeaders) {
    customers();
    for (const char* before : {"", ".GC 0\n"}) {
        const Calls calls =
            job(std::string(".REPORT\n") + before +
                ".PROLOG\n.GC 0\n.HEADER\n.WARTE H\n.FOOTER\n.WARTE F\n.GROUP GRUPPE\n.WARTE G\n.DATA\n"
                ".WARTE _NAME\n.CP 30000\n");
        Calls expected = {"begin", "open", "H", "Anna", "F", "close 0", "open", "Bert", "F", "close 0", "open",
                          "Carl", "F", "close 0", "open", "F", "close 1", "end"};
        if (*before != '\0') expected.erase(expected.begin() + 2);  // not even the first header
        EXPECT_EQ(calls, expected) << before;
    }
}

// Every one-byte change of a compiled job is refused, or the job prints what it printed
// before: a damaged job never answers success with other output or none.
TEST_F(ReportTest, DamagedCompiledJobsAreRefused) {
    customers();
    writeSource("liste.job",
                ".REPORT\n.PROLOG\n.PL 40\n.HEADER\nKunden\n.FOOTER\nSeite $(Seite)\n.GROUP GRUPPE\n"
                "Gruppe $(G_alt)\n.DATA\n$(NAME:10 NR:4)\n.EPILOG\nAnzahl $(COUNT(NR))\n");
    ASSERT_EQ(RynRltnCompileProgram(kunde_, name("liste.job").c_str()), 0);
    const std::string good = read("LISTE.DBJ");
    ASSERT_EQ(RynExecuteJob(table_, name("LISTE.DBJ").c_str(), 0, name("gut.txt").c_str(), 0), 0);
    const std::string printed = read("gut.txt");
    ASSERT_NE(printed.find("Anzahl"), std::string::npos);
    int refused = 0;
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0xFF);
        write("LISTE.DBJ", bad);
        std::filesystem::remove(name("aus.txt"));
        const int16_t r = RynExecuteJob(table_, name("LISTE.DBJ").c_str(), 0, name("aus.txt").c_str(), 0);
        if (r != 0) {
            ++refused;
            continue;
        }
        ASSERT_EQ(read("aus.txt"), printed) << "byte " << i;
    }
    EXPECT_GE(refused, static_cast<int>(good.size()) - 4);  // all but the mark's
    EXPECT_EQ(ModuleLevel, 0);
}

}  // namespace
}  // namespace vortelle::testing
