// Timing fidelity measured from traces written through lumo_sim's own TraceWriter: a scripted run
// of the controller with known turns, boosts, dust-loop periods, reports and reactions, traces
// with none of them, and files that cannot be measured.
#include "fidelity/fidelity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "live/trace_writer.h"
#include "server/protocol.h"
#include "support/temp_folder.h"

namespace lumo_sim::fidelity {
namespace {

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::DoubleNear;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The lines LUMO's controller sends.
std::string motion_line(Motion m) {
    const char* move = m == Motion::Forward || m == Motion::Backward ? "true" : "false";
    const char* back = m == Motion::Backward ? "true" : "false";
    const int turn = m == Motion::TurnLeft ? -1 : m == Motion::TurnRight ? 1 : 0;
    return std::string(R"({"type": "SET_CONTROL", "move": )") + move + R"(, "backward": )" + back +
           R"(, "turn": )" + std::to_string(turn) + "}";
}

std::string suction_line(Suction s) {
    const char* mode = s == Suction::Off ? "OFF" : s == Suction::On ? "ON" : "UP";
    return std::string(R"({"type": "SET_CONTROL", "clean": )") +
           (s == Suction::Off ? "false" : "true") + R"(, "mode": ")" + mode + "\"}";
}

// A run's trace as lumo_sim writes it: the events in the order it records them, lines parsed by
// its own protocol, a pose every 100 ms, and its periodic reports every 20 ms (every other one
// 0.3 ms late) while the controller is connected.
class ScriptedRun {
  public:
    explicit ScriptedRun(const std::filesystem::path& file) : writer_(file) {
        writer_.header(TraceHeader{});
    }

    void connect(double t) {
        advance(t);
        writer_.event(t, ConnectionChange{true});
        connected_ = true;
    }
    void disconnect(double t) {
        advance(t);
        writer_.event(t, ConnectionChange{false});
        connected_ = false;
    }
    void power(double t, bool on) {
        advance(t);
        writer_.event(t, LineSent{button_line(on)});
        writer_.event(t, PowerPress{on});
        writer_.event(t,
                      ControllerPowerChange{on ? PowerWatch::State::On : PowerWatch::State::Off});
    }
    void request(double t) {
        received(t, R"({"type": "GET_SENSORS"})");
        writer_.event(t, LineSent{sensors_line(Readings{})});
    }
    void motion(double t, Motion m) { received(t, motion_line(m)); }
    void suction(double t, Suction s) { received(t, suction_line(s)); }
    void interrupt(double t) {
        advance(t);
        writer_.event(t, LineSent{interrupt_line()});
        writer_.event(t, InterruptRaised{0, 20, false, true});
    }
    void end(double t) {
        advance(t);
        writer_.event(t, TimeUp{});
        writer_.event(t, RunEnd{0});
        writer_.flush();
    }
    int reports() const { return reports_; }

  private:
    void received(double t, const std::string& line) {
        advance(t);
        writer_.event(t, LineReceived{line, parse_incoming(line)});
        writer_.console(t, Direction::AppOut, "[System] a line the controller printed");
    }
    void advance(double t) {
        for (; next_ * 20.0 + (next_ % 2 ? 0.3 : 0.0) < t; ++next_) {
            const double at = next_ * 20.0 + (next_ % 2 ? 0.3 : 0.0);
            if (next_ % 5 == 0) writer_.pose(at, Pose{});
            if (!connected_) continue;
            writer_.event(at, LineSent{sensors_line(Readings{})});
            ++reports_;
        }
    }

    TraceWriter writer_;
    bool connected_ = false;
    int next_ = 1;
    int reports_ = 0;
};

// What LUMO's controller does, in order: power on, a dust loop with a boost, an escape to the
// right, a dust loop at a slower pace, and an escape whose turn an interrupt cuts short.
struct Scenario {
    int reports = 0;  // periodic ones written, all on one connection

