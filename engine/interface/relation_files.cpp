// Creating the file set of a new relation (table file with its header, implicit indexes,
// memo and blob files, the link tables of R fields), computing formula fields and formula
// keys, and the start of the relations layer.

#include <cstring>
#include <map>
#include <vector>

#include "engine/formula/evaluator.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/tables.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// Builds new relations on disk and evaluates their formulas for the layers below.
// CreateRelationFiles fills in the caller's descriptor, lends it to slot 1 of the open-table array
// while the header, index, memo and blob files are written, then makes a link table for R fields
// by calling itself once more through createLinkTable. Link targets must have been stored with
// AddLinkName beforehand. RecomputeFormulaFields and FormulaKeyValue switch CurrentTable to the
// relation they work on and put it back at the end. InitRelationLayer hangs these routines into
// the storage and formula hook sets, through which those layers reach them.
void InitRelationTree();

namespace {

constexpr std::size_t kMaxLinkNames = 10;

// Keyed by the field's 1-based number in the relation about to be created. Entries stay until
// FreeLinkNames, so names left from one relation would be applied to the same field numbers of the
// next.
std::map<uint16_t, std::string> linkNames;

// Writes a length byte and then exactly room bytes, cutting longer text and padding shorter text
// with zeros. "ABC" with room 10 gives 3, the three letters and seven zeros, 11 bytes in all. The
// room may not exceed 255, or the length byte would wrap.
void putShort(std::vector<uint8_t>& out, std::string_view text, std::size_t room) {
    const std::size_t n = std::min(text.size(), room);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), room - n, 0);
}

// The sections follow each other without marks between them, so their order and the field order
// inside each one are part of the file format.
std::vector<uint8_t> headerBytes(const TableDesc& d) {
    std::vector<uint8_t> out(kTableHeaderFixed, 0);
    PutLe16(out.data() + 4, d.recordSize);
    PutLe16(out.data() + 6, static_cast<uint16_t>(d.fields.size()));
    for (const FieldDesc& f : d.fields) {
        // The descriptor goes to disk as it lies in memory. Moving or resizing a member within the
        // first kFieldDescSize bytes of FieldDesc changes the file format.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&f);
        out.insert(out.end(), bytes, bytes + kFieldDescSize);
    }
    putShort(out, d.tableCode, 10);
    for (uint16_t n = 1; n <= d.fields.size(); ++n) {
        if (d.fields[n - 1].fieldType() != kFieldA) continue;
        for (const ChoiceList& list : d.choiceLists) {
            if (list.field != n) continue;
            for (const std::string& item : list.items) putShort(out, item, 20);
        }
    }
    for (uint16_t n = 1; n <= d.fields.size(); ++n) {
        if ((d.fields[n - 1].type & kFieldFormulaBit) == 0) continue;
        // A formula field without a node still gets its full 256 bytes, with length 0, so the
        // sections after it stay in step with the field list. If several nodes name the field, the
        // last one counts.
        std::string text;
        for (const FormulaNode& node : d.formulas) {
            if (node.field == n) text = node.text;
        }
        putShort(out, text, 255);
    }
    for (uint16_t n = 1; n <= d.fields.size(); ++n) {
        if ((d.fields[n - 1].type & kFieldRangeBit) == 0) continue;
        // As with the formulas, a field whose range bit is set but has no entry writes the default
        // range rather than nothing.
        FieldRange range;
        for (const FieldRange& r : d.ranges) {
            if (r.field == n) range = r;
        }
        out.insert(out.end(), range.minimum.begin(), range.minimum.end());
        out.insert(out.end(), range.maximum.begin(), range.maximum.end());
    }
    if (d.autoNumberField != 0) {
        out.insert(out.end(), d.idKey.begin(), d.idKey.end());
        uint8_t next[4];
        PutLe32(next, d.nextAutoNumber);
        out.insert(out.end(), next, next + 4);
    }
    return out;
}

// Without an equals sign find gives npos and the whole text is the name; "KUNDEN.DAT=X" gives
// "KUNDEN.DAT".
std::string tableNameOf(std::string_view text) {
    std::string name(text.substr(0, text.find('=')));
    return name;
}

}  // namespace

// The slot's former table is moved to saved_ first, so the reset finds an empty slot and destroys
// nothing. The slot then holds a pointer it does not own: desc must outlive this object.
SlotOneStandIn::SlotOneStandIn(TableDesc& desc)
    : saved_(std::move(OpenTables[1])), count_(OpenTableCount), current_(CurrentTable) {
    OpenTables[1].reset(&desc);
    OpenTableCount = 1;
    CurrentTable = 1;
}

