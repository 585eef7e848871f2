/*
 * Checks the wrapper around a dynamically loaded CAPI driver, from failed loads to a full message
 * round trip. The tests that need a driver load a simulated one and steer it through the Exchange
 * singleton. They reset that object first, configure it, and only then load the library, because
 * its settings are shared by the whole process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/capi/capi_bytes.h"
#include "platform/capi/capi_library.h"
#include "platform/capi/sim/capi_exchange.h"

using platform::capi::CapiLibrary;

namespace {

TEST(CapiLibrary, MissingLibraryOrEntryPointIsUnavailableAndNeverCalled) {
    // The two names fail differently: the first cannot be loaded, while the second is an ordinary
    // C library that loads but lacks the CAPI entry points.
    for (const char* name : {"libdoes-not-exist-capi.so", "libc.so.6"}) {
        auto lib = CapiLibrary::load(name);
        EXPECT_FALSE(lib->available()) << name;
        EXPECT_FALSE(lib->error().empty());
        // A marker value: the failed registration must leave the caller's variable as it was.
        unsigned appl = 77;
        EXPECT_EQ(lib->registerApplication(3072, 2, 12, 1024, appl),
                  platform::capi::kInfoNotInstalled);
        EXPECT_EQ(appl, 77u);
        std::uint8_t profile[64];
        EXPECT_EQ(lib->getProfile(0, profile), platform::capi::kInfoNotInstalled);
        // The buffer was never initialised, so a zero here means getProfile clears it even when it
        // reports failure.
        EXPECT_EQ(profile[0], 0);
        EXPECT_EQ(lib->getManufacturer(1), "");
    }
}

TEST(CapiLibrary, NotInstalledDriverIsUnavailable) {
    capisim::Exchange::instance().reset();
    // The library file still loads here, so availability has to depend on the driver's own answer
    // as well.
    capisim::Exchange::instance().setInstalled(false);
    auto lib = CapiLibrary::load(CAPISIM_LIBRARY);
    EXPECT_FALSE(lib->available());
    capisim::Exchange::instance().reset();
    EXPECT_TRUE(CapiLibrary::load(CAPISIM_LIBRARY)->available());
}

TEST(CapiLibrary, DefaultNameFollowsTheEnvironment) {
    ::unsetenv("KALVEX_CAPI_LIBRARY");
    EXPECT_EQ(CapiLibrary::defaultLibraryName(), "libcapi20.so.3");
    ::setenv("KALVEX_CAPI_LIBRARY", CAPISIM_LIBRARY, 1);
    EXPECT_EQ(CapiLibrary::defaultLibraryName(), CAPISIM_LIBRARY);
}

TEST(CapiLibrary, QueriesReachTheDriver) {
    auto& ex = capisim::Exchange::instance();
    ex.reset();
    ex.setManufacturer("Maker");
    ex.setVersion(2, 0, 3, 21);
    capisim::Profile p;
    p.controllers = 2;
    p.bChannels = 30;
    p.globalOptions = 0x1F;
    ex.setProfile(p);
    auto lib = CapiLibrary::load(CAPISIM_LIBRARY);
    ASSERT_TRUE(lib->available()) << lib->error();
    EXPECT_EQ(lib->getManufacturer(1), "Maker");
    std::uint32_t v[4];
    ASSERT_TRUE(lib->getVersion(1, v));
    EXPECT_EQ(v[0], 2u);
    EXPECT_EQ(v[3], 21u);
    std::uint8_t profile[64];
    // Controller 0 asks for the number of controllers, found in byte 0. The details of one
    // controller need its own number, as in the second call: B channels from byte 2, global
    // options from byte 4.
    EXPECT_EQ(lib->getProfile(0, profile), 0u);
    EXPECT_EQ(profile[0], 2);
    EXPECT_EQ(lib->getProfile(1, profile), 0u);
    EXPECT_EQ(profile[2], 30);
    EXPECT_EQ(profile[4], 0x1F);
}

TEST(CapiLibrary, WaitReturnsOnMessageAndOnWakeUp) {
    auto& ex = capisim::Exchange::instance();
    ex.reset();
    ex.setControlSocketEnabled(false);
    auto lib = CapiLibrary::load(CAPISIM_LIBRARY);
    unsigned appl = 0;
    ASSERT_EQ(lib->registerApplication(3072, 2, 12, 1024, appl), 0u);
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    // The byte is written before waiting, so the wait finds the pipe readable and returns at once,
    // with no second thread needed.
    ASSERT_EQ(::write(wake[1], "x", 1), 1);
    EXPECT_EQ(lib->waitForSignal(appl, wake[0]), platform::capi::kWaitWoken);
    char c;
    // Takes the byte out again; left in the pipe, it would keep the descriptor readable and could
    // end the next wait as another wake-up.
    ASSERT_EQ(::read(wake[0], &c, 1), 1);

    platform::capi::CapiWriter listen(static_cast<std::uint16_t>(appl), platform::capi::kListen,
                                      platform::capi::kReq, 0, 1);
    // Three 32-bit masks and two empty structures, each a single zero length byte, give 14 bytes
    // of parameters.
    auto msg = listen.u32(0).u32(0).u32(0).u8(0).u8(0).finish();
    ASSERT_EQ(lib->putMessage(appl, msg.data()), 0u);
    EXPECT_EQ(lib->waitForSignal(appl, wake[0]), 0u);
    const std::uint8_t* got = nullptr;
    ASSERT_EQ(lib->getMessage(appl, got), 0u);
    // Bytes 4 and 5 of a CAPI message hold command and subcommand, after the 16-bit length and
    // application number.
    EXPECT_EQ(got[4], platform::capi::kListen);
    EXPECT_EQ(got[5], platform::capi::kConf);
    EXPECT_EQ(lib->getMessage(appl, got), platform::capi::kInfoQueueEmpty);
    EXPECT_EQ(lib->release(appl), 0u);
    ::close(wake[0]);
    ::close(wake[1]);
}

}  // namespace
