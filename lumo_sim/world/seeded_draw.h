#pragma once

#include <cstdint>

namespace lumo_sim {

// Draws from splitmix64's raw bits with integer arithmetic only, so that a seed gives the same
// numbers on every machine, compiler and standard library.
class SeededDraw {
  public:
    explicit SeededDraw(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n) for n > 0, by rejecting the few values that would favour some results.
    std::uint64_t below(std::uint64_t n) {
        const std::uint64_t threshold = (0 - n) % n;
        for (;;) {
            const std::uint64_t x = next();
            if (x >= threshold) return x % n;
        }
    }

    // Uniform in [low, high]; low when high < low.
    int between(int low, int high) {
        if (high <= low) return low;
        return low + static_cast<int>(below(static_cast<std::uint64_t>(high - low) + 1));
    }

    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }

  private:
    std::uint64_t state_;
};

}  // namespace lumo_sim
