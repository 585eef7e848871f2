#include "engine/interface/interface_start.h"

#include <string>

#include "engine/formula/formeln.h"
#include "engine/interface/dbase_conversion.h"
#include "engine/interface/html_entities.h"
#include "engine/interface/interface_services.h"
#include "engine/interface/relation_layer.h"
#include "engine/interface/table_cursor.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/storage_start.h"

namespace vortelle {

extern uint8_t AutoOpenSwitch;

namespace {

// The relation whose last reported change named no table cursor: the table-changed report
// that follows tells the cursors instead.
uint8_t untoldRelation = 0;

void recordChanged(uint8_t slot, int16_t cursor) {
    NotifyCursorsOfChange(slot, cursor);
    untoldRelation = cursor < 0 ? slot : 0;
}

// An append or a delete (record number), or a relation emptied (0).  A change that came
// through a table cursor reached the cursors with the record-changed report; one that
// named none (a formula's, a program's) reaches them here, unless the notify switch kept
// this report back.
void tableChanged(uint8_t slot, uint32_t record) {
    const bool untold = record == 0 || untoldRelation == slot;
    untoldRelation = 0;
    if (untold) NotifyCursorsOfChange(slot, 0);
}

uint8_t recordMoved(uint8_t slot, uint32_t target, uint32_t source) {
    RenumberCursorsAfterDelete(slot, target, source);
    return 0;  // the relation's own mark list is left to the caller
}

void linkText(uint8_t slot, int32_t identifier, std::string& text) {
    text = LinkText(slot, static_cast<uint32_t>(identifier));
}

bool deleteCheck(int8_t cursor, uint8_t slot) {
    return RecordEditedByOtherCursor(cursor, slot);
}

uint16_t markSort(uint8_t relation, const std::string& sortText, MarkList& marks) {
    return static_cast<uint16_t>(SortMarks(relation, sortText, marks));
}

bool editCheck(uint8_t /*zero*/, uint8_t relation) {
    return RecordEditedByOtherCursor(0, relation);
}

}  // namespace

void InitEngineInterface() {
    ResetCursors();
    AutoOpenSwitch = 1;
    // The relations layer and the interface's modules fill their procedures into the two
    // sets, which are installed at once when all are in.
    StorageHookSet storage = StorageHooks;
    FormulaHookSet formula = FormulaHooks;
    InitRelationLayer(storage, formula);
    storage.RecordChangedProc = recordChanged;
    storage.TableChangedProc = tableChanged;
    untoldRelation = 0;
    storage.RecordMovedProc = recordMoved;
    storage.LinkTextProc = linkText;
    storage.DeleteCheckProc = deleteCheck;
    storage.EditHoldsRecordProc = EditHoldsRecord;
    formula.MarkSortProc = markSort;
    formula.EditCheckProc = editCheck;
    InitInterfaceServices(formula);
    // dBase conversion and full text.
    InitDbaseConversion(formula);
    InitHtmlEntities(formula);
    InstallStorageHooks(storage);
    InstallFormulaHooks(formula);
}

void StartEngine() {
    InitStorageEngine();
    InitFormulaLanguage();
    InitEngineInterface();
}

}  // namespace vortelle
