#pragma once
// CRC-32C (the Castagnoli polynomial), the check of the records saves keep: x86-64 processors
// compute it in one instruction for eight bytes, others from tables.

#include <cstddef>
#include <cstdint>

namespace platform::imageio {

// The CRC-32C of what came before (`crc`, 0 at the start) followed by `size` bytes at `data`.
std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t size);
// The same from tables only, whatever the processor.
std::uint32_t crc32cByTables(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace platform::imageio
