/*
 * Writes a sweep's folder by hand, sweep.json and one JSON line per run in runs.jsonl, runs
 * report_main on it, and reads back the report.html and summary.json it leaves there. The page
 * carries its data as JSON inside a script element, so the tests cut that element out and parse
 * it. They cover text that tries to break out of the element, the counts of runs per cleaned cell,
 * and the overview drawn when there are many maps. The input files must be complete and closed
 * before report_main runs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "catalog/shipped_maps.h"
#include "commands/commands.h"
#include "report/homes.h"
#include "support/sweep_fixture.h"
#include "support/temp_folder.h"
#include "world/map.h"

namespace lumo_sim::report {
namespace {

// Gives the whole file as text; a file that cannot be opened gives an empty string, which then
// fails the searches made in it.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& of) {
    std::size_t n = 0;
    for (std::size_t at = text.find(of); at != std::string::npos; at = text.find(of, at + 1)) ++n;
    return n;
}

// A sweep whose own words carry what would end or rewrite a script element, or splice code in at
// a template marker, and a run record that points its trace at a script.
class HostileReport : public testing::Test {
  protected:
    // Put into the sweep's command, its app and a run's error, so the same text reaches the page
    // by several routes. The two markers would be expanded again if the template were filled in
    // after the data had gone in.
    static constexpr const char* kHostile =
        "</script><script>alert(1)</script> <!-- <script> /*LUMO_REPORT_JS*/ "
        "/*LUMO_REPORT_DATA*/ & \xE2\x80\xA8";

    // The fixture is built anew for each test, so every test writes into a folder of its own.
    const test::TempFolder dir_{"lumo_report_main"};
};

