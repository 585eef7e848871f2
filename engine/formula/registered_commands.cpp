/*
 * Keeps the commands a host adds to the formula language and runs them when a formula calls one.
 * Registration turns each host record into a definition text, splits that into name, type letters
 * and code, and stores the parts in `CommandTree`, which the lookups by name and by code read. At
 * run time `EvalRegisteredCommand` works from the type letters carried in the token string instead
 * of the tree, fills a parameter block, calls the host's procedure and converts what the block's
 * first item then points to. `EvalPos` and `EvalStatus` are shared with the rest of the evaluator:
 * each step moves the position on, and a positive status stops the work.
 */
#include "engine/formula/registered_commands.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/formula/evaluator.h"
#include "engine/formula/rynvars.h"
#include "engine/include/vortelle.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

// `constinit` makes the tree an initialised object at compile time, so start-up code in another
// unit cannot meet it half built.
constinit SymTree CommandTree;

// The host sees these records through the engine's public header.
static_assert(sizeof(RegisteredCommand) == sizeof(::RegisteredCommand));
// Equal total sizes would not reveal two members that changed places, so the offsets of the
// letters are compared as well.
static_assert(offsetof(RegisteredCommand, argumentLetters) ==
              offsetof(::RegisteredCommand, ArgumentTypes));
static_assert(offsetof(RegisteredCommand, resultLetter) ==
              offsetof(::RegisteredCommand, ResultType));
static_assert(sizeof(CommandParamBlock) == sizeof(::CommandParamBlock));
static_assert(offsetof(CommandParamItem, value) == offsetof(::CommandParamItem, Value));

namespace {

// A writable array, because `CommandParamItem::value` is a pointer to non-const data.
char defaultResultText[] = "default";

// A zero-terminated ANSI text of at most size bytes.
std::string recordText(const char* text, std::size_t size) {
    // A name that fills its whole field has no terminating zero; `strnlen` then stops at the
    // field's end.
    return std::string(text, strnlen(text, size));
}

}  // namespace

void ClearCommandTree() {
    SymTreeFree(CommandTree);
}

void FreeCommandTree() {
    SymTreeFree(CommandTree);
}

// Splits at the first ':', so a command name cannot contain one. The result letter and the letters
// between the parentheses become one string: "Total:R(SR)12" gives the name "Total", the letters
// "RSR" and the code 12.
uint16_t ParseCommandDefinition(std::string_view definition, uint16_t tokenClass, uint16_t code,
                                uint16_t argumentCount) {
    const std::size_t colon = definition.find(':');
    if (colon == std::string_view::npos) return 1;
    const std::string_view name = definition.substr(0, colon);
    const std::string_view rest = definition.substr(colon + 1);
    if (rest.empty()) return 2;
    std::string typeLetters(1, rest[0]);
    if (const std::size_t open = rest.find('('); open != std::string_view::npos) {
        const std::size_t close = rest.find(')', open);
        if (close == std::string_view::npos) return 3;
        typeLetters.append(rest.substr(open + 1, close - open - 1));
        // At most 10 characters behind the ')' are read as a number. Text that does not parse, or
        // a value outside 0 to 65535, is no error: the code passed in stays in force. A fraction
        // is cut off by the cast.
        const std::string_view number = rest.substr(close + 1, 10);
        if (!number.empty()) {
            double value = 0;
            if (ParseReal(number, value) == 0 && value >= 0 && value <= 65535) {
                code = static_cast<uint16_t>(value);
            }
        }
    }
    return AddRegisteredCommand(name, typeLetters, tokenClass, code, argumentCount) != 0 ? 65535
                                                                                         : 0;
}

// Only the low byte of the code is stored, so code 300 is kept as 44.
int16_t AddRegisteredCommand(std::string_view name, std::string_view typeLetters, uint16_t,
                             uint16_t code, uint16_t argumentCount) {
    return SymTreeInsert(CommandTree, name, typeLetters, static_cast<uint8_t>(code & 0xFF),
                         argumentCount) != 0
               ? -1
               : 0;
}

