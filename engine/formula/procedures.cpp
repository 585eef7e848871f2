/*
 * Keeps the procedures of a program in a table numbered from 1, each with a list of locals that
 * starts with its parameters. DefineProcedure adds an entry from a declaration heading, and
 * AddProcedureLocal extends the list. InstantiateLocals turns the list into variables, recording
 * their indexes for a call until PopLocalInstances removes them. SaveProgramSymbols and
 * LoadProgramSymbols write and read variables and procedures as one byte sequence, so their field
 * order must stay the same. Both tables can also be set aside on a stack and brought back later.
 */
#include "engine/formula/procedures.h"

#include "engine/formula/text_support.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// The records are held by pointer, so a ProcedureRec keeps its address when the table grows;
// DefineProcedure and CallProgramProcedure hold on to such addresses while other code runs.
constinit std::vector<std::unique_ptr<ProcedureRec>> ProcedureTable;
// A module's place gives its level: entry 0 is level 2, because level 1 belongs to the main
// program.
constinit std::vector<std::string> UsesList;

namespace {

struct SavedTables {
    std::vector<std::unique_ptr<ProcedureRec>> procedures;
    std::vector<std::string> uses;
};
// A stack: RestoreProcedureTables takes back the pair saved last.
constinit std::vector<SavedTables> savedTables;

// The n-th procedure of module level 1, nil when there is none.
const ProcedureRec* mainProcedure(uint16_t n) {
    for (const auto& p : ProcedureTable) {
        // n is counted down only at level 1 entries, as the && skips the decrement for others.
        // With levels 1, 2, 1 and n = 2 the third entry is returned.
        if (p->moduleLevel == 1 && --n == 0) return p.get();
    }
    return nullptr;
}

// ---- Symbol section bytes --------------------------------------------------------------

void put8(std::string& out, uint8_t v) {
    out.push_back(static_cast<char>(v));
}
// Low byte first, so 0x1234 is written as 34 12; SymbolReader::number puts the bytes together in
// the same order.
void put16(std::string& out, uint16_t v) {
    put8(out, static_cast<uint8_t>(v));
    put8(out, static_cast<uint8_t>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}
// One length byte and then the text, which is cut at 255 bytes to fit that length.
void putShort(std::string& out, std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), 255);
    put8(out, static_cast<uint8_t>(n));
    out.append(s.substr(0, n));
}
void putDimensions(std::string& out, const DimensionRecord& dims) {
    uint8_t bytes[kDimensionRecordSize];
    EncodeDimensions(dims, bytes);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Reads from the image; a read past its end sets status 2 and yields zeros.
struct SymbolReader {
    std::string_view image;
    // Refers to the caller's variable, so the caller sees how far reading got, even after a
    // failure.
    std::size_t& position;
    uint16_t status = 0;

    bool take(std::size_t n, std::string_view& bytes) {
        // The status sticks: after one failed read all later ones fail too and leave the position
        // alone. That lets callers read several fields and check the status once.
        if (status != 0 || position + n > image.size()) {
            status = 2;
            bytes = {};
            return false;
        }
        bytes = image.substr(position, n);
        position += n;
        return true;
    }
    uint32_t number(std::size_t n) {
        std::string_view bytes;
        if (!take(n, bytes)) return 0;
        uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<uint32_t>(uint8_t(bytes[i])) << (8 * i);
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(number(1)); }
    uint16_t u16() { return static_cast<uint16_t>(number(2)); }
    uint32_t u32() { return number(4); }
    std::string shortString() {
        const uint8_t n = u8();
        std::string_view bytes;
        return take(n, bytes) ? std::string(bytes) : std::string();
    }
    DimensionRecord dimensions() {
        std::string_view bytes;
        if (!take(kDimensionRecordSize, bytes)) return {};
        return DecodeDimensions(reinterpret_cast<const uint8_t*>(bytes.data()));
    }
};

}  // namespace

