/*
 * Fills the call table with the engine library's own functions, so none of its pointers stays
 * null.
 */
#include "webext/server/engine_macro_api.h"

namespace kep {

EngineMacroApi EngineMacroApiOfLibrary() {
    EngineMacroApi api;
    api.InitCommands = InitCommands;
    api.RegisterCommands = RynRegisterCommands;
    api.SetExecProc = RynSetExecProc;
    api.Tokenize = RynTokenize;
    api.ExecMacro = RynExecMacro;
    return api;
}

}  // namespace kep