    explicit Scenario(const std::filesystem::path& file) {
        ScriptedRun run(file);
        run.connect(1.0);
        run.power(1.0, true);
        run.request(1.5);  // the power-on check, before the loop starts
        run.suction(51.6, Suction::On);
        run.motion(51.7, Motion::Forward);
        // 21 requests 60 ms apart; dust at the first two (a boost whose alarm the second UP
        // restarts) and again later (a boost the escape's OFF ends).
        for (int k = 0; k <= 20; ++k) {
            const double t = 52.0 + 60.0 * k;
            if (k == 19) run.suction(t - 0.1, Suction::On);  // 1029.9 ms after the last UP
            run.request(t);
            if (k == 0 || k == 1 || k == 19) run.suction(t + 50.0, Suction::Up);
        }
        run.interrupt(1262.0);
        run.motion(1262.5, Motion::Stop);  // the interrupt handler's: 0.5 ms
        // The escape: stop, suction off, the side checks 50 ms apart, a 1020.5 ms turn, then
        // forward, the front and side checks and the suction back on.
        run.motion(1312.1, Motion::Stop);
        run.suction(1313.2, Suction::Off);
        run.motion(1313.3, Motion::Stop);
        run.request(1313.4);
        run.request(1363.4);
        run.motion(1413.5, Motion::TurnRight);
        run.motion(2434.0, Motion::Stop);
        run.motion(2434.1, Motion::Forward);
        run.request(2434.2);
        run.request(2484.2);
        run.suction(2534.3, Suction::On);
        for (int k = 0; k <= 5; ++k) run.request(2634.3 + 62.0 * k);
        run.interrupt(2950.0);
        run.motion(2951.5, Motion::Stop);  // 1.5 ms
        run.motion(2954.4, Motion::Stop);
        run.suction(2955.5, Suction::Off);
        run.motion(2955.6, Motion::Stop);
        run.request(2955.7);
        run.motion(3005.8, Motion::TurnLeft);
        run.interrupt(3100.0);
        run.motion(3100.2, Motion::Stop);  // 0.2 ms, and the turn cut short
        run.motion(4025.8, Motion::Stop);
        run.interrupt(4100.0);  // never answered: the connection goes
        run.disconnect(4105.0);
        run.end(4110.0);
        reports = run.reports();
    }
};

class ScriptedRunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_.emplace("lumo_fidelity");
        file_ = *folder_ / "scenario.jsonl";
        reports_ = Scenario(file_).reports;
        measure(replay::load_trace(file_), intervals_);
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static inline std::optional<test::TempFolder> folder_;
    static inline std::filesystem::path file_;
    static inline int reports_ = 0;  // periodic ones the scenario wrote
    static inline Intervals intervals_;
};

TEST_F(ScriptedRunTest, TurnsAndBoostsLeaveOutTheOnesCutShort) {
    EXPECT_THAT(intervals_.turn_ms, ElementsAre(DoubleNear(1020.5, 1e-6)));
    EXPECT_THAT(intervals_.boost_ms, ElementsAre(DoubleNear(1029.9, 1e-6)));
}