// The slot must let go of the descriptor before the saved table is moved back, since the
// assignment would otherwise delete an object that belongs to the caller.
SlotOneStandIn::~SlotOneStandIn() {
    (void)OpenTables[1].release();
    OpenTables[1] = std::move(saved_);
    OpenTableCount = count_;
    CurrentTable = current_;
}

// The limit counts different fields: with ten names stored an eleventh field is refused, while a
// new name for one of the ten still replaces the old one.
bool AddLinkName(uint16_t field, std::string_view name) {
    if (linkNames.size() >= kMaxLinkNames && linkNames.count(field) == 0) return false;
    linkNames[field] = std::string(name);
    return true;
}

void FreeLinkNames() {
    linkNames.clear();
}

// An empty result means that no name was stored; CreateRelationFiles then links the field's first
// table to itself.
std::string LinkNameOf(uint16_t field) {
    const auto it = linkNames.find(field);
    return it == linkNames.end() ? std::string() : it->second;
}

namespace {

// Makes a table of two L fields, one for each side of the link. An existing file at the path is
// never replaced; it ends the creation with an error.
uint16_t createLinkTable(const std::string& path, const std::string& first,
                         const std::string& second) {
    if (FileExistsOem(path)) {
        SetEngineError(kErrRelFileExists, path);
        return kErrRelFileExists;
    }
    TableDesc d;
    // Two fields of four bytes (sizeMinus1 is 3). CreateRelationFiles works out the record size
    // and the field count again from the fields.
    d.recordSize = 8;
    d.fieldCount = 2;
    d.fields.resize(2);
    const std::string tables[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
        FieldDesc& f = d.fields[k];
        f.column = 1;
        f.rowPage = static_cast<uint8_t>(k + 1);
        f.type = kFieldL;
        f.sizeMinus1 = 3;
        f.width = 10;
        const std::string table = tableNameOf(tables[k]);
        std::string directory, base, extension;
        SplitFileName(table, directory, base, extension);
        UpperCaseOem(base);
        // The field name tells whether a .DAT file of that base name was there at creation:
        // "R(KUNDEN)" if it was, "(KUNDEN)" if not.
        const bool dat = FileExistsOem(directory + base + ".DAT");
        f.setName(std::string(dat ? "R(" : "(") + base + ")");
    }
    // Passing false for createLinkTables ends the recursion after this one level.
    return CreateRelationFiles(d, path, false, 0, 0, "");
}

}  // namespace

