/*
 * Gives programs built on CLI11 a common way to end on a bad command line: one line on the error
 * stream and the status kBadUsage. parse_command_line turns CLI11's exceptions into a status and
 * passes the errors to refuse_usage, which callers can also use for checks of their own after
 * parsing. whole_number and number_from build validators that run during that parse, and the text
 * they return becomes the reason for the refusal.
 */
#include "cli/command_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

namespace lumo_sim {

namespace {

// CLI11's messages are one line each but for a few; a refusal is always one.
std::string one_line(std::string text) {
    // A final line feed becomes a space first and is then trimmed: "a\nb\n" ends as "a b".
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Shortest text that reads back as `value`: 0.5, 86400, 1e+06 and never 300 digits.
std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string in_quotes(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv,
                                      std::ostream& out, std::ostream& err) {
    // Success and ExtrasError derive from ParseError, so their handlers must stand before the
    // general one, or --help would end as a refusal.
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& e) {  // --help
        return app.exit(e, out, err);
    } catch (const CLI::ExtrasError& e) {
        return refuse_usage(
            app, std::string(e.what()) + " (" + app.get_name() + " --help lists the options)", err);
    } catch (const CLI::ParseError& e) {
        return refuse_usage(app, e.what(), err);
    }
}

int refuse_usage(const CLI::App& app, const std::string& why, std::ostream& err) {
    err << app.get_name() << ": " << one_line(why) << '\n';
    return kBadUsage;
}

CLI::Validator whole_number(std::uint64_t low, std::uint64_t high) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    // The lambda holds copies of the bounds and the range text because the validator outlives this
    // call. An empty string from it means that the text passed.
    return CLI::Validator(
        [low, high, range](std::string& text) -> std::string {
            std::uint64_t value = 0;
            const char* end = text.data() + text.size();
            const auto [at, error] = std::from_chars(text.data(), end, value);
            // from_chars accepts no sign for an unsigned number, so "-1" fails. The end test
            // catches "12x", and a number too large for 64 bits sets error.
            if (text.empty() || error != std::errc{} || at != end || value < low || value > high) {
                return in_quotes(text) + " is not a whole number from " + range;
            }
            return {};
        },
        range);
}

CLI::Validator number_from(double low, double high) {
    const std::string range = number_text(low) + " to " + number_text(high);
    return CLI::Validator(
        [low, high, range](std::string& text) -> std::string {
            double value = 0.0;
            const char* end = text.data() + text.size();
            const auto [at, error] = std::from_chars(text.data(), end, value);
            // from_chars reads "nan" and "inf" as numbers, and both comparisons are false for a
            // NaN, so isfinite has to refuse it.
            if (text.empty() || error != std::errc{} || at != end || !std::isfinite(value) ||
                value < low || value > high) {
                return in_quotes(text) + " is not a number from " + range;
            }
            return {};
        },
        range);
}

}  // namespace lumo_sim
