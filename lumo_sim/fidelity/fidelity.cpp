/*
 * Measures how long turns, boosts, dust-loop rounds, sensor reports and reactions to interrupts
 * took in recorded runs, and prints the spread of each. measure() shows a trace's run events, in
 * order, to five meters, which keep their own state and append intervals to the caller's
 * Intervals. The meters are made anew for each trace, so no interval spans two, while the
 * Intervals pool them all. fidelity_main() loads each file, refuses one that is not whole,
 * measures it, and at the end reduces the pools with spread_of() for a table or JSON.
 */
#include "fidelity/fidelity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <variant>

#include "live/reaction_times.h"
#include "quantile.h"
#include "server/protocol.h"

namespace lumo_sim::fidelity {

using lumo::quantile_of_sorted;

namespace {

// Null for anything but a received line that was understood as a control command. The pointer
// looks into the event and lasts no longer than it does.
const ControlCommand* command_of(const RunEvent& e) {
    const auto* received = std::get_if<LineReceived>(&e);
    return received ? std::get_if<ControlCommand>(&received->what) : nullptr;
}

std::optional<Motion> motion_of(const RunEvent& e) {
    const ControlCommand* command = command_of(e);
    return command ? command->motion : std::nullopt;
}

std::optional<Suction> suction_of(const RunEvent& e) {
    const ControlCommand* command = command_of(e);
    return command ? command->suction : std::nullopt;
}

bool is_request(const RunEvent& e) {
    const auto* received = std::get_if<LineReceived>(&e);
    return received && std::holds_alternative<SensorRequest>(received->what);
}

// An interrupt raised but not delivered is passed over: the controller cannot have reacted to it.
bool is_delivered_interrupt(const RunEvent& e) {
    const auto* interrupt = std::get_if<InterruptRaised>(&e);
    return interrupt && interrupt->delivered;
}

bool is_turn(Motion m) {
    return m == Motion::TurnLeft || m == Motion::TurnRight;
}

// Events after which the controller may be doing anything else: an interval open across one
// measures no timing of its own.
bool breaks_off(const RunEvent& e) {
    return std::holds_alternative<ConnectionChange>(e) || std::holds_alternative<PowerPress>(e) ||
           std::holds_alternative<ControllerPowerChange>(e) ||
           std::holds_alternative<SelfPowerOff>(e) || std::holds_alternative<ControllerExit>(e) ||
           std::holds_alternative<TimeUp>(e) || std::holds_alternative<RoomStart>(e) ||
           std::holds_alternative<RunEnd>(e);
}

bool is_sensors_line(const std::string& line) {
    // The report's fixed start, up to its first reading.
    static const std::string kStart = [] {
        // Cut from a report the protocol code itself writes, so the prefix follows its format. The
        // readings are defaults, which does no harm as everything from the first comma on is
        // dropped.
        const std::string any = sensors_line(Readings{});
        return any.substr(0, any.find(','));
    }();
    return line.starts_with(kStart);
}

// A time on the run's clock, or none. Not a std::optional<double>: GCC takes its payload for
// uninitialised once the meters are inlined into one loop.
class Mark {
  public:
    explicit operator bool() const { return set_; }
    // To be read only while the mark is set: clear() leaves the old time in place.
    double operator*() const { return t_ms_; }
    void set(double t_ms) {
        set_ = true;
        t_ms_ = t_ms;
    }
    void clear() { set_ = false; }
    // The time since this mark, if there is one, and the mark moved to `t_ms`.
    void add_interval(double t_ms, std::vector<double>& out) {
        // The first call after a clear() only sets the mark: calls at 100, 350 and 600 give 250
        // and 250.
        if (set_) out.push_back(t_ms - t_ms_);
        set(t_ms);
    }

  private:
    bool set_ = false;
    double t_ms_ = 0.0;
};

// A turn command until the next motion command; a turn that an interrupt's STOP may have cut
// short is left out.
class TurnMeter {
  public:
    explicit TurnMeter(std::vector<double>& out) : out_(out) {}

