#pragma once
// What the storage engine's fuzz targets share: one temporary folder per process, an engine
// back in its start state before every input, and a walk that reads every record of an open
// table and turns every field into text, memos and blobs included.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/storage/blob_file.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/line_list.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_start.h"
#include "engine/storage/tables.h"

namespace vortelle::fuzzing {

// The folder every input's files go to, made once.
inline const std::filesystem::path& WorkDir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "storage-fuzz.XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

inline std::string PathOf(std::string_view file) {
    return (WorkDir() / file).string();
}

inline void WriteFile(std::string_view file, std::string_view bytes) {
    std::ofstream(WorkDir() / file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(std::string_view file) {
    std::ifstream in(WorkDir() / file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Closes every open table and puts the engine back into its start state.
inline void ResetEngineKeepingFiles() {
    for (uint8_t slot = kMaxTables; slot >= 1; --slot) {
        if (OpenTables[slot] != nullptr) CloseTable(slot);
        OpenTables[slot].reset();
    }
    OpenTableCount = 0;
    InitStorageEngine();
}

// The same, with the folder emptied.
inline void ResetEngine() {
    ResetEngineKeepingFiles();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(WorkDir(), ec)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(entry.path(), ec);
    }
}

// Opens a table of the folder into slot 1; 0 or the engine error.
inline int16_t OpenFuzzTable(std::string_view file, uint16_t rights) {
    const int16_t error = OpenTable(1, rights, PathOf(file), "", 0, 0);
    if (error == 0) {
        OpenTableCount = 1;
        CurrentTable = 1;
    } else if (OpenTables[1] != nullptr) {
        std::abort();  // a refused open leaves its slot free
    }
    return error;
}

// Every memo and blob field of the current record read in full.
inline void ReadMemosAndBlobs(uint8_t slot) {
    TableDesc& t = *OpenTables[slot];
    for (uint16_t n = 1; n <= t.fields.size(); ++n) {
        const FieldDesc& field = t.fields[n - 1];
        if (!field.takesBytes()) continue;
        const uint32_t ref = FieldWordOf(n, t.recordBuffer, t.fields.data());
        if (field.fieldType() == kFieldM && t.hasMemo != 0) {
            std::string text;
            MemoFieldText(slot, n, text);
            if (text.size() > 255) std::abort();
            MemoFieldLength(slot, n);
            LineList lines;
            ReadMemo(slot, ref, lines);
            const uint32_t length = MemoGetInit(slot, ref);
            char buffer[512];
            uint64_t total = 0;
            for (;;) {
                const uint16_t got = MemoGetBlock(static_cast<int16_t>(sizeof buffer), buffer);
                if (got == 0) break;
                if (got > sizeof buffer) std::abort();
                total += got;
                if (total > length) std::abort();  // streams no more than it announced
            }
            MemoGetDone();
        } else if (field.fieldType() == kFieldP && t.hasBlob != 0) {
            std::string name;
            BlobFieldName(slot, n, name);
            const uint32_t length = BlobGetInit(slot, ref);
            uint8_t buffer[700];
            uint64_t total = 0;
            for (;;) {
                const int16_t got = BlobGetBlock(static_cast<int16_t>(sizeof buffer), buffer);
                if (got <= 0) break;
                if (static_cast<std::size_t>(got) > sizeof buffer) std::abort();
                total += static_cast<uint64_t>(got);
                if (total > length) std::abort();  // never past the blob's length
            }
            BlobGetDone();
        }
    }
}

// Every field of the current record as text and as a formula value.
inline void ConvertFields(uint8_t slot) {
    TableDesc& t = *OpenTables[slot];
    for (uint16_t n = 1; n <= t.fields.size(); ++n) {
        std::string text;
        FieldToStr(t, n, t.recordBuffer, t.fields.data(), text);
        ValueBuffer value{};
        uint16_t valueType = 0;
        GetFieldOperand(3, slot, n, value, valueType);
        GetFieldOperand(0, slot, n, value, valueType);
        FieldNameOf(t, n, false);
        FieldTypeText(t, n, 10);
    }
}

// Walks the table in its access path first to last and back; every record is read and
// converted (with memos and blobs when asked).  Aborts when a walk does not end within
// maxSteps, except in the order of an index: there a damaged index that holds a second, stale
// key of a record leads the walk back to that record's true key again and again, and such a
// walk is only cut.
inline void WalkTable(uint8_t slot, bool withMemos, uint32_t maxSteps) {
    for (const bool forward : {true, false}) {
        uint16_t status = 0;
        uint32_t n = EndRecNo(slot, forward, status);
        uint32_t steps = 0;
        while (status == 0) {
            if (++steps > maxSteps) {
                if (OpenTables[slot]->accessPath == kPathIndex) break;
                std::abort();
            }
            OpenTables[slot]->currentRecord = static_cast<int32_t>(n);
            RereadCurrentRecord(slot);
            ConvertFields(slot);
            if (withMemos) ReadMemosAndBlobs(slot);
            n = StepRecNo(slot, forward, status);
        }
    }
}

}  // namespace vortelle::fuzzing
