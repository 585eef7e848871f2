#pragma once
// The engine calls that run a program procedure and register the extension's script
// commands.  The service calls them through this table, so that tests can put procedures
// of their own in their place; EngineMacroApiOfLibrary() gives the engine's.

#include <cstdint>

#include "vortelle.h"

namespace kep {

struct EngineMacroApi {
    void (*InitCommands)() = nullptr;
    int16_t (*RegisterCommands)(uint16_t count, const RegisteredCommand* commands) = nullptr;
    void (*SetExecProc)(HostExecProc proc) = nullptr;
    int16_t (*Tokenize)(TableHdl table, void* tokens, const char* text) = nullptr;
    int16_t (*ExecMacro)(TableHdl table, char* result, const void* tokens, uint16_t size,
                         uint16_t decimals) = nullptr;
};

// The entries of libvortelle.so.
EngineMacroApi EngineMacroApiOfLibrary();

}  // namespace kep