    void see(double t, const RunEvent& e) {
        // Tested before the motion, so that the STOP answering an interrupt finds no mark and ends
        // no turn.
        if (breaks_off(e) || is_delivered_interrupt(e)) {
            started_.clear();
        } else if (const std::optional<Motion> motion = motion_of(e)) {
            // TURN LEFT at 1000 and FORWARD at 1400 give 400. A second turn command ends the first
            // turn and starts its own; a command with suction alone leaves the turn running.
            if (started_) out_.push_back(t - *started_);
            started_.clear();
            if (is_turn(*motion)) started_.set(t);
        }
    }

  private:
    std::vector<double>& out_;
    Mark started_;
};

// Every suction UP restarts the boost's one-second alarm, so a boost lasts from its last UP until
// the ON that ends it. One ended by OFF (an escape, a power-off) is left out.
class BoostMeter {
  public:
    explicit BoostMeter(std::vector<double>& out) : out_(out) {}

    void see(double t, const RunEvent& e) {
        if (breaks_off(e)) {
            last_up_.clear();
            return;
        }
        const std::optional<Suction> suction = suction_of(e);
        if (!suction) return;
        // UP at 0, UP at 600 and ON at 1600 give the one interval 1000, since the second UP moved
        // the mark.
        if (*suction == Suction::On && last_up_) out_.push_back(t - *last_up_);
        // Cleared on every suction command, so OFF discards the boost and a second ON measures
        // nothing.
        last_up_.clear();
        if (*suction == Suction::Up) last_up_.set(t);
    }

  private:
    std::vector<double>& out_;
    Mark last_up_;
};

// The dust loop runs on the same thread as the escapes, whose sensor checks come 50 ms apart and
// are followed by a 100 ms pause, so its requests are told apart by what the controller is doing:
// it cruises from its first FORWARD after a power-on, and again from the suction ON that closes
// an escape (which always comes after the escape's FORWARD); any other motion command or an
// interrupt starts an escape.
class DustLoopMeter {
  public:
    explicit DustLoopMeter(std::vector<double>& out) : out_(out) {}

    void see(double t, const RunEvent& e) {
        // The order of these tests matters: power presses, connection changes, room starts and
        // controller power changes also count as breaking off, and would all end in Off if the
        // general test came first.
        if (const auto* press = std::get_if<PowerPress>(&e)) {
            enter(press->on ? Phase::Starting : Phase::Off);
        } else if (std::holds_alternative<ConnectionChange>(e)) {
            // Commands sent meanwhile were lost: wait for the next escape to close.
            forward_last_ = false;
            // A controller that was off stays off, to be woken only by a power press.
            if (phase_ != Phase::Off) enter(Phase::Unsure);
        } else if (std::holds_alternative<RoomStart>(e)) {
            // The phase outlasts a room's start; only the mark goes, so that no interval spans two
            // rooms.
            last_request_.clear();
        } else if (const auto* power = std::get_if<ControllerPowerChange>(&e)) {
            if (power->state != PowerWatch::State::On) enter(Phase::Off);
        } else if (breaks_off(e)) {
            enter(Phase::Off);
        } else if (is_delivered_interrupt(e)) {
            // While Starting, an interrupt changes nothing: the first FORWARD still begins the
            // cruise.
            if (phase_ == Phase::Cruising) enter(Phase::Unsure);
        } else if (is_request(e)) {
            if (phase_ == Phase::Cruising) last_request_.add_interval(t, out_);
        } else if (const ControlCommand* command = command_of(e)) {
            // Motion before suction, so that a command with both FORWARD and ON closes an escape
            // by itself: the motion sets forward_last_, which the suction test then reads.
            if (command->motion) see_motion(*command->motion);
            if (command->suction == Suction::On && phase_ == Phase::Unsure && forward_last_) {
                enter(Phase::Cruising);
            }
        }
    }

