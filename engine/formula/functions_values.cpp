// Function classes of dates (0xC8), numbers and system values (0xCA), print styles (0xD1)
// and two texts (0xCE).

#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "engine/formula/functions.h"
#include "engine/formula/functions_support.h"
#include "engine/formula/listings.h"
#include "engine/formula/text_support.h"
#include "engine/storage/datum.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/records.h"
#include "engine/storage/text_helpers.h"
#include "platform/fs/file.h"

namespace vortelle::builtin {

namespace {

// ---- Dates ----------------------------------------------------------------------------

uint16_t dateFunction(Factor& factor, ValueBuffer& value) {
    // The argument is a day number for every code except 0x04, which reads it as minutes. The date
    // is unpacked before the code is looked at, so that happens for 0x04 too, with the result
    // ignored.
    if (!OpenArg(kValueReal) || !CloseArgs()) return 0;
    const int32_t n = ScratchToInt();
    const PackedDate p = DayNumberToPackedDate(n);
    int32_t year = 0, month = 0, day = 0;
    UnpackDate(p, year, month, day);
    switch (factor.code) {
        case 0x01:
            return SetResultReal(value, day);
        case 0x02:
            return SetResultReal(value, month);
        case 0x03:
            return SetResultReal(value, year);
        case 0x04:
            // Only the low 16 bits count: 65596 is treated as 60 minutes.
            return SetResultText(value, MinutesToTimeStr(static_cast<uint16_t>(n)));
        case 0x05:
            return SetResultText(value, PackedDateToDateStr(p));
        case 0x06:
            return SetResultText(value, WeekdayName(n));
        case 0x07:
            // Only the low byte of the result is kept as the week.
            return SetResultReal(value, WeekOfYear(p) & 0xFF);
        default:
            return 0;
    }
}

// ---- Numbers and system values --------------------------------------------------------

// Value 0; "REAL-Überlauf" in evaluation mode.
uint16_t mathFault(ValueBuffer& value) {
    if (EvalMode == kModeEvaluate) EvalStatus = kErrRealOverflow;
    return SetResultReal(value, 0.0);
}

uint16_t storeReal(ValueBuffer& value, long double x) {
    // The number is written straight into the buffer in the six-byte format. If it does not fit,
    // `mathFault` replaces it with 0, so the buffer holds a valid real either way.
    if (!ExtendedToSixByteReal(x, value.data())) return mathFault(value);
    return kValueReal;
}

// The working directory in OEM, without a trailing separator.
std::string currentDirectory() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : Utf8ToOem(cwd.string());
}

// Free bytes of the file system of the working directory, clamped to 31 bits.
double freeBytes() {
    struct statvfs s = {};
    // A failed query gives -1, which a full disk, at 0, cannot be confused with.
    if (::statvfs(".", &s) != 0) return -1.0;
    // f_bavail counts blocks open to ordinary users, in units of f_frsize. Multiplying in floating
    // point avoids integer overflow: 1,000,000,000 blocks of 4096 bytes make 4.096e12, which is
    // then clamped to 2147483647.
    const long double bytes = static_cast<long double>(s.f_bavail) * s.f_frsize;
    return bytes > 2147483647.0L ? 2147483647.0 : static_cast<double>(bytes);
}

// The drive type of the working directory's file system: 4 remote, else 3 fixed.
double driveType() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    // If the directory cannot be determined, the remote test is skipped and the answer is 3.
    return !ec && platform::fs::isRemote(cwd) ? 4.0 : 3.0;
}