// Gives nil for 0 and for numbers past the end, so callers can pass an unchecked number.
ProcedureRec* ProcedureOf(uint16_t n) {
    return n >= 1 && n <= ProcedureTable.size() ? ProcedureTable[n - 1].get() : nullptr;
}

// Returns the level of a used module, 2 for the first in the list, or 0 when the name is not
// there.
uint16_t UsesModuleLevel(std::string_view name) {
    for (std::size_t i = 0; i < UsesList.size(); ++i) {
        if (CollateCompare(UsesList[i], name) == 0) return static_cast<uint16_t>(i + 2);
    }
    return 0;
}

// Accepts a plain name or one with a module in front, split at the first dot. An unknown module
// gives 0 at once. The search runs from the end, so among equal names the procedure defined last
// is found. The procedure name must match exactly, while the module name goes through
// CollateCompare.
uint16_t FindProcedure(std::string_view name) {
    uint16_t module = 0;
    if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
        module = UsesModuleLevel(name.substr(0, dot));
        if (module == 0) return 0;
        name = name.substr(dot + 1);
    }
    for (std::size_t i = ProcedureTable.size(); i >= 1; --i) {
        const ProcedureRec& p = *ProcedureTable[i - 1];
        if (p.name == name && (module == 0 || p.moduleLevel == module)) {
            return static_cast<uint16_t>(i);
        }
    }
    return 0;
}

// Parses a name, an optional parameter list and an optional result type, with positions counted
// from 1. A return of 0 means that nothing was added. Once the record is in the table its number
// is returned even if error is set, so callers must look at error and not only at the number.
uint16_t DefineProcedure(std::string_view text, uint8_t kind, int& position, uint16_t& error) {
    error = 0;
    DeclarationReader reader{text, position, error};
    const auto fail = [&reader](uint16_t code, char expected = 0) { reader.fail(code, expected); };
    const auto at = [&reader](int p) { return reader.at(p); };
    position = 1;
    if (ProcedureTable.size() >= kMaxProcedures) {
        fail(kErrOutOfMemory);
        return 0;
    }
    std::string name;
    ScanName(text, position, name);
    if (name.empty()) {
        fail(kErrSyntax);
        return 0;
    }
    auto rec = std::make_unique<ProcedureRec>();
    rec->name = name;
    rec->moduleLevel = static_cast<uint8_t>(CurrentModuleLevel);
    rec->kind = kind;
    ProcedureTable.push_back(std::move(rec));
    const uint16_t n = static_cast<uint16_t>(ProcedureTable.size());
    ProcedureRec& p = *ProcedureTable.back();

    SkipBlanks(text, position);
    if (at(position) == '(') {
        // The first round is entered by the opening parenthesis and each further one by a
        // semicolon; whatever ends the loop must then be the closing parenthesis.
        for (char separator = '('; at(position) == separator; separator = ';') {
            ++position;
            DefineVariables(n, text, position, error, true);
            if (error != 0) return n;
            SkipBlanks(text, position);
        }
        if (at(position) != ')') {
            fail(kErrExpected, ')');
            return n;
        }
        ++position;
        SkipBlanks(text, position);
    }
    if (at(position) == ':') {
        const uint8_t type = TypeWordCode(text, position);
        // 255 is the answer for a word that names no type.
        if (type == 255) {
            fail(kErrTypeMismatch);
            return n;
        }
        p.resultType = type;
    }
    // Done after the whole heading is read, when the list of parameters is complete. Without push
    // no instances are recorded, as this is not a call.
    error = InstantiateLocals(p.locals, false);
    if (error != 0) fail(error);
    return n;
}

void AddProcedureLocal(uint16_t procedure, std::string_view name, uint8_t type,
                       const DimensionRecord* dims, bool array, bool byReference, uint32_t extra) {
    ProcedureRec* p = ProcedureOf(procedure);
    if (p == nullptr) return;
    for (const ProcedureLocal& local : p->locals) {
        // A name already in the list is left as it is, so the first declaration counts and
        // LocalVarRef can call this for every reference.
        if (local.name == name) return;
    }
    ProcedureLocal local;
    local.name = name;
    local.valueType = type;
    local.byReference = byReference ? 1 : 0;
    local.array = array ? 1 : 0;
    local.extra = extra;
    if (array && dims != nullptr) local.dims = *dims;
    p->locals.push_back(std::move(local));
}

