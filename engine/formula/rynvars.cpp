/*
 * Keeps the variables of the formula language in one global table and declares, reads, writes and
 * scopes them. FindVariable turns a name into a reference, ResolveVarIndex turns that into a table
 * index with the frame base of the moment, and GetVariableValue and SetVariableValue work on the
 * record behind it. Declaration texts pass through DefineVariables and formula definitions through
 * DefineFormulaVariable; both create entries with NewVariable. Table, count, frame base and search
 * limit are globals that PushVariableScope sets aside and PopVariableScope gives back, so the two
 * must be paired. InitVariables has to run first, because it links variable 1 and sets up the
 * system variables.
 */
#include "engine/formula/rynvars.h"

#include <chrono>
#include <cstring>

#include "engine/formula/early_init.h"
#include "engine/formula/evaluator.h"
#include "engine/formula/procedures.h"
#include "engine/formula/text_support.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// Entry 1 is the input variable, so the first variable made by NewVariable gets index 2.
uint16_t VariableCount = 1;
uint16_t FrameBase = 0;
uint16_t SearchLimit = 0;
uint16_t CurrentModuleLevel = 1;
uint8_t SelectionAnalysis = 0;
uint32_t RandomSeed = 0;

namespace {

constinit std::array<VariableEntry, kMaxVariables + 1> table;  // entry 0 unused
EARLY_INIT VariableRec inputVariable;                          // variable 1, never freed
// These records lie outside the table, so pushing or popping a scope leaves their values as they
// are.
EARLY_INIT std::array<VariableRec, kLastSystemVariable - kFirstSystemVariable + 1> systemVariables;
// Set while `IsDeclared` asks about the current module.
bool currentModuleOnly = false;

// The position decides the index: "Seite" is at position 4 and so has index 513 + 4 = 517. The
// order must match kSystemTypes in InitVariables and the fixed subscripts used there.
constexpr std::string_view kSystemNames[] = {"Fehler", "heute",    "jetzt",    "Zeile",
                                             "Seite",  "RYN-Pfad", "ToMargin", "SysBrowser"};

// While a scope is saved here, its entries own their records. The table slots keep the old
// pointers after the push, and only the lowered VariableCount hides them from lookups.
struct SavedScope {
    std::vector<VariableEntry> entries;  // entries 1..count
    uint16_t count = 1;
    uint16_t frameBase = 0;
    uint16_t searchLimit = 0;
};
constinit std::vector<SavedScope> scopes;

VariableRec& errorVariable() {
    return systemVariables[0];
}

// The number sits in a byte array, so it is copied out with memcpy instead of being read through a
// cast pointer.
int16_t systemInt(const VariableRec& rec) {
    int16_t v = 0;
    std::memcpy(&v, rec.area.data(), 2);
    return v;
}

void setSystemInt(VariableRec& rec, int16_t v) {
    std::memcpy(rec.area.data(), &v, 2);
}

// A by-reference entry only borrows its record and the input variable is static, so neither is
// deleted. Clearing pointer and flags makes a second call on the same entry harmless.
void freeRecord(VariableEntry& entry) {
    if ((entry.flags & kVarByReference) == 0 && entry.rec != &inputVariable) delete entry.rec;
    entry.rec = nullptr;
    entry.flags = 0;
}

// Element offset of an array's first element and the element's bytes.
void readArrayElementZero(const VariableRec& rec, ValueBuffer& value, uint16_t& type) {
    type = rec.valueType;
    if (rec.valueType == kValueText) {
        // An array without elements and an element never assigned both read as the empty text.
        SetValueText(value, rec.texts.empty() ? std::string() : rec.texts[0].value_or(""));
    } else if (rec.valueType == kValueTBits) {
        // Element 0 is the lowest bit of the first byte. It is handed out as the real 1 or 0, so
        // the type changes to REAL, unlike a plain TBITS variable.
        SetValueReal(value, !rec.block.empty() && (rec.block[0] & 1) != 0 ? 1.0 : 0.0);
        type = kValueReal;
    } else if (rec.block.size() >= 6) {
        // With a block shorter than one element the value stays untouched and the type remains the
        // record's own.
        std::memcpy(value.data(), rec.block.data(), 6);
        type = kValueReal;
    }
}

}  // namespace

