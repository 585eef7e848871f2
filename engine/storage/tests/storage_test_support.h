#pragma once
// A temporary folder per test and a fresh engine state.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/low_files.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_start.h"
#include "engine/storage/tables.h"
#include "platform/fs/fault_injection.h"

namespace vortelle::testing {

// Every unit of the storage engine back in its start state.
inline void InitStorageUnits() {
    InitStorageEngine();
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "storage.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        InitStorageUnits();
    }
    void TearDown() override {
        platform::fs::clearFaults();
        for (auto& table : OpenTables) table.reset();
        OpenTableCount = 0;
        InitLowFiles();
        std::error_code ec;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir_, ec)) {
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(dir_, ec);
    }
    // An OEM name of a file in the test's folder (the folder's path is plain ASCII).
    std::string name(const std::string& file) const { return (dir_ / file).string(); }
    void write(const std::string& file, const std::string& bytes) const {
        std::ofstream(dir_ / file, std::ios::binary) << bytes;
    }
    std::string read(const std::string& file) const {
        std::ifstream in(dir_ / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The contents of every file in the test's folder by name, but for the user files of
    // shared tables (the lock protocol's own).
    using FolderImage = std::map<std::string, std::string>;
    FolderImage filesButUserFiles() const {
        FolderImage all;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string file = entry.path().filename().string();
            if (!file.ends_with(".NET") && !file.ends_with(".RNT")) all[file] = read(file);
        }
        return all;
    }
    // The names of the files (user files aside) made, changed or removed since `before`.
    std::string filesChangedSince(const FolderImage& before) const {
        const FolderImage now = filesButUserFiles();
        std::string changed;
        for (const auto& [file, bytes] : now) {
            const auto was = before.find(file);
            if (was == before.end() || was->second != bytes) changed += file + " ";
        }
        for (const auto& [file, bytes] : before) {
            if (now.find(file) == now.end()) changed += file + " ";
        }
        return changed;
    }

    std::filesystem::path dir_;
};

// A named pipe made at the path and, while the object lives, a writer that comes and goes:
// an open that would wait for a writer ends, so that a test of such an open fails rather
// than hangs.
class PipeWithPassingWriter {
public:
    explicit PipeWithPassingWriter(const std::filesystem::path& path) : path_(path) {
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        writer_ = std::thread([this] {
            while (!done_) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PipeWithPassingWriter() {
        done_ = true;
        writer_.join();
    }
    bool made() const { return made_; }

private:
    std::filesystem::path path_;
    bool made_ = false;
    std::atomic<bool> done_{false};
    std::thread writer_;
};

}  // namespace vortelle::testing