// Works in two stages. The first switch returns at once for codes that compute a value; the codes
// that break out of it share the tail, where the value defaults to 1 and the action depends on
// WriteGate. Codes in neither group return 0, that is, no value type.
uint16_t numberFunction(Factor& factor, ValueBuffer& value) {
    if (!OpenArg(kValueReal) || !CloseArgs()) return 0;
    const long double x = ScratchReal();
    const int32_t n = ScratchToInt();
    // Only the low byte serves as the drive number, so 256 counts as drive 0 just as 0 does.
    const uint8_t b = static_cast<uint8_t>(n);
    switch (factor.code) {
        case 0x01:
            return storeReal(value, std::fabs(x));
        case 0x02:
            // The fraction keeps the sign of the argument: -2.75 truncates to -2 and leaves -0.75.
            return storeReal(value, x - std::trunc(x));
        case 0x03:
            return storeReal(value, std::trunc(x));
        case 0x04: {
            const uint32_t r = RandomNumber(static_cast<uint16_t>(n));
            RaiseDepthTo(1);
            // The number can differ from call to call, so the result must not pass for a
            // determined one.
            MarkUndetermined();
            return SetResultReal(value, r);
        }
        case 0x05:
            return storeReal(value, std::sin(x));
        case 0x06:
            return storeReal(value, std::cos(x));
        case 0x07:
            // Zero is excluded as well as negative numbers, since the logarithm has no finite
            // value there; the square root below accepts zero.
            return x > 0 ? storeReal(value, std::log(x)) : mathFault(value);
        case 0x08:
            // The limit is tested before the call. e^70 is about 2.5e30, well inside the range of
            // a six-byte real. The test uses the absolute value, so -71 is a fault too, although
            // its result would merely be tiny.
            return std::fabs(x) <= 70 ? storeReal(value, std::exp(x)) : mathFault(value);
        case 0x09:
            return x >= 0 ? storeReal(value, std::sqrt(x)) : mathFault(value);
        case 0x0A:
            // The number wraps at 256: 321 gives character 65, "A".
            return SetResultText(value, std::string(1, static_cast<char>(n & 0xFF)));
        case 0x0B:
            return SetResultText(value,
                                 DigitsToWords(RealToLongInt(static_cast<double>(std::trunc(x)))));
        case 0x11:
            // Only drive 0 has a directory to report; other drives, or a closed gate, give an
            // empty text.
            return SetResultText(value, WriteGate != 0 && b == 0 ? currentDirectory() : "");
        case 0x19:
            return SetResultText(value, RunnerHooks.ParamTextHook != nullptr
                                            ? RunnerHooks.ParamTextHook(static_cast<int16_t>(n))
                                            : "");
        case 0x1A:
            if (EvalMode == kModeEvaluate) RecordReadSwitch = n != 0 ? 1 : 0;
            return 0;
        // These codes must be listed to reach the tail below; a code left out would fall to the
        // default and yield no value. Those without a case of their own in the second switch, such
        // as 0x0C, simply give 1.
        case 0x00:
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F:
        case 0x10:
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x17:
        case 0x18:
            break;
        default:
            return 0;
    }
    // The codes whose value is 1 and which act only while writing.
    double result = 1.0;
    // With the gate closed, all the listed codes give 1 and change nothing.
    if (WriteGate != 0) {
        switch (factor.code) {
            case 0x0F:  // DISKFREE: drive 0 is the working directory's file system
                result = b == 0 ? freeBytes() : -1.0;
                break;
            case 0x15:  // PAUSE
                // The argument is in hundredths of a second: 50 waits 500 ms. Negative numbers
                // become 0 before the unsigned cast, which would otherwise turn them into a very
                // long wait.
                WaitMs(n > 0 ? static_cast<uint32_t>(n) * 10u : 0u);
                break;
            case 0x16:  // GETDRIVE: no drive letters; a missing drive has no root directory
                result = b != 0 ? 1.0 : driveType();
                break;
            case 0x17:  // DIRTYCHK
                // The flag is the inverse of the argument: 0 switches the check off, any other
                // number switches it on.
                DirtyCheckOff = n == 0 ? 1 : 0;
                break;
            case 0x18:  // DELMEMO
                // Only exactly 1 sets this flag; 2 clears it just as 0 does.
                FreeMemoBlocks = n == 1 ? 1 : 0;
                break;
            default:
                break;
        }
    }
    return SetResultReal(value, result);
}

// ---- Print styles ---------------------------------------------------------------------

uint16_t styleFunction(Factor& factor, ValueBuffer& value) {
    if (!OpenArg(kValueReal) || !CloseArgs()) return 0;
    // The real is tested, not its integer form, so 0.4 and negative numbers also mean on.
    const bool on = ScratchReal() != 0;
    switch (factor.code) {
        case 0x01:
            return SetResultText(value, std::string(1, on ? '\x06' : '\x07'));
        case 0x02:
            return SetResultText(value, std::string(1, on ? '\x0B' : '\x0C'));
        default:
            return 0;
    }
}

// ---- Two texts ------------------------------------------------------------------------