// ---- Dimension records -----------------------------------------------------------------

void EncodeDimensions(const DimensionRecord& dims, uint8_t* bytes) {
    // Each number is stored low byte first, whatever the machine's byte order: a bound of 300
    // (0x012C) becomes 2C 01. The ten bounds take bytes 0 to 19, which fixes the offsets below.
    for (int k = 0; k < kMaxDimensions; ++k) {
        bytes[2 * k] = static_cast<uint8_t>(dims.bounds[k]);
        bytes[2 * k + 1] = static_cast<uint8_t>(dims.bounds[k] >> 8);
    }
    bytes[20] = static_cast<uint8_t>(dims.elementSize);
    bytes[21] = static_cast<uint8_t>(dims.elementSize >> 8);
    bytes[22] = static_cast<uint8_t>(dims.blockSize);
    bytes[23] = static_cast<uint8_t>(dims.blockSize >> 8);
    bytes[24] = dims.count;
}

// Reverses EncodeDimensions byte by byte. The count is taken as stored, without a check against
// kMaxDimensions.
DimensionRecord DecodeDimensions(const uint8_t* bytes) {
    DimensionRecord dims;
    for (int k = 0; k < kMaxDimensions; ++k) {
        dims.bounds[k] = static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    }
    dims.elementSize = static_cast<uint16_t>(bytes[20] | (bytes[21] << 8));
    dims.blockSize = static_cast<uint16_t>(bytes[22] | (bytes[23] << 8));
    dims.count = bytes[24];
    return dims;
}

// Fills in the sizes that NewVariable later allocates from, so it must succeed before an array is
// created. On false, blockSize is unchanged, though elementSize may already be set.
bool SizeDimensions(DimensionRecord& dims, uint8_t valueType) {
    if (dims.count < 1 || dims.count > kMaxDimensions) return false;
    uint64_t elements = 1;
    for (int k = 0; k < dims.count; ++k) {
        // Bounds are 0-based upper bounds, so each dimension has one element more: bounds 3 and 4
        // give 4 * 5 = 20 elements, which is 120 bytes of REAL.
        elements *= static_cast<uint64_t>(dims.bounds[k]) + 1;
        // 524280 is the largest number of bits that fits into 65535 bytes. Stopping inside the
        // loop also keeps the product of ten dimensions from overflowing.
        if (elements > 65535u * 8u) return false;
    }
    uint64_t block;
    if (valueType == kValueTBits) {
        dims.elementSize = 1;
        // Rounds up to whole bytes: 10 bits need (10 + 7) / 8 = 2 bytes.
        block = (elements + 7) / 8;
    } else {
        dims.elementSize = valueType == kValueText ? 4 : 6;
        block = elements * dims.elementSize;
    }
    if (block > 65535) return false;
    dims.blockSize = static_cast<uint16_t>(block);
    return true;
}

// ---- The table -------------------------------------------------------------------------

VariableEntry& VariableEntryAt(uint16_t index) {
    // An index beyond the table yields entry 0, so the caller gets a valid reference in every
    // case.
    return table[index <= kMaxVariables ? index : 0];
}

// Takes an index already resolved, not a frame reference. The result is also null for a
// by-reference entry whose record has not been set yet, so callers must test it.
VariableRec* VariableRecord(uint16_t index) {
    if (index >= 1 && index <= VariableCount && index <= kMaxVariables) return table[index].rec;
    if (index >= kFirstSystemVariable && index <= kLastSystemVariable) {
        return &systemVariables[index - kFirstSystemVariable];
    }
    return nullptr;
}

uint16_t ResolveVarIndex(uint16_t ref) {
    // With FrameBase 12, reference 0x8003 gives index 3 + 12 = 15. The base is read at each call,
    // so one stored reference serves every activation of a procedure.
    if (ref > kFrameReference) return static_cast<uint16_t>((ref & 0x7FFF) + FrameBase);
    return ref;
}

