#pragma once
// Guarded views of mapped files.  Another program may cut a mapped file short at any time
// (truncate, a copy written over it); an access to a page of the view that now lies past
// the file's end raises SIGBUS, which would end the process.  For a guarded view a signal
// handler puts zero-filled memory in place of the whole view and marks the view lost, and
// the access finishes: a read sees zeros, a store goes nowhere.  The owner asks `viewLost`
// after its accesses and takes a lost view for a failed read or write.
//
// The handler is installed with the first guarded view and stays.  A SIGBUS that no guarded
// view explains goes to the handler that was installed before (the default one ends the
// process as before).  All of it is safe to use from several threads; the handler itself
// touches only the fixed table of views.

#include <cstddef>
#include <cstdint>

namespace platform::fs {

// Guards a view of `length` bytes at `view`: its slot, or -1 when no slot is free or the
// handler cannot be installed (the view must then not be used).
int guardView(uint8_t* view, std::size_t length);
// Ends the guard of the view that begins at `view` (before it is unmapped); nothing when it
// has none.
void unguardView(const uint8_t* view);
// Whether a fault replaced the slot's view since it was guarded.
bool viewLost(int slot);

}  // namespace platform::fs
