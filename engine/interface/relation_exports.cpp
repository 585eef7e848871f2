// Exports of the frame (version, settings, relation lookup, state stack, numbers) and of
// relations: opening, closing, names, indexes, links and creation.

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/formula/relation_ops.h"
#include "engine/formula/token_string.h"
#include "engine/interface/export_support.h"
#include "engine/interface/host_progress.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/tables.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/win_error.h"

using namespace vortelle;

namespace vortelle {

// While off, `RynRltnOpen` opens only the named relation.
uint8_t AutoOpenSwitch = 1;

// Gives the host its C entry points for relations: they check handles and texts, call the storage
// layer and turn the outcome into the numeric codes that the host sees. The longer bodies run
// inside Guarded with a fallback result. Relations are numbered by slot from 1 to OpenTableCount.
// That count, OpenRelationMask and CurrentTable are shared state, so a slot is counted only once
// OpenTable has succeeded, and closing runs from a slot upward. Relations must be open before
// RynBuildRelations links them, and RynUnBuildRelations takes the links down again.
int16_t BuildRelationFromSpecs(const std::string& fileName, const std::string& key,
                               uint32_t keyValue, uint16_t fieldCount, RynFieldProc fieldProc,
                               void* user, uint8_t owner);

}  // namespace vortelle

namespace {

constexpr uint8_t kMaxRelationsOpen = kMaxTables;

// Opens the relations that the R fields of the relations open at the start name: 0, -1 or
// -2 (the relations opened here are closed again on a failure).
int16_t openLinkedRelations(uint16_t rights) {
    // Only the relations open at the start are searched; the R fields of relations opened here are
    // not followed. The slot after first is where a failure starts closing, so earlier relations
    // stay open.
    const uint8_t first = OpenTableCount;
    const uint8_t start = static_cast<uint8_t>(OpenTableCount + 1);
    for (uint8_t r = 1; r <= first; ++r) {
        TableDesc* t = TableOf(r);
        if (t == nullptr) continue;
        for (uint16_t f = 1; f <= t->fields.size(); ++f) {
            const FieldDesc& field = t->fields[f - 1];
            if (field.fieldType() != kFieldR || field.takesBytes()) continue;
            std::string name;
            RelFileName(t->directory, CleanNameStr(field.nameText()), name);
            // RelFileName returns the name with its directory, which is cut off for the lookup
            // among the open files. A relation found open is only marked, so two R fields naming
            // the same one share a slot.
            if (const uint8_t open = FindOpenTable(name.substr(t->directory.size())); open != 0) {
                MarkRelationIndex(open);
                continue;
            }
            if (OpenTableCount >= kMaxRelationsOpen) {
                CloseRelationsFrom(start);
                return -2;
            }
            const uint8_t slot = static_cast<uint8_t>(OpenTableCount + 1);
            if (OpenTable(slot, rights, name, "", 0, 1) != 0) {
                CloseRelationsFrom(start);
                return -1;
            }
            OpenTableCount = slot;
            BitInclude(OpenRelationMask, slot);
            MarkRelationIndex(slot);
        }
    }
    return 0;
}

std::string relationName(const TableDesc& t, bool withExtension, int size) {
    std::string name = t.fileName;
    if (!withExtension) {
        // The extension goes only when the dot lies within size: ORDERS.DAT becomes ORDERS for
        // size 6, while size 4 leaves the whole name to TextOut.
        const std::size_t dot = name.find('.');
        if (dot != std::string::npos && static_cast<int>(dot) <= size) name.resize(dot);
    }
    return name;
}

// The link text of one side: "NAME[field, field:width]" from a key definition.
std::string sideText(const TableDesc& t, const uint8_t* parts) {
    std::string text = FileBaseNameUpper(t.fileName) + "[";
    for (int i = 0; i < kMaxKeyParts; ++i) {
        const KeyPart p = KeyPartAt(parts, i);
        if (p.field == 0) break;
        // A formula part keeps its text inside the definition, the length in byte 10 and the
        // characters from byte 11, and ends the list.
        if (p.field == kFormulaKeyField) {
            text += "(" + std::string(reinterpret_cast<const char*>(parts + 11), parts[10]) + ")";
            break;
        }
        if (i > 0 && text.size() <= 253) text += ", ";
        const uint16_t f = static_cast<uint16_t>(p.field & 0x3FFF);
        if (f >= 1 && f <= t.fields.size()) {
            text += FieldNameOf(t, f, false);
            // An S field is given with its width, one less than the length of its key part: a
            // length of 11 gives ":10".
            if (t.fields[f - 1].fieldType() == kFieldS) text += ":" + std::to_string(p.length - 1);
        }
    }
    return text + "]";
}

}  // namespace