// Creates one variable for each local, in list order. With push, used for a call, the index goes
// onto the local's instances and by-reference parameters are marked as such; without it the
// variables own their names instead. Returns 0, or an error code when the variable table is full.
uint16_t InstantiateLocals(std::vector<ProcedureLocal>& list, bool push) {
    for (ProcedureLocal& local : list) {
        if (VariableCount >= kMaxVariables) return kErrTooManyVariables;
        VariableDeclaration d;
        d.name = local.name;
        d.ownsName = !push;
        // A name whose first byte lies in the token range from kTokFirstStat to kTokLastStat gets
        // a long record. The cast keeps bytes above 127 from comparing as negative where char is
        // signed.
        d.longRecord = !local.name.empty() &&
                       static_cast<uint8_t>(local.name[0]) >= kTokFirstStat &&
                       static_cast<uint8_t>(local.name[0]) <= kTokLastStat;
        d.byReference = push && local.byReference != 0;
        d.array = local.array != 0;
        d.valueType = local.valueType;
        d.extra = local.extra;
        d.dims = local.dims;
        const uint16_t index = NewVariable(d);
        if (push) local.instances.push_back(index);
    }
    return 0;
}

// Drops the newest instance of each local, which makes the instance of the enclosing call the
// current one again in a recursion.
void PopLocalInstances(std::vector<ProcedureLocal>& list) {
    for (ProcedureLocal& local : list) {
        if (!local.instances.empty()) local.instances.pop_back();
    }
}

// Turns a variable index into the reference stored in compiled tokens. Outside a frame, or for a
// variable at or below FrameBase, the index is kept. Otherwise the distance is flagged: with
// FrameBase 20, index 23 becomes 3 combined with kFrameReference, which stays valid wherever a
// later call places its frame. The variable is also added to the locals of the procedure being
// compiled, so that a call will create it.
uint16_t LocalVarRef(uint16_t index) {
    if (FrameBase == 0 || index <= FrameBase) return index;
    if (const VariableRec* rec = VariableRecord(index)) {
        AddProcedureLocal(CompiledProcedureNumber, rec->name, rec->valueType, nullptr, false, false,
                          rec->extra);
    }
    return static_cast<uint16_t>((index - FrameBase) | kFrameReference);
}

// False means either that the module is already listed, with error untouched, or that the list is
// full, with error set.
bool AddUsesModule(std::string_view name, uint16_t& error) {
    if (UsesModuleLevel(name) != 0) return false;
    if (UsesList.size() >= kMaxUsesModules) {
        error = kErrOutOfMemory;
        return false;
    }
    UsesList.emplace_back(name);
    return true;
}

void ClearUsesList() {
    UsesList.clear();
}

void FreeProcedureTable() {
    ProcedureTable.clear();
}

void SaveProcedureTables() {
    // Room first: a push that runs out of memory leaves the tables where they are.
    savedTables.reserve(savedTables.size() + 1);
    savedTables.push_back({std::move(ProcedureTable), std::move(UsesList)});
    // A moved-from vector need not be empty by the rules of the language, so both are cleared
    // explicitly.
    ProcedureTable.clear();
    UsesList.clear();
}

// The current tables are dropped first; with nothing saved, both simply end up empty.
void RestoreProcedureTables() {
    FreeProcedureTable();
    ClearUsesList();
    if (savedTables.empty()) return;
    ProcedureTable = std::move(savedTables.back().procedures);
    UsesList = std::move(savedTables.back().uses);
    savedTables.pop_back();
}

std::string ProcedureNameOf(uint16_t n) {
    const ProcedureRec* p = ProcedureOf(n);
    return p != nullptr ? p->name : std::string();
}