// Returns 0 or an error code. The refusals come before LowCreate, so a refused relation leaves an
// existing file of that name untouched. On success the descriptor is filled in but its table file
// is closed again.
uint16_t CreateRelationFiles(TableDesc& desc, std::string_view fileName, bool createLinkTables,
                             uint8_t ownerRltn, uint32_t keyValue, std::string_view keyText) {
    std::string directory, name, extension;
    SplitFileName(fileName, directory, name, extension);
    std::string file = name + extension;
    UpperCaseOem(file);
    desc.directory = directory;
    desc.fileName = file;
    desc.fileMode = kModeReadWriteShared;
    ErrorFileName = directory + file;
    // The memo, blob and index files take the table's name up to its first character that is
    // no name character ("Meine Daten.DAT" makes MEINE.MMO): a name cut so would share them
    // with every table whose name starts the same way, and each would write over the
    // other's.  Such a table is not made.
    if (PathToken(name).size() != name.size()) {
        SetEngineError(kErrIllegalFileName, ErrorFileName);
        return kErrIllegalFileName;
    }
    // A record longer than a table may hold would make a table no open accepts (or, past
    // 65535 bytes, one whose header tells a wrong size): nothing is made.
    uint32_t bytes = 0;
    for (const FieldDesc& f : desc.fields) {
        // Summed in 32 bits, so that a total past 65535 is caught here instead of wrapping to a
        // small, acceptable size.
        if (f.takesBytes()) bytes += f.storedSize();
    }
    if (bytes > kMaxRecordSize) {
        SetEngineError(kErrBadTableFile, ErrorFileName);
        return kErrBadTableFile;
    }
    // A table that another station works in is not replaced under it (its records would go
    // while that station still shows and writes them).
    if (TableOpenElsewhere(ErrorFileName, keyText.substr(0, 10), keyValue)) {
        SetEngineError(kErrOtherUsers, ErrorFileName);
        return kErrOtherUsers;
    }
    desc.tableFile = std::make_unique<LowFile>();
    LowCreate(*desc.tableFile, ErrorFileName, desc.fileMode);
    if (LowFileError != 0) {
        // Taken before the clean-up, so the caller gets the low-level code while the engine error
        // is the general kErrFileOpen.
        const uint16_t error = LowFileError;
        desc.tableFile.reset();
        SetEngineError(kErrFileOpen, ErrorFileName);
        return error;
    }
    desc.recordCount = 0;
    // Cut to the 10 characters that the header has room for, the same cut the check for other
    // stations uses.
    desc.tableCode = std::string(keyText.substr(0, 10));
    desc.scrambleKey = keyValue;
    desc.indexCount = 0;

    uint16_t recordSize = 0;
    // The numbers are 1-based because 0 in autoNumberField stands for no such field.
    for (uint16_t n = 1; n <= desc.fields.size(); ++n) {
        FieldDesc& f = desc.fields[n - 1];
        if (f.fieldType() == kFieldN && f.takesBytes()) desc.autoNumberField = n;
        // Keeps the low four bits only: a width of 0x1A becomes 0x0A, that is 10.
        if (f.fieldType() == kFieldL) f.width &= 0x0F;
        if (f.fieldType() == kFieldR && !f.takesBytes()) {
            f.sizeMinus1 = 0;
            // Without link tables the field loses its type. With them it must stay an R field,
            // since the loop at the end looks for that type.
            if (!createLinkTables) f.type = 0;
        }
        if (f.fieldType() == kFieldM && f.takesBytes()) {
            desc.hasMemo = 1;
            if (f.storedSize() >= 4) desc.memoRefs32 = 1;
        }
        if (f.fieldType() == kFieldP && f.takesBytes()) desc.hasBlob = 1;
        if (f.takesBytes()) recordSize = static_cast<uint16_t>(recordSize + f.storedSize());
    }
    desc.recordSize = recordSize;
    desc.fieldCount = static_cast<uint16_t>(desc.fields.size());
    desc.hasAutoNumber = desc.autoNumberField != 0 ? 1 : 0;
    SetupIdIndexes(desc);

    uint16_t error = 0;
    std::string failedFile = std::string(fileName);
    {
        // The index, memo and blob routines take a slot number, not a descriptor, so the new table
        // has to sit in slot 1 for them. The block must end before the owner is looked up below:
        // an owner in slot 1 would otherwise be hidden by the new table.
        SlotOneStandIn standIn(desc);
        const std::vector<uint8_t> header = headerBytes(desc);
        // LowWrite takes a 16-bit count, hence the pieces: 70000 bytes go out as 32768, 32768 and
        // 4464. The first failed write stops the loop.
        for (std::size_t pos = 0; pos < header.size() && LowFileError == 0; pos += 32768) {
            const auto n = static_cast<uint16_t>(std::min<std::size_t>(32768, header.size() - pos));
            LowWrite(*desc.tableFile, static_cast<int64_t>(pos), n, 0, header.data() + pos);
        }
        desc.headerSize = static_cast<uint32_t>(header.size());
        error = LowFileError;
        if (error == 0) {
            WriteIndexList(1);
            error = IndexStatus;
        }
        // An index that cannot be made is reported and left to the relation's open, which
        // makes a missing index anew.
        for (uint8_t i = desc.autoNumberField != 0 ? 0 : 1; error == 0 && i <= desc.indexCount;
             ++i) {
            if (!desc.indexes[i]) continue;
            if (i == 1 && desc.uniqueIdIndex != 0) desc.indexes[i]->unique = 1;
            CreateIndexFile(1, i);
            if (BTreeError != 0 || desc.indexes[i]->btree == nullptr) {
                SetEngineError(kErrIndexCreate, desc.directory + desc.indexes[i]->fileName);
            } else {
                CloseIndex(1, i, false);
            }
        }
        // The caller keeps the descriptor after the creation; the index objects were needed only
        // while the files were made.
        for (uint8_t i = 0; i < kMaxIndexes; ++i) desc.indexes[i].reset();
        // Without its memo or blob file the relation cannot be opened: the creation fails.
        if (error == 0 && desc.hasMemo != 0) {
            CreateMemoFile(1);
            error = MemoStatus;
            // Each step runs only while error is 0, so on failure this holds the file of the step
            // that failed.
            failedFile = CompanionFileName(desc, ".MMO");
        }
        if (error == 0 && desc.hasBlob != 0) {
            CreateBlobFile(1);
            error = BlobStatus;
            failedFile = CompanionFileName(desc, ".BLB");
        }
        LowClose(*desc.tableFile);
        desc.tableFile.reset();
    }
    if (error != 0) {
        SetEngineError(kErrWrite, failedFile);
        return error;
    }
    if (!createLinkTables) return 0;
    const std::string own = directory + file;
    const TableDesc* owner = TableOf(ownerRltn);
    for (uint16_t n = 1; n <= desc.fields.size(); ++n) {
        const FieldDesc& f = desc.fields[n - 1];
        if (f.fieldType() != kFieldR) continue;
        // The owner already has a link field to this name, so no second link table is made.
        if (owner != nullptr && HasLinkFieldTo(ownerRltn, f.nameText())) continue;
        std::string clean = CleanNameStr(f.nameText());
        std::string path;
        MakeShortFileName(directory, clean, ".REL", path);
        // With an owner the link starts from the owner's table, otherwise from the new relation
        // itself.
        const std::string first = owner != nullptr ? TableFullName(*owner) : own;
        std::string second = LinkNameOf(n);
        if (second.empty()) second = first;
        error = createLinkTable(path, first, second);
        if (error != 0) return error;
    }
    return 0;
}

