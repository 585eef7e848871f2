/*
 * Resets the storage engine by running the start routines of its units one after another, the
 * engine core first and the RAM text last. No result is looked at between the calls, so none of
 * them is skipped on an error code.
 */
#include "engine/storage/storage_start.h"

#include "engine/storage/blob_file.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"

namespace vortelle {

void InitStorageEngine() {
    InitEngineCore();
    InitEngineHooks();
    InitLowFiles();
    InitNetware();
    InitNetLogs();
    InitRecords();
    InitTables();
    InitMemoFile();
    InitBlobFile();
    InitRecordWriting();
    InitLinkedTables();
    InitRamText();
}

}  // namespace vortelle
