#pragma once

// How GoogleTest shows the robot's types in failure messages.

#include <ostream>

#include "common_types.h"

inline void PrintTo(const SensorData& d, std::ostream* os) {
    *os << "{front " << d.front << ", left " << d.left << ", right " << d.right << ", dust "
        << d.dust << '}';
}