TEST_F(HostileReport, DataStaysInertJsonAndLinksOnlyTheRunsOwnFiles) {
    record::SweepRecord sweep;
    sweep.command = std::string("lumo_sim sweep --app ") + kHostile;
    sweep.lumo_sim = "0.1.0";
    sweep.app = kHostile;
    // The map's name is hostile as well; it ends up in run ids and in the paths of the run's
    // files.
    sweep.matrix = test::matrix_of({"<!--room", "bedroom"}, {1, 2, 3});
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the report reads it.
    std::ofstream(dir_ / "sweep.json") << to_json(sweep).dump();
    SweepResults runs = test::sweep_of(
        sweep.matrix, [](const std::string&, std::uint64_t) { return test::figures(30); });
    // Run 1 gets all the damage: a trace that is a script address, a hostile error, and no
    // figures, which makes it a failed run. Run 0 stays as it was for comparison.
    runs.runs[1].record.trace = "javascript:alert(1)";
    runs.runs[1].record.error = kHostile;
    runs.runs[1].record.figures.reset();
    {
        // The block ends the stream's life, which flushes the last lines to disk before
        // report_main opens the file.
        std::ofstream out(dir_ / "runs.jsonl");
        for (const FoundRun& run : runs.runs) out << to_json(run.record).dump() << '\n';
    }

    // Kept in a variable because argv holds a pointer into it until report_main returns.
    const std::string dir = dir_.path().string();
    const char* argv[] = {"report", dir.c_str()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = commands::report_main(2, const_cast<char**>(argv));
    // The text is not needed, but the capture has to be ended or standard output would stay
    // redirected.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << err;

    const std::string html = read(dir_ / "report.html");
    const std::string open = R"(<script type="application/json" id="report-data">)";
    const std::size_t from = html.find(open);
    ASSERT_NE(from, std::string::npos);
    const std::size_t begin = from + open.size();
    // The browser ends the element at the first "</script", whatever the case.
    std::string lower = html;
    // Lowering changes no lengths, so a position found in lower is valid in html. The cast to
    // unsigned char is needed because tolower is undefined for negative values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t end = lower.find("</script", begin);
    ASSERT_NE(end, std::string::npos);
    const std::string data_text = html.substr(begin, end - begin);
    EXPECT_EQ(data_text.find('<'), std::string::npos) << "nothing in the data can open a tag";
    // These bytes must not stand raw in the page, yet the parsed text below still equals kHostile,
    // so they have to be escaped rather than dropped.
    EXPECT_EQ(data_text.find("\xE2\x80\xA8"), std::string::npos);

    const auto data = nlohmann::json::parse(data_text);
    EXPECT_EQ(data["sweep"]["app"], kHostile) << "the text survives, escaped";
    EXPECT_EQ(data["runs"][1]["error"], kHostile);
    EXPECT_TRUE(data["runs"][1]["trace_path"].is_null()) << "not the run's own file";
    // A path is data, so the odd map name is kept in it unchanged after parsing.
    EXPECT_EQ(data["runs"][0]["trace_path"], "runs/<!--room-s1/trace.jsonl");
    EXPECT_EQ(data["runs"][0]["console_path"], "runs/<!--room-s1/console.log");

    // Each part of the page went in once, where its marker stood, and outside the data no marker
    // was left.
    const std::string page = html.substr(0, begin) + html.substr(end);
    // Searched in the whole page, data included, so a second copy of the script spliced in at the
    // marker within the data would be counted.
    EXPECT_EQ(occurrences(html, "The sweep report: every chart is drawn"), 1u);
    EXPECT_EQ(occurrences(page, "/*LUMO_REPORT_JS*/"), 0u);
    EXPECT_EQ(occurrences(page, "/*LUMO_REPORT_DATA*/"), 0u);
    EXPECT_EQ(occurrences(page, "<script"), 3u) << "the template's three, no more";

    const auto summary = nlohmann::json::parse(read(dir_ / "summary.json"));
    EXPECT_EQ(summary["maps"][0]["failed"].size(), 1u) << "the failed run is listed with why";
}

// The page gets each map's count of runs per cleaned cell, made here, not every run's grid; a run
// cut short by the sweep's interruption is in the table, marked, but in no count.
TEST_F(HostileReport, EachMapCarriesHowManyRunsCleanedEachCellNotEachRunsCells) {
    const Map bedroom = Map::parse(shipped_map_text("bedroom"));
    record::SweepRecord sweep;
    sweep.lumo_sim = "0.1.0";
    sweep.matrix = test::matrix_of({"bedroom"}, {1, 2, 3});
    std::ofstream(dir_ / "sweep.json") << to_json(sweep).dump();
    const SweepResults runs =
        test::sweep_of(sweep.matrix, [&](const std::string&, std::uint64_t seed) {
            record::RunFigures f = test::figures(30);
            // Run s cleaned the first s cells of the top row and, all of them, the last cell.
            std::vector<bool> cleaned(static_cast<std::size_t>(bedroom.cols() * bedroom.rows()));
            for (std::uint64_t i = 0; i < seed; ++i) cleaned[i] = true;
            cleaned.back() = true;
            f.cleaned_cells = CleanedCells{bedroom.cols(), bedroom.rows(), cleaned};
            // Filled in so that its absence from the page's runs, checked below, shows that it was
            // left out on purpose and not merely empty.
            f.dust_curve = {0.0, 1.0};
            return f;
        });
    {
        std::ofstream out(dir_ / "runs.jsonl");
        for (const FoundRun& run : runs.runs) {
            // The runs are const, so the interruption is marked on a copy just before it is
            // written; seed 3 is the run cut short.
            record::RunRecord cut = run.record;
            cut.interrupted = run.record.seed == 3;
            out << to_json(cut).dump() << '\n';
        }
    }
    const std::string dir = dir_.path().string();
    const char* argv[] = {"report", dir.c_str()};
    testing::internal::CaptureStdout();
    ASSERT_EQ(commands::report_main(2, const_cast<char**>(argv)), 0);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("1 cut short by an interruption"), std::string::npos) << said;

    const std::string html = read(dir_ / "report.html");
    const std::string open = R"(<script type="application/json" id="report-data">)";
    const std::size_t begin = html.find(open) + open.size();
    const auto data =
        nlohmann::json::parse(html.substr(begin, html.find("</script", begin) - begin));
    const auto& cleaned = data["maps"]["bedroom"]["cleaned"];
    // Seeds 1 and 2 count. Both cleaned cell 0, giving 2, and seed 2 alone cleaned cell 1, giving
    // 1. Cell 2 was cleaned by seed 3 alone, so it would be 1 and not 0 if the interrupted run
    // were counted. The last cell was cleaned by both, giving 2.
    EXPECT_EQ(cleaned["runs"], 2) << "the cut-short run is in no count";
    ASSERT_EQ(cleaned["counts"].size(), static_cast<std::size_t>(bedroom.rows()));
    EXPECT_EQ(cleaned["counts"][0][0], 2);
    EXPECT_EQ(cleaned["counts"][0][1], 1);
    EXPECT_EQ(cleaned["counts"][0][2], 0);
    EXPECT_EQ(cleaned["counts"].back().back(), 2);
    for (const auto& run : data["runs"]) {
        EXPECT_FALSE(run.contains("cleaned_cells")) << run["id"];
        EXPECT_FALSE(run.contains("dust_curve")) << run["id"];
        EXPECT_EQ(run["interrupted"], run["seed"] == 3) << run["id"];
    }
    // Floor the robot cannot reach from the map's start is told apart from floor it can.
    const std::string rows = data["maps"]["bedroom"]["cells"].dump();
    EXPECT_NE(rows.find('f'), std::string::npos);
    EXPECT_NE(rows.find('.'), std::string::npos);
}

