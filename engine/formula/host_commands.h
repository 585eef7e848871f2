#pragma once
// The host browse and form commands (class 0xDC): moving through records and pages,
// marking, searching, deleting, opening forms, printing, sorting and clipboard texts.  The
// engine carries each out by sending a message (1224..1245) to the host's window procedure
// and takes the answer as the command's value; the view mark and page commands act on the
// view that a preceding OBJECT variable names, through the view procedures of the engine
// interface.  Except GETPAGE, a command acts only while the write gate is open; otherwise
// its value is 0 (99 for EXECUTE).

#include <cstdint>

#include "engine/formula/evaluator.h"

namespace vortelle {

// Messages of the browse and form commands.
inline constexpr uint16_t kMsgRecordMove = 1224;
inline constexpr uint16_t kMsgPageMove = 1225;
inline constexpr uint16_t kMsgPrint = 1226;
inline constexpr uint16_t kMsgExecute = 1227;
inline constexpr uint16_t kMsgSortOrder = 1228;
inline constexpr uint16_t kMsgForm = 1229;
inline constexpr uint16_t kMsgRefresh = 1230;
inline constexpr uint16_t kMsgEditMode = 1231;
inline constexpr uint16_t kMsgLinks = 1232;
inline constexpr uint16_t kMsgCloseWindow = 1233;
inline constexpr uint16_t kMsgMarks = 1235;
inline constexpr uint16_t kMsgDelete = 1237;
inline constexpr uint16_t kMsgSearch = 1238;
inline constexpr uint16_t kMsgPrinterSetup = 1239;
inline constexpr uint16_t kMsgView = 1240;
inline constexpr uint16_t kMsgLinkedRecords = 1241;
inline constexpr uint16_t kMsgAppendLinked = 1242;
inline constexpr uint16_t kMsgClipboard = 1244;
inline constexpr uint16_t kMsgMasterPassword = 1245;

// Class 0xDC.
uint16_t HostCommandFunction(Factor& factor, ValueBuffer& value);

}  // namespace vortelle
