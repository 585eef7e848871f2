#pragma once
// What the formula fuzz targets share: one table file written once into a temporary
// folder, and a fresh engine and formula language before every input (the table opened
// again for reading only, a few variables, a procedure, registered commands), so that no input sees
// what the one before it left.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/formula/procedures.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/selections.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/btrees.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/low_files.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_start.h"
#include "engine/storage/tables.h"
#include "engine/storage/tests/table_image.h"

namespace vortelle::fuzzing {

// A property of the code under test: its failure names itself and stops the run.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

using testing::FieldLayout;
using testing::TableLayout;

// KUNDEN: NR (N), NAME (S 20), ANREDE (A: Herr, Frau), BETRAG (I), PREIS (F), DATUM (D),
// L (a link field bound to the table itself); three records.  The fixture adds indexes.
inline TableLayout customerLayout() {
    TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8},
                     {"NAME", kFieldS, 21, 20},
                     FieldLayout("ANREDE", kFieldA, 1, 2).withChoices({"Herr", "Frau"}),
                     {"BETRAG", kFieldI, 2, 6},
                     {"PREIS", kFieldF, 6, 0x92},
                     {"DATUM", kFieldD, 4, 10},
                     {"L(@)", kFieldL, 4, 8}};
    const char* names[] = {"Meier", "Huber", ""};
    for (int n = 1; n <= 3; ++n) {
        layout.records.push_back(testing::i32(n) + testing::shortText(names[n - 1], 20) +
                                 std::string(1, static_cast<char>(n % 3)) +
                                 testing::i16(static_cast<int16_t>(-7 * n)) +
                                 testing::real6(2.5 * n) + testing::i32(2001 * 512 + 5 * 32 + n) +
                                 testing::i32(n % 3 + 1));
    }
    return layout;
}

class Fixture {
public:
    Fixture() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "formula_fuzz.XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir_ = tmpl;
        table_ = (dir_ / "KUNDEN.DAT").string();
        std::ofstream(table_, std::ios::binary) << testing::tableFile(customerLayout());
        addIndexes();
        files_ = readFiles();
    }
    ~Fixture() {
        closeTables();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Everything back to its start, the table open (read only) on record 1, the variables
    // and the command declared.
    void reset() {
        closeTables();
        restoreFiles();
        InitStorageEngine();
        InitFormulaLanguage();
        if (OpenTable(1, 0, table_, "", 0, 0) != 0) std::abort();
        OpenTableCount = 1;
        CurrentTable = 1;
        OpenTables[1]->fields[6].name[36] = 1;  // L is bound to slot 1
        OpenTables[1]->currentRecord = 1;
        if (RereadCurrentRecord(1) != 0) std::abort();
        uint16_t error = 0;
        int position = 0;
        DefineProcedure("P(y: REAL; VAR u: STRING): REAL", 0, position, error);
        if (error != 0) std::abort();
        FrameBase = 0;
        FreeFrameVariables();  // the parameters are no variables outside the procedure
        RunnerHookSet runner = RunnerHooks;
        runner.ProcedureRunner = procedureBody;
        InstallRunnerHooks(runner);
        for (const char* d : {"x: REAL", "t: STRING", "a: REAL[2, 3]", "s: STRING[2]",
                              "b: TBITS[20]", "o: TDATAWND"}) {
            position = 1;
            DefineVariables(0, d, position, error, false);
            if (error != 0) std::abort();
        }
        uint32_t mask = 0;
        DefineFormulaVariable("f = x * 2 + NR", mask, error);
        if (error != 0) std::abort();
        if (ParseCommandDefinition("CMD:S(SR)", kRegisteredCommandClass, 1, 1) != 0) std::abort();
        if (ParseCommandDefinition("ZAHL:R(R)", kRegisteredCommandClass, 2, 0) != 0) std::abort();
        HostHookSet host = HostHooks;
        host.HostExecProc = hostCommand;
        InstallHostHooks(host);
    }

    // A file in the fixture's folder.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // The table file is never written, as it is opened for reading only.
    bool tableUnchanged() const {
        const auto now = readFiles();
        const auto name = std::filesystem::path(table_).filename().string();
        return now.count(name) != 0 && now.at(name) == files_.at(name);
    }

private:
    // Indexes on NAME, on NAME and BETRAG, on PREIS and on DATUM, built once.
    void addIndexes() {
        closeTables();
        InitStorageEngine();
        if (OpenTable(1, kRightsAll, table_, "", 0, 0) != 0) std::abort();
        OpenTableCount = 1;
        const std::vector<KeyPart> indexes[] = {{{2, 21, kFieldS}},
                                                {{2, 21, kFieldS}, {4, 2, kFieldI}},
                                                {{5, 6, kFieldF}},
                                                {{6, 4, kFieldD}}};
        const char* names[] = {"NAME", "NAMEBET", "PREIS", "DATUM"};
        TableDesc& t = *TableAt(1);
        for (uint8_t i = 1; i <= 4; ++i) {
            uint16_t error = 0;
            InitIndexDesc(t, i, names[i - 1], error, ".IND");
            if (error != 0) std::abort();
            for (std::size_t k = 0; k < indexes[i - 1].size(); ++k) {
                SetKeyPart(t.indexes[i]->stored.data(), static_cast<int>(k), indexes[i - 1][k]);
            }
            RebuildIndex(1, i, false, DefaultProgress, 0, 0);
            if (BTreeError != 0) std::abort();
            t.indexCount = i;
            WriteIndexList(1);
        }
        closeTables();
    }
    // The engine makes index files anew that it finds missing or damaged, also for a table
    // opened for reading: every input starts from the files as they were made.
    void restoreFiles() const {
        const auto now = readFiles();
        for (const auto& [name, bytes] : now) {
            const auto before = files_.find(name);
            if (before == files_.end()) {
                std::filesystem::remove(dir_ / name);
            } else if (before->second != bytes) {
                std::ofstream(dir_ / name, std::ios::binary) << before->second;
            }
        }
        for (const auto& [name, bytes] : files_) {
            if (now.count(name) == 0) std::ofstream(dir_ / name, std::ios::binary) << bytes;
        }
    }
    std::map<std::string, std::string> readFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            std::ifstream in(e.path(), std::ios::binary);
            files[e.path().filename().string()] =
                std::string((std::istreambuf_iterator<char>(in)), {});
        }
        return files;
    }
    static void closeTables() {
        for (auto& table : OpenTables) table.reset();
        OpenTableCount = 0;
        InitLowFiles();
    }
    // A procedure body as the program layer runs it: doubles its first parameter and sets
    // the second (a VAR text).
    static void procedureBody(uint16_t, uint16_t, void* result) {
        ValueBuffer value = {};
        uint16_t type = 0, depth = 0;
        GetVariableValue(kFrameReference + 1, kModeEvaluate, value, type, depth);
        if (type == kValueReal) {
            SetValueReal(*static_cast<ValueBuffer*>(result), 2 * ValueReal(value));
        }
        SetValueText(value, "gesetzt");
        SetVariableValue(kFrameReference + 2, kValueText, value, 0);
    }
    // A host that answers every command: the text "ok" or the number of its first argument.
    static uint16_t hostCommand(uint16_t, uint16_t code, CommandParamBlock* block) {
        if (block->items[0].value == nullptr) return 0;
        if (code == 1) {
            std::snprintf(static_cast<char*>(block->items[0].value), 256, "ok");
        } else {
            double v = 0;
            if (block->items[2].type == 'R' && block->items[2].value != nullptr) {
                v = *static_cast<double*>(block->items[2].value);
            }
            *static_cast<double*>(block->items[0].value) = v;
        }
        return 0;
    }

    std::filesystem::path dir_;
    std::string table_;
    std::map<std::string, std::string> files_;
};