// Cuts the data out up to the first "</script" after the opening tag, which works because the data
// itself holds no "<".
nlohmann::json page_data_of(const std::filesystem::path& report) {
    const std::string html = read(report);
    const std::string open = R"(<script type="application/json" id="report-data">)";
    const std::size_t begin = html.find(open) + open.size();
    return nlohmann::json::parse(html.substr(begin, html.find("</script", begin) - begin));
}

// More maps than the report gives a section each: the page draws only the worst homes, and a
// home's figures a record lacks or holds as null stay null.
TEST_F(HostileReport, ManyHomesDrawOnlyTheWorstAndKeepUnknownFiguresNull) {
    // Just past the limit kFewMaps, so that the report switches to its overview.
    const std::size_t homes = kFewMaps + 2;
    std::vector<std::string> names;
    std::vector<std::string> files;
    std::filesystem::create_directories(dir_ / "maps");
    for (std::size_t i = 1; i <= homes; ++i) {
        names.push_back("home-" + std::to_string(i));
        files.push_back((dir_ / "maps" / (names.back() + ".txt")).string());
        // All homes share the bedroom's grid; they differ in their figures alone, so the ranking
        // depends on coverage and not on the floor plan.
        std::ofstream(files.back()) << shipped_map_text("bedroom");
    }
    record::SweepRecord sweep;
    sweep.lumo_sim = "0.1.0";
    sweep.matrix = test::matrix_of(names, {1});
    // The matrix now lists files, as for maps given by path, while the run records still carry the
    // short names that the code below compares.
    sweep.matrix.maps = files;
    std::ofstream(dir_ / "sweep.json") << to_json(sweep).dump();
    const auto coverage = [](const std::string& map) {
        // Home 7 reaches 5 %, home 3 reaches 10 %, and any other home 50 % plus its number, such
        // as 51 % for home-1. No two are equal, so the order from worst to best is fixed.
        return map == "home-7" ? 5.0 : map == "home-3" ? 10.0 : 50.0 + std::stod(map.substr(5));
    };
    const SweepResults runs =
        test::sweep_of(sweep.matrix, [&](const std::string& map, std::uint64_t) {
            return std::optional<record::RunFigures>(test::figures(coverage(map)));
        });
    {
        std::ofstream out(dir_ / "runs.jsonl");
        for (const FoundRun& run : runs.runs) {
            // The line is changed as JSON, after to_json, so that a key can be written as an
            // explicit null.
            nlohmann::ordered_json line = to_json(run.record);
            // Three kinds of record come out of this: home-2 has the keys but holds null, home-4
            // has real values, and the other homes get no values from here.
            if (run.record.map == "home-2") {
                for (const std::string_view key : kHomeFigureKeys) line[std::string(key)] = nullptr;
            } else if (run.record.map == "home-4") {
                for (const std::string_view key : kHomeFigureKeys) line[std::string(key)] = 3;
                // Must come after the loop, which would otherwise overwrite it with 3; a fraction
                // shows that the value is passed on without rounding to a whole number.
                line["wall_coverage_percent"] = 62.5;
            }
            out << line.dump() << '\n';
        }
    }
    const std::string dir = dir_.path().string();
    const char* argv[] = {"report", dir.c_str()};
    testing::internal::CaptureStdout();
    ASSERT_EQ(commands::report_main(2, const_cast<char**>(argv)), 0);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("an overview of " + std::to_string(homes) + " maps, the 5 worst drawn"),
              std::string::npos)
        << said;

    const nlohmann::json data = page_data_of(dir_ / "report.html");
    // From the coverages above: 5, 10, 51, 52 and 54 %. Home-5 with 55 % is the first one left
    // out.
    const std::vector<std::string> worst = {"home-7", "home-3", "home-1", "home-2", "home-4"};
    // Ties this list to the constant, so a change of kWorstHomes fails here first and not in the
    // comparisons that follow.
    ASSERT_EQ(kWorstHomes, worst.size());
    EXPECT_TRUE(data["homes"]["overview"].get<bool>());
    EXPECT_EQ(data["homes"]["worst"].get<std::vector<std::string>>(), worst);
    std::vector<std::string> drawn;
    for (const auto& [name, drawing] : data["maps"].items()) {
        drawn.push_back(name);
        EXPECT_FALSE(drawing["cells"].empty()) << name;
    }
    std::sort(drawn.begin(), drawn.end());
    // A copy is sorted because worst has to keep its order for the comparison of the sections
    // below. The drawings are an object, whose keys say nothing about rank, so they are compared
    // as sorted names.
    std::vector<std::string> sorted_worst = worst;
    std::sort(sorted_worst.begin(), sorted_worst.end());
    EXPECT_EQ(drawn, sorted_worst) << "a drawing for each worst home and no other";
    std::vector<std::string> sections;
    for (const auto& f : data["summary"]["maps"]) {
        sections.push_back(f["map"]);
        EXPECT_FALSE(f["coverage_curve"]["p50"].empty()) << f["map"];
    }
    EXPECT_EQ(sections, worst) << "the worst homes' figures, worst first";
    ASSERT_EQ(data["homes"]["rows"].size(), homes) << "every home has a row";
    // In the overview the runs carry no curves of their own, which keeps the page small; the
    // curves stand in the worst homes' summaries.
    for (const auto& run : data["runs"]) EXPECT_TRUE(run["coverage_curve"].empty()) << run["id"];

    // True although two of the homes looked at below have no figures: the values of home-4 are
    // enough.
    EXPECT_TRUE(data["homes"]["figures_known"].get<bool>());
    const auto row = [&](const char* map) {
        for (const auto& r : data["homes"]["rows"]) {
            if (r["map"] == map) return r;
        }
        return nlohmann::json();
    };
    // A missing key and an explicit null must look the same in the page, and neither may turn into
    // 0.
    for (const char* map : {"home-1", "home-2"}) {
        for (const std::string_view key : kHomeFigureKeys)
            EXPECT_TRUE(row(map)[std::string(key)].is_null()) << map << " " << key;
    }
    EXPECT_EQ(row("home-4")["wall_coverage_percent"], 62.5);
    EXPECT_EQ(row("home-4")["rooms"], 3);

    // summary.json keeps every map's figures, the curves only of the homes the page draws.
    const auto summary = nlohmann::json::parse(read(dir_ / "summary.json"));
    ASSERT_EQ(summary["maps"].size(), homes);
    for (const auto& f : summary["maps"]) {
        const bool is_worst = std::find(worst.begin(), worst.end(), f["map"]) != worst.end();
        // The curve is empty exactly when the home is not among the worst, so the check works in
        // both directions.
        EXPECT_EQ(f["coverage_curve"]["p50"].empty(), !is_worst) << f["map"];
        // One seed was run per map, so each figure rests on a single run, in homes that are not
        // drawn as well.
        EXPECT_EQ(f["reachable_coverage_percent"]["n"], 1) << f["map"];
    }
}

}  // namespace
}  // namespace lumo_sim::report