  private:
    // Requests are measured in Cruising alone. Starting lasts from the power-on to the first
    // motion command; Unsure covers an escape, or commands that may have been missed, until
    // FORWARD and then ON are seen.
    enum class Phase { Off, Starting, Cruising, Unsure };

    void see_motion(Motion motion) {
        forward_last_ = motion == Motion::Forward;
        // Only the first FORWARD after a power-on is taken for cruising at once. A later one, even
        // in mid-cruise, may belong to an escape and leads to Unsure until suction ON follows.
        if (phase_ == Phase::Starting && motion == Motion::Forward) {
            enter(Phase::Cruising);
        } else if (phase_ != Phase::Off) {
            enter(Phase::Unsure);
        }
    }

    void enter(Phase phase) {
        if (phase == phase_) return;
        phase_ = phase;
        // Forgotten with the phase, or the first request after an escape would be measured from
        // the last one before it.
        last_request_.clear();
    }

    std::vector<double>& out_;
    Phase phase_ = Phase::Off;
    bool forward_last_ = false;  // the last motion command was FORWARD
    Mark last_request_;
};

// lumo_sim answers a request at once, with the same time, right after recording it; every other
// report is a periodic one.
class ReportMeter {
  public:
    explicit ReportMeter(std::vector<double>& out) : out_(out) {}

    void see(double t, const RunEvent& e) {
        // Exact equality is meant: the answer carries the very time of its request. The mark is
        // cleared on every event, so only the one right after a request can pass for its answer.
        const bool answer_due = request_ && *request_ == t;
        request_.clear();
        if (is_request(e)) {
            request_.set(t);
        } else if (std::holds_alternative<ConnectionChange>(e) ||
                   std::holds_alternative<RoomStart>(e)) {
            // The gap across a lost connection or into a new room is not the report's period, so
            // the next report only sets the mark.
            last_report_.clear();
        } else if (const auto* sent = std::get_if<LineSent>(&e);
                   sent && !answer_due && is_sensors_line(sent->line)) {
            // An answer does not get here and so leaves the mark alone: periodic reports at 0 and
            // 200 with an answer at 130 between them give 200, not 130 and 70.
            last_report_.add_interval(t, out_);
        }
    }

  private:
    std::vector<double>& out_;
    Mark request_;
    Mark last_report_;
};

// lumo_sim's own reaction times, fed as its run ledger feeds them.
class ReactionMeter {
  public:
    ReactionMeter(std::vector<double>& out, std::size_t& unanswered)
        : out_(out), unanswered_(unanswered) {}

    void see(double t, const RunEvent& e) {
        // ReactionTimes works in time points, so the run's time is laid on its clock with the
        // run's start at the clock's zero.
        const auto at = ReactionTimes::Clock::time_point{} + replay::run_time(t);
        const auto* connection = std::get_if<ConnectionChange>(&e);
        if (is_delivered_interrupt(e)) {
            times_.interrupt_sent(at);
        } else if (motion_of(e) == Motion::Stop) {
            times_.stop_received(at);
        } else if (connection && !connection->connected) {
            times_.connection_lost();
        } else if (std::holds_alternative<RoomStart>(e)) {
            finish();
        }
    }

    // Moves what has been gathered into the pool. Called at each room's start and once more by
    // measure() after the last event; the fresh ReactionTimes at the end keeps a room from being
    // counted twice.
    void finish() {
        const std::vector<double>& samples = times_.samples_ms();
        out_.insert(out_.end(), samples.begin(), samples.end());
        unanswered_ += times_.stats().unanswered;
        times_ = {};
    }