// ---- Frame ------------------------------------------------------------------------------------

RYN_EXPORT int16_t RynGetVersion(void) {
    return 2003;
}

RYN_EXPORT void RynSetSystemSettings(uint16_t indexPageSize, int16_t blobBlockSize) {
    IndexPageSizeSetting = indexPageSize;
    BlobBlockSizeSetting = blobBlockSize;
}

RYN_EXPORT uint8_t RynGetRltnHdl(const char* name) {
    return Guarded<uint8_t>(0, [&] {
        std::string text = TextIn(name);
        UpperCaseOem(text);
        return text.empty() ? uint8_t{0} : FindOpenTable(text);
    });
}

RYN_EXPORT int16_t RynPushState(void) {
    return Guarded<int16_t>(-1, [] {
        PushPositions();
        return int16_t{0};
    });
}

RYN_EXPORT int16_t RynPopState(void) {
    return Guarded<int16_t>(-1, [] {
        PopPositions();
        return int16_t{0};
    });
}

RYN_EXPORT void RealToStr(double value, uint16_t decimals, char* dest, uint16_t size) {
    GuardedVoid([&] {
        // The value goes to the six-byte form and back, so the host sees it with the precision
        // that a stored F field has.
        const SixByteReal six = MakeSixByteReal(value);
        TextOut(dest, size, FormatReal(1, decimals, 0, ',', ' ', SixByteRealToDouble(six.data())));
    });
}

// ---- Relations --------------------------------------------------------------------------

RYN_EXPORT int16_t RynRltnOpen(const char* fileName, const char* key, uint32_t keyValue,
                               uint16_t rights) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        const std::string name = FileNameIn(fileName);
        const std::string code = TextIn(key).substr(0, 10);
        if (OpenTableCount >= kMaxRelationsOpen) return -2;
        if (name.empty()) {
            SetEngineError(kErrCannotOpen);
            return -1;
        }
        const uint8_t slot = static_cast<uint8_t>(OpenTableCount + 1);
        const int16_t result = OpenTable(slot, rights, name, code, keyValue, 1);
        // Two failures have results of their own, -30 for a missing write right and -12 for a
        // wrong code; the other open errors give -1.
        if (result == kErrNoWriteRight) return -30;
        if (result == kErrWrongCode) return -12;
        if (result != 0) return -1;
        OpenTableCount = slot;
        BitInclude(OpenRelationMask, slot);
        // Relations are looked up by their upper-cased file names.
        UpperCaseOem(TableOf(slot)->fileName);
        if (AutoOpenSwitch != 0) {
            const int16_t linked = openLinkedRelations(rights);
            // openLinkedRelations has already closed what it opened, so closing from slot takes
            // back just the named relation. A full table keeps its result of -2.
            if (linked != 0) {
                CloseRelationsFrom(slot);
                return linked == -2 ? -2 : -1;
            }
        }
        if (CurrentTable == 0) CurrentTable = slot;
        // This is the count of open relations, not the slot of the named one: opened in slot 3
        // with two linked relations behind it, the answer is 5.
        return static_cast<int16_t>(OpenTableCount);
    });
}

RYN_EXPORT int16_t RynRltnClose(uint8_t rltn) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        if (!RltnHdlValid(rltn)) return kBadRelation;
        if (HostProgress::Refuses()) return -1;
        // A failure of the close is told by the error it leaves; an earlier error stays
        // when the close went well.
        const int16_t earlierNumber = LastErrorNumber;
        const std::string earlierText = LastErrorText;
        LastErrorNumber = 0;
        // The close starts at the highest slot whatever rltn names, so the lower relations keep
        // their numbers.
        CloseRelationsFrom(OpenTableCount);
        if (LastErrorNumber != 0) return -1;
        LastErrorNumber = earlierNumber;
        LastErrorText = earlierText;
        return 0;
    });
}

