#pragma once
// Serial ports in the formula language: the port routines (`SerialOpen` ... `SerialState`)
// over platform/serial, and the functions COMMOPEN ... COMMSTATE of class 0xCD.
//
// Port handles are the small numbers of platform/serial (1..255), so they pass unchanged
// through the language's 16-bit results and COMMMODE's 8-bit handle; -1 names no port.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/formula/evaluator.h"

namespace vortelle {

// 0 after a successful open or read, -1 after a failed read, and the line error bits of
// the last `SerialState` (buffer overrun 1, overrun 2, parity 4, frame 8, break 16).
extern int32_t SerialError;

// The port handle, or -1.  The queue sizes are accepted and not used: the tty keeps its own.
int16_t SerialOpen(std::string_view name, int32_t inQueue, int32_t outQueue);
// The line settings: rate (a standard rate, the whole number), data bits (5..8), parity (1
// odd, 2 even, else none), stop code (2 one and a half, only with 5 data bits; 3 two;
// else one), flags (0 keeps the flow settings; else the device control bits, see
// platform/serial).  0, or -1 when the settings could not be set.
int16_t SerialMode(int32_t handle, int32_t baud, uint8_t byteSize, uint16_t parity,
                   uint16_t stopBits, int32_t flags);
int16_t SerialClose(int32_t handle);
// Up to min(count, 255) bytes that arrive within the port's short read time-out (an empty
// text when none do); `SerialError` 0, or -1 and an empty text when the read failed.
std::string SerialRead(int32_t handle, int32_t count);
// The number of bytes written, negated when the write failed.
int16_t SerialWrite(int32_t handle, std::string_view bytes);
// Clears and keeps the line errors in `SerialError`; with errors and what not 8: 65535.
// Else what 6: bytes waiting in the input queue; 7: bytes waiting in the output queue;
// 8: the hold bits of the line.  A handle that names no port gives 65535 (0 for 8).
uint16_t SerialState(uint8_t what, int32_t handle);

// Class 0xCD.
uint16_t SerialFunction(Factor& factor, ValueBuffer& value);

}  // namespace vortelle
