#pragma once
// The procedures through which the program layer, the print layer and the formula
// language reach the host: dialogs, messages, printing, fonts, pictures, sounds, view
// numbers.  Every variable holds a procedure at all times: the module start installs the
// defaults, and a setter given nil puts the default back, so a host that never prints (the
// web extension) can leave the print procedures alone.
#include <cstdint>
#include <string>

#include "engine/include/vortelle.h"

namespace vortelle {

extern HostPrintBeginProc PrintBeginProc;
extern HostPrintOpenProc PrintOpenProc;
extern HostPrintCloseProc PrintCloseProc;
extern HostPrintEndProc PrintEndProc;
extern HostPageSizeProc PageSizeProc;
extern HostTextOutProc TextOutProc;
extern HostTextExtentProc TextExtentProc;
extern HostMoveToProc MoveToProc;
extern HostLineToProc LineToProc;
extern HostFontStyleProc FontStyle1Proc;  // control characters 6 and 7
extern HostFontStyleProc FontStyle2Proc;  // control characters 11 and 12
extern HostSelectFontProc SelectFontProc;
extern HostInputDlgProc InputDlgProc;
extern HostMessageProc HostMessageBoxProc;
extern HostInputLineProc InputLineProc;
extern HostOutputPictureProc OutputPictureProc;
extern HostPlaySoundProc PlaySoundProc;
extern HostViewTableProc ViewTableProc;

// The extension of the last picture file placed (at most 16 characters).
extern std::string LastPictureExtension;

// Wrappers: OEM short strings in, the host's ANSI texts out.
uint16_t CallInputDialog(const std::string& prompt, const std::string& caption, uint16_t kind);
uint16_t CallMessageBox(const std::string& text, const std::string& caption, uint16_t style);
uint16_t CallInputLine(const std::string& prompt);
uint16_t CallFilePicture(const std::string& fileName, int16_t x, int16_t y, int16_t width,
                         int16_t height);
// The leading name part of the field goes to the host.
uint16_t CallPlaySound(int8_t table, const std::string& fieldName);
// The picture of a field of the relation's current record, placed by the host through a
// temporary table; nothing when that table cannot be made.
void CallFieldPicture(uint8_t relation, uint16_t field, int16_t x, int16_t y, int16_t width, int16_t height);
std::string ParamText(int16_t n);

// Installs the defaults of every host procedure.
void InstallHostDefaults();

// The start of the program layer: run state reset, the layer's routines plugged into the
// procedure variables of the formula language, the host defaults installed.
void InitPrograms();

}  // namespace vortelle
