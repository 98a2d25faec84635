#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace lumo_sim {

// std::mt19937_64's output is fixed by the standard, and everything random in the world is made
// from its raw bits (never a std distribution, which differs across libraries), so that a seed
// repeats on any library.

// Uniform in [0, 1).
inline double unit_interval(std::mt19937_64& engine) {
    return static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

// Uniform in 0..n-1, for n > 0: draws below 2^64 mod n are thrown back so that no value is
// favoured.
inline std::uint64_t uniform_below(std::mt19937_64& engine, std::uint64_t n) {
    const std::uint64_t threshold = (0 - n) % n;
    std::uint64_t bits = engine();
    while (bits < threshold) bits = engine();
    return bits % n;
}

// A seed for another engine of the same run, unrelated to `seed` itself (SplitMix64's mixing).
constexpr std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream) {
    std::uint64_t z = seed + stream * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Seeded speed factors 1 +/- amplitude.
class SpeedNoise {
  public:
    SpeedNoise(std::uint64_t seed, double amplitude) : engine_(seed), amplitude_(amplitude) {}

    double next_factor() { return 1.0 + amplitude_ * (2.0 * unit_interval(engine_) - 1.0); }

  private:
    std::mt19937_64 engine_;
    double amplitude_;
};

// Seeded Gaussian noise of standard deviation `sigma` (Box-Muller, two draws per value).
class GaussianNoise {
  public:
    GaussianNoise(std::uint64_t seed, double sigma) : engine_(seed), sigma_(sigma) {}

    double sigma() const { return sigma_; }

    double next() {
        const double u1 = 1.0 - unit_interval(engine_);  // (0, 1]: the logarithm stays finite
        const double u2 = unit_interval(engine_);
        return sigma_ * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

  private:
    std::mt19937_64 engine_;
    double sigma_;
};

}  // namespace lumo_sim
