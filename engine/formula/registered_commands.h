#pragma once
// Commands that a host adds to the formula language.  The host registers each by name with
// its result and argument type letters; a formula that calls one compiles to the token
// 0xE6, and when it runs the engine collects the arguments into a `CommandParamBlock` and
// calls the host's command procedure (`HostExecProc`, by default `DefaultExecProc`).
//
// Type letters: 'S' text, 'R' number, 'O' object (a number naming an object; the result
// gets the value type OBJECT), 'I' whole number, 'X' a result buffer; a blank result
// letter means no result.  Command names compare by the collating compare; command codes
// are unique only modulo 256.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/formula/name_trees.h"

namespace vortelle {

inline constexpr uint16_t kRegisteredCommandClass = 230;
inline constexpr int kCommandParamItems = 20;

// One item: a type letter ('X', 'I', 'R', 'S'; 0 unused) and a pointer to its value: an
// 8-byte double for 'I' and 'R', a zero-terminated ANSI text for 'S', a 256-byte buffer for
// 'X'.  The block has the natural layout of the platform (a letter and a pointer per item);
// hosts read it through the engine's public header, whose declaration matches this one.
struct CommandParamItem {
    char type = 0;
    void* value = nullptr;
};

// Item 1 (items[0]) is the result: the host writes a zero-terminated text of at most 255
// characters or, for the result letters 'R' and 'O', a double into the buffer it points to
// (or points it elsewhere).  Item 2 is the number of the object the command is called on
// (0 when it is not called as a method of an OBJECT variable); items 3 onward are the
// arguments in order (at most 18).
struct CommandParamBlock {
    CommandParamItem items[kCommandParamItems];
};

// The host's registration record, 67 bytes: u16 code, the name (a zero-terminated ANSI text
// in 41 bytes), the argument type letters (zero-terminated ANSI in 21 bytes), u16 count of
// required arguments, the result letter.
struct RegisteredCommand {
    uint8_t code[2];
    char name[41];
    char argumentLetters[21];
    uint8_t argumentCount[2];
    char resultLetter;
};
static_assert(sizeof(RegisteredCommand) == 67);

// The tree of registered commands: value = result letter and argument letters, number =
// the count of required arguments, kind = the command code's low byte.
extern SymTree CommandTree;

// Empties the tree (the body of `InitCommands`).
void ClearCommandTree();
// Frees the tree (the body of `ExitCommands`).
void FreeCommandTree();
// Parses "name:R" with optional "(" argument letters ")" and an optional number behind
// the ")" that replaces the code: 0 added; 1 no ':'; 2 nothing after the ':'; 3 a '('
// without ')'; 65535 the name is registered already.
uint16_t ParseCommandDefinition(std::string_view definition, uint16_t tokenClass, uint16_t code,
                                uint16_t argumentCount);
// 0, or -1 when the name exists.  The token class is not used.
int16_t AddRegisteredCommand(std::string_view name, std::string_view typeLetters,
                             uint16_t tokenClass, uint16_t code, uint16_t argumentCount);
bool FindRegisteredCommand(std::string_view name, std::string& typeLetters, uint16_t& argumentCount,
                           uint8_t& tokenClass, uint8_t& code);
bool RegisteredCommandName(uint16_t code, std::string& name);
// The registration of a host's records (the body of `RynRegisterCommands`): each record's
// definition text goes through `ParseCommandDefinition`; the first failure's result is
// returned negated, 230 when all were added.
int16_t RegisterCommandRecords(uint16_t count, const RegisteredCommand* commands);

// The default command procedure: a result 0.0 for 'R' commands, the text "default" for 'S'
// commands, and always -1001, so every executed command fails with error 1001.
uint16_t DefaultExecProc(uint16_t tokenClass, uint16_t code, CommandParamBlock* block);

}  // namespace vortelle