// Works on the record buffer in memory and does not write the record. After the first check there
// is a single way out: errors leave the loops by break, so that the locks, the variable scope and
// CurrentTable are all given back.
uint16_t RecomputeFormulaFields(uint8_t relation, bool keepFixed) {
    TableDesc* t = TableOf(relation);
    if (t == nullptr || t->formulas.empty() || t->recordBuffer == nullptr) return 0;
    const uint8_t before = CurrentTable;
    CurrentTable = relation;
    PushVariableScope();
    std::vector<TokenString> tokens(t->formulas.size());
    uint32_t mask = 0;
    uint16_t error = 0;
    for (std::size_t i = 0; i < t->formulas.size(); ++i) {
        std::string text = t->formulas[i].text;
        uint32_t m = 0;
        // Tokenize replaces the text by its tokens and reports the tables used as bits in m.
        error = Tokenize(text, m);
        if (error != 0) {
            tokens[i].clear();
            error = kErrSyntax;
        } else {
            tokens[i] = text;
            mask |= m;
        }
    }
    if (error == 0) {
        // With relation 2 and a mask of 12 (bits 2 and 3) this leaves 8, so only table 3 is
        // locked. The unlock must get the same value.
        const uint32_t others = mask ^ (uint32_t{1} << relation);
        NetLockSharedSet(others);
        std::vector<uint8_t> copy(t->recordBuffer, t->recordBuffer + t->recordSize);
        // A formula may use a field that a later formula computes, so the passes repeat until
        // nothing changes. With A = 1 and the formulas C = B * 2, B = A + 1 in that order, the
        // first pass takes the old B for C and sets B to 2, the second sets C to 4, the third
        // finds no change. The field count as limit ends formulas that refer to each other in a
        // circle.
        for (uint16_t pass = 0; pass < t->fieldCount && error == 0; ++pass) {
            for (std::size_t i = 0; i < tokens.size() && error == 0; ++i) {
                const FormulaNode& node = t->formulas[i];
                if (tokens[i].empty() || node.field < 1 || node.field > t->fields.size()) continue;
                const FieldDesc& f = t->fields[node.field - 1];
                if (keepFixed && (f.type & 0x40) != 0) continue;
                uint16_t type = 0;
                const int16_t status = EvaluateToResult(tokens[i], type);
                // A copy, so that zeroing the value below leaves the shared ResultValue alone.
                ValueBuffer value = ResultValue;
                // An overflow counts as the real number 0 and the work goes on; other positive
                // codes stop it, and negative ones are no error here.
                if (status == kErrRealOverflow) {
                    value.fill(0);
                    type = kValueReal;
                } else if (status > 0) {
                    error = static_cast<uint16_t>(status);
                    break;
                }
                // Class 1 takes text and class 3 takes reals, except for N fields, which no
                // formula may fill.
                const uint8_t cls = FieldTypeClasses[f.fieldType()];
                const bool accepts = (cls == 1 && type == kValueText) ||
                                     (cls == 3 && type == kValueReal && f.fieldType() != kFieldN);
                if (!accepts) {
                    error = kErrTypeMismatch;
                    SetFormulaError(error, 0, node.text);
                    break;
                }
                // A number the field cannot hold is stored as 0, as one past the range of
                // reals is, rather than cut to the field's width; the error names the formula.
                if (type == kValueReal && !NumberFitsField(f.fieldType(), ValueReal(value))) {
                    // The local error stays 0, so the remaining formulas are still computed and
                    // the return value does not show the overflow.
                    SetFormulaError(kErrRangeOverflow, 0, node.text);
                    value.fill(0);
                }
                // Stored at once, so formulas later in the same pass already see the new value.
                StoreFieldValue(node.field, t->recordBuffer, t->fields.data(), value);
            }
            bool changed = false;
            // The fields are compared in their text form, so a difference that the text does not
            // show brings no further pass.
            for (const FormulaNode& node : t->formulas) {
                if (node.field < 1 || node.field > t->fields.size()) continue;
                std::string a, b;
                FieldToStr(*t, node.field, t->recordBuffer, t->fields.data(), a);
                FieldToStr(*t, node.field, copy.data(), t->fields.data(), b);
                changed = changed || a != b;
            }
            if (!changed) break;
            copy.assign(t->recordBuffer, t->recordBuffer + t->recordSize);
        }
        NetUnlockSharedSet(others);
    }
    PopVariableScope();
    CurrentTable = before;
    return error;
}

