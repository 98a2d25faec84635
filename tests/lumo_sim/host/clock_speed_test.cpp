// The clock's speed as this process finds it, starting again on a faster clock only when it can,
// and the environment that puts a program on one. Nothing here starts a program: run_at is only
// called where it must return, and the clock library is a stand-in that nothing runs.
#include "host/clock_speed.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dilation/dilatable.h"
#include "host/clock_libraries.h"
#include "support/temp_folder.h"

namespace lumo_sim::clock_speed {
namespace {

using ::testing::HasSubstr;

// Set by lumo_sim for itself when it starts again on a sped-up clock.
constexpr const char* kSpeedVariable = "LUMO_SIM_SPEED";

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets, or with nothing unsets, one variable of this process's environment while it lives.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, std::optional<std::string> value)
        : name_(name), was_(variable(name)) {
        set(value);
    }
    ~ScopedVariable() { set(was_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

    const char* name_;
    std::optional<std::string> was_;
};

// A file named as the clock library, mapped into this process as the loader maps a library: the
// sign this process looks for of running on the sped-up clock.
class ClockLibraryStandIn {
  public:
    ClockLibraryStandIn() {
        const auto file = folder_ / dilation::kPreloadFile;
        std::ofstream(file, std::ios::binary) << std::string(kBytes, '\0');
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        mapping_ = ::mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
    }
    ~ClockLibraryStandIn() {
        if (mapped()) ::munmap(mapping_, kBytes);
    }
    ClockLibraryStandIn(const ClockLibraryStandIn&) = delete;
    ClockLibraryStandIn& operator=(const ClockLibraryStandIn&) = delete;

    bool mapped() const { return mapping_ != MAP_FAILED; }

  private:
    static constexpr std::size_t kBytes = 4096;
    const test::TempFolder folder_{"lumo_clock_speed"};
    void* mapping_ = MAP_FAILED;
};

// LUMO_SIM_SPEED as this process finds it, and the speed it runs at with the library loaded.
struct Asked {
    std::optional<std::string> variable;
    int speed;
};

TEST(ClockSpeed, CurrentIsTheSpeedAskedForOnlyWithTheClockLibraryLoaded) {
    {
        const ScopedVariable asked(kSpeedVariable, "20");
        EXPECT_EQ(current(), 1) << "the variable alone does not speed the clock up";
    }
    const std::vector<Asked> cases = {
        {std::nullopt, 1}, {"20", 20}, {"1", 1},   {"100", 100},
        {"101", 1},        {"0", 1},   {"-5", 1},  {"", 1},
        {"fast", 1},       {"20x", 1}, {"2.5", 1}, {"99999999999999999999", 1},
    };
    const ClockLibraryStandIn library;
    ASSERT_TRUE(library.mapped());
    for (const Asked& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        const ScopedVariable asked(kSpeedVariable, c.variable);
        EXPECT_EQ(current(), c.speed);
    }
}

// The clock variables as they are before each case: run_at must leave them so when it does not
// start the program again.
class RunAt : public ::testing::Test {
  protected:
    void SetUp() override {
        // With the clock library where lumo_sim looks for it run_at would start it again.
        for (const auto& folder : clock_libraries::folders(clock_libraries::own_folder())) {
            ASSERT_FALSE(std::filesystem::exists(folder / dilation::kPreloadFile)) << folder;
        }
    }

    void expect_untouched(const std::optional<std::string>& asked) const {
        EXPECT_EQ(variable("LD_PRELOAD"), std::nullopt);
        EXPECT_EQ(variable("FAKETIME"), std::nullopt);
        EXPECT_EQ(variable(kSpeedVariable), asked);
    }

    char program_[9] = "lumo_sim";
    char* argv_[2] = {program_, nullptr};
    const ScopedVariable preload_{"LD_PRELOAD", std::nullopt};
    const ScopedVariable faketime_{"FAKETIME", std::nullopt};
};

TEST_F(RunAt, TheSpeedItRunsAtAlreadyIsANoOp) {
    {
        const ScopedVariable asked(kSpeedVariable, std::nullopt);
        EXPECT_EQ(run_at(1, argv_), "");
        expect_untouched(std::nullopt);
    }
    const ClockLibraryStandIn library;
    ASSERT_TRUE(library.mapped());
    const ScopedVariable asked(kSpeedVariable, "20");
    EXPECT_EQ(run_at(20, argv_), "") << "started again at that speed already";
    expect_untouched("20");
}

// run_at on the real clock, with LUMO_SIM_SPEED as found, and what it says instead of starting.
struct Refused {
    std::optional<std::string> variable;
    int speed;
    std::string says;
};

TEST_F(RunAt, SaysWhyItCannotStartAgainAndSetsNothing) {
    const std::string did_not_load =
        "lumo_sim was started again with its clock libraries, and they did not load";
    const std::vector<std::filesystem::path> looked =
        clock_libraries::folders(std::filesystem::read_symlink("/proc/self/exe").parent_path());
    const std::string missing = "it needs liblumo_dilate.so, and " +
                                (looked.at(0) / dilation::kPreloadFile).string() + " and " +
                                (looked.at(1) / dilation::kPreloadFile).string() + " are missing";
    const std::vector<Refused> cases = {
        {"20", 20, did_not_load},    {"100", 100, did_not_load},
        {std::nullopt, 20, missing}, {"5", 20, missing},  // asked for another speed before
        {"20x", 20, missing},
    };
    ASSERT_TRUE(std::filesystem::is_regular_file(LUMO_FAKETIME_LIBRARY))
        << "libfaketime is needed: scripts/install-deps run";
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)") + " at " + std::to_string(c.speed));
        const ScopedVariable asked(kSpeedVariable, c.variable);
        EXPECT_EQ(run_at(c.speed, argv_), c.says);
        expect_untouched(c.variable);
    }
}

// The environment for a start at `speed`, with LD_PRELOAD as found.
struct Dilated {
    int speed;
    std::optional<std::string> preloaded;
    std::string faketime;
    std::string preload_after_ours;  // what follows liblumo_dilate.so and libfaketime
};

TEST(ClockSpeed, TheEnvironmentPreloadsOurLibraryFirstAndGivesFaketimeTheSpeed) {
    ASSERT_TRUE(std::filesystem::is_regular_file(LUMO_FAKETIME_LIBRARY))
        << "libfaketime is needed: scripts/install-deps run";
    const test::TempFolder folder("lumo_clock_speed");
    std::ofstream(folder / dilation::kPreloadFile) << "";
    const std::string ours =
        (folder / dilation::kPreloadFile).string() + ":" + LUMO_FAKETIME_LIBRARY;
    const std::vector<Dilated> cases = {
        {2, std::nullopt, "+0 x2", ""},
        {20, "", "+0 x20", ""},
        {100, "/opt/mine.so", "+0 x100", ":/opt/mine.so"},
    };
    for (const Dilated& c : cases) {
        SCOPED_TRACE(c.speed);
        const ScopedVariable preloaded("LD_PRELOAD", c.preloaded);
        std::string why;
        const Environment env = environment(c.speed, folder.path(), why);
        EXPECT_EQ(env.preload, ours + c.preload_after_ours);
        EXPECT_EQ(env.faketime, c.faketime);
        EXPECT_EQ(why, "");
    }

    const test::TempFolder bare("lumo_clock_speed");
    std::string why;
    const Environment none = environment(20, bare.path(), why);
    EXPECT_EQ(none.preload, "");
    EXPECT_EQ(none.faketime, "");
    const std::vector<std::filesystem::path> looked = clock_libraries::folders(bare.path());
    EXPECT_EQ(why, "it needs liblumo_dilate.so, and " +
                       (looked.at(0) / dilation::kPreloadFile).string() + " and " +
                       (bare / dilation::kPreloadFile).string() + " are missing");
}

}  // namespace
}  // namespace lumo_sim::clock_speed
