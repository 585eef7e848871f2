// Saving kalvex's options (the section "Optionen", 29 keys) into a settings file of the size
// the program keeps: all keys written in one IniFile::Update, as the program saves a section,
// against the same keys written one by one, each write replacing the file (synced through a
// temporary file).  Every save changes every value, so both sides write the same bytes; the
// file is on the system's temporary folder.  The same again in a settings file grown to
// 200,000 lines (about 2.5 MB), where a section's save must not cost the file's size for
// every key.

#include <fstream>
#include <string>

#include "bench/support/comparison.h"
#include "platform/ini/ini_file.h"

namespace {

namespace fs = std::filesystem;
using platform::ini::IniFile;

constexpr int kSaves = 20;

fs::path SettingsFile() {
    static const fs::path file = [] {
        const fs::path f = bench::scratchFolder("settings_save_bench") / "Kalvex.ini";
        std::ofstream out(f);
        out << "[MainWindow]\nAPI=2\nTop=120\nLeft=140\nWidth=600\nHeight=400\n";
        for (const char* s : {"BookWindow", "LogWindow", "DebugWindow"})
            out << '[' << s << "]\nTop=10\nLeft=20\nWidth=500\nHeight=300\n";
        out << "[Sounds]\nCallIn=/usr/share/sounds/ring.wav\nBusy=\nText=/home/ab/text.wav\n";
        return f;
    }();
    return file;
}

void SaveOptions(IniFile& ini, int round) {
    const std::string r = std::to_string(round);
    for (int i = 0; i < 10; ++i) {
        ini.writeString("Optionen", "MSN" + (i ? std::to_string(i) : std::string()), "55" + r + std::to_string(i));
        ini.writeString("Optionen", "AB" + std::to_string(i), "/home/ab/ansage" + r + ".wav");
    }
    for (const char* key : {"Vorwahl", "Nebenstelle", "Amtholungszeichen", "NebenstellenNummer",
                            "Entgeld", "Ablehnen", "SendMsg", "DataFile", "EigeneVorwahlen"})
        ini.writeString("Optionen", key, r);
}

constexpr int kLargeSaves = 3;

fs::path LargeSettingsFile() {
    static const fs::path file = [] {
        const fs::path f = SettingsFile().parent_path() / "Large.ini";
        std::ofstream out(f);
        out << "[Optionen]\nVorwahl=0\n";
        for (int i = 0; i < 100000; ++i) out << "[Fenster" << i << "]\nTop=" << i << "\n";
        return f;
    }();
    return file;
}

void SaveInOneUpdate(benchmark::State& state, fs::path (*file)()) {
    int round = 0;
    for (auto _ : state) {
        IniFile ini(file());
        IniFile::Update update(ini);
        SaveOptions(ini, ++round);
        if (!update.commit()) state.SkipWithError("not written");
    }
}

void SaveKeyByKey(benchmark::State& state, fs::path (*file)()) {
    int round = 1000;
    for (auto _ : state) {
        IniFile ini(file());
        SaveOptions(ini, ++round);
    }
}

void BM_SaveInOneUpdate(benchmark::State& state) { SaveInOneUpdate(state, SettingsFile); }
void BM_SaveKeyByKey(benchmark::State& state) { SaveKeyByKey(state, SettingsFile); }
void BM_LargeFileSaveInOneUpdate(benchmark::State& state) { SaveInOneUpdate(state, LargeSettingsFile); }
void BM_LargeFileSaveKeyByKey(benchmark::State& state) { SaveKeyByKey(state, LargeSettingsFile); }
BENCHMARK(BM_SaveInOneUpdate)->Unit(benchmark::kMillisecond)->Iterations(kSaves);
BENCHMARK(BM_SaveKeyByKey)->Unit(benchmark::kMillisecond)->Iterations(kSaves);
BENCHMARK(BM_LargeFileSaveInOneUpdate)->Unit(benchmark::kMillisecond)->Iterations(kLargeSaves);
BENCHMARK(BM_LargeFileSaveKeyByKey)->Unit(benchmark::kMillisecond)->Iterations(kLargeSaves);

}  // namespace

int main(int argc, char** argv) {
    bench::CapturingReporter reporter;
    if (const int rc = bench::runCapturing(argc, argv, reporter)) return rc;
    const std::string one = "BM_SaveInOneUpdate/iterations:" + std::to_string(kSaves);
    const std::string each = "BM_SaveKeyByKey/iterations:" + std::to_string(kSaves);
    const std::string largeOne = "BM_LargeFileSaveInOneUpdate/iterations:" + std::to_string(kLargeSaves);
    const std::string largeEach = "BM_LargeFileSaveKeyByKey/iterations:" + std::to_string(kLargeSaves);
    bench::printPairs("saving the options (29 keys): one update / key by key", reporter,
                      {{"one save", one.c_str(), each.c_str()},
                       {"one save, 200,000 lines", largeOne.c_str(), largeEach.c_str()}});
    fs::remove_all(SettingsFile().parent_path());
    return 0;
}