// With evaluate 0 the expression is only tokenized, which tests its syntax. The result buffer must
// have room for 256 bytes, as a text result brings its length byte and up to 255 characters.
void FormulaKeyValue(uint8_t relation, const std::string& exprText, uint8_t* result,
                     uint16_t& error, uint8_t evaluate) {
    const uint8_t before = CurrentTable;
    CurrentTable = relation;
    std::string tokens = exprText;
    uint32_t mask = 0;
    error = Tokenize(tokens, mask);
    TableDesc* t = TableOf(relation);
    if (error == 0 && evaluate != 0 && t != nullptr) {
        const uint8_t path = t->accessPath;
        // The evaluation runs with the physical path, whatever path the caller has selected; the
        // old one is restored before the status is looked at.
        t->accessPath = kPathPhysical;
        uint16_t type = 0;
        const int16_t status = EvaluateToResult(tokens, type);
        t->accessPath = path;
        // Overflow and negative codes do not count as errors, so a key value is still copied for
        // them.
        error = status == kErrRealOverflow || status < 0 ? 0 : static_cast<uint16_t>(status);
        if (error == 0 && result != nullptr) {
            if (type == kValueText) {
                // The length byte goes along: "ABC" copies 4 bytes. Any other type copies the 6
                // bytes of a number.
                std::memcpy(result, ResultValue.data(), 1u + ResultValue[0]);
            } else {
                std::memcpy(result, ResultValue.data(), 6);
            }
        }
    }
    CurrentTable = before;
}

namespace {

void formulaKeyHook(uint8_t slot, const std::string& formula, uint8_t* buffer, uint16_t& word,
                    uint8_t mode) {
    FormulaKeyValue(slot, formula, buffer, word, mode);
}

// The hook has no return value, so the error code of the computation is dropped here.
void recomputeHook(uint8_t slot, uint8_t rewrite) {
    RecomputeFormulaFields(slot, rewrite != 0);
}

uint16_t indexCreateHook(uint8_t writeGate, uint8_t relation, const std::string& definition,
                         ProgressProcType progress, uint16_t /*zero*/, const std::string& name) {
    return static_cast<uint16_t>(
        CreateIndexFromDescription(writeGate != 0, relation, definition, name, 0, progress));
}

void createTableFileHook(const TableDesc& descriptor, const std::string& name, uint8_t one,
                         uint8_t owner, uint8_t /*zero*/, const std::string& text) {
    // The creation prepares the caller's own descriptor, as the routine it stands for does.
    // Without a code of its own the new table keeps the descriptor's code and scramble key.
    auto& desc = const_cast<TableDesc&>(descriptor);
    std::string code = text;
    uint32_t key = 0;
    // A code given by the caller goes with key 0. The descriptor's own code passes through
    // ScrambleStr first and goes with the descriptor's key.
    if (code.empty()) {
        code = desc.tableCode;
        ScrambleStr(code);
        key = desc.scrambleKey;
    }
    // The hook returns nothing, so the outcome travels in LowFileError, 0 meaning success.
    LowFileError = CreateRelationFiles(desc, name, one != 0, owner, key, code);
}

}  // namespace

// Must run before either layer calls one of these hooks. It also drops link names left from
// earlier work.
void InitRelationLayer(StorageHookSet& storage, FormulaHookSet& formula) {
    InitRelationTree();
    FreeLinkNames();
    storage.FormulaKeyProc = formulaKeyHook;
    storage.RecomputeFormulasProc = recomputeHook;
    formula.IndexCreateProc = indexCreateHook;
    formula.RelationSelectedProc = SelectRelation;
    formula.CreateTableFileProc = createTableFileHook;
}

}  // namespace vortelle
