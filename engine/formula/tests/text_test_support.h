/*
 * Sets up a private directory and a freshly initialised engine before the test body runs, then
 * deletes the directory with its contents; name, write and read all resolve their argument against
 * dir_, so they need a SetUp that succeeded.
 */
#pragma once
// A temporary folder per test for the text files of the in-memory text and line lists,
// with the in-memory text emptied.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/formula/ram_text.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/low_files.h"

namespace vortelle::testing {

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "texts.XXXXXX").string();
        // mkdtemp replaces the X's inside pattern's own buffer, so pattern holds the real path
        // from here on.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        InitEngineCore();
        InitLowFiles();
        InitRamText();
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string name(const std::string& file) const { return (dir_ / file).string(); }
    void write(const std::string& file, const std::string& bytes) const {
        std::ofstream(dir_ / file, std::ios::binary) << bytes;
    }
    std::string read(const std::string& file) const {
        std::ifstream in(dir_ / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir_;
};

}  // namespace vortelle::testing