uint16_t SystemVarIndex(std::string_view name) {
    for (uint16_t k = 0; k < std::size(kSystemNames); ++k) {
        if (name == kSystemNames[k]) return static_cast<uint16_t>(kFirstSystemVariable + k);
    }
    return 0;
}

// Searches from the newest entry down, so a later variable hides an earlier one of the same name.
// System names are tried last and can therefore be hidden too. A prefix before a dot limits the
// search to that module, and an unknown module gives 0 at once.
uint16_t FindVariable(std::string_view name) {
    uint16_t module = 0;
    // In this mode a dot in the name has no special meaning; the whole name is compared.
    if (currentModuleOnly) {
        module = CurrentModuleLevel;
    } else if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
        module = UsesModuleLevel(name.substr(0, dot));
        if (module == 0) return 0;
        name = name.substr(dot + 1);
    }
    name = name.substr(0, std::min(name.size(), kVariableNameMax));
    const uint16_t start =
        std::min<uint16_t>(SearchLimit != 0 ? SearchLimit : VariableCount, VariableCount);
    for (uint16_t i = start; i >= 1; --i) {
        const VariableEntry& entry = table[i];
        // A by-reference entry points to a record that carries the referenced variable's name, so
        // matching it here would go by the wrong name.
        if ((entry.flags & kVarByReference) != 0 || entry.rec == nullptr) continue;
        if (entry.rec->name != name) continue;
        // Module 0 means no restriction.
        if (module != 0 && entry.rec->moduleLevel != module) continue;
        // Variables of the running procedure are returned relative to its frame: index 15 with
        // base 12 becomes 3 with the frame bit set, which ResolveVarIndex turns back.
        if (FrameBase != 0 && i > FrameBase) {
            return static_cast<uint16_t>((i - FrameBase) | kFrameReference);
        }
        return i;
    }
    return SystemVarIndex(name);
}

// Appends an entry and returns 0 when the table is full. An array's dims must have been through
// SizeDimensions, since the storage is taken from blockSize.
uint16_t NewVariable(const VariableDeclaration& d) {
    if (VariableCount >= kMaxVariables) return 0;
    const uint16_t index = ++VariableCount;
    VariableEntry& entry = table[index];
    entry.flags =
        static_cast<uint8_t>((d.byReference ? kVarByReference : 0) | (d.array ? kVarArray : 0) |
                             (d.ownsName ? kVarOwnsName : 0) | (d.longRecord ? kVarLongRecord : 0));
    entry.rec = nullptr;
    if (d.byReference) return index;  // the record is set when the procedure is called
    auto* rec = new VariableRec;
    rec->name = d.name;
    rec->valueType = d.valueType;
    rec->moduleLevel = static_cast<uint8_t>(CurrentModuleLevel);
    rec->extra = d.extra;
    if (d.array) {
        rec->dims = d.dims;
        // An array keeps no relation mask, so whatever the declaration passed in extra is dropped.
        rec->extra = 0;
        if (d.valueType == kValueText) {
            // SizeDimensions counts 4 bytes per STRING element, so the division gives back the
            // number of elements, each starting as never assigned.
            rec->texts.resize(rec->dims.blockSize / 4);
        } else {
            rec->block.assign(rec->dims.blockSize, 0);
        }
    }
    entry.rec = rec;
    return index;
}

// With a procedure number only that procedure's locals count, and an unknown procedure declares
// nothing. Without one, the current module's variables and the system names count, so a global
// cannot be called "Zeile".
bool IsDeclared(uint16_t procedure, std::string_view name) {
    if (procedure != 0) {
        const ProcedureRec* p = ProcedureOf(procedure);
        if (p == nullptr) return false;
        for (const ProcedureLocal& local : p->locals) {
            if (local.name == name) return true;
        }
        return false;
    }
    // The flag changes how FindVariable searches and must be reset right after the call, or later
    // lookups would stay limited to the module.
    currentModuleOnly = true;
    const uint16_t ref = FindVariable(name);
    currentModuleOnly = false;
    return ref != 0;
}

