// What lumo_sim can tell of a controller before and after starting it on a sped-up clock.
#include "dilation/dilatable.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "child.h"
#include "support/temp_folder.h"

namespace lumo_sim::dilation::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty vector, since the iterator over an unopened stream
// equals the end iterator at once.
std::vector<char> contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::vector<char>& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

// A copy of `program` with its ELF header changed by `edit`.
std::vector<char> with_header(const fs::path& program,
                              const std::function<void(Elf64_Ehdr&)>& edit) {
    // The file must hold a whole Elf64_Ehdr, 64 bytes, because the header is copied out and back
    // at full size.
    std::vector<char> bytes = contents(program);
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    edit(header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// One file and what check_program() must say of it. An empty optional means that no refusal, or no
// warning, may be given.
struct Case {
    const char* name;
    std::function<fs::path(const fs::path& folder)> make;  // the file, made in `folder`
    std::optional<std::string> refusal;                    // a phrase the refusal holds
    std::optional<std::string> warning;                    // a phrase the warning holds
};

fs::path as_is(const char* program) {
    return program;
}

fs::path written(const fs::path& folder, const char* name, const std::vector<char>& bytes,
                 fs::perms permissions = fs::perms::owner_all) {
    const fs::path file = folder / name;
    write(file, bytes);
    // Set after the bytes are written, since Linux drops the set-user-ID bit when an ordinary user
    // writes to a file. The default keeps even a damaged file executable by its owner.
    fs::permissions(file, permissions);
    return file;
}

// Keeps the first `length` bytes; a length above the file's size would pad with zeros. 40 bytes
// stop inside the 64-byte ELF header, while 4096 keep that header whole.
std::vector<char> prefix(const char* program, std::size_t length) {
    std::vector<char> bytes = contents(program);
    bytes.resize(length);
    return bytes;
}

const std::vector<Case>& cases() {
    // Built on the first call and shared by the tests. Damaged files and files that are not ELF
    // expect neither refusal nor warning: what cannot be read is no ground for either.
    static const std::vector<Case> table{
        {"lumo_app", [](auto&) { return as_is(LUMO_APP_PATH); }, std::nullopt, std::nullopt},
        {"static program", [](auto&) { return as_is(LUMO_DILATE_STATIC); }, "statically linked",
         std::nullopt},
        {"go program", [](auto&) { return as_is(LUMO_DILATE_GO_LIKE); }, "Go program",
         std::nullopt},
        {"set-user-ID copy",
         [](auto& folder) {
             // The same bytes as the first case, which is accepted, so the mode bit alone must
             // bring the refusal.
             return written(folder, "setuid", contents(LUMO_APP_PATH),
                            fs::perms::owner_all | fs::perms::set_uid);
         },
         "set-user-ID", std::nullopt},
        {"set-group-ID copy",
         [](auto& folder) {
             return written(folder, "setgid", contents(LUMO_APP_PATH),
                            fs::perms::owner_all | fs::perms::set_gid);
         },
         "set-group-ID", std::nullopt},
        {"calls syscall()", [](auto&) { return as_is(LUMO_DILATE_SYSCALL); }, std::nullopt,
         "syscall()"},
        {"script",
         [](auto& folder) {
             const std::string text = "#!/bin/sh\nexec sleep 1\n";
             return written(folder, "script", {text.begin(), text.end()});
         },
         std::nullopt, std::nullopt},
        {"empty file", [](auto& folder) { return written(folder, "empty", {}); }, std::nullopt,
         std::nullopt},
        {"missing file", [](auto& folder) { return folder / "missing"; }, std::nullopt,
         std::nullopt},
        {"ELF cut inside its header",
         [](auto& folder) { return written(folder, "cut40", prefix(LUMO_DILATE_STATIC, 40)); },
         std::nullopt, std::nullopt},
        {"ELF cut before its sections",
         [](auto& folder) { return written(folder, "cut4k", prefix(LUMO_DILATE_SYSCALL, 4096)); },
         std::nullopt, std::nullopt},
        {"random bytes",
         [](auto& folder) {
             // The fixed seed gives the same bytes on every run, so a failure can be repeated.
             std::mt19937 generator(24);
             std::vector<char> bytes(8192);
             for (char& byte : bytes) byte = static_cast<char>(generator());
             return written(folder, "random", bytes);
         },
         std::nullopt, std::nullopt},
        {"program headers past the end",
         [](auto& folder) {
             const auto size = fs::file_size(LUMO_DILATE_STATIC);
             return written(folder, "phoff", with_header(LUMO_DILATE_STATIC, [size](auto& h) {
                                h.e_phoff = size + 64;
                            }));
         },
         std::nullopt, std::nullopt},
        {"program headers overflowing",
         [](auto& folder) {
             return written(folder, "phnum", with_header(LUMO_DILATE_STATIC, [](auto& h) {
                                // The offset is 2^64 - 9, so adding a single 56-byte program
                                // header wraps round to 47. A bounds check that adds first would
                                // take the table's end for a place inside the file.
                                h.e_phoff = ~Elf64_Off{0} - 8;
                                h.e_phnum = 0xffff;
                            }));
         },
         std::nullopt, std::nullopt},
        {"section headers past the end",
         [](auto& folder) {
             return written(folder, "shoff", with_header(LUMO_DILATE_SYSCALL, [](auto& h) {
                                // 2^63 - 1 lies past the end of any file, yet adding a table's
                                // size to it does not wrap. The whole program draws a warning;
                                // without its section table none is expected.
                                h.e_shoff = ~Elf64_Off{0} / 2;
                            }));
         },
         std::nullopt, std::nullopt},
        {"32-bit ELF",
         [](auto& folder) {
             return written(folder, "elf32", with_header(LUMO_DILATE_STATIC, [](auto& h) {
                                // Only the class byte changes. The intact program is refused as
                                // static, so getting no refusal here shows that the class is
                                // checked before the 64-bit layout is relied on.
                                h.e_ident[EI_CLASS] = ELFCLASS32;
                            }));
         },
         std::nullopt, std::nullopt},
        {"big-endian ELF",
         [](auto& folder) {
             return written(folder, "msb", with_header(LUMO_DILATE_STATIC, [](auto& h) {
                                h.e_ident[EI_DATA] = ELFDATA2MSB;
                            }));
         },
         std::nullopt, std::nullopt},
    };
    return table;
}

class CheckProgram : public ::testing::Test {
  protected:
    const lumo_sim::test::TempFolder folder_{"lumo_dilatable"};
};

TEST_F(CheckProgram, RefusesOrWarnsOnlyWhatTheFileShows) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Dilatability found = check_program(c.make(folder_.path()));
        EXPECT_EQ(found.refusal.has_value(), c.refusal.has_value()) << found.refusal.value_or("");
        EXPECT_EQ(found.warning.has_value(), c.warning.has_value()) << found.warning.value_or("");
        // An empty expected phrase is found at position 0 of any text, so these two lines bite
        // only when a phrase is expected; the two above catch a reason nobody expected.
        EXPECT_NE(found.refusal.value_or("").find(c.refusal.value_or("")), std::string::npos);
        EXPECT_NE(found.warning.value_or("").find(c.warning.value_or("")), std::string::npos);
    }
}