TEST_F(ScriptedRunTest, DustLoopLeavesOutTheEscapesChecks) {
    std::vector<double> expected(20, 60.0);
    expected.insert(expected.end(), 5, 62.0);
    ASSERT_THAT(intervals_.dust_loop_ms, SizeIs(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(intervals_.dust_loop_ms[i], expected[i], 1e-6) << "interval " << i;
    }
}

TEST_F(ScriptedRunTest, ReportsLeaveOutTheAnswersToRequests) {
    ASSERT_GT(reports_, 100);
    EXPECT_THAT(intervals_.report_ms, SizeIs(reports_ - 1));
    EXPECT_THAT(intervals_.report_ms, Each(AnyOf(DoubleNear(19.7, 1e-6), DoubleNear(20.3, 1e-6))));
    EXPECT_THAT(intervals_.report_ms, Contains(DoubleNear(19.7, 1e-6)));
}

TEST_F(ScriptedRunTest, ReactionsAsLumoSimCountsThem) {
    EXPECT_THAT(intervals_.reaction_ms,
                ElementsAre(DoubleNear(0.5, 1e-6), DoubleNear(1.5, 1e-6), DoubleNear(0.2, 1e-6)));
    EXPECT_EQ(intervals_.unanswered, 1u);
}

// The same run on the virtual clock: every interval the same, its reactions not measured.
TEST_F(ScriptedRunTest, ReactionsOnTheVirtualClockAreNotMeasured) {
    std::ifstream in(file_);
    std::string header;
    std::getline(in, header);
    nlohmann::ordered_json first = nlohmann::ordered_json::parse(header);
    first["clock"] = "virtual";
    const std::filesystem::path virtual_file = *folder_ / "virtual.jsonl";
    std::ofstream(virtual_file) << first.dump() << '\n' << in.rdbuf();
    Intervals on_virtual;
    measure(replay::load_trace(virtual_file), on_virtual);
    EXPECT_TRUE(on_virtual.reaction_ms.empty());
    EXPECT_EQ(on_virtual.virtual_traces, 1u);
    EXPECT_EQ(on_virtual.turn_ms, intervals_.turn_ms);
    EXPECT_EQ(on_virtual.dust_loop_ms, intervals_.dust_loop_ms);
}

struct Ran {
    int status;
    std::string out;
    std::string err;
};

Ran run_program(std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = fidelity_main(args, out, err);
    return {status, out.str(), err.str()};
}

TEST_F(ScriptedRunTest, TracesArePooledAndMeasuresWithoutSamplesShowNoFigure) {
    const std::filesystem::path idle = *folder_ / "idle.jsonl";
    {
        ScriptedRun run(idle);
        run.end(5.0);
    }
    const Ran json = run_program({"--json", file_.string(), file_.string(), idle.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["traces"], 3);
    EXPECT_EQ(j["turn_ms"]["count"], 2);
    EXPECT_NEAR(j["turn_ms"]["median"].get<double>(), 1020.5, 1e-3);
    EXPECT_EQ(j["dust_loop_ms"]["count"], 2 * intervals_.dust_loop_ms.size());
    EXPECT_EQ(j["reaction_ms"]["count"], 6);
    EXPECT_NEAR(j["reaction_ms"]["p50"].get<double>(), 0.5, 1e-3);
    EXPECT_EQ(j["reaction_ms"]["unanswered"], 2);

    const Ran empty = run_program({"--json", idle.string()});
    ASSERT_EQ(empty.status, 0) << empty.err;
    const auto none = nlohmann::json::parse(empty.out);
    for (const char* measure :
         {"turn_ms", "boost_ms", "dust_loop_ms", "report_ms", "reaction_ms"}) {
        const auto& spread = none.at(measure);
        EXPECT_EQ(spread.at("count"), 0) << measure;
        for (const auto& figure : spread.items()) {
            if (figure.key() != "count" && figure.key() != "unanswered") {
                EXPECT_TRUE(figure.value().is_null()) << measure << " " << figure.key();
            }
        }
    }
    const Ran table = run_program({idle.string()});
    EXPECT_THAT(table.out, AllOf(HasSubstr("turn"), HasSubstr(" -"), Not(HasSubstr("0.000"))));
}

TEST_F(ScriptedRunTest, FilesThatCannotBeMeasuredAreNamedWithWhy) {
    std::ifstream in(file_, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t last_line = whole.rfind('\n', whole.size() - 2) + 1;
    const std::size_t third_line = whole.find('\n', whole.find('\n') + 1) + 1;
    struct Case {
        const char* name;
        std::string text;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"cut.jsonl", whole.substr(0, whole.size() - 5), "cut short"},
        {"unended.jsonl", whole.substr(0, last_line), "no end line"},
        {"damaged.jsonl", whole.substr(0, third_line) + "{\"t_ms\": \n" + whole.substr(third_line),
         "damaged"},
        {"prose.txt", "a robot went round\n", "not a trace"},
        {"missing.jsonl", "", "cannot read"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path file = *folder_ / c.name;
        if (std::string(c.name) != "missing.jsonl") std::ofstream(file, std::ios::binary) << c.text;
        const Ran ran = run_program({file_.string(), file.string()});
        EXPECT_EQ(ran.status, 1) << c.name;
        EXPECT_THAT(ran.err, AllOf(HasSubstr(file.string()), HasSubstr(c.why))) << c.name;
        EXPECT_THAT(ran.out, IsEmpty()) << c.name;
    }
}

TEST(FidelityUsage, BadUsageIsRefusedWithStatusTwo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--json"}, {"--speed", "5", "trace.jsonl"}}) {
        const Ran ran = run_program(args);
        EXPECT_EQ(ran.status, 2);
        EXPECT_THAT(ran.err, HasSubstr("usage: lumo_sim_fidelity"));
    }
}

}  // namespace
}  // namespace lumo_sim::fidelity
