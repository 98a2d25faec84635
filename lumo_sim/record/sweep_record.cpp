/*
 * Turns a sweep's record into JSON and back, tells how two sweeps' plans differ and adds up what
 * their runs came to. Writing starts at to_json for the whole record, which nests the matrix and
 * the totals; reading starts at read_sweep_record, which checks the version and then hands those
 * two objects to read_matrix and read_totals. Values that do not fit are reported through
 * Fields::fail under their key. The keys are spelled out once for each direction, so one renamed
 * or added on one side has to follow on the other.
 */
#include "record/sweep_record.h"

#include <algorithm>
#include <cstdio>

#include "results/summary.h"

namespace lumo_sim::record {

namespace {

// The comma goes before each seed but the first, which the still empty text marks: 1, 2 and 3 read
// 1,2,3. An empty list gives an empty text.
std::string seeds_text(const std::vector<std::uint64_t>& seeds) {
    std::string text;
    for (const std::uint64_t seed : seeds) text += (text.empty() ? "" : ",") + std::to_string(seed);
    return text;
}

// %g keeps six significant digits and drops trailing zeros, so 600.0 reads 600 and 0.25 reads
// 0.25. Two values that part only after the sixth digit read the same here, though difference
// still tells them apart.
std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string names_text(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The three durations are rounded on writing, so totals read back may differ slightly from those
// that were added up.
nlohmann::ordered_json to_json(const SweepTotals& t) {
    return {{"runs", t.runs},
            {"finished", t.finished},
            {"started", t.started},
            {"self_power_offs", t.self_power_offs},
            {"lost_connection", t.lost_connection},
            {"worst_reaction_p99_ms", t.worst_reaction_p99_ms},
            {"wall_s", rounded(t.wall_s, 3)},
            {"robot_s", rounded(t.robot_s, 3)},
            {"cpu_s", rounded(t.cpu_s, 3)},
            {"max_rss_kb", t.max_rss_kb}};
}

SweepTotals read_totals(const Fields& t) {
    SweepTotals totals;
    totals.runs = static_cast<std::size_t>(t.unsigned_integer("runs"));
    totals.finished = static_cast<int>(t.integer("finished"));
    totals.started = static_cast<int>(t.integer("started"));
    totals.self_power_offs = static_cast<int>(t.integer("self_power_offs"));
    totals.lost_connection = static_cast<int>(t.integer("lost_connection"));
    totals.worst_reaction_p99_ms = t.number("worst_reaction_p99_ms");
    totals.wall_s = t.number("wall_s");
    totals.robot_s = t.number("robot_s");
    totals.cpu_s = t.number("cpu_s");
    totals.max_rss_kb = static_cast<long>(t.integer("max_rss_kb"));
    return totals;
}

// The planned runs are taken as listed, not worked out again from the maps and seeds, so a record
// keeps the plan and the starts it was written with.
SweepMatrix read_matrix(const Fields& m) {
    SweepMatrix matrix;
    for (const nlohmann::json& map : m.array("maps")) {
        if (!map.is_string()) m.fail("maps", "holds something other than a map's name or file");
        matrix.maps.push_back(map.get<std::string>());
    }
    for (const nlohmann::json& seed : m.array("seeds")) {
        // The JSON library marks a whole number as unsigned only when it parses one without a
        // minus sign, so 0 passes while -1, 1.5 and "3" are refused. The seed then keeps its full
        // 64 bits.
        if (!seed.is_number_unsigned()) m.fail("seeds", "holds something other than a seed");
        matrix.seeds.push_back(seed.get<std::uint64_t>());
    }
    matrix.start = m.string("start");
    // difference words its message for just these two starts, so a third word has to be added
    // there too.
    if (matrix.start != "map" && matrix.start != "random") m.fail("start", "is not map or random");
    matrix.duration_s = m.number("duration_s");
    matrix.beam_deg = m.number("beam_deg");
    matrix.noise = m.number("noise");
    matrix.sensor_noise_cm = m.number("sensor_noise_cm");
    matrix.dust_density = m.number("dust_density");
    const nlohmann::json& runs = m.array("runs");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The run's index, counted from 0, becomes part of the place in error messages: a fault in
        // the third run is reported under .runs[2].
        const Fields run(runs[i], m.where() + ".runs[" + std::to_string(i) + "]");
        matrix.runs.push_back({run.string("id"), run.string("map"), run.unsigned_integer("seed"),
                               read_pose(run.object("start"))});
    }
    return matrix;
}

}  // namespace

std::string_view to_string(SweepClock clock) {
    return clock == SweepClock::Virtual ? "virtual" : "real";
}

// Compares with the words to_string gives, so reading and writing cannot drift apart. The match is
// exact, and "Virtual" gives nullopt. A clock added to the enum has to join this list.
std::optional<SweepClock> sweep_clock_from(std::string_view word) {
    for (const SweepClock clock : {SweepClock::Real, SweepClock::Virtual}) {
        if (word == to_string(clock)) return clock;
    }
    return std::nullopt;
}

// Keeps each name where it first appears: runs on a, a, b, a give a, b.
std::vector<std::string> SweepMatrix::map_names() const {
    std::vector<std::string> names;
    for (const PlannedRunRecord& run : runs) {
        if (std::find(names.begin(), names.end(), run.map) == names.end()) names.push_back(run.map);
    }
    return names;
}

// Goes from the broadest difference to the narrowest and stops at the first, so sweeps with other
// seeds are told apart by their seeds and not by some run that follows from them.
std::string difference(const SweepMatrix& a, const SweepMatrix& b) {
    if (a.map_names() != b.map_names()) {
        return "their maps differ (" + names_text(a.map_names()) + "; " +
               names_text(b.map_names()) + ")";
    }
    if (a.seeds != b.seeds) {
        return "their seeds differ (" + seeds_text(a.seeds) + "; " + seeds_text(b.seeds) + ")";
    }
    if (a.start != b.start) return "one starts at the map's R, the other at random starts";
    // Compares with == and no tolerance. Lengths of 600 and 300 give "their run lengths differ
    // (600 s and 300 s)"; equal values give an empty text.
    const auto differs = [](const char* what, double x, double y, const char* unit) {
        return x == y ? std::string()
                      : std::string("their ") + what + " differ (" + number_text(x) + unit +
                            " and " + number_text(y) + unit + ")";
    };
    for (const std::string& d :
         {differs("run lengths", a.duration_s, b.duration_s, " s"),
          differs("beam widths", a.beam_deg, b.beam_deg, "°"),
          differs("speed noises", a.noise, b.noise, ""),
          differs("sensor noises", a.sensor_noise_cm, b.sensor_noise_cm, " cm"),
          differs("dust densities", a.dust_density, b.dust_density, "")}) {
        // All five texts are already made by now; their order in the list decides which difference
        // is told.
        if (!d.empty()) return d;
    }
    // The loop below uses one index for both lists, so the sizes have to agree before it.
    if (a.runs.size() != b.runs.size()) return "they plan different numbers of runs";
    for (std::size_t i = 0; i < a.runs.size(); ++i) {
        const PlannedRunRecord& x = a.runs[i];
        const PlannedRunRecord& y = b.runs[i];
        if (x.id != y.id || x.map != y.map || x.seed != y.seed) {
            return "their runs differ (" + x.id + " and " + y.id + ")";
        }
        // Id, map and seed agree by now, which leaves the start as the one thing that can differ.
        if (!(x.start == y.start)) {
            return "run " + x.id + " starts elsewhere in each (the maps' rooms differ)";
        }
    }
    return "";
}

// runs is the planned number while the rest comes from the recorded runs, so runs may exceed
// finished. wall_s is not added up here and stays 0.
SweepTotals totals_of(const std::vector<RunRecord>& runs, std::size_t planned) {
    SweepTotals t;
    t.runs = planned;
    for (const RunRecord& run : runs) {
        // Taken before the skip below, so a run without figures still counts for its CPU time and
        // memory. Memory is the largest of the runs' peaks, not their sum.
        t.cpu_s += run.cpu_s;
        t.max_rss_kb = std::max(t.max_rss_kb, run.max_rss_kb);
        if (!run.figures) continue;
        const RunFigures& f = *run.figures;
        ++t.finished;
        t.started += f.started ? 1 : 0;
        t.self_power_offs += f.self_power_off_s ? 1 : 0;
        t.lost_connection += f.connections > 1 ? 1 : 0;
        // The result is the largest p99 of a single run, not a p99 over all reactions: 12, 30 and
        // 18 ms give 30. If no run has a measured answer it stays 0, which then means no figure
        // rather than a fast one.
        if (f.reactions.answered > 0 && f.reactions.measured) {
            t.worst_reaction_p99_ms = std::max(t.worst_reaction_p99_ms, f.reactions.p99_ms);
        }
        t.robot_s += f.seconds;
    }
    return t;
}

nlohmann::ordered_json to_json(const SweepRecord& s) {
    // Made an array at once, because a default JSON value is null and a matrix without runs would
    // be written as null instead of [].
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    for (const PlannedRunRecord& run : s.matrix.runs) {
        runs.push_back({{"id", run.id},
                        {"map", run.map},
                        {"seed", run.seed},
                        {"start", lumo_sim::to_json(run.start)}});
    }
    const SweepMatrix& m = s.matrix;
    // ended and totals are written as null, not left out, while they have no value. The ordered
    // type keeps the keys as they are listed here.
    nlohmann::ordered_json sweep = {{"lumo_sweep", kRecordVersion},
                                    {"command", s.command},
                                    {"lumo_sim", s.lumo_sim},
                                    {"app", s.app},
                                    {"machine", {{"cores", s.cores}}},
                                    {"isolation", s.isolation},
                                    {"jobs", s.jobs},
                                    {"realtime", s.realtime},
                                    {"speed", s.speed},
                                    {"clock", std::string(to_string(s.clock))},
                                    {"shard", {{"k", s.shard_k}, {"n", s.shard_n}}},
                                    {"started", s.started},
                                    {"ended", s.ended ? nlohmann::ordered_json(*s.ended) : nullptr},
                                    {"interrupted", s.interrupted},
                                    {"matrix",
                                     {{"maps", m.maps},
                                      {"seeds", m.seeds},
                                      {"start", m.start},
                                      {"duration_s", m.duration_s},
                                      {"beam_deg", m.beam_deg},
                                      {"noise", m.noise},
                                      {"sensor_noise_cm", m.sensor_noise_cm},
                                      {"dust_density", m.dust_density},
                                      {"runs", std::move(runs)}}},
                                    {"totals", s.totals ? to_json(*s.totals) : nullptr}};
    return sweep;
}

SweepRecord read_sweep_record(const nlohmann::json& sweep, const std::string& where) {
    const Fields s(sweep, where);
    check_version(s, "lumo_sweep");
    SweepRecord record;
    record.command = s.string("command");
    record.lumo_sim = s.string("lumo_sim");
    record.app = s.string("app");
    record.cores = static_cast<unsigned>(s.object("machine").unsigned_integer("cores"));
    record.isolation = s.string("isolation");
    record.jobs = static_cast<int>(s.integer("jobs"));
    // The has test comes first, so a missing key gives false without being read.
    record.realtime = s.has("realtime") && s.boolean("realtime");
    // Sweeps from before sped-up clocks ran in real time.
    if (s.has("speed")) {
        record.speed = static_cast<int>(s.integer("speed"));
        if (record.speed < 1) s.fail("speed", "is not a whole number of 1 or more");
    }
    if (s.has("clock")) {
        const std::optional<SweepClock> clock = sweep_clock_from(s.string("clock"));
        // The dereference below relies on fail not returning.
        if (!clock) s.fail("clock", "is not real or virtual");
        record.clock = *clock;
    }
    const Fields shard = s.object("shard");
    record.shard_k = static_cast<int>(shard.integer("k"));
    record.shard_n = static_cast<int>(shard.integer("n"));
    record.started = s.string("started");
    record.ended = s.optional_string("ended");
    record.interrupted = s.boolean("interrupted");
    record.matrix = read_matrix(s.object("matrix"));
    if (const auto totals = s.optional_object("totals")) record.totals = read_totals(*totals);
    return record;
}

}  // namespace lumo_sim::record
