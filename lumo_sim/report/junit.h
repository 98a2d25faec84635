#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// JUnit XML, the shape Jenkins, GitLab and the Surefire reports read: one <testsuites> holding
// one <testsuite> of <testcase>s, each passed, failed, in error or skipped.
namespace lumo_sim::report::junit {

enum class Outcome { Passed, Failed, Error, Skipped };

struct Case {
    std::string classname;  // "lumo.sweep.bedroom": CI pages group cases by its dotted parts
    std::string name;
    double time_s = 0.0;
    Outcome outcome = Outcome::Passed;
    std::string message;  // why it failed, erred or was skipped, in a line
    std::string type;     // the failure's or error's kind, a word
    std::string details;  // the failure's or error's text, when more than its message
    std::string output;   // <system-out>: what the case measured
};

struct Suite {
    std::string name;
    std::vector<Case> cases;
};

// Text as XML 1.0 takes it in an attribute or an element: & < > " ' as entities; tab, line feed
// and carriage return as character references, so that an attribute keeps them; every other
// character XML 1.0 forbids (other control characters, U+FFFE, U+FFFF) and every byte that is
// not UTF-8 as U+FFFD.
std::string escape(std::string_view text);

void write(const Suite& suite, std::ostream& out);

// Writes `file` whole or not at all (by way of a file beside it); throws std::runtime_error
// naming the file when it cannot.
void write_file(const Suite& suite, const std::filesystem::path& file);

// Why `file` cannot be written, checked before the work that fills it: its folder is missing or
// it is a folder; empty when it looks writable.
std::string why_unwritable(const std::filesystem::path& file);

}  // namespace lumo_sim::report::junit