// ---- Declarations ----------------------------------------------------------------------

void DeclarationReader::fail(uint16_t code, char expected) {
    // ExpectedChar keeps its earlier content when no character is named.
    if (expected != 0) ExpectedChar = static_cast<uint8_t>(expected);
    error = code;
    ScannerError(code, text, static_cast<uint16_t>(position));
}

// Parses names, type and dimensions completely before creating anything, so a syntax error leaves
// no variable behind. Only the last loop creates; if it fails at one name, the names before it
// stay declared.
void DefineVariables(uint16_t procedure, std::string_view text, int& position, uint16_t& error,
                     bool isParameterList) {
    error = 0;
    // The reader holds references to position and error, so it reports the place the scanning has
    // reached and the caller sees the code.
    DeclarationReader reader{text, position, error};
    const auto fail = [&reader](uint16_t code, char expected = 0) { reader.fail(code, expected); };
    const auto at = [&reader](int p) { return reader.at(p); };

    // Names, optionally after VAR.
    struct Name {
        std::string text;
        int position;
    };
    std::vector<Name> names;
    bool byReference = false;
    for (;;) {
        SkipBlanks(text, position);
        // Kept for each name so that a duplicate is reported at the name itself and not at the end
        // of the declaration.
        const int namePosition = position;
        std::string name;
        ScanName(text, position, name);
        if (name.empty()) return fail(kErrUnknownCharacter);
        if (CollateCompare(name, "VAR") == 0) {
            // VAR is accepted once and only before the first name; "a, VAR b" fails here.
            if (byReference || !names.empty()) return fail(kErrUnknownCharacter);
            byReference = true;
            continue;
        }
        names.push_back({name, namePosition});
        SkipBlanks(text, position);
        const char c = at(position);
        if (c == ',') {
            ++position;
            continue;
        }
        if (c == ':') break;
        return fail(kErrExpected, ':');
    }

    // The type: RECORD and a relation, or a type word.
    uint8_t type = 0;
    bool array = false;
    DimensionRecord dims;
    {
        // A separate position looks past the colon for RECORD. If the word is something else,
        // position still stands on the colon, which is where TypeWordCode starts.
        int p = position + 1;
        std::string word;
        ScanName(text, p, word);
        if (!isParameterList && CollateCompare(word, "RECORD") == 0) {
            std::string relation;
            ScanName(text, p, relation);
            position = p;
            const uint8_t slot = relation.empty() ? 0 : FindOpenTable(relation);
            const TableDesc* t = TableOf(slot);
            if (t == nullptr) return fail(kErrNoFile);
            type = static_cast<uint8_t>(kValueReal);
            array = true;
            dims.count = 1;
            // The record is covered by six-byte elements, rounded up: 100 bytes give the bound 99
            // / 6 = 16, so elements 0 to 16 span 102 bytes. A record size of 0 still gives one
            // element.
            dims.bounds[0] = static_cast<uint16_t>((t->recordSize > 0 ? t->recordSize - 1 : 0) / 6);
        } else {
            type = TypeWordCode(text, position);
            if (type == 0 || type == 255) return fail(kErrTypeMismatch);
        }
    }

    // Dimensions.
    SkipBlanks(text, position);
    if (!array && at(position) == '[') {
        // An array can be a parameter only by reference.
        if (isParameterList && !byReference) return fail(kErrVariableExpected);
        ++position;
        for (;;) {
            // Tested before a bound is read, so an eleventh one is refused before it could be
            // written past the end of bounds.
            if (dims.count == kMaxDimensions) return fail(kErrExpected, ']');
            SkipBlanks(text, position);
            uint16_t bound = 0;
            ScanNumber(text, position, bound);
            dims.bounds[dims.count++] = bound;
            SkipBlanks(text, position);
            const char c = at(position);
            if (c == ',') {
                ++position;
                continue;
            }
            if (c == ']') {
                ++position;
                break;
            }
            return fail(kErrExpected, ']');
        }
        array = true;
    }
    // Must come before the loop below, because both the procedure's local and the new variable
    // take over the computed sizes.
    if (array && !SizeDimensions(dims, type)) return fail(kErrRangeOverflow);

    // The names, in the order written.
    for (const Name& name : names) {
        // Checked name by name while creating, so "a, a: REAL" also fails, at the second a.
        if (IsDeclared(procedure, name.text)) {
            position = name.position;
            return fail(kErrDuplicateIdentifier);
        }
        if (procedure != 0) {
            AddProcedureLocal(procedure, name.text, type, array ? &dims : nullptr, array,
                              byReference, 0);
            if (isParameterList) {
                // A parameter is only recorded with its procedure here; it gets no table entry at
                // this point.
                ++ProcedureOf(procedure)->paramCount;
                continue;
            }
        }
        // NewVariable would just return 0 for a full table; testing here gives an error with a
        // position.
        if (VariableCount >= kMaxVariables) return fail(kErrTooManyVariables);
        // byReference stays false, so VAR outside a parameter list creates an ordinary variable
        // with a record of its own.
        VariableDeclaration d;
        d.name = name.text;
        d.array = array;
        d.valueType = type;
        d.dims = dims;
        NewVariable(d);
    }
}