uint8_t ProcedureResultType(uint16_t n) {
    const ProcedureRec* p = ProcedureOf(n);
    return p != nullptr ? p->resultType : 0;
}

uint16_t CountProcedures() {
    uint16_t n = 0;
    for (const auto& p : ProcedureTable) n += p->moduleLevel == 1 ? 1 : 0;
    return n;
}

// Here n counts only procedures of module level 1, as CountProcedures does, whereas
// ProcedureNameOf takes a number in the whole table.
std::string ProcedureName(uint16_t n) {
    const ProcedureRec* p = mainProcedure(n);
    return p != nullptr ? p->name : std::string();
}

// One letter for each parameter: A for an array, S for text, R for a real and a question mark for
// other types, in lower case when text or real is passed by reference. Text by value, a real by
// reference and an array give SrA. The result stops at 40 letters.
std::string ProcParamLetters(uint16_t n) {
    const ProcedureRec* p = mainProcedure(n);
    std::string letters;
    if (p == nullptr) return letters;
    for (uint16_t i = 0; i < p->paramCount && i < p->locals.size() && letters.size() < 40; ++i) {
        const ProcedureLocal& param = p->locals[i];
        char c = '?';
        if (param.array != 0) {
            c = 'A';
        } else if (param.valueType == kValueText) {
            c = param.byReference != 0 ? 's' : 'S';
        } else if (param.valueType == kValueReal) {
            c = param.byReference != 0 ? 'r' : 'R';
        }
        letters.push_back(c);
    }
    return letters;
}

// Appends the variables and then the procedures to image. The count written is VariableCount
// although the records start at variable 2, and the loader's loop starts at 2 to match.
void SaveProgramSymbols(std::string& image) {
    put16(image, VariableCount);
    for (uint16_t i = 2; i <= VariableCount; ++i) {
        const VariableEntry& entry = VariableEntryAt(i);
        const VariableRec empty;
        // An entry without a record is written as an empty one, so the variables after it keep
        // their numbers.
        const VariableRec& rec = entry.rec != nullptr ? *entry.rec : empty;
        const bool array = (entry.flags & kVarArray) != 0;
        putShort(image, rec.name);
        put32(image, array ? 0 : rec.extra);  // an array's block address is not kept
        put8(image, rec.moduleLevel);
        put8(image, rec.valueType);
        put8(image, entry.flags);
        if (array) putDimensions(image, rec.dims);
        // The token string follows only for this one formula variable; the loader tests the same
        // type and name to know that it is there.
        if (rec.valueType == kValueFormula && rec.name == "G_Neu") putShort(image, rec.formula);
    }
    put16(image, static_cast<uint16_t>(ProcedureTable.size()));
    for (const auto& p : ProcedureTable) {
        putShort(image, p->name);
        put8(image, p->moduleLevel);
        put8(image, p->kind);
        put8(image, p->reserved);
        put16(image, p->paramCount);
        put8(image, p->resultType);
        for (const ProcedureLocal& local : p->locals) {
            putShort(image, local.name);
            put8(image, local.valueType);
            put8(image, local.byReference);
            put8(image, local.array);
            put32(image, local.extra);
            if (local.array != 0) putDimensions(image, local.dims);
        }
        // A zero byte reads back as an empty name, which ends the list of locals, so no count of
        // them is stored.
        put8(image, 0);
    }
}

