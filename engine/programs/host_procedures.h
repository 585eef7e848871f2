#pragma once
// The procedures through which the program layer, the print layer and the formula
// language reach the host: dialogs, messages, printing, fonts, pictures, sounds, view
// numbers.  They form one set, installed in one call.  The installed set holds a procedure
// in every member at all times: it starts with the defaults, and installing a set (or a
// setter of the host) given nil puts the default back, so a host that never prints (the
// web extension) can leave the print procedures alone.
#include <cstdint>
#include <string>

#include "engine/include/vortelle.h"

namespace vortelle {

// A default-made set holds nil everywhere, which installs as the defaults.  A layer or a
// test that changes some procedures copies the installed set, changes the copy and
// installs it.
struct HostProcedureSet {
    HostPrintBeginProc PrintBeginProc = nullptr;
    HostPrintOpenProc PrintOpenProc = nullptr;
    HostPrintCloseProc PrintCloseProc = nullptr;
    HostPrintEndProc PrintEndProc = nullptr;
    HostPageSizeProc PageSizeProc = nullptr;
    HostTextOutProc TextOutProc = nullptr;
    HostTextExtentProc TextExtentProc = nullptr;
    HostMoveToProc MoveToProc = nullptr;
    HostLineToProc LineToProc = nullptr;
    HostFontStyleProc FontStyle1Proc = nullptr;  // control characters 6 and 7
    HostFontStyleProc FontStyle2Proc = nullptr;  // control characters 11 and 12
    HostSelectFontProc SelectFontProc = nullptr;
    HostInputDlgProc InputDlgProc = nullptr;
    HostMessageProc HostMessageBoxProc = nullptr;
    HostInputLineProc InputLineProc = nullptr;
    HostOutputPictureProc OutputPictureProc = nullptr;
    HostPlaySoundProc PlaySoundProc = nullptr;
    HostViewTableProc ViewTableProc = nullptr;
};

// Written only by the install and reset calls below; read through `HostProcedures`.
namespace installed_hooks {
extern HostProcedureSet host;
}
inline const HostProcedureSet& HostProcedures = installed_hooks::host;

// Installs the set, with the default in place of every nil.
void InstallHostProcedures(const HostProcedureSet& procedures);
// Installs the defaults of every host procedure.
void ResetHostProcedures();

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

// The start of the program layer: run state reset, the layer's routines plugged into the
// procedure variables of the formula language, the host defaults installed.
void InitPrograms();

}  // namespace vortelle