// Parses and test-evaluates the assignment but stores nothing; the outcome is left in work.
// Positions are 1-based, so the character at position p is text[p - 1].
void ParseAssignment(std::string_view text, AssignmentWork& work) {
    work = AssignmentWork();
    int position = 1;
    ScanName(text, position, work.name);
    SkipBlanks(text, position);
    work.position = static_cast<uint16_t>(position);
    // While a search limit is set no lookup takes place, and the name is treated as that of a new
    // variable.
    if (SearchLimit == 0) {
        const uint16_t ref = work.name.empty() ? 0 : FindVariable(work.name);
        work.variableIndex = ref != 0 ? ResolveVarIndex(ref) : 0;
    }
    if (work.name.empty()) {
        work.error = kErrVariableExpected;
    } else if (work.variableIndex == 0 && VariableCount >= kMaxVariables) {
        // System variables cannot be redefined this way; they are refused with the same code as a
        // full table.
        work.error = kErrTooManyVariables;
    } else if (work.variableIndex >= kFirstSystemVariable) {
        work.error = kErrTooManyVariables;
    } else if (static_cast<std::size_t>(position) > text.size() || text[position - 1] != '=') {
        work.error = kErrEqualsMissing;
    } else {
        ++position;
        work.expression.assign(text.substr(static_cast<std::size_t>(position - 1)));
        work.tokens = work.expression;
        uint16_t errorPosition = 0;
        ScanFormula(work.tokens, errorPosition, work.mask, work.error);
        if (work.error != 0) {
            // The scanner counts from 1 within the expression. If that starts at position 5 and
            // the error is at 3, the place in the whole text is 5 + 3 - 1 = 7.
            work.position = static_cast<uint16_t>(position + errorPosition - 1);
            return;
        }
        work.position = static_cast<uint16_t>(position);
        uint16_t pos = 1, type = 0, depth = 0;
        ValueBuffer value = {};
        // Evaluated once to learn the type of the result; the value itself is thrown away. A
        // negative status does not count as an error.
        const int16_t status = Evaluate(work.tokens, pos, 0, value, type, depth);
        work.evalError = status < 0 ? 0 : static_cast<uint16_t>(status);
        work.valueType = type;
    }
}

