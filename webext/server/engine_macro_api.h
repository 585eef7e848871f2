#pragma once
// The engine calls that run a program procedure and register the extension's script
// commands.  They are looked up in the loaded libvortelle.so by name, so an engine that
// lacks one leaves its entry null; tests put procedures of their own in its place.

#include <cstdint>

#include "vortelle.h"

using CommandExecProc = uint16_t (*)(uint16_t tokenClass, uint16_t command,
                                     CommandParamBlock* params);

struct EngineMacroApi {
    void (*InitCommands)() = nullptr;
    int16_t (*RegisterCommands)(uint16_t count, const RegisteredCommand* commands) = nullptr;
    void (*SetExecProc)(CommandExecProc proc) = nullptr;
    int16_t (*Tokenize)(TableHdl table, void* tokens, const char* text) = nullptr;
    int16_t (*ExecMacro)(TableHdl table, char* result, void* tokens, uint16_t size,
                         uint16_t decimals) = nullptr;
};

// The entries the engine library in this process exports.
EngineMacroApi EngineMacroApiOfLibrary();
