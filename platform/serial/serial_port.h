#pragma once
// Serial ports on tty devices.  Ports are opened by name and named by small handle numbers
// (1..255) from this layer's own table, so a handle fits the engine's 16-bit results and
// even an 8-bit field.
//
// Names: "COMn" (any case, with "\\.\" in front or ":" behind) is /dev/ttyS(n-1); a name
// that starts with "/dev/" is opened as given (USB adapters, pseudo-terminals).  Anything
// else, and any file that is no tty, cannot be opened.
//
// A port is opened for reading and writing, never created, exclusively (TIOCEXCL against
// other processes of other users, and an flock against everyone, root included) and raw.
// Reads wait at most 100 ms for the first byte and then take what has arrived, so no read
// blocks its caller; a time-out reads nothing and is no failure.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::serial {

inline constexpr int kMaxHandles = 255;

// Flag bits of a line-settings word (the bits of the Windows device control block that a
// tty can follow; the others are accepted and ignored).
inline constexpr uint32_t kFlagParityCheck = 0x0002;
inline constexpr uint32_t kFlagCtsOutFlow = 0x0004;
inline constexpr uint32_t kFlagDtrMask = 0x0030;  // 0 off, 0x10 on, 0x20 handshake
inline constexpr uint32_t kFlagDtrOn = 0x0010;
inline constexpr uint32_t kFlagXonXoffOut = 0x0100;
inline constexpr uint32_t kFlagXonXoffIn = 0x0200;
inline constexpr uint32_t kFlagRtsMask = 0x3000;  // 0 off, 0x1000 on, 0x2000 handshake
inline constexpr uint32_t kFlagRtsOn = 0x1000;
inline constexpr uint32_t kFlagRtsHandshake = 0x2000;

// Line error bits.
inline constexpr uint32_t kErrorBufferOverrun = 0x01;
inline constexpr uint32_t kErrorOverrun = 0x02;
inline constexpr uint32_t kErrorParity = 0x04;
inline constexpr uint32_t kErrorFrame = 0x08;
inline constexpr uint32_t kErrorBreak = 0x10;

// Hold bits of the line state.
inline constexpr uint8_t kHoldCts = 0x01;
inline constexpr uint8_t kHoldXoff = 0x08;

enum class Parity { None, Odd, Even };

struct LineSettings {
    int32_t baud = 9600;
    int byteSize = 8;  // 5..8
    Parity parity = Parity::None;
    int stopBits = 0;    // 0 one, 1 one and a half (5 data bits only), 2 two
    uint32_t flags = 0;  // 0: the flow settings stay as they are
};

struct LineState {
    uint32_t errors = 0;  // line error bits since the last query
    uint32_t inQueue = 0;
    uint32_t outQueue = 0;
    uint8_t holds = 0;
};

// The device path of a port name; empty when the name names no port.
std::string DevicePath(std::string_view name);

// The handle, or -1.
int Open(std::string_view name);
// False for a handle that is not open.
bool Close(int handle);
bool IsOpen(int handle);
// False when the settings cannot be read or written, or are not possible on a tty.
bool SetMode(int handle, const LineSettings& settings);
// Up to count bytes; false (and nothing) when the read failed or the device has gone
// (hung up, its far end closed), true with an empty text when nothing arrived in time.
bool Read(int handle, std::size_t count, std::string& bytes);
// Writes all bytes; written receives how many were written before a failure.
bool Write(int handle, std::string_view bytes, std::size_t& written);
// Reads and clears the line errors and reads the queue counts; false for a handle that is
// not open.
bool QueryState(int handle, LineState& state);
// The tty behind a handle (tests read its settings back); -1 when not open.
int DescriptorOf(int handle);

// Test seam: the next `QueryState` of the handle reports these line errors as well.
void InjectLineErrors(int handle, uint32_t errors);

// Closes every port.
void CloseAll();

}  // namespace platform::serial