// On a miss `tokenClass` is left as the caller had it; on a hit it is the one class registered
// commands have.
bool FindRegisteredCommand(std::string_view name, std::string& typeLetters, uint16_t& argumentCount,
                           uint8_t& tokenClass, uint8_t& code) {
    if (!SymTreeFind(CommandTree, name, typeLetters, argumentCount, code)) return false;
    tokenClass = static_cast<uint8_t>(kRegisteredCommandClass);
    return true;
}

// The search uses the low byte alone: 12 and 268 ask for the same command.
bool RegisteredCommandName(uint16_t code, std::string& name) {
    return SymTreeFindByKind(CommandTree, static_cast<uint8_t>(code & 0xFF), name);
}

// Stops at the first record that fails; the records before it stay registered. Results 1 to 3 come
// back as -1 to -3, while 65535 for a name already present is -1 as a signed word and so comes
// back as 1.
int16_t RegisterCommandRecords(uint16_t count, const RegisteredCommand* commands) {
    for (uint16_t i = 0; i < count; ++i) {
        const RegisteredCommand& c = commands[i];
        std::string definition = AnsiToOemText(recordText(c.name, sizeof c.name));
        definition += ':';
        definition += c.resultLetter;
        const std::string letters =
            AnsiToOemText(recordText(c.argumentLetters, sizeof c.argumentLetters));
        if (!letters.empty()) definition += '(' + letters + ')';
        // The record holds its numbers as single bytes, low byte first, so they are put together
        // here without regard to alignment.
        const uint16_t code = static_cast<uint16_t>(c.code[0] | (c.code[1] << 8));
        const uint16_t arguments =
            static_cast<uint16_t>(c.argumentCount[0] | (c.argumentCount[1] << 8));
        const uint16_t result =
            ParseCommandDefinition(definition, kRegisteredCommandClass, code, arguments);
        if (result != 0) return static_cast<int16_t>(-static_cast<int16_t>(result));
    }
    return static_cast<int16_t>(kRegisteredCommandClass);
}

// The block does not tell which result type is wanted, so the code is turned into a name and the
// name into its type letters, the first of which is the result letter.
uint16_t DefaultExecProc(uint16_t, uint16_t code, CommandParamBlock* block) {
    std::string name, letters;
    uint16_t number = 0;
    uint8_t kind = 0;
    if (block != nullptr && RegisteredCommandName(code, name) &&
        SymTreeFind(CommandTree, name, letters, number, kind) && !letters.empty()) {
        CommandParamItem& result = block->items[0];
        if (letters[0] == 'R' && result.value != nullptr) {
            const double zero = 0.0;
            std::memcpy(result.value, &zero, sizeof zero);
        } else if (letters[0] == 'S') {
            result.value = defaultResultText;
        }
    }
    // As an unsigned word this is 64535; the evaluator casts it back to -1001 and takes the
    // absolute value.
    return static_cast<uint16_t>(-1001);
}

