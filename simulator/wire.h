#pragma once

// The link's wire format, apart from any socket: command lines, cutting received bytes into
// lines, and reading fields. The link, its tests, the fuzzer and the benchmarks use it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common_types.h"

namespace Simulator::wire {

inline constexpr std::string_view kSensorRequest = R"({"type": "GET_SENSORS"})";

/// Longest line the link keeps; a longer one is dropped whole, so a peer that never sends a line
/// feed cannot grow the buffer without bound.
inline constexpr std::size_t kMaxLineLength = 64 * 1024;

/// The drive command line for `state`, without its line feed. Values outside the enumeration
/// give the STOP line.
std::string drive_command(Driving state);

/// The cleaner command line for `mode`, without its line feed. Values outside the enumeration
/// give the boost line.
std::string cleaner_command(CleanerMode mode);

/// The value text of field `key` in `json`: the first `"key"` anywhere wins, the value starts
/// after the next colon and any run of spaces, tabs, CR, LF and double quotes, and ends before
/// the first comma or closing brace; one trailing double quote is dropped. Empty when the field
/// cannot be read. The view points into `json`.
std::string_view find_json_value(std::string_view json, std::string_view key);

/// find_json_value as an owned string.
std::string get_json_value(std::string_view json, std::string_view key);

/// A sensor value read like the standard string-to-integer conversion (leading white space, an
/// optional sign, digits up to the first non-digit). Empty when there is no digit or the number
/// lies outside the signed 32-bit range.
std::optional<std::int32_t> to_sensor_value(std::string_view text);

struct Interrupt {};

struct Event {
    std::string_view name;
};

/// Fields that were present and convertible; the others leave the snapshot as it is.
struct SensorReport {
    std::optional<std::int32_t> front;
    std::optional<std::int32_t> left;
    std::optional<std::int32_t> right;
    std::optional<std::int32_t> dust;
};

using Message = std::variant<Interrupt, Event, SensorReport>;

/// Classifies one received line by its "type" field and reads the fields of its kind. Views in
/// the result point into `line`.
Message parse_line(std::string_view line);

/// Cuts received bytes into lines. Bytes after the last line feed wait for the rest of their
/// line, across connections. Empty lines and lines longer than kMaxLineLength are dropped.
class LineBuffer {
  public:
    /// Appends `bytes` and calls `on_line(std::string_view)` for every complete line, in order.
    template <class OnLine>
    void append(std::string_view bytes, OnLine&& on_line);

    /// Bytes of the unfinished line held.
    std::size_t pending() const { return buffer_.size(); }

  private:
    std::string buffer_;
    bool discarding_ = false;  // the current line grew past the limit; drop through its line feed
};

template <class OnLine>
void LineBuffer::append(std::string_view bytes, OnLine&& on_line) {
    if (discarding_) {
        const auto newline = bytes.find('\n');
        if (newline == std::string_view::npos) return;
        bytes.remove_prefix(newline + 1);
        discarding_ = false;
    }
    buffer_.append(bytes);

    // Lines are handed out as views and the consumed front is erased once, so a receive full of
    // short lines costs one pass over its bytes.
    std::size_t start = 0;
    while (start < buffer_.size()) {
        const void* found = std::memchr(buffer_.data() + start, '\n', buffer_.size() - start);
        if (found == nullptr) break;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
        const std::string_view line(buffer_.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.size() <= kMaxLineLength) on_line(line);
    }
    buffer_.erase(0, start);

    if (buffer_.size() > kMaxLineLength) {
        buffer_.clear();
        buffer_.shrink_to_fit();
        discarding_ = true;
    }
}

}  // namespace Simulator::wire
