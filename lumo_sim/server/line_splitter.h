#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumo_sim {

// Cuts a byte stream into lines ended by LF (a CR before the LF is dropped too). A line longer
// than the limit is discarded whole, up to its LF, so a peer can never make it grow unbounded.
class LineSplitter {
  public:
    explicit LineSplitter(std::size_t max_line_bytes) : max_(max_line_bytes) {}

    // Appends `bytes` and adds every line they complete to `lines`.
    void feed(std::string_view bytes, std::vector<std::string>& lines);
    void reset();

    std::size_t discarded() const { return discarded_; }
    std::size_t pending_bytes() const { return partial_.size(); }

  private:
    std::size_t max_;
    std::string partial_;
    bool discarding_ = false;
    std::size_t discarded_ = 0;
};

}  // namespace lumo_sim