RYN_EXPORT int16_t RynRltnCloseAll(void) {
    return Guarded<int16_t>(-1, [] {
        if (HostProgress::Refuses()) return int16_t{-1};
        // Records confirmed but not written (their error is the last one) make it a failure.
        const uint32_t unwritten = CloseRelationsFrom(1);
        ClearRelationSet();
        return unwritten == 0 ? int16_t{0} : int16_t{-1};
    });
}

RYN_EXPORT uint16_t RynGetNumRelations(void) {
    return OpenTableCount;
}

RYN_EXPORT int16_t RynRltnGetName(uint8_t rltn, char* buffer, int16_t size,
                                  uint8_t withExtension) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        if (!RltnHdlValid(rltn)) {
            TextOut(buffer, size, "");
            return kBadRelation;
        }
        TextOut(buffer, size, relationName(*TableOf(rltn), withExtension != 0, size));
        return 0;
    });
}

RYN_EXPORT int16_t RynRltnGetDir(uint8_t rltn, char* buffer, uint16_t size) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        if (!RltnHdlValid(rltn)) return kBadRelation;
        TextOut(buffer, size, TableOf(rltn)->directory);
        return 0;
    });
}

RYN_EXPORT int32_t RynRltnRecordCount(uint8_t rltn) {
    return Guarded<int32_t>(-1, [&]() -> int32_t {
        if (!RltnHdlValid(rltn)) return kBadRelation;
        const int32_t count = TableOf(rltn)->recordCount;
        // A negative count comes back as 1, so the host does not take it for an error result.
        return count < 0 ? 1 : count;
    });
}

RYN_EXPORT uint8_t RynRltnIsAdlRltn(uint8_t rltn) {
    return RltnHdlValid(rltn) && TableOf(rltn)->autoNumberField != 0 ? 1 : 0;
}

RYN_EXPORT int16_t RynRltnGetIndexNames(uint8_t rltn, char* buffer, uint16_t size) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        if (!RltnHdlValid(rltn)) {
            TextOut(buffer, size, "");
            return kBadRelation;
        }
        const TableDesc& t = *TableOf(rltn);
        std::string list;
        for (uint8_t i = FirstIndexNumber(t); i <= t.indexCount && i < kMaxIndexes; ++i) {
            if (i != FirstIndexNumber(t)) list += ",";
            // A missing index leaves an empty place between the commas, so positions in the list
            // still follow the index numbers.
            if (t.indexes[i]) list += t.indexes[i]->fileName;
        }
        TextOut(buffer, size, list.substr(0, 255));
        return 0;
    });
}

namespace vortelle {

// The index of a relation whose file name equals name (the first 12 characters, exact),
// or -1.
int16_t IndexNumberByName(uint8_t rltn, std::string_view name) {
    const TableDesc* t = TableOf(rltn);
    if (t == nullptr) return -1;
    // An 8.3 file name has at most 12 characters; what follows in the given name is ignored, and
    // upper and lower case must match.
    const std::string wanted(name.substr(0, 12));
    for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
        if (t->indexes[i] && t->indexes[i]->fileName == wanted) return i;
    }
    return -1;
}

}  // namespace vortelle

RYN_EXPORT int16_t RynRltnGetIndexDesc(uint8_t rltn, const char* indexName, char* buffer,
                                       int16_t size, uint8_t withFieldNumbers) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        TextOut(buffer, size, "");
        if (!RltnHdlValid(rltn)) return kBadRelation;
        const int16_t i = IndexNumberByName(rltn, TextIn(indexName));
        if (i < 0) return -16;
        // The index must be ready before its text and key definition are read. The entry itself
        // exists, as IndexNumberByName returns only places that are filled.
        if (!IndexReady(rltn, static_cast<uint8_t>(i), false)) return -32;
        TableDesc& t = *TableOf(rltn);
        TextOut(buffer, size,
                IndexDescText(rltn, static_cast<uint8_t>(i), false, withFieldNumbers != 0));
        // Uniqueness can stand in the index's own flag or as a marker in its key definition;
        // either one gives 1.
        return t.indexes[i]->unique != 0 || HasUniqueMarker(IndexKeyDef(*t.indexes[i])) ? 1 : 0;
    });
}

