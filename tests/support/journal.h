#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::test {

/// An ordered, thread-safe record of what the robot's parts were asked to do.
class Journal {
  public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }

    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    std::size_t count(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    /// Entries from position `from` on.
    std::vector<std::string> since(std::size_t from) const {
        std::lock_guard lock(mutex_);
        if (from >= entries_.size()) return {};
        return {entries_.begin() + static_cast<std::ptrdiff_t>(from), entries_.end()};
    }

    /// Waits until `entry` has been added `times` times in all; false on time-out.
    bool waitFor(const std::string& entry, std::size_t times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry)) >=
                   times;
        });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> entries_;
};

}  // namespace lumo::test