  private:
    std::vector<double>& out_;
    std::size_t& unanswered_;
    ReactionTimes times_;
};

constexpr const char* kUsage =
    "usage: lumo_sim_fidelity [--json] TRACE...\n"
    "  The spreads of the turn, boost, dust-loop, report and reaction times the traces hold,\n"
    "  pooled, in ms on the runs' own clock; --json prints them as one JSON object.\n";

// To a thousandth of a millisecond, as the table prints: 12.34567 becomes 12.346.
double rounded(double ms) {
    return std::round(ms * 1000.0) / 1000.0;
}

// A figure that could not be taken is null in the JSON, where the table has a dash, so that it is
// not read as 0 ms.
nlohmann::ordered_json figure(const std::optional<double>& ms) {
    return ms ? nlohmann::ordered_json(rounded(*ms)) : nlohmann::ordered_json(nullptr);
}

std::string cell(const std::optional<double>& ms) {
    if (!ms) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *ms);
    return text;
}

// The name is aligned left and the cells right, each ten wide; the longest heading, "unanswered",
// just fills its column.
std::string row(const std::string& name, const std::vector<std::string>& cells) {
    char text[32];
    std::snprintf(text, sizeof text, "%-10s", name.c_str());
    std::string line = text;
    for (const std::string& c : cells) {
        std::snprintf(text, sizeof text, " %10s", c.c_str());
        line += text;
    }
    return line + '\n';
}

// One row of the table and one member of the JSON object. Reactions are kept apart because they
// are reported with p99 and the unanswered count instead of p5 and p95.
struct Measure {
    const char* name;  // for people
    const char* key;   // for scripts
    Spread spread;
};

void print_table(std::size_t traces, const std::vector<Measure>& measures, const Spread& reaction,
                 std::size_t unanswered, std::size_t virtual_traces, std::ostream& out) {
    out << traces << (traces == 1 ? " trace" : " traces") << ", times in ms\n";
    out << row("", {"count", "median", "p5", "p95"});
    for (const Measure& m : measures) {
        out << row(m.name, {std::to_string(m.spread.count), cell(m.spread.median),
                            cell(m.spread.p5), cell(m.spread.p95)});
    }
    out << row("", {"count", "p50", "p99", "unanswered"});
    out << row("reaction", {std::to_string(reaction.count), cell(reaction.median),
                            cell(reaction.p99), std::to_string(unanswered)});
    if (virtual_traces > 0) {
        out << "reactions of the " << virtual_traces
            << " traces on the virtual clock: not measured (the controller's computing takes no "
               "time there)\n";
    }
}

void print_json(std::size_t traces, const std::vector<Measure>& measures, const Spread& reaction,
                std::size_t unanswered, std::size_t virtual_traces, std::ostream& out) {
    // Those whose reactions, on the virtual clock, are not measured.
    nlohmann::ordered_json j{{"traces", traces}, {"virtual_traces", virtual_traces}};
    for (const Measure& m : measures) {
        j[m.key] = {{"count", m.spread.count},
                    {"median", figure(m.spread.median)},
                    {"p5", figure(m.spread.p5)},
                    {"p95", figure(m.spread.p95)}};
    }
    j["reaction_ms"] = {{"count", reaction.count},
                        {"p50", figure(reaction.median)},
                        {"p99", figure(reaction.p99)},
                        {"unanswered", unanswered}};
    out << j.dump() << '\n';
}

}  // namespace

void measure(const replay::Trace& trace, Intervals& into) {
    TurnMeter turns(into.turn_ms);
    BoostMeter boosts(into.boost_ms);
    DustLoopMeter loop(into.dust_loop_ms);
    ReportMeter reports(into.report_ms);
    ReactionMeter reactions(into.reaction_ms, into.unanswered);
    // How many reactions earlier traces left in the pool, so that this trace's can be taken out
    // again below.
    const std::size_t reactions_before = into.reaction_ms.size();
    for (const replay::TraceEntry& entry : trace.entries) {
        const auto* event = std::get_if<RunEvent>(&entry.line);
        // A trace also holds entries that are not run events; the meters do not see them.
        if (!event) continue;
        turns.see(entry.t_ms, *event);
        boosts.see(entry.t_ms, *event);
        loop.see(entry.t_ms, *event);
        reports.see(entry.t_ms, *event);
        reactions.see(entry.t_ms, *event);
    }
    reactions.finish();
    if (trace.header.run.virtual_clock) {
        // Drops only this trace's samples: with 40 in the pool before and 12 added, it goes back
        // to 40. It has to follow finish(), which adds the last room's.
        into.reaction_ms.resize(reactions_before);
        ++into.virtual_traces;
    }
}

