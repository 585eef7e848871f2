#pragma once
// `RecordSlotMap`: which entry of a table's record cache holds a record number.  An open
// table of record numbers (never 0) with linear probing, sized once for the cache, so that
// putting and dropping records while a scan reads ahead never allocates.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vortelle {

class RecordSlotMap {
public:
    // Room for n numbers at most half full; forgets every number.
    void reserve(std::size_t n) {
        std::size_t capacity = 16;
        while (capacity < 2 * n) capacity *= 2;
        keys_.assign(capacity, 0);
        values_.assign(capacity, 0);
        count_ = 0;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c /= 2) --shift_;
    }

    void clear() {
        std::fill(keys_.begin(), keys_.end(), 0);
        count_ = 0;
    }

    std::size_t size() const { return count_; }
    bool contains(uint32_t n) const { return find(n) >= 0; }

    // The entry of record n, -1 when it is not held.
    int32_t find(uint32_t n) const {
        if (keys_.empty() || n == 0) return -1;
        for (std::size_t i = home(n);; i = next(i)) {
            if (keys_[i] == n) return values_[i];
            if (keys_[i] == 0) return -1;
        }
    }

    void put(uint32_t n, uint16_t entry) {
        if (n == 0) return;
        if (2 * (count_ + 1) > keys_.size()) grow();
        std::size_t i = home(n);
        while (keys_[i] != 0 && keys_[i] != n) i = next(i);
        if (keys_[i] == 0) ++count_;
        keys_[i] = n;
        values_[i] = entry;
    }

    void erase(uint32_t n) {
        if (keys_.empty() || n == 0) return;
        std::size_t i = home(n);
        while (keys_[i] != n) {
            if (keys_[i] == 0) return;
            i = next(i);
        }
        // Moves later numbers of the run back so that no search stops early at the gap.
        for (std::size_t j = next(i);; j = next(j)) {
            if (keys_[j] == 0) break;
            const std::size_t h = home(keys_[j]);
            const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (stays) continue;
            keys_[i] = keys_[j];
            values_[i] = values_[j];
            i = j;
        }
        keys_[i] = 0;
        --count_;
    }

private:
    // Fibonacci hashing: record numbers that follow each other spread evenly.
    std::size_t home(uint32_t n) const {
        return static_cast<std::size_t>((n * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::size_t next(std::size_t i) const { return (i + 1) & (keys_.size() - 1); }

    void grow() {
        const std::vector<uint32_t> keys = keys_;
        const std::vector<uint16_t> values = values_;
        reserve(keys.empty() ? 8 : keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] != 0) put(keys[i], values[i]);
        }
    }

    std::vector<uint32_t> keys_;
    std::vector<uint16_t> values_;
    std::size_t count_ = 0;
    unsigned shift_ = 64;
};

}  // namespace vortelle