// Reasons read on as the end of "the controller cannot run on a sped-up clock: ...".
TEST_F(CheckProgram, ReasonsAreLowerCasePhrases) {
    for (const Case& c : cases()) {
        const Dilatability found = check_program(c.make(folder_.path()));
        for (const auto& reason : {found.refusal, found.warning}) {
            if (!reason) continue;
            // The cast is needed because islower() is undefined for a negative char.
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(reason->front()))) << *reason;
            EXPECT_NE(reason->back(), '.') << *reason;
            EXPECT_EQ(reason->find('\n'), std::string::npos) << *reason;
        }
    }
}

TEST(PreloadLoaded, SeesTheLibraryInAChildStartedWithIt) {
    // The run without the library shows that the answer is not simply true for every process.
    for (const bool preloaded : {true, false}) {
        SCOPED_TRACE(preloaded ? "preloaded" : "not preloaded");
        Environment environment;
        if (preloaded) environment.emplace_back("LD_PRELOAD", LUMO_DILATE_PRELOAD);
        Child child(LUMO_DILATE_SYSCALL, {}, environment);
        // The line is printed from main(), after the dynamic loader has mapped any preloaded
        // library, so the look at the process cannot come too early.
        const auto ready = child.line(10s);
        ASSERT_TRUE(ready && ready->starts_with("ready")) << ready.value_or("(nothing)");
        EXPECT_EQ(preload_loaded(child.pid()), preloaded);
        // The program reads until its input ends; left open, finish() would kill it after 10 s and
        // give -1.
        child.close_input();
        EXPECT_EQ(child.finish(10s).second, 0);
    }
}

TEST(PreloadLoaded, FalseForAProcessThatIsGone) {
    Child child(LUMO_DILATE_SYSCALL, {}, {{"LD_PRELOAD", LUMO_DILATE_PRELOAD}});
    // Noted while the child runs; once finish() has its exit status, the number belongs to a
    // process that has ended.
    const pid_t pid = child.pid();
    child.close_input();
    ASSERT_EQ(child.finish(10s).second, 0);
    EXPECT_FALSE(preload_loaded(pid));
}

}  // namespace
}  // namespace lumo_sim::dilation::test