inline Fixture& fixture() {
    static Fixture f;
    return f;
}

// A token string evaluated in check mode and in evaluation mode: a value, undetermined or an
// engine error that the formula error record holds, and the position never behind the end.
inline void EvaluateTokens(const TokenString& tokens) {
    for (uint8_t mode : {uint8_t{0}, kModeEvaluate}) {
        ValueBuffer value{};
        uint16_t pos = 1, type = 0, depth = 0;
        const int16_t status = Evaluate(tokens, pos, mode, value, type, depth);
        FUZZ_CHECK(status >= -1);
        FUZZ_CHECK(pos >= 1 && pos <= tokens.size() + 1);
        if (status > 0) FUZZ_CHECK(FormulaError.code == status);
    }
}

// A token string decided as a selection in every mode, analysed, and run over the records
// of the table through the index that serves it best; its skip markers never make it
// longer than a short string.
inline void SelectTokens(const TokenString& tokens) {
    for (uint8_t mode : {kSelectionAnalysis, kSelectionCheck, kModeEvaluate}) {
        TokenString selection = tokens;
        uint16_t error = 0, position = 0;
        EvalSelection(selection, mode, error, position);
        FUZZ_CHECK(selection.size() <= 255);
        if (error != 0) FUZZ_CHECK(position == 0);
        selection = tokens;
        AnalyzeSelection(selection, mode);
        FUZZ_CHECK(selection.size() <= 255);
    }
    TokenString selection = tokens;
    long double value = 0;
    LinkOverCurrentRelation(selection, value);
    FUZZ_CHECK(selection.size() <= 255);
}

// Both, then once more with side effects on (the table is open for reading only), but only
// while no NLOOP can repeat its body without bound.
inline void RunTokens(const TokenString& tokens) {
    EvaluateTokens(tokens);
    SelectTokens(tokens);
    if (tokens.find(static_cast<char>(kTokNLoop)) == std::string::npos) {
        WriteEnabled = 1;
        EvaluateTokens(tokens);
        SelectTokens(tokens);
        WriteEnabled = 0;
        FUZZ_CHECK(fixture().tableUnchanged());
    }
}

}  // namespace vortelle::fuzzing
