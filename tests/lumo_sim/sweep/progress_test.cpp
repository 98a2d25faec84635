#include "sweep/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace lumo_sim::sweep {
namespace {

Progress::Status some_status() {
    Progress::Status s;
    s.done = 3;
    s.running = 2;
    s.left = 5;
    s.elapsed_s = 65.0;
    s.eta_s = 3725.0;
    s.last = "bedroom-s3: 41.0 % of the reachable floor, switched itself off at 18.8 s";
    return s;
}

TEST(Progress, OffATerminalOneLinePerFinishedRunAndNothingElse) {
    std::ostringstream out;
    Progress progress(out, false);
    progress.show(some_status(), false);
    EXPECT_EQ(out.str(), "");
    progress.show(some_status(), true);
    EXPECT_EQ(out.str(),
              "[3/10 done, 2 running, 5 left, 1:05 elapsed, ~1:02:05 to go] bedroom-s3: 41.0 % of "
              "the reachable floor, switched itself off at 18.8 s\n");
}

TEST(Progress, OnATerminalOneBarRedrawnInPlaceWithinTheWidth) {
    std::ostringstream out;
    Progress progress(out, true, 60);
    progress.show(some_status(), false);
    progress.show(some_status(), true);
    progress.note("a note");
    const std::string text = out.str();
    EXPECT_EQ(text.find('\n'), text.rfind('\n')) << "only the note ends a line";
    const std::string bar = "\r\033[2K[#######.................] 3/10 done";
    ASSERT_EQ(text.rfind(bar, 0), 0u) << text;
    const std::string clear_line = "\r\033[2K";
    const std::size_t second = text.find(clear_line, 1);
    EXPECT_EQ(second - clear_line.size(), 59u) << "a bar runs to one column short of the width";
    EXPECT_TRUE(text.ends_with("\r\033[2Ka note\n")) << text;
}

}  // namespace
}  // namespace lumo_sim::sweep
