#pragma once

#include <cstdint>
#include <random>

namespace lumo_sim {

// Seeded speed factors 1 +/- amplitude. std::mt19937_64's output is fixed by the standard, and the
// factor is made from its raw bits (not a std distribution), so a seed repeats on any library.
class SpeedNoise {
  public:
    SpeedNoise(std::uint64_t seed, double amplitude) : engine_(seed), amplitude_(amplitude) {}

    double next_factor() {
        const double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;  // [0, 1)
        return 1.0 + amplitude_ * (2.0 * unit - 1.0);
    }

  private:
    std::mt19937_64 engine_;
    double amplitude_;
};

}  // namespace lumo_sim
