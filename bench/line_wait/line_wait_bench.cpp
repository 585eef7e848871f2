// A line request's wait for a reply that comes N ms later: the process's processor time per
// wait (cpu_ms, from getrusage, every thread of the process) and how long after the reply's
// arrival the wait ended (late_ms).
//  - FormerPollingLoop: the loop TTapi::WaitForReply had, processEvents with a longest time
//    of 10 ms, which returns at once when nothing is pending.
//  - EventWait: platform::events::WaitUntil, which sleeps until an event or the next look.
//  - TTapiHold: the whole request, Hold on a connected call over the simulated provider,
//    whose reply the provider hands over N ms after the request.
// The reply comes as the provider's replies do: posted to the main thread from elsewhere.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/events/event_wait.h"
#include "platform/tapi/sim/simulator.h"
#include "telephony/devices/tapi.h"

namespace {

namespace pt = platform::tapi;
using Clock = std::chrono::steady_clock;

double ProcessCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs `wait` once per iteration while another thread runs `reply` after `state.range(0)`
// ms; records the processor time and lateness per wait.
void MeasureWaits(benchmark::State& state, const std::function<void()>& wait,
                  const std::function<void()>& reply, const Clock::time_point* arrived) {
    const auto delay = std::chrono::milliseconds(state.range(0));
    double cpu = 0, late = 0;
    for (auto _ : state) {
        std::thread replier([&] {
            std::this_thread::sleep_for(delay);
            reply();
        });
        const double before = ProcessCpuMs();
        wait();
        const auto ended = Clock::now();
        cpu += ProcessCpuMs() - before;
        replier.join();
        late += std::chrono::duration<double, std::milli>(ended - *arrived).count();
    }
    const auto n = double(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["late_ms"] = late / n;
}

// A reply posted to the main thread; the waits look for it as WaitForReply looks through its
// reply list.
struct PostedReply {
    bool taken = false;
    Clock::time_point arrived;
    void post() {
        arrived = Clock::now();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { taken = true; }, Qt::QueuedConnection);
    }
};

constexpr int kReplyTimeout = 5000;

void BM_FormerPollingLoop(benchmark::State& state) {
    PostedReply r;
    MeasureWaits(
        state,
        [&] {
            r.taken = false;
            QElapsedTimer t;
            t.start();
            while (!r.taken) {
                if (t.elapsed() >= kReplyTimeout) break;
                QCoreApplication::processEvents(
                    QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
            }
        },
        [&] { r.post(); }, &r.arrived);
}
BENCHMARK(BM_FormerPollingLoop)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EventWait(benchmark::State& state) {
    PostedReply r;
    MeasureWaits(
        state,
        [&] {
            r.taken = false;
            platform::events::WaitUntil([&] { return r.taken; }, kReplyTimeout);
        },
        [&] { r.post(); }, &r.arrived);
}
BENCHMARK(BM_EventWait)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TTapiHold(benchmark::State& state) {
    pt::Simulator& sim = pt::Simulator::instance();
    sim.reset();
    sim.setControlSocketEnabled(false);
    {
        kalvex::TTapi tapi;
        tapi.SetCIP(kalvex::TCIPType::CIPVoice);
        tapi.ReplyTimeout = kReplyTimeout;
        bool connected = false;
        tapi.OnB3Active = [&](int, std::uint16_t) { connected = true; };
        std::uint32_t call = 0;
        tapi.OnConnect = [&](int h, std::uint16_t) { call = std::uint32_t(h); };
        if (tapi.Open() != 0 || !sim.call("0301234", "5551") ||
            !platform::events::WaitUntil([&] { return call != 0; }, 5000)) {
            state.SkipWithError("no arriving call");
            return;
        }
        tapi.Answer(call, kalvex::kAnswerAccept);
        if (!platform::events::WaitUntil([&] { return connected; }, 5000)) {
            state.SkipWithError("the call did not connect");
            return;
        }
        bool held = false;
        Clock::time_point arrived;
        long failed = 0;
        MeasureWaits(
            state,
            [&] {
                // Hold and take back in turn; each waits for its held reply.
                sim.holdNextReply(held ? "lineUnhold" : "lineHold");
                if ((held ? tapi.UnHold(call) : tapi.Hold(call)) != 0) ++failed;
                held = !held;
            },
            [&] {
                arrived = Clock::now();
                sim.releaseHeldReplies();
            },
            &arrived);
        if (failed) state.SkipWithError("a request failed");
    }
    sim.reset();
}
BENCHMARK(BM_TTapiHold)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::string dir = (std::filesystem::temp_directory_path() / "line-wait-bench.XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 2;
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
