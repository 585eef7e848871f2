#pragma once
// Routines of the interface that the storage engine and the formula language reach through
// their procedure variables (cursors, marks and the host's views live here), and the
// lookup of a host view's table cursor.

#include <cstdint>
#include <string>

namespace vortelle {

struct FormulaHookSet;

// The table cursor of a host view, 0 when there is none.  The host's answer to "which table
// cursor does view n show" (0: the primary table) comes through the program layer's
// `RunnerHooks.ViewTableLookup`; nil: no view has a cursor.
int8_t HostViewTable(int32_t view);

// A new table cursor on the relation holding a copy of the relation's current record:
// its handle, or the failure of the creation.
int8_t CreateTableProc(uint8_t rltn);
// Every cursor on the relation loses its marks and position and gets an empty record.
void ResetTablesOfRelation(uint8_t rltn);
// Of the cursor with the highest handle on the relation: its record number (on the mark
// list path its 1-based place in the path marks), and the length of its path marks; -1
// when no cursor uses the relation.
int32_t RelationTablePosition(uint8_t rltn);
int32_t RelationTablePathCount(uint8_t rltn);
// Loads a file into a blob field of the relation's record buffer behind a 16-bit kind
// word (picture, sound, drawing ... by the extension): the file's size, 0 when it could
// not be read or stored.
int32_t ImportBlobFile(uint8_t rltn, uint16_t field, const std::string& fileName);

// Around a list or job run of the program runner.  Publishes the primary table's marks
// as its relation's mark list when the table walks no path marks and the relation has no
// marks of its own, so a run over the relation's marks sees them.
void PublishPrimaryMarks();
// After a run; nothing to undo.
void LeavePrimaryTable();
// Puts the table's position back into its relation, then that of every table linked to
// it, in handle order.
void RestoreLinkedTables(int8_t table);

// Positions the other relation on its first record linked to the relation's current one.
void LinkPosition(uint8_t rltn, uint8_t other);

// Plugs the full-text build and the full-text marking of the primary table (into a set the
// caller installs).
void InitFullText(FormulaHookSet& hooks);

// Plugs the routines above into the procedure variables (a set the caller installs).
void InitInterfaceServices(FormulaHookSet& hooks);

}  // namespace vortelle
