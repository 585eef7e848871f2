// Exports that convert dates and times between their texts and the engine's numbers, read
// and clear the last error, read the position of the last formula error, and scramble
// password texts.

#include <cmath>
#include <cstring>

#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/storage/datum.h"

using namespace vortelle;

namespace vortelle {

// While on, an evaluation error of a program is stored in the variable "Fehler" and the
// evaluation goes on (set by the programs' dot command).
uint8_t ErrorCheckSwitch = 0;

}  // namespace vortelle

namespace {

constexpr int16_t kMinDateBuffer = 10;

}  // namespace

RYN_EXPORT int32_t DateStrToLongInt(const char* text, uint16_t* error) {
    return Guarded<int32_t>(0, [&]() -> int32_t {
        PackedDate date = 0;
        const uint16_t invalid = DateStrToPackedDate(TextIn(text).substr(0, 10), date);
        if (error != nullptr) *error = invalid != 0 ? 1 : 0;
        return invalid != 0 ? 0 : date;
    });
}

RYN_EXPORT void LongIntToDateStr(int32_t date, char* buffer, int16_t size) {
    GuardedVoid([&] { TextOut(buffer, size, size < kMinDateBuffer ? "" : PackedDateToDateStr(date)); });
}

RYN_EXPORT int32_t TimeStrToLongInt(const char* text, uint16_t* error) {
    return Guarded<int32_t>(0, [&]() -> int32_t {
        uint16_t minutes = 0;
        const uint16_t invalid = TimeStrToMinutes(TextIn(text).substr(0, 5), minutes);
        if (error != nullptr) *error = invalid != 0 ? 1 : 0;
        return invalid != 0 ? 0 : minutes;
    });
}

RYN_EXPORT void LongIntToTimeStr(int32_t time, char* buffer, int16_t size) {
    GuardedVoid([&] {
        TextOut(buffer, size,
                size < kMinDateBuffer ? "" : MinutesToTimeStr(static_cast<uint16_t>(time & 0xFFFF)));
    });
}

RYN_EXPORT void RynGetDate(char* buffer, uint16_t size) {
    GuardedVoid([&] { TextOut(buffer, size, PackedDateToDateStr(TodayPackedDate())); });
}

RYN_EXPORT void RynGetTime(char* buffer, uint16_t size) {
    GuardedVoid([&] {
        const auto minutes = static_cast<uint16_t>(std::lround(NowInMinutes()));
        TextOut(buffer, size, MinutesToTimeStr(minutes));
    });
}

RYN_EXPORT int16_t RynGetLastError(char* buffer, int16_t size) {
    return Guarded<int16_t>(0, [&]() -> int16_t {
        const int16_t number = LastErrorNumber;
        RawTextOut(buffer, size, LastErrorText);
        LastErrorNumber = 0;
        LastErrorText.clear();
        return number;
    });
}

RYN_EXPORT int16_t RynGetLastErrorPos(char* buffer, int16_t size) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        RawTextOut(buffer, size, FormulaError.text);
        return static_cast<int16_t>(FormulaError.position - 1);
    });
}

RYN_EXPORT uint8_t RynGetErrorCheck(void) {
    return ErrorCheckSwitch;
}

RYN_EXPORT void RynScrambleString(char* text) {
    GuardedVoid([&] {
        if (text == nullptr) return;
        std::string s(text, strnlen(text, 10));
        ScrambleStr(s);
        std::memcpy(text, s.data(), s.size());
        text[s.size()] = '\0';
    });
}
