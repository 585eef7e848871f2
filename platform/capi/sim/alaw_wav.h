#pragma once
// The far end's sound files: WAVE files of 8 kHz mono audio, read as and written from
// B-channel bytes.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace capisim {

// A-law (format 6, 8 bits) or PCM (format 1, 16 bits), 8000 samples per second, one channel.
bool readLineAudio(const std::filesystem::path& file, std::vector<std::uint8_t>& line,
                   std::string* error);
// An A-law WAVE file (8000 samples per second, one channel).
bool writeLineAudio(const std::filesystem::path& file, std::span<const std::uint8_t> line,
                    std::string* error);

}  // namespace capisim