// Takes the samples by value because it sorts them, and the quantiles need them sorted; the
// caller's pool keeps its order.
Spread spread_of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    Spread s;
    s.count = samples.size();
    // No quantile can be taken of nothing, so only the count is filled in.
    if (samples.empty()) return s;
    s.median = quantile_of_sorted(samples, 0.50);
    s.p5 = quantile_of_sorted(samples, 0.05);
    s.p95 = quantile_of_sorted(samples, 0.95);
    s.p99 = quantile_of_sorted(samples, 0.99);
    return s;
}

// Throws for a run cut off while it was written, which would otherwise be pooled as if it were
// complete. Both signs are needed: a trace may break off exactly between two lines, with no line
// cut short but no end either.
void require_whole(const replay::Trace& trace, const std::string& file) {
    if (trace.truncated) {
        throw replay::TraceError(file +
                                 ": the trace's last line is cut short: its run did not finish "
                                 "writing it");
    }
    const bool ended = std::any_of(trace.entries.begin(), trace.entries.end(), [](const auto& e) {
        const auto* event = std::get_if<RunEvent>(&e.line);
        return event && std::holds_alternative<RunEnd>(*event);
    });
    if (!ended) {
        throw replay::TraceError(file +
                                 ": the trace has no end line: its run did not finish writing it");
    }
}

// Returns 0 when the figures or the help were printed, 1 when a trace could not be read or
// measured, and 2 for a wrong command line.
int fidelity_main(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    bool json = false;
    bool options_over = false;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        // A lone "-" counts as a file name, and after "--" so does everything, which lets a
        // trace's name begin with a dash.
        if (options_over || arg == "-" || !arg.starts_with("-")) {
            files.push_back(arg);
        } else if (arg == "--") {
            options_over = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return 0;
        } else {
            err << "lumo_sim_fidelity: unknown option " << arg << '\n' << kUsage;
            return 2;
        }
    }
    if (files.empty()) {
        err << "lumo_sim_fidelity: no trace given\n" << kUsage;
        return 2;
    }

    Intervals all;
    for (const std::string& file : files) {
        // The first file that fails ends the program. Printing waits until all are measured, so no
        // figures of a partial pool reach the output. require_whole() puts the file's name in its
        // own message; the general handler has to add it.
        try {
            const replay::Trace trace = replay::load_trace(file);
            require_whole(trace, file);
            measure(trace, all);
        } catch (const replay::TraceError& e) {
            err << "lumo_sim_fidelity: " << e.what() << '\n';
            return 1;
        } catch (const std::exception& e) {
            err << "lumo_sim_fidelity: " << file << ": cannot be measured: " << e.what() << '\n';
            return 1;
        }
    }

    // The order here is that of the table's rows and, the JSON object being an ordered one, of its
    // members.
    const std::vector<Measure> measures = {
        {"turn", "turn_ms", spread_of(all.turn_ms)},
        {"boost", "boost_ms", spread_of(all.boost_ms)},
        {"dust loop", "dust_loop_ms", spread_of(all.dust_loop_ms)},
        {"report", "report_ms", spread_of(all.report_ms)}};
    const Spread reaction = spread_of(all.reaction_ms);
    if (json) {
        print_json(files.size(), measures, reaction, all.unanswered, all.virtual_traces, out);
    } else {
        print_table(files.size(), measures, reaction, all.unanswered, all.virtual_traces, out);
    }
    return 0;
}

}  // namespace lumo_sim::fidelity
