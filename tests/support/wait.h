#pragma once

#include <chrono>
#include <thread>

namespace lumo::test {

/// Polls `predicate` every few milliseconds until it holds or `timeout` passes; returns its last
/// answer. For state that offers nothing to wait on.
template <class Predicate>
bool eventually(Predicate&& predicate,
                std::chrono::steady_clock::duration timeout = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace lumo::test
