/*
 * Turns a suite of test cases into JUnit XML and puts it on disk through a neighbouring partial
 * file that is renamed into place. write_file opens the partial file and hands its stream to
 * write, which goes over the cases twice: once for the totals, which stand in attributes ahead of
 * the cases, and once for the cases themselves. Text from the suite goes through escape, which
 * decodes one UTF-8 sequence at a time and replaces what XML cannot hold. why_unwritable only
 * looks at the path, so it can run long before there is anything to write.
 */
#include "report/junit.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace lumo_sim::report::junit {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence at the start of `text` and its code point; 0 when it is not
// well-formed (a stray or missing continuation byte, an overlong form, a surrogate or a code
// point past U+10FFFF).
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code) {
    // Plain char may be signed; without the cast a byte such as 0xE2 could turn negative and fail
    // the range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs a non-empty `text`; the loop in escape guarantees it.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The smallest code point that needs this length. The bytes C0 AF decode to 0x2F, below 0x80,
    // so that overlong form is refused.
    std::uint32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        least = 0x80;
        code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        least = 0x800;
        code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        least = 0x10000;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // `code` may already hold a partial or refused value when 0 is returned, so a caller must look
    // at the length first.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Expects a code point that utf8_sequence accepted: surrogates and values past U+10FFFF are
// already gone and are not tested again here.
bool allowed_in_xml(std::uint32_t code) {
    if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
    return code != 0xFFFE && code != 0xFFFF;
}

// Null for a passed case, which has no element of its own; write relies on that to choose the
// short form.
const char* outcome_element(Outcome outcome) {
    switch (outcome) {
        case Outcome::Failed:
            return "failure";
        case Outcome::Error:
            return "error";
        case Outcome::Skipped:
            return "skipped";
        case Outcome::Passed:
            break;
    }
    return nullptr;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(text, code);
        if (length == 0 || !allowed_in_xml(code)) {
            out += kReplacement;
            // A malformed start costs one byte, so decoding picks up again at the very next one:
            // E2 followed by "(" gives one U+FFFD and keeps the "(". A well-formed but forbidden
            // character is skipped whole and also gives a single U+FFFD.
            text.remove_prefix(length == 0 ? 1 : length);
            continue;
        }
        switch (code) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

void write(const Suite& suite, std::ostream& out) {
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    double time_s = 0.0;
    for (const Case& c : suite.cases) {
        failures += c.outcome == Outcome::Failed;
        errors += c.outcome == Outcome::Error;
        skipped += c.outcome == Outcome::Skipped;
        time_s += c.time_s;
    }
    // The root and its only suite carry the same totals, so the text is built once. Passed cases
    // have no count of their own; they are the tests left after the other three.
    const std::string counts = " tests=\"" + std::to_string(suite.cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
                               seconds_text(time_s) + "\"";
    const std::string name = escape(suite.name);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"" << name << '"' << counts << ">\n"
        << "  <testsuite name=\"" << name << '"' << counts << ">\n";
    for (const Case& c : suite.cases) {
        out << "    <testcase classname=\"" << escape(c.classname) << "\" name=\"" << escape(c.name)
            << "\" time=\"" << seconds_text(c.time_s) << '"';
        const char* element = outcome_element(c.outcome);
        if (element == nullptr && c.output.empty()) {
            out << "/>\n";
            continue;
        }
        out << ">\n";
        if (element != nullptr) {
            out << "      <" << element << " message=\"" << escape(c.message) << '"';
            if (!c.type.empty()) out << " type=\"" << escape(c.type) << '"';
            if (c.details.empty()) {
                out << "/>\n";
            } else {
                out << '>' << escape(c.details) << "</" << element << ">\n";
            }
        }
        // Stands outside the outcome's element, so a passed case can carry its measurements too.
        if (!c.output.empty()) out << "      <system-out>" << escape(c.output) << "</system-out>\n";
        out << "    </testcase>\n";
    }
    out << "  </testsuite>\n</testsuites>\n";
}

void write_file(const Suite& suite, const std::filesystem::path& file) {
    std::filesystem::path partial = file;
    // Appended to the full name, so "out.xml" goes through "out.xml.partial" in the same folder
    // and the rename stays within one file system.
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot write the JUnit file " + file.string());
        }
        write(suite, out);
        // Closing flushes the buffer; tested before that, the stream could miss a write that fails
        // only at the flush, such as on a full disk.
        out.close();
        if (!out) throw std::runtime_error("cannot write the JUnit file " + file.string());
    }
    std::error_code ec;
    std::filesystem::rename(partial, file, ec);
    if (ec) {
        // Copied first, because remove reuses `ec` and would overwrite the reason for the failed
        // rename.
        const std::string why = ec.message();
        std::filesystem::remove(partial, ec);
        throw std::runtime_error("cannot write the JUnit file " + file.string() + ": " + why);
    }
}

std::string why_unwritable(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) return file.string() + " is a folder";
    // A bare "out.xml" has no parent path, so the current folder is checked instead.
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder, ec)) return "no folder " + folder.string();
    return {};
}

}  // namespace lumo_sim::report::junit