RYN_EXPORT int16_t RynRltnGetParentRltn(uint8_t rltn, char* buffer, int16_t size) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        TextOut(buffer, size, "");
        if (!RltnHdlValid(rltn)) return kBadRelation;
        // The result 0 tells that the relation is itself the current one and 32 that no parent is
        // found; otherwise a successful call returns the parent's slot.
        if (rltn == CurrentTable) return 0;
        TableDesc& t = *TableOf(rltn);
        const TableDesc* master = TableOf(t.masterSlot);
        if (master == nullptr) return 32;
        // Without a buffer only the parent's number is wanted, so the index is not touched.
        if (buffer == nullptr) return t.masterSlot;
        if (!IndexReady(rltn, t.linkIndex, false)) return -32;
        // The text puts the child's side first, as in ITEMS[No]=ORDERS[No]; the child's fields
        // come from its link index, the parent's from linkKey.
        const std::string text = sideText(t, IndexKeyDef(*t.indexes[t.linkIndex])) + "=" +
                                 sideText(*master, t.linkKey.data());
        TextOut(buffer, size, text.substr(0, 255));
        return t.masterSlot;
    });
}

RYN_EXPORT uint16_t RynRltnGetLinkIndex(uint8_t rltn) {
    return RltnHdlValid(rltn) ? TableOf(rltn)->linkIndex : 0;
}

// Finds a record by its ID text through the ID index and returns its auto number. The result 0
// stands for a relation without an auto number field, no match, a second record with the same key,
// or a failed read.
RYN_EXPORT int32_t RynRltnGetAutoNo(uint8_t rltn, const char* idInfo) {
    return Guarded<int32_t>(-1, [&]() -> int32_t {
        if (!RltnHdlValid(rltn)) return kBadRelation;
        TableDesc& t = *TableOf(rltn);
        if (t.autoNumberField == 0) return 0;
        const uint8_t id = t.idIndex != 0 ? t.idIndex : 1;
        if (!IndexReady(rltn, id, false)) return -22;
        const std::string text = TextIn(idInfo);
        NetLockShared(rltn);
        SaveTablePosition(rltn);
        int32_t result = 0;
        MakeSearchKey(rltn, id, text, t.keyBuffer, 0);
        // The search key is copied first, since the seek and the step overwrite keyBuffer with the
        // entry they find.
        const KeyBuffer wanted = t.keyBuffer;
        const uint8_t* parts = IndexKeyDef(*t.indexes[id]);
        if (IndexSeek(rltn, id) == 0 && KeysMatch(wanted.data(), t.keyBuffer.data(), parts)) {
            // The found entry starts with its record number, low byte first; it is read now
            // because IndexNext replaces the entry.
            const uint32_t n = GetLe32(t.keyBuffer.data());
            const bool again = IndexNext(rltn, id) == 0 &&
                               KeysMatch(wanted.data(), t.keyBuffer.data(), parts);
            if (!again) {
                // Reading into a buffer of its own leaves the relation's record buffer with the
                // current record alone.
                std::vector<uint8_t> record(t.recordSize + 1u, 0);
                KeyBuffer scratch{};
                if (ReadRecordInto(rltn, n, record.data(), scratch, 0, kPathPhysical) == 0) {
                    result = static_cast<int32_t>(
                        FieldWordOf(t.autoNumberField, record.data(), t.fields.data()));
                }
            }
        }
        // Position and lock come back on every way out.
        RestoreTablePosition(rltn);
        NetUnlockShared(rltn);
        return result;
    });
}