// Replaces the current variables and procedures with those read from position on. Returns 0 on
// success, 1 when a count is over its limit or array bounds are unusable, and 2 when the image
// ends too early.
uint16_t LoadProgramSymbols(std::string_view image, std::size_t& position) {
    SymbolReader in{image, position};
    const uint16_t variables = in.u16();
    // Set first because FreeFrameVariables works from FrameBase; a base left from a procedure
    // would confine it to that frame.
    FrameBase = 0;
    FreeFrameVariables();
    if (in.status != 0) return in.status;
    if (variables > kMaxVariables) return 1;
    for (uint16_t i = 2; i <= variables; ++i) {
        VariableDeclaration d;
        d.name = in.shortString();
        d.extra = in.u32();
        // The byte still has to be read, or all later fields would shift by one.
        in.u8();  // the module level: the variable gets the current one
        d.valueType = in.u8();
        const uint8_t flags = in.u8();
        d.array = (flags & kVarArray) != 0;
        d.longRecord = (flags & kVarLongRecord) != 0;
        if (d.array) {
            d.dims = in.dimensions();
            // The sizes follow from the bounds; a record that names none is damaged.
            if (in.status == 0 && !SizeDimensions(d.dims, d.valueType)) return 1;
        }
        // One check covers all the reads above, and it comes before NewVariable so that no
        // variable is made from a cut-off record.
        if (in.status != 0) return in.status;
        const uint16_t index = NewVariable(d);
        if (d.valueType == kValueFormula && d.name == "G_Neu") {
            const std::string tokens = in.shortString();
            if (in.status != 0) return in.status;
            ValueBuffer value = {};
            SetValueText(value, tokens);
            SetVariableValue(index, kValueFormula, value, 0);
        }
    }
    const uint16_t procedures = in.u16();
    if (in.status != 0) return in.status;
    FreeProcedureTable();
    ClearUsesList();
    // The uses list is not part of the image, so loading ends with an empty list and the level of
    // the main program.
    CurrentModuleLevel = 1;
    if (procedures > kMaxProcedures) return 1;
    for (uint16_t n = 1; n <= procedures; ++n) {
        auto rec = std::make_unique<ProcedureRec>();
        rec->name = in.shortString();
        rec->moduleLevel = in.u8();
        rec->kind = in.u8();
        rec->reserved = in.u8();
        rec->paramCount = in.u16();
        rec->resultType = in.u8();
        if (in.status != 0) return in.status;
        // Pushed before its locals are read, because AddProcedureLocal looks the procedure up by
        // number; as the table was just emptied, that number is n.
        ProcedureTable.push_back(std::move(rec));
        for (;;) {
            const std::string name = in.shortString();
            if (in.status != 0) return in.status;
            if (name.empty()) break;
            const uint8_t type = in.u8();
            const uint8_t byReference = in.u8();
            const uint8_t array = in.u8();
            const uint32_t extra = in.u32();
            DimensionRecord dims;
            if (array != 0) {
                dims = in.dimensions();
                if (in.status == 0 && !SizeDimensions(dims, type)) return 1;
            }
            if (in.status != 0) return in.status;
            AddProcedureLocal(n, name, type, &dims, array != 0, byReference != 0, extra);
        }
    }
    return 0;
}

uint16_t SaveCompiledProgram(MemFileBuffer& buffer) {
    std::string image;
    SaveProgramSymbols(image);
    // The symbols are built in memory first, so an image that is too large is refused before a
    // byte reaches the buffer.
    if (image.size() > kMemFileMax) {
        MemFileStatus = 2;
    } else {
        MemFileWrite(buffer, image.data(), static_cast<uint16_t>(image.size()));
    }
    return MemFileStatus;
}

uint16_t LoadCompiledProgram(MemFileBuffer& buffer) {
    // Takes the smaller of the recorded size and the real storage, so the view cannot reach past
    // the bytes that exist.
    const std::size_t size = std::min<std::size_t>(buffer.size, buffer.image.size());
    const std::string_view image(reinterpret_cast<const char*>(buffer.image.data()), size);
    std::size_t position = buffer.position;
    const uint16_t status = LoadProgramSymbols(image, position);
    // The position is handed back after a failure too. Only an early end is also reported in
    // MemFileStatus; a status of 1 is seen in the return value alone.
    buffer.position = static_cast<uint16_t>(position);
    if (status == 2) MemFileStatus = 2;
    return status;
}

// Unlike RestoreProcedureTables, this also throws away all tables that were set aside.
void InitProcedures() {
    FreeProcedureTable();
    ClearUsesList();
    savedTables.clear();
}

}  // namespace vortelle