// Creates the variable if the name is new, then stores the tokens in it as its formula. An error
// while scanning or test-evaluating defines nothing and returns 0. The store can still fail
// afterwards, for instance on an array, and then a reference comes back together with an error, so
// callers should check error.
uint16_t DefineFormulaVariable(std::string_view text, uint32_t& mask, uint16_t& error) {
    AssignmentWork work;
    ParseAssignment(text, work);
    error = work.error != 0 ? work.error : work.evalError;
    if (error != 0) return 0;
    uint16_t index = work.variableIndex;
    if (index == 0) {
        VariableDeclaration d;
        d.name = work.name;
        d.valueType = static_cast<uint8_t>(kValueFormula);
        d.extra = work.mask;
        index = NewVariable(d);
    }
    const uint16_t ref = LocalVarRef(index);
    // Added to the caller's mask, so relations collected from earlier formulas stay in it.
    mask |= work.mask;
    ValueBuffer value = {};
    // The token string travels in the value buffer as a text; the type passed to SetVariableValue
    // marks it as a formula.
    SetValueText(value, work.tokens);
    error = SetVariableValue(ref, kValueFormula, value, error);
    return ref;
}

// ---- Values ----------------------------------------------------------------------------

uint16_t GetVariableValue(uint16_t ref, uint8_t mode, ValueBuffer& value, uint16_t& type,
                          uint16_t& depth) {
    const uint16_t index = ResolveVarIndex(ref);
    const VariableRec* rec = VariableRecord(index);
    if (rec == nullptr) return kErrSyntax;
    depth = 0;
    // The limit guards the table access, since system variables have indexes above it. An array
    // named without an element reads as its first element.
    if (index <= kMaxVariables && (table[index].flags & kVarArray) != 0) {
        readArrayElementZero(*rec, value, type);
        return 0;
    }
    switch (rec->valueType) {
        case kValueFormula: {
            if (AvailableMemory() < 2000) return kErrOutOfMemory;
            // A copy: the formula may redefine its own variable while it runs.
            const TokenString tokens = rec->formula;
            // The nested formula must run with the mode off, and the expression that is reading
            // the variable needs its own setting back afterwards.
            const uint8_t savedSingle = SingleOperandMode;
            SingleOperandMode = 0;
            uint16_t pos = 1;
            const int16_t status = Evaluate(tokens, pos, mode, value, type, depth);
            SingleOperandMode = savedSingle;
            // The cast turns a negative status into a large code: -1 becomes 65535, which
            // SetErrorVariable counts as 0.
            return static_cast<uint16_t>(status);
        }
        case kValueText:
            type = kValueText;
            // "RYN-Pfad" gives the engine's path as it stands.
            SetValueText(value, index == kFirstSystemVariable + 5 ? EngineDirectory : rec->text);
            return 0;
        case kValueSystemInt:
            type = kValueReal;
            SetValueReal(value, systemInt(*rec));
            return 0;
        case kValueReal:
        case kValueObject:
            type = kValueReal;
            std::memcpy(value.data(), rec->area.data(), 6);
            return 0;
        // The buffer receives a pointer to the record's bits, not a copy, so it is valid only as
        // long as the record exists.
        case kValueTBits: {
            type = kValueTBits;
            const BitArray* bits = &rec->bits;
            std::memcpy(value.data(), &bits, sizeof bits);
            return 0;
        }
        default:
            type = rec->valueType;  // MARKS and the rest carry no value
            return 0;
    }
}

// Finds the type by reading the value, so a formula variable is evaluated and yields the type of
// its result. The error is ignored, and an unknown reference gives 0.
uint16_t GetVariableType(uint16_t ref) {
    ValueBuffer value = {};
    uint16_t type = 0, depth = 0;
    GetVariableValue(ref, 0, value, type, depth);
    return type;
}

void SetErrorVariable(uint16_t code) {
    setSystemInt(errorVariable(), static_cast<int16_t>(code == 65535 ? 0 : code));
}

