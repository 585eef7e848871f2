/*
 * Maps small handle numbers to open tty descriptors and drives those descriptors through termios
 * and ioctl calls. Open turns a name into a path with DevicePath, claims the device, makes it raw
 * and stores the descriptor in a table slot whose index is the handle; later calls find the slot
 * again through portOf. One mutex guards the table. Settings and queries hold it throughout, while
 * Read and Write copy the descriptor under it and transfer without it, so a slow line does not
 * hold up calls on other ports. Line errors are the differences between two readings of the
 * driver's counters.
 */
#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>

namespace platform::serial {

namespace {

// A slot of the table. An fd of -1 marks it free, and Close resets the whole slot so that no
// counters or injected errors pass to the next port in it.
struct Port {
    int fd = -1;
    serial_icounter_struct counters = {};
    bool countersKnown = false;
    uint32_t injected = 0;
};

std::mutex mutex;
std::array<Port, kMaxHandles + 1> ports;  // index 0 unused

// Callers hold the mutex and use the pointer no longer than that, since Close may empty the slot.
// Null stands for a handle out of range and for a free slot alike.
Port* portOf(int handle) {
    if (handle < 1 || handle > kMaxHandles || ports[handle].fd < 0) return nullptr;
    return &ports[handle];
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // toupper takes unsigned char values or EOF, so a char that may be negative is converted
        // first.
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// B0 stands for a rate that is not in the table. SetMode must refuse it, because termios takes B0
// as an order to hang up.
speed_t speedOf(int32_t baud) {
    static constexpr struct {
        int32_t rate;
        speed_t speed;
    } kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& r : kRates) {
        if (r.rate == baud) return r.speed;
    }
    return B0;
}

// Line errors counted by the driver since the last query; none where it keeps no counters.
uint32_t countedErrors(Port& port) {
    serial_icounter_struct now = {};
    if (ioctl(port.fd, TIOCGICOUNT, &now) != 0) return 0;
    uint32_t errors = 0;
    // The first reading is just the base for later ones. Counters are tested for a difference, not
    // for growth, so one that wrapped round to a smaller number still counts as an error.
    if (port.countersKnown) {
        if (now.buf_overrun != port.counters.buf_overrun) errors |= kErrorBufferOverrun;
        if (now.overrun != port.counters.overrun) errors |= kErrorOverrun;
        if (now.parity != port.counters.parity) errors |= kErrorParity;
        if (now.frame != port.counters.frame) errors |= kErrorFrame;
        if (now.brk != port.counters.brk) errors |= kErrorBreak;
    }
    port.counters = now;
    port.countersKnown = true;
    return errors;
}

void setModemLine(int fd, int line, bool on) {
    int bits = line;
    // Pseudo-terminals have no modem lines; that is no failure of the settings.
    (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

// Whether the device has gone (its line hung up, its far end closed): a read then ends at
// once with nothing, as one that timed out does, and only the device's state tells them apart.
bool HungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    // The time-out of 0 makes this a look at the present state. poll reports POLLHUP and POLLERR
    // even though POLLIN alone is asked for.
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::string DevicePath(std::string_view name) {
    if (name.starts_with("/dev/")) return std::string(name);
    std::string_view n = name;
    if (n.starts_with("\\\\.\\")) n.remove_prefix(4);
    if (n.ends_with(":")) n.remove_suffix(1);
    if (n.size() < 4 || !equalsIgnoringCase(n.substr(0, 3), "COM")) return {};
    int number = 0;
    for (char c : n.substr(3)) {
        // The bound is tested before the multiplication, so number ends at 99999 at most and
        // cannot overflow. "COM99999999999" is refused at its sixth digit, when number is 99999.
        if (c < '0' || c > '9' || number > 9999) return {};
        number = number * 10 + (c - '0');
    }
    if (number < 1) return {};
    return "/dev/ttyS" + std::to_string(number - 1);
}

int Open(std::string_view name) {
    const std::string path = DevicePath(name);
    if (path.empty()) return -1;
    // Held until the slot is filled, so two threads cannot pick the same free handle.
    std::lock_guard lock(mutex);
    int handle = 1;
    while (handle <= kMaxHandles && ports[handle].fd >= 0) ++handle;
    if (handle > kMaxHandles) return -1;
    // Not blocking while opening: a port without carrier would hold the open.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    termios tio = {};
    // isatty comes first, so plain files and /dev/null are turned away before anything is locked.
    // The flock belongs to this one open of the device, so it also refuses a second Open in the
    // same process, and closing the descriptor drops it.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0 ||
        tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    // CLOCAL makes the driver disregard the carrier line, and CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    // VMIN 0 with VTIME 1 ends a read at the first bytes or after a tenth of a second. SetMode
    // starts from the settings in force and so keeps both values.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    // Blocking mode comes back once the settings are in place; with O_NONBLOCK left on, a read on
    // a quiet line would return at once instead of waiting for VTIME.
    if (tcsetattr(fd, TCSANOW, &tio) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    ports[handle] = Port{};
    ports[handle].fd = fd;
    // Takes the base reading, so errors the driver counted before this open are not reported.
    countedErrors(ports[handle]);
    return handle;
}

bool Close(int handle) {
    std::lock_guard lock(mutex);
    Port* port = portOf(handle);
    if (port == nullptr) return false;
    // Exclusive mode belongs to the tty, not to this descriptor, and would last as long as
    // anything else held the tty open.
    ioctl(port->fd, TIOCNXCL);
    ::close(port->fd);
    *port = Port{};
    return true;
}

bool IsOpen(int handle) {
    std::lock_guard lock(mutex);
    return portOf(handle) != nullptr;
}

int DescriptorOf(int handle) {
    std::lock_guard lock(mutex);
    const Port* port = portOf(handle);
    return port != nullptr ? port->fd : -1;
}

// Changes single bits of the current settings, so the raw mode made by Open stays. Rate, size and
// stop bits are checked before tcsetattr, so a refused combination leaves the tty as it was.
bool SetMode(int handle, const LineSettings& s) {
    std::lock_guard lock(mutex);
    const Port* port = portOf(handle);
    if (port == nullptr) return false;
    termios tio = {};
    if (tcgetattr(port->fd, &tio) != 0) return false;
    const speed_t speed = speedOf(s.baud);
    if (speed == B0) return false;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // Also guards the index into kSizes: 5 gives entry 0 and 8 gives entry 3.
    if (s.byteSize < 5 || s.byteSize > 8) return false;
    if (s.stopBits == 1 && s.byteSize != 5) return false;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | kSizes[s.byteSize - 5];
    tio.c_cflag &= ~(PARENB | PARODD);
    if (s.parity == Parity::Odd) tio.c_cflag |= PARENB | PARODD;
    if (s.parity == Parity::Even) tio.c_cflag |= PARENB;
    // One and a half stop bits are what the hardware sends for two at 5 data bits.
    if (s.stopBits != 0) {
        tio.c_cflag |= CSTOPB;
    } else {
        tio.c_cflag &= ~CSTOPB;
    }
    if (s.flags != 0) {
        const uint32_t f = s.flags;
        tio.c_iflag &= ~(INPCK | IXON | IXOFF);
        if ((f & kFlagParityCheck) != 0) tio.c_iflag |= INPCK;
        if ((f & kFlagXonXoffOut) != 0) tio.c_iflag |= IXON;
        if ((f & kFlagXonXoffIn) != 0) tio.c_iflag |= IXOFF;
        // CRTSCTS is one switch for both directions, so either request turns it on.
        if ((f & kFlagCtsOutFlow) != 0 || (f & kFlagRtsMask) == kFlagRtsHandshake) {
            tio.c_cflag |= CRTSCTS;
        } else {
            tio.c_cflag &= ~CRTSCTS;
        }
    }
    if (tcsetattr(port->fd, TCSANOW, &tio) != 0) return false;
    if (s.flags != 0) {
        const uint32_t dtr = s.flags & kFlagDtrMask;
        const uint32_t rts = s.flags & kFlagRtsMask;
        // A handshake value equals neither 0 nor the "on" value and leaves its line alone: flags
        // 0x2010 raise DTR and do not touch RTS. Flags such as 0x0002, with both fields 0, drop
        // both lines.
        if (dtr == 0 || dtr == kFlagDtrOn) setModemLine(port->fd, TIOCM_DTR, dtr == kFlagDtrOn);
        if (rts == 0 || rts == kFlagRtsOn) setModemLine(port->fd, TIOCM_RTS, rts == kFlagRtsOn);
    }
    return true;
}

bool Read(int handle, std::size_t count, std::string& bytes) {
    bytes.clear();
    int fd = -1;
    {
        std::lock_guard lock(mutex);
        const Port* port = portOf(handle);
        if (port == nullptr) return false;
        fd = port->fd;
    }
    if (count == 0) return true;
    // Sized for the largest read and cut down afterwards: a count of 255 with two bytes waiting
    // ends as a text of length 2.
    bytes.resize(count);
    ssize_t n = -1;
    do {
        n = ::read(fd, bytes.data(), count);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || (n == 0 && HungUp(fd))) {
        bytes.clear();
        return false;
    }
    bytes.resize(static_cast<std::size_t>(n));
    return true;
}

bool Write(int handle, std::string_view bytes, std::size_t& written) {
    written = 0;
    int fd = -1;
    {
        std::lock_guard lock(mutex);
        const Port* port = portOf(handle);
        if (port == nullptr) return false;
        fd = port->fd;
    }
    // write may take a part of the text, and the next round goes on behind it: if 100 of 255 bytes
    // went out, it offers 155 from offset 100.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool QueryState(int handle, LineState& state) {
    state = LineState{};
    std::lock_guard lock(mutex);
    Port* port = portOf(handle);
    if (port == nullptr) return false;
    // Both sources are used up by the query: countedErrors moves its base forward, and the
    // injected bits are cleared below.
    state.errors = countedErrors(*port) | port->injected;
    port->injected = 0;
    int n = 0;
    // A queue query that fails leaves its count at 0 and does not fail the call.
    if (ioctl(port->fd, FIONREAD, &n) == 0 && n > 0) state.inQueue = static_cast<uint32_t>(n);
    n = 0;
    if (ioctl(port->fd, TIOCOUTQ, &n) == 0 && n > 0) state.outQueue = static_cast<uint32_t>(n);
    termios tio = {};
    int lines = 0;
    // A low CTS is a hold just where hardware flow control is on; a tty without modem lines fails
    // TIOCMGET and reports none.
    if (tcgetattr(port->fd, &tio) == 0 && (tio.c_cflag & CRTSCTS) != 0 &&
        ioctl(port->fd, TIOCMGET, &lines) == 0 && (lines & TIOCM_CTS) == 0) {
        state.holds |= kHoldCts;
    }
    return true;
}

void InjectLineErrors(int handle, uint32_t errors) {
    std::lock_guard lock(mutex);
    // Bits from several calls add up until the next query; a handle that is not open is ignored.
    if (Port* port = portOf(handle)) port->injected |= errors;
}

void CloseAll() {
    // Close takes the mutex itself, so this must run without holding it. Handles that are not open
    // just return false.
    for (int h = 1; h <= kMaxHandles; ++h) Close(h);
}

}  // namespace platform::serial
