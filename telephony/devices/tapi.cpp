#include "telephony/devices/tapi.h"

#include "telephony/devices/wave_in.h"
#include "telephony/devices/wave_out.h"

namespace kalvex {

class TTapiThread {};

TTapi::TTapi(QObject* AOwner)
    : QObject(AOwner),
      WaveOut_(std::make_unique<telephony::TWaveOut>()),
      WaveIn_(std::make_unique<telephony::TWaveIn>()) {
    BuildCallParams();
}
TTapi::~TTapi() = default;
void TTapi::SetCIP(TCIPType v) {
    CIP_ = v;
    BuildCallParams();
}
void TTapi::SetDeviceType(TDevType v) {
    DeviceType_ = v;
    BuildCallParams();
}
void TTapi::BuildCallParams() {}
void TTapi::SetPhoneVolume(int v) {
    PhoneVolume_ = v;
}
void TTapi::SetPhoneGain(int v) {
    PhoneGain_ = v;
}
void TTapi::SetHookSwitch(THookModes) {}
void TTapi::SetWaveInActive(bool) {}
void TTapi::SetWaveOutActive(bool) {}
long TTapi::Open() {
    return -1;
}
long TTapi::Close() {
    return 0;
}
long TTapi::MakeCall(const QString&) {
    return -1;
}
long TTapi::Answer(std::uint32_t, std::uint16_t, const QString&) {
    return -1;
}
long TTapi::Drop(std::uint32_t) {
    return -1;
}
long TTapi::Hold(std::uint32_t) {
    return -1;
}
long TTapi::UnHold(std::uint32_t) {
    return -1;
}
long TTapi::Park(std::uint32_t, const QString&) {
    return -1;
}
long TTapi::UnPark(const QString&) {
    return -1;
}
long TTapi::Transfer(std::uint32_t, std::uint32_t) {
    return -1;
}
long TTapi::Conference(std::uint32_t, std::uint32_t) {
    return -1;
}
long TTapi::Forward(const QString&, const QString&, int) {
    return -1;
}
long TTapi::UnForward() {
    return -1;
}
long TTapi::CompleteCall(std::uint32_t) {
    return -1;
}
long TTapi::MonitorDigits(std::uint32_t, bool) {
    return -1;
}
long TTapi::GenerateDigits(std::uint32_t, const QString&) {
    return -1;
}
long TTapi::SendData(std::uint32_t, const void*, std::uint16_t) {
    return 0;
}
long TTapi::ConfigDialog(int) {
    return -1;
}
long TTapi::GetLineDevCaps(int, TTapiDevCaps&) {
    return -1;
}
QString TTapi::GetPhoneDevCaps(int) {
    return {};
}
void TTapi::GetAddressCaps(int) {}
void TTapi::NegotiateVersion() {}
void TTapi::SetDebugListBox(TCapiLogSink sink) {
    if (!DebugListBox_) DebugListBox_ = std::move(sink);
}
void TTapi::ClearDebugListBox() {
    DebugListBox_ = nullptr;
}
void TTapi::Log(const QString& Text) {
    if (DebugListBox_) DebugListBox_(Text);
}
bool TTapi::WaitForReply(long) {
    return false;
}
int TTapi::GetID(std::uint32_t, const char*) {
    return 1000;
}
void TTapi::GetCallInfo(std::uint32_t) {}
void TTapi::GetCallStatus(std::uint32_t) {}
void TTapi::LineCallback(const platform::tapi::LineMessage&) {}
void TTapi::PhoneCallback(const platform::tapi::LineMessage&) {}
void TTapi::HandleMessage(std::uint32_t, std::uintptr_t, std::uintptr_t) {}
void TTapi::WaveInFull(void*, std::uint16_t) {}
void TTapi::Shutdown() {}

}  // namespace kalvex