// A plain variable takes on the type of the value stored, and through a by-reference entry the
// write reaches the referenced record. "Fehler" is set first, even when nothing is stored
// afterwards.
uint16_t SetVariableValue(uint16_t ref, uint16_t type, const ValueBuffer& value, uint16_t code) {
    SetErrorVariable(code);
    const uint16_t index = ResolveVarIndex(ref);
    // System variables, unknown indexes and stores during a selection analysis are skipped
    // silently, with code as the result.
    if (index == 0 || index > VariableCount || index > kMaxVariables || SelectionAnalysis != 0) {
        return code;
    }
    VariableEntry& entry = table[index];
    VariableRec* rec = entry.rec;
    if (rec == nullptr) return code;
    // A whole array cannot be assigned; the error asks for the bracket of an element.
    if ((entry.flags & kVarArray) != 0) {
        ExpectedChar = '[';
        return kErrExpected;
    }
    // An OBJECT variable keeps its handle when another type is assigned.
    if (rec->valueType == kValueObject && type != kValueObject) return kErrTypeMismatch;
    // Both texts are cleared so that nothing of the former type remains when the type changes.
    rec->text.clear();
    rec->formula.clear();
    switch (type) {
        case kValueText:
            rec->text = ValueText(value);
            break;
        case kValueFormula:
            rec->formula = ValueText(value);
            break;
        case kValueReal:
        case kValueObject:
            std::memcpy(rec->area.data(), value.data(), 6);
            break;
        default:
            break;
    }
    rec->valueType = static_cast<uint8_t>(type);
    return code;
}

// Reports the type of the record itself: a formula variable gives kValueFormula here, whereas
// GetVariableType gives the type of its result.
std::string VariableName(uint16_t ref, uint16_t& type) {
    const VariableRec* rec = VariableRecord(ResolveVarIndex(ref));
    if (rec == nullptr) {
        type = 0;
        return {};
    }
    type = rec->valueType;
    return rec->name;
}

// Dimensions count from 1. The result 0 is ambiguous: it can be a real bound of 0, an undeclared
// dimension or a variable that is no array.
uint16_t ArrayBound(uint16_t dimension, uint16_t ref) {
    const uint16_t index = ResolveVarIndex(ref);
    const VariableRec* rec = VariableRecord(index);
    if (rec == nullptr || index > kMaxVariables || (table[index].flags & kVarArray) == 0 ||
        dimension < 1 || dimension > kMaxDimensions) {
        return 0;
    }
    return rec->dims.bounds[dimension - 1];
}

// Expects a resolved index, not a reference. Texts go back to never assigned and the other
// elements to zero bytes, while the dimensions stay. The result is 0 in every case.
uint16_t ClearArray(bool doIt, uint16_t index) {
    VariableRec* rec = VariableRecord(index);
    if (doIt && rec != nullptr && index <= kMaxVariables && (table[index].flags & kVarArray) != 0) {
        for (auto& t : rec->texts) t.reset();
        std::fill(rec->block.begin(), rec->block.end(), 0);
    }
    return 0;
}

// Index 1 is left alone because the input variable must outlive every scope. VariableCount does
// not change; lowering it is up to the caller.
void FreeVariable(uint16_t index) {
    if (index >= 2 && index <= kMaxVariables) freeRecord(table[index]);
}

// Removes the variables of the running procedure. With base 12 and count 15 it frees 13, 14 and 15
// and leaves the count at 12; with base 0 it frees all but variable 1.
void FreeFrameVariables() {
    const uint16_t first = std::max<uint16_t>(2, static_cast<uint16_t>(FrameBase + 1));
    for (uint16_t i = first; i <= VariableCount && i <= kMaxVariables; ++i) FreeVariable(i);
    VariableCount = std::max<uint16_t>(static_cast<uint16_t>(first - 1), 1);
}

// k counts from 1 in the order of kSystemNames, so 5 is "Seite". Variables that hold a formula or
// a text are left unchanged.
void SetSystemVarNumber(uint16_t k, uint16_t n) {
    if (k < 1 || k > systemVariables.size()) return;
    VariableRec& rec = systemVariables[k - 1];
    if (rec.valueType == kValueSystemInt) {
        setSystemInt(rec, static_cast<int16_t>(n));
    } else if (rec.valueType == kValueReal || rec.valueType == kValueObject) {
        rec.setReal(n);
    }
}

