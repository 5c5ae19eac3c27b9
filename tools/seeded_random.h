// The one generator of random numbers of the sample tool and the tests:
// splitmix64, so that a seed gives the same numbers on every platform and
// with every library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sample {

class SeededRandom {
  public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}

    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0).
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
    // lo .. hi (lo <= hi).
    int Between(int lo, int hi) {
        return lo + static_cast<int>(Below(static_cast<size_t>(hi - lo + 1)));
    }
    // True in about p of 100 calls.
    bool Percent(int p) { return Below(100) < static_cast<size_t>(p); }
    template <typename T>
    const T& Pick(const std::vector<T>& items) {
        return items[Below(items.size())];
    }

  private:
    uint64_t state_;
};

}  // namespace sample