RYN_EXPORT int16_t RynBuildRelations(const char* links) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        if (OpenTableCount == 0 || links == nullptr) return 0;
        BindLinkFields(1);
        SetCurrentTable(1);
        // Cleared before the first description is parsed; an error left from an earlier call would
        // skip the loop and fail this one.
        LinkError = 0;
        // Each description is at most 255 characters; the list ends with an empty one.
        const char* p = links;
        while (*p != '\0' && LinkError == 0) {
            const std::size_t n = std::strlen(p);
            ParseStaticLink(TextIn(p), false);
            // The step covers the text and its zero: in A, zero, B, zero, zero the second text
            // starts at 2 and the loop ends at 4.
            p += n + 1;
        }
        // A bad description ends the call before the tree is built and the count saved; links
        // parsed before it are not undone here.
        if (LinkError != 0) return kBadRelation;
        BuildRelationTree();
        SaveRelationCount();
        return 0;
    });
}

RYN_EXPORT int16_t RynUnBuildRelations(void) {
    return Guarded<int16_t>(-1, [] {
        ClearSavedRelationCount();
        CloseTemporaryRelations(true);
        if (OpenTableCount != 0) ClearLinkEntries();
        return int16_t{0};
    });
}

RYN_EXPORT int16_t RynRltnCreate(const char* fileName, const char* key, uint32_t keyValue,
                                 uint16_t fieldCount, RynFieldProc fieldProc, void* user,
                                 uint8_t owner) {
    return Guarded<int16_t>(-14, [&]() -> int16_t {
        return BuildRelationFromSpecs(FileNameIn(fileName), TextIn(key), keyValue, fieldCount,
                                      fieldProc, user, owner);
    });
}

RYN_EXPORT int16_t RynCopyStructure(const char* source, const char* destination, const char* key,
                                    uint32_t keyValue) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        std::string sourcePath, target;
        ExpandFileNameOem(FileNameIn(source), sourcePath);
        ExpandFileNameOem(FileNameIn(destination), target);
        std::string sourceDir, sourceName, sourceExt;
        SplitFileName(sourcePath, sourceDir, sourceName, sourceExt);
        std::string file = sourceName + sourceExt;
        UpperCaseOem(file);
        // The destination is tested as given, because the expanded name of an empty text need not
        // be empty.
        if (sourceName.empty() || FileNameIn(destination).empty()) {
            SetEngineError(kErrCannotOpen);
            return -1;
        }
        uint8_t slot = 0;
        for (uint8_t n = 1; n <= OpenTableCount && slot == 0; ++n) {
            const TableDesc* t = TableOf(n);
            if (t == nullptr || t->directory != sourceDir) continue;
            // The source may be open already, named with or without its extension; then its slot
            // is used and the key is not needed.
            if (t->fileName == file || t->fileName == file + ".DAT" || t->fileName == file + ".REL")
                slot = n;
        }
        const bool opened = slot == 0;
        if (opened) {
            if (OpenTableCount >= kMaxRelationsOpen) return kBadRelation;
            slot = static_cast<uint8_t>(OpenTableCount + 1);
            if (OpenTable(slot, 0, sourceDir + file, TextIn(key).substr(0, 10), keyValue, 1) != 0)
                return -1;
            OpenTableCount = slot;
        }
        // A copy made over the source's own files would empty the source: refused as it is
        // while the source is open elsewhere.
        std::string targetDir, targetName, targetExt;
        SplitFileName(target, targetDir, targetName, targetExt);
        std::string targetFile = targetName + targetExt;
        UpperCaseOem(targetFile);
        std::error_code same;
        // Comparing files rather than names also catches links and other spellings of a path. With
        // the error_code a target that does not exist yet gives false instead of an exception.
        if (std::filesystem::equivalent(OemNameToPath(TableFullName(*TableOf(slot))),
                                        OemNameToPath(targetDir + targetFile), same)) {
            if (opened) CloseRelationsFrom(slot);
            // Set after the close, which might leave an error of its own.
            SetEngineError(kErrFileOpen, target);
            return -static_cast<int16_t>(platform::fs::kErrorSharingViolation);
        }
        const uint16_t error = CopyRelationStructure(slot, target);
        if (opened) CloseRelationsFrom(slot);
        // An error number that is already set says more about the cause, so the general one with
        // the target's name only fills a gap.
        if (error != 0 && LastErrorNumber == 0) SetEngineError(error, target);
        return static_cast<int16_t>(-static_cast<int16_t>(error));
    });
}
