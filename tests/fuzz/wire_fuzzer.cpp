// Fuzz target for the link's input side: a byte stream cut into receives and lines, each line
// classified and its fields read and converted, as the listener does.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "wire.h"

namespace {

using namespace Simulator::wire;

[[noreturn]] void fail(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// The C library's reading of the same text, for comparison.
std::optional<std::int32_t> reference_value(std::string_view text) {
    const std::string copy(text.substr(0, text.find('\0')));
    const char* begin = copy.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return std::nullopt;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

void check_line(std::string_view line) {
    if (line.empty() || line.size() > kMaxLineLength) fail("a line outside the length limits");
    if (line.find('\n') != std::string_view::npos) fail("a line with a line feed in it");
    for (const char* key : {"type", "name", "front", "left", "right", "dust"}) {
        const auto value = find_json_value(line, key);
        if (!inside(value, line)) fail("a field value outside its line");
        if (value.find_first_of(",}") != std::string_view::npos) fail("a value past its end");
    }
    const auto message = parse_line(line);
    if (const auto* event = std::get_if<Event>(&message); event && !inside(event->name, line)) {
        fail("an event name outside its line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (to_sensor_value(input) != reference_value(input)) fail("conversion differs from strtoll");

    // The first byte chooses the receive size, so that lines are cut at every place.
    LineBuffer buffer;
    const std::size_t step =
        size == 0 ? 1 : 1 + static_cast<std::size_t>(static_cast<unsigned char>(input[0])) % 97;
    std::size_t lines = 0;
    std::size_t fed = 0;
    for (std::size_t at = 0; at < input.size(); at += step) {
        const auto chunk = input.substr(at, step);
        fed += chunk.size();
        buffer.append(chunk, [&](std::string_view line) {
            ++lines;
            check_line(line);
        });
        if (buffer.pending() > kMaxLineLength) fail("the buffer grew past its limit");
    }
    if (lines > fed) fail("more lines than bytes");
    return 0;
}
