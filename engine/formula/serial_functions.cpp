/*
 * Passes the serial functions of class 0xCD on to the platform's serial layer and squeezes the
 * outcomes into 16-bit results. `SerialFunction` first reads the whole argument list, over preset
 * defaults, and calls a port routine only when the list closes and `WriteGate` is set. Reading and
 * state queries also report through the shared `SerialError`, which is copied into `EvalStatus`
 * directly after the call, before another port call can overwrite it.
 */
#include "engine/formula/serial_functions.h"

#include <algorithm>

#include "engine/storage/engine_core.h"
#include "engine/storage/oem_code_page.h"
#include "platform/serial/serial_port.h"

namespace vortelle {

int32_t SerialError = 0;

namespace serial = platform::serial;

int16_t SerialOpen(std::string_view name, int32_t /*inQueue*/, int32_t /*outQueue*/) {
    const int handle = serial::Open(OemToAnsiText(name));
    if (handle < 0) return -1;
    SerialError = 0;
    return static_cast<int16_t>(handle);
}

int16_t SerialMode(int32_t handle, int32_t baud, uint8_t byteSize, uint16_t parity,
                   uint16_t stopBits, int32_t flags) {
    serial::LineSettings s;
    s.baud = baud;
    s.byteSize = byteSize;
    s.parity = parity == 1   ? serial::Parity::Odd
               : parity == 2 ? serial::Parity::Even
                             : serial::Parity::None;
    // The language's stop code is one higher than the platform's: 2 becomes 1, 3 becomes 2, and
    // any other code becomes 0.
    s.stopBits = stopBits == 2 ? 1 : stopBits == 3 ? 2 : 0;
    s.flags = static_cast<uint32_t>(flags) & 0xFFFF;
    return serial::SetMode(handle, s) ? 0 : -1;
}

int16_t SerialClose(int32_t handle) {
    serial::Close(handle);
    return 0;
}

std::string SerialRead(int32_t handle, int32_t count) {
    std::string bytes;
    // Clamping comes before the cast, so -5 becomes 0 instead of a huge unsigned size, and 300
    // becomes 255.
    const auto n = static_cast<std::size_t>(std::clamp(count, 0, 255));
    if (!serial::Read(handle, n, bytes)) {
        SerialError = -1;
        return {};
    }
    SerialError = 0;
    return bytes;
}

int16_t SerialWrite(int32_t handle, std::string_view bytes) {
    std::size_t written = 0;
    const bool ok = serial::Write(handle, bytes, written);
    const auto n = static_cast<int16_t>(written);
    // The sign carries the failure and the size the progress: a write that fails after 10 bytes
    // gives -10.
    return ok ? n : static_cast<int16_t>(-n);
}

uint16_t SerialState(uint8_t what, int32_t handle) {
    serial::LineState state;
    if (!serial::QueryState(handle, state)) return what == 8 ? 0 : 65535;
    SerialError = static_cast<int32_t>(state.errors);
    // Code 8 goes on despite line errors, because its caller hands them out through `EvalStatus`
    // beside the hold bits.
    if (state.errors != 0 && what != 8) return 65535;
    switch (what) {
        case 6:
            // The cap keeps a real count positive when `SerialFunction` casts it to a signed
            // 16-bit number; the failure value 65535 turns into -1 there.
            return static_cast<uint16_t>(std::min<uint32_t>(state.inQueue, 32767));
        case 7:
            return static_cast<uint16_t>(std::min<uint32_t>(state.outQueue, 32767));
        default:
            return state.holds;
    }
}

namespace {

// An optional ", number" as a whole number.
bool optInt(int32_t& v) {
    // Without a further argument v keeps its preset, and false tells the caller to stop reading.
    if (!OptCommaArg(kValueReal)) return false;
    v = ScratchToInt();
    return true;
}

}  // namespace

uint16_t SerialFunction(Factor& factor, ValueBuffer& value) {
    const uint8_t code = factor.code;
    if (code < 1 || code > 8) return SetResultReal(value, 0);
    if (!OpenArg(code == 2 ? kValueText : kValueReal)) {
        return code == 4 ? SetResultText(value, "") : SetResultReal(value, 0);
    }
    std::string name;
    int32_t handle = 0;
    if (code == 2) {
        // Copied out now, because a later text argument arrives through the same `factor.scratch`.
        name = ValueText(factor.scratch);
    } else {
        handle = ScratchToInt();
    }
    int32_t a[6] = {8, 1, 1, 0, 0, 0};  // baud, size, parity, stop, x, flags
    int32_t queues[2] = {256, 256};
    int32_t count = 1;
    std::string text;
    switch (code) {
        case 1:
            // Values fill the array in order and the first one left out ends the list, so the rest
            // keep their presets. The fifth is read only so that the sixth lands in a[5]; it is
            // not passed on.
            for (int32_t& v : a) {
                if (!optInt(v)) break;
            }
            break;
        case 2:
            if (optInt(queues[0])) optInt(queues[1]);
            break;
        case 4:
            optInt(count);
            break;
        case 5:
            if (CommaArg(kValueText)) text = ValueText(factor.scratch);
            break;
        default:
            break;
    }
    // `CloseArgs` stands first so that the argument list is finished even when `WriteGate` is 0
    // and the port stays untouched.
    const bool run = CloseArgs() && WriteGate != 0;
    if (code == 4) {
        if (!run) return SetResultText(value, "");
        SetValueText(value, SerialRead(handle, count));
        // A failed read is a failure of the formula, not the undetermined status.
        EvalStatus = static_cast<int16_t>(SerialError == -1 ? kErrRead : SerialError);
        return kValueText;
    }
    if (!run) return SetResultReal(value, 0);
    int16_t result = 0;
    switch (code) {
        case 1:
            result = SerialMode(handle & 0xFF, a[0], static_cast<uint8_t>(a[1]),
                                static_cast<uint16_t>(a[2]), static_cast<uint16_t>(a[3]), a[5]);
            break;
        case 2:
            result = SerialOpen(name, queues[0], queues[1]);
            break;
        case 3:
            result = SerialClose(handle);
            break;
        case 5:
            result = SerialWrite(handle, text);
            break;
        case 6:
        case 7:
            result = static_cast<int16_t>(SerialState(code, handle));
            break;
        case 8:
            result = static_cast<int16_t>(SerialState(8, handle) & 0xFF);
            EvalStatus = static_cast<int16_t>(SerialError);
            break;
        default:
            break;
    }
    return SetResultReal(value, result);
}

}  // namespace vortelle