uint16_t positionOf(const std::string& a, const std::string& b, ValueBuffer& value) {
    // A search for an empty text would succeed at the start and give position 1, so it is answered
    // with 0, not found.
    if (a.empty()) return SetResultReal(value, 0);
    const std::size_t at = b.find(a);
    // Positions count from 1, leaving 0 for not found: "cd" in "abcd" is found at index 2 and
    // gives 3.
    return SetResultReal(value, at == std::string::npos ? 0.0 : static_cast<double>(at + 1));
}

uint16_t occurrences(const std::string& a, const std::string& b, ValueBuffer& value) {
    uint32_t count = 0;
    if (!a.empty()) {
        // The search resumes one character after the last hit, not after its end, so overlapping
        // matches count: "aa" occurs 3 times in "aaaa". The guard above matters because an empty
        // text would match at every position.
        for (std::size_t at = b.find(a); at != std::string::npos; at = b.find(a, at + 1)) ++count;
    }
    return SetResultReal(value, count);
}

// The new name is used as given: names are never cut.
uint16_t renameFile(const std::string& a, const std::string& b, ValueBuffer& value) {
    if (WriteGate == 0) return SetResultReal(value, 0);
    const std::filesystem::path from = OemNameToPath(a), to = OemNameToPath(b);
    std::error_code ec;
    // The target must not exist yet, because a POSIX rename would silently replace an existing
    // file.
    if (from.empty() || to.empty() || !std::filesystem::exists(from, ec) ||
        std::filesystem::exists(to, ec)) {
        return SetResultReal(value, 0);
    }
    std::filesystem::rename(from, to, ec);
    return SetResultReal(value, ec ? 0 : 1);
}

uint16_t subPath(const std::string& a, const std::string& b, ValueBuffer& value) {
    // Returns `a` without the leading `b`: "dir/sub/x" and "dir/" give "sub/x". If `a` does not
    // start with exactly `b`, or is shorter, it comes back whole.
    if (a.compare(0, b.size(), b) != 0) return SetResultText(value, a);
    // The match above guarantees that `b` is no longer than `a`, so substr cannot throw. The
    // remainder is cut to 127 characters; an unmatched `a` is not cut.
    return SetResultText(value, a.substr(b.size(), 127));
}

uint16_t twoTextFunction(Factor& factor, ValueBuffer& value) {
    if (!OpenArg(kValueText)) return 0;
    // The first text must be saved before CommaArg reads the second argument, which is fetched
    // from the same scratch place.
    const std::string a = ScratchText();
    if (!CommaArg(kValueText) || !CloseArgs()) return 0;
    const std::string b = ScratchText();
    switch (factor.code) {
        case 0x01:
            return positionOf(a, b, value);
        case 0x02:
            return occurrences(a, b, value);
        case 0x05:
            return renameFile(a, b, value);
        case 0x0A:
            return subPath(a, b, value);
        case 0x0B:
            return SetResultReal(value, WriteGate != 0 ? CopyTextFile(a, b) : 0);
        case 0x06:  // STRCOMP
            return SetResultReal(value, Similarity(a, b));
        case 0x08: {  // FIRSTDIR
            if (WriteGate == 0) return SetResultText(value, "");
            uint16_t status = 0;
            SetResultText(value, DirFirst(a, b, status));
            // The status is stored even when it is 0, and the type stays text on an error, so
            // callers learn of a failed search from EvalStatus alone.
            EvalStatus = static_cast<int16_t>(status);
            return kValueText;
        }
        case 0x09:  // STRADD
            return SetResultText(value, DecimalAdd(a, b));
        case 0x0E:  // the value of a key of a key file
            return SetResultText(value, WriteGate != 0 ? KeyFileValue(a, b) : "");
        default:
            return 0;
    }
}

}  // namespace

// Each class gets one handler, which picks the function by `factor.code`. The handlers are local
// to this namespace block, so the table is the way to reach them, and this must run before a
// formula uses these classes.
void RegisterDateNumberStyleFunctions() {
    OperandHandlers[kClassDates] = dateFunction;
    OperandHandlers[kClassNumbers] = numberFunction;
    OperandHandlers[kClassStyle] = styleFunction;
    OperandHandlers[kClassStrings] = twoTextFunction;
}

}  // namespace vortelle::builtin
