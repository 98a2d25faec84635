// A sweep's run, started as the sweep starts it (in its own namespaces where this user may make
// them), and stopped by signals.
#include "sweep/isolated_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/controller_process.h"
#include "support/temp_folder.h"

namespace lumo_sim::sweep {
namespace {

using namespace std::chrono_literals;

class IsolatedRunSignals : public ::testing::Test {
  protected:
    void SetUp() override {
        log_fd_ = ::open((dir_ / "lumo_sim.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(log_fd_, 0);
        isolation_ = choose_isolation().isolation;
    }
    void TearDown() override {
        if (log_fd_ >= 0) ::close(log_fd_);
    }

    // lumo_sim for a minute, with `args` added.
    std::unique_ptr<IsolatedRun> start(std::vector<std::string> args = {}) {
        std::vector<std::string> argv = {LUMO_SIM_PROGRAM, "--headless", "--port",    "0",
                                         "--duration",     "60",         "--summary", summary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<IsolatedRun>(isolation_, argv, log_fd_);
    }

    static bool ends_within(const IsolatedRun& run, std::chrono::milliseconds timeout) {
        pollfd ended{run.pidfd(), POLLIN, 0};
        return ::poll(&ended, 1, static_cast<int>(timeout.count())) == 1;
    }

    static std::string text_of(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string log() const { return text_of(dir_ / "lumo_sim.log"); }

    std::string summary() const { return (dir_ / "summary.json").string(); }

    const test::TempFolder dir_{"lumo_isolated_run"};
    int log_fd_ = -1;
    Isolation isolation_ = Isolation::Host;
};

// Sent before lumo_sim is even loaded: neither dropped (as the first process of a PID namespace
// would drop it without a handler) nor fatal.
TEST_F(IsolatedRunSignals, ASigtermAtOnceEndsTheRunWithItsSummary) {
    const auto run = start();
    run->terminate();
    ASSERT_TRUE(ends_within(*run, 20s)) << describe(isolation_) << "; " << log();
    EXPECT_EQ(describe_exit(run->reap().status), "exited with status 0") << log();
    EXPECT_NE(text_of(summary()).find("\"coverage_percent\""), std::string::npos) << log();
}

// The controller holds out against SIGTERM, so that the first leaves lumo_sim waiting for it.
TEST_F(IsolatedRunSignals, ASecondSigtermEndsTheRunAtOnce) {
    const std::filesystem::path controller = dir_ / "controller";
    const std::filesystem::path ready = dir_ / "controller_ready";
    std::ofstream(controller) << "#!/bin/sh\ntrap '' TERM\ntouch " << ready.string()
                              << "\nwhile :; do sleep 1; done\n";
    std::filesystem::permissions(controller, std::filesystem::perms::owner_all);
    const auto run = start({"--app", controller.string()});
    for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::filesystem::exists(ready)) << log();
    run->terminate();
    std::this_thread::sleep_for(200ms);
    run->terminate();
    ASSERT_TRUE(ends_within(*run, 20s)) << log();
    EXPECT_EQ(describe_exit(run->reap().status), "killed by signal 15 (SIGTERM)")
        << describe(isolation_) << "; " << log();
    EXPECT_EQ(text_of(summary()).find("\"coverage_percent\""), std::string::npos)
        << "ended before writing it";
}

}  // namespace
}  // namespace lumo_sim::sweep