// Reads the token's operands (code word, required count, letter count, letters), evaluates the
// arguments that follow and returns the value type of the result, or 0 for none.
uint16_t EvalRegisteredCommand(Factor& factor, ValueBuffer& value) {
    // `EvalPos` counts from 1 and four operand bytes are read, so the last one lies at `EvalPos +
    // 3`: with `EvalPos` 10 the string needs at least 13 bytes.
    if (std::size_t{EvalPos} + 3 > EvalTokens->size()) {
        EvalStatus = kErrIncompleteExpression;
        return 0;
    }
    const uint16_t code = TokenWordAt(*EvalTokens, EvalPos);
    const uint8_t required = TokenAt(*EvalTokens, EvalPos + 2);
    const uint8_t n = TokenAt(*EvalTokens, EvalPos + 3);
    EvalPos = static_cast<uint16_t>(EvalPos + 4);
    if (std::size_t{EvalPos} + n - 1 > EvalTokens->size()) {
        EvalStatus = kErrIncompleteExpression;
        return 0;
    }
    const std::string letters = EvalTokens->substr(EvalPos - 1, n);
    EvalPos = static_cast<uint16_t>(EvalPos + n);
    const char resultLetter = letters.empty() ? ' ' : letters[0];

    CommandParamBlock block;
    // The buffer starts zeroed, so a host that writes nothing yields an empty text or 0.0.
    auto resultBuffer = std::make_unique<char[]>(256);
    double objectNumber = factor.objectHandle;
    // The block only points into these two arrays, so they must live, and their strings stay
    // unchanged, until the host's procedure has returned.
    std::array<std::string, kCommandParamItems> texts;
    std::array<double, kCommandParamItems> numbers = {};
    block.items[0] = {'X', resultBuffer.get()};
    block.items[1] = {'I', &objectNumber};

    int read = 0;       // arguments taken from the formula
    int required_ = 0;  // letters counted against the required count
    for (std::size_t j = 1; j < letters.size() && EvalStatus <= 0; ++j) {
        const std::size_t item = j + 1;  // items 3.. (0-based 2..)
        if (item >= kCommandParamItems) break;
        const char letter = letters[j];
        const bool takesArgument = letter == 'S' || letter == 'R';
        bool present = false;
        // Each letter counts against the required number, including one that takes no argument. A
        // required argument must be there; later ones are optional and are passed as an empty text
        // or 0.0 when absent. The first argument read is introduced by '(' and the others by the
        // separator token.
        if (required_ < required) {
            ++required_;
            if (takesArgument) {
                if (!ExpectToken(read == 0 ? '(' : kTokAnd)) break;
                present = true;
            }
        } else if (takesArgument) {
            present = AcceptToken(read == 0 ? '(' : kTokAnd);
        }
        if (!takesArgument) continue;
        if (present) {
            if (!EvalArg(letter == 'S' ? kValueText : kValueReal)) break;
            ++read;
        }
        if (letter == 'S') {
            texts[item] = present ? OemToAnsiText(ValueText(factor.scratch)) : std::string();
            block.items[item] = {'S', texts[item].data()};
        } else {
            numbers[item] = present ? ValueReal(factor.scratch) : 0.0;
            block.items[item] = {'R', &numbers[item]};
        }
    }
    if (EvalStatus <= 0 && read > 0) ExpectToken(')');
    if (EvalStatus > 0) return 0;

    // With the gate at 0 the host is not called. The arguments have been evaluated all the same,
    // which leaves `EvalPos` behind the call, and a neutral result stands in.
    if (WriteGate == 0) {
        if (resultLetter == 'S') return SetResultText(value, "");
        SetValueReal(value, 0.0);
        return resultLetter == 'O' ? kValueObject : kValueReal;
    }
    {
        // Without a procedure of the host the default one answers.
        const HostExecProcType proc =
            HostHooks.HostExecProc != nullptr ? HostHooks.HostExecProc : DefaultExecProc;
        const auto r = static_cast<int16_t>(proc(kRegisteredCommandClass, code, &block));
        // Any answer other than 0 is a failure, whatever its sign.
        if (r != 0) EvalStatus = static_cast<int16_t>(r == INT16_MIN ? INT16_MAX : std::abs(r));
    }
    // Read back from the block, not from `resultBuffer`, because the host may have pointed the
    // item elsewhere.
    const void* result = block.items[0].value;
    if (result == nullptr) return 0;
    switch (resultLetter) {
        case 'R':
        case 'O': {
            double d = 0;
            // Copied bytewise because the result is handed over through an untyped pointer. An
            // overflow in the conversion does not replace an error the host has already reported.
            std::memcpy(&d, result, sizeof d);
            if (!DoubleToSixByteReal(d, value.data()) && EvalStatus <= 0) {
                EvalStatus = kErrRealOverflow;
            }
            return resultLetter == 'O' ? kValueObject : kValueReal;
        }
        case 'S':
            // Reads no more than 255 characters, even when the host's text lacks a terminator.
            return SetResultText(value,
                                 std::string(static_cast<const char*>(result),
                                             strnlen(static_cast<const char*>(result), 255)));
        default:
            return 0;
    }
}

}  // namespace vortelle
