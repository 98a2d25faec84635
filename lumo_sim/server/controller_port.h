#pragma once

#include <cstdint>
#include <string>

namespace lumo_sim {

// The port every LUMO controller dials on 127.0.0.1: a run's default, and each sweep run's in a
// network of its own.
inline constexpr std::uint16_t kControllerPort = 12345;

inline std::string controller_address() {
    return "127.0.0.1:" + std::to_string(kControllerPort);
}

}  // namespace lumo_sim
