// Messages from the driver: the input is a row of messages, each one a 2-byte little-endian
// count followed by that many bytes, delivered in turn through the simulated exchange to a
// registered, listening line component, which reads and answers them.  The bytes are also
// fed straight to the information-element and cause texts.
//
// Every input starts from a fresh exchange and a fresh component.  A DATA_B3_IND gets a data
// area of the length it states, as a driver gives it.

#include <stdlib.h>

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/capi/capi_bytes.h"
#include "platform/capi/sim/capi_exchange.h"
#include "telephony/devices/capi20.h"
#include "telephony/devices/capi_info_text.h"

namespace {

namespace pc = platform::capi;
using Bytes = std::vector<std::uint8_t>;

QCoreApplication* app = nullptr;

void check(bool ok) {
    if (!ok) std::abort();
}

void decodeDirectly(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return;
    std::uint16_t number = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    const auto element = bytes.subspan(2);
    const std::uint16_t length = static_cast<std::uint16_t>(element.size() ^ (bytes[0] & 0x0F));
    const std::uint16_t before = number;
    kalvex::InfoElementText(number, element, length);
    // Charging numbers become 0x4000 and message types 0x8000; elements keep theirs.
    if (before < 0x4000) check(number == before);
    for (std::uint8_t b : element) kalvex::CauseText(b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::string dir =
        (std::filesystem::temp_directory_path() / "capi-message-fuzz.XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("CAPISIM_CONTROL", (dir + "/capisim.sock").c_str(), 1);
    ::setenv("KALVEX_CAPI_LIBRARY", CAPISIM_LIBRARY, 1);
    app = new QCoreApplication(*argc, *argv);
    capisim::Exchange::instance().setControlSocketEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kalvex;
    const std::span<const std::uint8_t> input(data, size);
    decodeDirectly(input);

    std::vector<Bytes> messages;
    for (std::size_t at = 0; at + 2 <= input.size() && messages.size() < 8;) {
        const std::size_t n = input[at] | (input[at + 1] << 8);
        at += 2;
        const std::size_t take = std::min(n, input.size() - at);
        messages.emplace_back(input.begin() + at, input.begin() + at + take);
        at += take;
    }

    capisim::Exchange& ex = capisim::Exchange::instance();
    ex.reset();
    PlciState.fill(TPlciFlags{});
    CapiBlockSize = 1024;

    auto capi = std::make_unique<TCapi20>();
    std::size_t logged = 0;
    capi->SetDebugListBox([&](const QString& line) {
        check(!line.isEmpty());
        ++logged;
    });
    capi->SetIncomingCalls({TCIPMask::Telephony, TCIPMask::Data_64});
    capi->SetCIP(TCIPType::CIPVoice);
    capi->SetInfoMsg({TInfoMask::Cause, TInfoMask::DateTime, TInfoMask::Display,
                      TInfoMask::UserUser, TInfoMask::Progression, TInfoMask::FacilityInfo,
                      TInfoMask::Charging, TInfoMask::CalledNumber, TInfoMask::ChannelInfo});
    capi->ConfirmTimeout = 50;
    std::uint32_t sum = 0;
    capi->OnData = [&](int, const void* d, std::uint16_t n) {
        check(n <= CapiBlockSize && (d || n == 0));
        const auto* b = static_cast<const std::uint8_t*>(d);
        for (std::uint16_t i = 0; i < n; ++i) sum += b[i];
    };
    capi->OnInfo = [&](int, std::uint16_t, const QString& t) { sum += t.size(); };
    capi->OnCompleteOffer = [&](int, std::uint16_t, const QString& n) { sum += n.size(); };
    check(capi->Open() == 0);

    for (Bytes& m : messages) {
        const pc::CapiReader r(m);
        Bytes area;
        if (r.hasHeader() && r.command() == pc::kDataB3 && r.subcommand() == pc::kInd)
            area.assign(r.u16(16).value_or(0), 0x55);
        ex.sendRaw(std::move(m), std::move(area));
        capi->HandleMessages();
        check(capi->Outstanding() <= 10);
        check(ex.pendingIndications() == 0);
    }
    capi.reset();
    ex.reset();
    (void)sum;
    return 0;
}