// Reads through GetVariableValue, so formula variables are evaluated too; k = 4 reads index 516.
// An error or a result that is not REAL gives 0.
int16_t GetSystemVarInt(uint16_t k) {
    if (k < 1 || k > systemVariables.size()) return 0;
    ValueBuffer value = {};
    uint16_t type = 0, depth = 0;
    if (GetVariableValue(static_cast<uint16_t>(kFirstSystemVariable + k - 1), kModeEvaluate, value,
                         type, depth) != 0 ||
        type != kValueReal) {
        return 0;
    }
    return static_cast<int16_t>(RealToLongInt(ValueReal(value)));
}

// ---- Scopes ----------------------------------------------------------------------------

void PushVariableScope() {
    // The copy and the room first: a push that runs out of memory sets nothing aside.
    SavedScope scope;
    scope.entries.assign(table.begin() + 1, table.begin() + 1 + VariableCount);
    scope.count = VariableCount;
    scope.frameBase = FrameBase;
    scope.searchLimit = SearchLimit;
    scopes.reserve(scopes.size() + 1);
    // Room for the scope is already reserved, so the push_back after this call needs no new memory
    // and both sets of tables are put aside together.
    SaveProcedureTables();
    scopes.push_back(std::move(scope));
    // Entry 1 stays in use, so the new scope shares the input variable and its present text with
    // the old one.
    VariableCount = 1;
    FrameBase = 0;
    SearchLimit = 0;
}

// The scope's own variables are freed before the saved entries are copied back, because the copy
// overwrites the only pointers to them. With no scope saved, the table is left with variable 1
// alone.
void PopVariableScope() {
    FrameBase = 0;
    FreeFrameVariables();
    if (!scopes.empty()) {
        SavedScope& scope = scopes.back();
        std::copy(scope.entries.begin(), scope.entries.end(), table.begin() + 1);
        VariableCount = scope.count;
        FrameBase = scope.frameBase;
        SearchLimit = scope.searchLimit;
        scopes.pop_back();
    }
    RestoreProcedureTables();
}

// ---- Module start ----------------------------------------------------------------------

void InitVariables() {
    FrameBase = 0;
    FreeFrameVariables();
    while (!scopes.empty()) {
        // Starts at 1 because the first saved entry is table entry 1, the static input variable.
        for (std::size_t i = 1; i < scopes.back().entries.size(); ++i) {
            freeRecord(scopes.back().entries[i]);
        }
        scopes.pop_back();
    }
    // Removes pointers left in slots above the count, and so must follow the freeing of the
    // current table and the saved scopes.
    for (VariableEntry& entry : table) entry = VariableEntry();
    inputVariable = VariableRec();
    inputVariable.name = "T-Eingabe";
    inputVariable.valueType = static_cast<uint8_t>(kValueText);
    inputVariable.moduleLevel = 0;
    table[1].rec = &inputVariable;
    VariableCount = 1;
    FrameBase = 0;
    SearchLimit = 0;
    CurrentModuleLevel = 1;
    SelectionAnalysis = 0;
    InitProcedures();
    FormulaError = FormulaErrorRecord();

    // One type for each name in kSystemNames, in the same order.
    static constexpr uint8_t kSystemTypes[] = {kValueSystemInt, kValueFormula, kValueFormula,
                                               kValueReal,      kValueReal,    kValueText,
                                               kValueSystemInt, kValueObject};
    for (std::size_t k = 0; k < systemVariables.size(); ++k) {
        VariableRec& rec = systemVariables[k];
        rec = VariableRec();
        rec.name = kSystemNames[k];
        rec.valueType = kSystemTypes[k];
        rec.moduleLevel = 1;
    }
    // "heute" and "jetzt" hold formulas, so they are evaluated anew at each read instead of
    // keeping a value from the module start.
    systemVariables[1].formula = kTodayTokens;
    systemVariables[2].formula = kNowTokens;
    // GetVariableValue returns EngineDirectory itself for this variable, so a later change of the
    // directory shows without updating this copy.
    systemVariables[5].text = EngineDirectory;
    setSystemInt(systemVariables[6], -2);

    RandomSeed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() &
                                       0xFFFFFFFF);
}

}  // namespace vortelle
