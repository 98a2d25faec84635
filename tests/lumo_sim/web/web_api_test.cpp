// The web view's HTTP side: the page, the JSON API and the event stream, through a real HTTP
// client against a running simulation, all on free ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>

#include "live/trace_writer.h"
#include "support/event_reader.h"
#include "support/maps.h"
#include "support/running_simulation.h"
#include "support/temp_folder.h"
#include "support/test_client.h"
#include "web/http_server.h"

namespace lumo_sim {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::EventReader;
using test::has_type;
using test::RunningSimulation;
using test::TestClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Bounds each single wait, not a whole test, so a test with several waits may take longer than
// this in all.
constexpr auto kDeadline = 5s;
// With turn at 0 the robot keeps its heading, so tests that start facing east can follow its
// progress by x alone.
constexpr const char* kCleanForward =
    R"({"type": "SET_CONTROL", "move": true, "backward": false, "turn": 0, "clean": true, "mode": "ON"})";

// 3 m x 2 m, the robot facing east with 2.3 m of floor before it.
SimulationConfig box_config() {
    SimulationConfig config;
    // The name comes back as the current map in /api/maps, in the room event and in the download
    // name. The map is built in memory by box_map, so "box" is not in the shipped list.
    config.map_name = "box";
    return config;
}

// Port 0 lets the system choose a free port; the real number is read back from port() once the
// server is up. The default of 4 streams is the cap that the viewer test fills.
web::WebConfig free_port(std::size_t max_streams = 4) {
    web::WebConfig config;
    config.port = 0;
    config.max_streams = max_streams;
    return config;
}

// Joins a simulation, a web server on top of it and an HTTP client. GoogleTest builds a new
// fixture for each test, so each one begins in epoch 1 with the robot at its start.
class WebApi : public ::testing::Test {
  protected:
    // Cells are 5 cm wide, so 60 x 40 cells make 3 m x 2 m. The centre of start column 10 lies at
    // 10.5 x 5 = 52.5 cm, the x that the state and reset tests count from.
    WebApi()
        : running_(test::box_map(60, 40, {10, 20}), box_config()),
          web_(running_.sim(), maps_, free_port()),
          client_("127.0.0.1", web_.port()) {
        client_.set_read_timeout(10s);
    }

    Simulation& sim() { return running_.sim(); }

    // Returns null after recording a failure if no answer came. It uses EXPECT and ADD_FAILURE
    // because the fatal ASSERT macros only compile in functions that return void.
    json get_json(const std::string& path) {
        const httplib::Result res = client_.Get(path);
        if (!res) {
            ADD_FAILURE() << "GET " << path << ": " << httplib::to_string(res.error());
            return nullptr;
        }
        EXPECT_EQ(res->status, 200) << path << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
        // throw.
        return json::parse(res->body, nullptr, false);
    }

    // Hands back the raw result so that callers can check refusals too. It is empty when the
    // request itself failed, so test it before using ->.
    httplib::Result post(const std::string& path, const std::string& body) {
        return client_.Post(path, body, "application/json");
    }

    // Waits for the simulation to publish a state that fits, and returns false at the deadline.
    // Controller commands and HTTP requests travel on separate connections with no order between
    // them, so a test waits here before it asks the web server about a command.
    bool board_shows(const std::function<bool(const LiveState&)>& holds) {
        return sim().board().wait_until(holds, kDeadline);
    }

    // Members are built in this order and destroyed in reverse: web_ needs maps_ and the running
    // simulation, and client_ needs the port of web_. Moving one of them breaks the constructor.
    MapCatalog maps_ = MapCatalog::shipped();
    RunningSimulation running_;
    web::WebServer web_;
    httplib::Client client_;
};

// Reads in binary mode so that line endings stay as they are on disk, which the byte for byte
// comparisons need. A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(WebApi, ServesThePageAndTheFilesItLoadsExactlyAsWritten) {
    struct Served {
        const char* path;
        const char* file;
        const char* type;
    };
    for (const Served& s :
         {Served{"/", "index.html", "text/html"}, Served{"/app.js", "app.js", "text/javascript"},
          Served{"/style.css", "style.css", "text/css"}}) {
        SCOPED_TRACE(s.path);
        const httplib::Result res = client_.Get(s.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // Only the start is compared, which leaves room for a parameter such as a charset after
        // the type.
        EXPECT_THAT(res->get_header_value("Content-Type"), StartsWith(s.type));
        EXPECT_EQ(res->body, read_file(std::filesystem::path(LUMO_SIM_WEB_DIR) / s.file));
    }
    // The page has to name the same absolute paths that were fetched above, or a browser would not
    // load the script and the style.
    const std::string page = client_.Get("/")->body;
    EXPECT_THAT(page, HasSubstr(R"(<script type="module" src="/app.js">)"));
    EXPECT_THAT(page, HasSubstr(R"(href="/style.css")"));
}

// A trace of two seconds on the box map: the robot cleans ahead from the start.
std::string small_trace() {
    const test::TempFolder folder("lumo_web_api");
    const auto file = folder / "trace.jsonl";
    {
        // The inner scope destroys the writer before the file is read, so nothing is left in its
        // buffers when read_file runs.
        TraceWriter trace(file);
        TraceHeader header;
        header.map_name = "box";
        // The header carries the whole map as text, so a replay can rebuild the room although no
        // shipped map is called "box".
        header.map_text = test::box_text(60, 40, {10, 20});
        // Taken from the same text, so the start pose and the 'R' in the grid cannot disagree.
        header.start = Map::parse(header.map_text).start_pose();
        header.run.beam_deg = 25.0;
        trace.header(header);
        trace.event(1.0, PowerPress{true});
        // Times are in milliseconds. The robot drives from 2 ms to 2000 ms, so at 30 cm/s it
        // covers 1.998 x 0.3 = 0.5994 m, within the 0.005 m that the replay test allows around
        // 0.6.
        trace.event(2.0, MotionChange{0, Motion::Forward});
        trace.event(2.0, SuctionChange{0, Suction::On});
        trace.event(2000.0, RunEnd{400});
    }
    return read_file(file);
}

TEST_F(WebApi, ReplaysATracePostedToItAndSaysItIsLive) {
    EXPECT_EQ(get_json("/api/mode")["mode"], "live");
    const httplib::Result res = client_.Post("/api/replay", small_trace(), "application/x-ndjson");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200) << res->body;
    const json doc = json::parse(res->body, nullptr, false);
    // A discarded parse result is not an object, so the test stops here before it looks up keys.
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["frames"].size(), 21u) << "a frame every 100 ms of the two seconds, and at 0";
    EXPECT_EQ(doc["rooms"][0]["room"]["name"], "box");
    EXPECT_NEAR(doc["summary"]["distance_m"].get<double>(), 0.6, 0.005) << "2 s at 30 cm/s";
    EXPECT_GT(doc["summary"]["coverage_percent"].get<double>(), 0.0);
    EXPECT_EQ(sim().board().latest().epoch, 1u) << "the live room is left alone";
}

// The live run's trace, as the page's Download saves it: what is on disk up to its last whole
// line, which replays, named by its map and seed; without a trace, a word on how to record one.
TEST(WebServerTrace, HandsOutTheRecordedTraceUpToItsLastWholeLine) {
    const std::string whole = small_trace();
    const test::TempFolder folder("lumo_web_api");
    const auto file = folder / "recording.jsonl";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts. The last piece has no newline, which is what marks it as unfinished.
    std::ofstream(file, std::ios::binary) << whole << R"({"t_ms": 2001.5, "no)";
    RunningSimulation running(test::box_map(60, 40, {10, 20}), box_config());
    const MapCatalog maps = MapCatalog::shipped();
    web::WebConfig config = free_port();
    // Only the web server is given this path, so the content stays fixed and the download can be
    // compared with it exactly.
    config.trace = file;
    web::WebServer web(running.sim(), maps, config);
    httplib::Client client("127.0.0.1", web.port());

    const httplib::Result mode = client.Get("/api/mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(json::parse(mode->body)["trace"], file.string());
    const httplib::Result res = client.Get("/api/trace");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, whole) << "the line still being written is left out";
    // The "s0" is the seed, which box_config leaves at its default.
    EXPECT_EQ(res->get_header_value("Content-Disposition"),
              "attachment; filename=\"box-s0.trace.jsonl\"");
    const httplib::Result replayed = client.Post("/api/replay", res->body, "application/x-ndjson");
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->status, 200) << replayed->body;
}

// The fixture's configuration sets no trace path, so the mode reports null and the download
// answers 404 with the option that would record one.
TEST_F(WebApi, WithoutATraceSaysHowToRecordOne) {
    EXPECT_TRUE(get_json("/api/mode")["trace"].is_null());
    const httplib::Result res = client_.Get("/api/trace");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_THAT(res->body, HasSubstr("--trace FILE"));
}

TEST_F(WebApi, StateFollowsTheControllersCommands) {
    const json idle = get_json("/api/state");
    EXPECT_EQ(idle["connected"], false);
    EXPECT_EQ(idle["motion"], "STOP");
    EXPECT_EQ(idle["pose"]["x_cm"], 52.5);
    // The outer ring of cells is wall, which leaves 58 x 38 = 2204 floor cells.
    EXPECT_EQ(idle["figures"]["floor_cells"], 58 * 38);

    // Connects to the simulation's own port, not to the web server's, as a controller would.
    TestClient controller(running_.port());
    controller.send_line(kCleanForward);
    // Passing x = 60 takes 7.5 cm of driving, about a quarter of a second at 30 cm/s. The wall is
    // over 2 m away, so the state fetched next still shows the robot under way.
    ASSERT_TRUE(board_shows([](const LiveState& s) {
        return s.connected && s.world.motion == Motion::Forward && s.world.pose.x_cm > 60.0;
    }));
    const json driving = get_json("/api/state");
    EXPECT_EQ(driving["connected"], true);
    EXPECT_EQ(driving["motion"], "FORWARD");
    EXPECT_EQ(driving["suction"], "ON");
    EXPECT_GT(driving["pose"]["x_cm"].get<double>(), 60.0);
    // One line was sent, so the count is exact.
    EXPECT_EQ(driving["wire"]["commands"], 1);
    EXPECT_GT(driving["figures"]["coverage_percent"].get<double>(), 0.0);
    EXPECT_GT(driving["t"].get<double>(), idle["t"].get<double>());
}

TEST_F(WebApi, ButtonsReachTheControllerAndTheWireLog) {
    TestClient controller(running_.port());
    // The presses below expect "connected": true, so the simulation must have taken up the
    // controller first.
    ASSERT_TRUE(board_shows([](const LiveState& s) { return s.connected; }));
    const json before = get_json("/api/wire")["lines"];
    // Remembers the newest line so far, or 0 for an empty log, so that the later request returns
    // only what the presses added.
    const std::uint64_t seen = before.empty() ? 0 : before.back()["seq"].get<std::uint64_t>();

    for (const auto& [button, event] :
         {std::pair{"power_on", "BUTTON_ON"}, std::pair{"power_off", "BUTTON_OFF"}}) {
        SCOPED_TRACE(button);
        const std::string line = event;  // a lambda cannot capture a structured binding in C++20
        const httplib::Result res = post("/api/button", json{{"button", button}}.dump());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(json::parse(res->body)["connected"], true);
        // Reads past other lines, such as reports, until the event arrives. Waiting for it before
        // the next press fixes the order of the two events.
        EXPECT_TRUE(controller.read_until(
            [&](const std::string& l) { return l.find(line) != std::string::npos; }, kDeadline));
    }
    // The loop presses power_off last, so the board must settle on power off.
    EXPECT_TRUE(board_shows([](const LiveState& s) { return !s.power_on; }));

    // The two presses are the newest lines going out, in order.
    std::vector<std::string> events;
    const json after = get_json("/api/wire?since=" + std::to_string(seen));
    for (const json& l : after["lines"]) {
        const std::string text = l["text"];
        // Periodic reports may be logged between the presses. Keeping only outgoing EVENT lines
        // leaves exactly the two that are counted below.
        if (l["dir"] == "out" && has_type(text, "EVENT")) events.push_back(text);
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_THAT(events[0], HasSubstr("BUTTON_ON"));
    EXPECT_THAT(events[1], HasSubstr("BUTTON_OFF"));
}

TEST_F(WebApi, WireLinesAfterAGivenNumberComeInOrder) {
    TestClient controller(running_.port());
    for (int i = 0; i < 3; ++i) controller.send_line(R"({"type": "GET_SENSORS"})");
    // Waits until all three requests are counted, since sending them does not mean that they have
    // been handled.
    ASSERT_TRUE(board_shows([](const LiveState& s) { return s.wire.sensor_requests == 3; }));

    const json all = get_json("/api/wire")["lines"];
    ASSERT_GE(all.size(), 6u) << "three requests and their answers";
    for (std::size_t i = 1; i < all.size(); ++i) {
        // Numbers must rise strictly, while two lines may share the same time.
        EXPECT_LT(all[i - 1]["seq"], all[i]["seq"]);
        EXPECT_LE(all[i - 1]["t_ms"], all[i]["t_ms"]);
    }
    // With six lines this is index 3, the fourth line. The number given to since is itself left
    // out, so the answer must begin at the very next one.
    const std::uint64_t middle = all[all.size() / 2]["seq"];
    const json later = get_json("/api/wire?since=" + std::to_string(middle))["lines"];
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front()["seq"], middle + 1);
    // A periodic report may have gone out between the two reads.
    EXPECT_GE(later.back()["seq"], all.back()["seq"]);
}

TEST_F(WebApi, ListsTheShippedMapsAndSwitchesToOne) {
    const json listing = get_json("/api/maps");
    EXPECT_EQ(listing["current"], "box");
    std::vector<std::string> names;
    for (const json& m : listing["maps"]) names.push_back(m["name"]);
    // An exact list in this order: a map added to the shipped set has to be added here as well.
    EXPECT_THAT(names, ElementsAre("bedroom", "empty_room", "l_hall", "living_room"));

    // The epoch goes up by one for each new start of the room, so the answer can be checked
    // without assuming its present value.
    const std::uint64_t epoch = get_json("/api/state")["epoch"];
    const httplib::Result res = post("/api/map", R"({"name": "bedroom"})");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body)["epoch"], epoch + 1);

    // The server was given this same catalog, so the grid it sends is compared with the map it was
    // made from.
    const Map& bedroom = maps_.find("bedroom")->map;
    const json room = get_json("/api/map");
    EXPECT_EQ(room["name"], "bedroom");
    EXPECT_EQ(room["cols"], bedroom.cols());
    ASSERT_EQ(room["grid"].size(), static_cast<std::size_t>(bedroom.rows()));
    for (int row = 0; row < bedroom.rows(); ++row) {
        const std::string line = room["grid"][static_cast<std::size_t>(row)];
        for (int col = 0; col < bedroom.cols(); ++col) {
            const char cell = line[static_cast<std::size_t>(col)];
            // ASSERT stops at the first wrong cell; EXPECT would report every one in the grid.
            ASSERT_EQ(cell == '#', bedroom.solid(col, row)) << col << "," << row;
            // Digits 1 to 9 are dust amounts, so '3' gives 3, and every other character counts as
            // no dust.
            ASSERT_EQ(cell >= '1' && cell <= '9' ? cell - '0' : 0, bedroom.dust(col, row));
        }
    }
    const json state = get_json("/api/state");
    EXPECT_EQ(state["figures"]["floor_cells"], bedroom.floor_cells());
    EXPECT_EQ(state["pose"]["x_cm"], bedroom.start_pose().x_cm);
    EXPECT_EQ(get_json("/api/maps")["current"], "bedroom");
}

TEST_F(WebApi, ResetPutsTheRoomBackAndTheRobotCarriesOn) {
    TestClient controller(running_.port());
    controller.send_line(kCleanForward);
    // Lets the robot get at least 17.5 cm from its start and sweep some floor, so that the reset
    // has something to undo.
    ASSERT_TRUE(board_shows([](const LiveState& s) {
        return s.world.figures.swept_cells > 20 && s.world.pose.x_cm > 70.0;
    }));

    const httplib::Result res = post("/api/reset", "");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const json state = get_json("/api/state");
    // Back at its start when the room began again, driving east since, with no noise.
    const double t = state["t"];
    // Here t counts from the restart. Half a second after it, x should be 52.5 + 15 = 67.5 cm and
    // the distance 0.15 m, so the check holds however long the request took.
    EXPECT_NEAR(state["pose"]["x_cm"].get<double>(), 52.5 + 30.0 * t, 1.0);
    EXPECT_NEAR(state["figures"]["distance_m"].get<double>(), 0.3 * t, 0.01);
    EXPECT_EQ(state["epoch"], 2);
    EXPECT_EQ(state["motion"], "FORWARD") << "the controller's last command still holds";
    EXPECT_EQ(state["suction"], "ON");
    EXPECT_EQ(get_json("/api/map")["name"], "box");
}

// One refused request and the status it must get. The name becomes part of the test name, so it
// must be unique and made of letters, digits and underscores. Headers come last so that rows
// without any can leave them out.
struct BadRequest {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    int status;
    httplib::Headers headers = {};
};

// Adds a table row to the WebApi fixture, so each row runs against its own simulation and server.
class WebApiRefuses : public WebApi, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(WebApiRefuses, WithAJsonErrorAndGoesOn) {
    const BadRequest& bad = GetParam();
    // Any method other than "GET" is sent as a POST, so a row with a third method would need a new
    // branch here.
    const httplib::Result res =
        std::string(bad.method) == "GET"
            ? client_.Get(bad.path, bad.headers)
            : client_.Post(bad.path, bad.headers, bad.body, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, bad.status) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const json body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    EXPECT_TRUE(body["error"].is_string());

    // A new connection shows that the server still answers, whatever the refused request did to
    // the first one.
    httplib::Client fresh("127.0.0.1", web_.port());
    const httplib::Result after = fresh.Get("/api/state");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(sim().board().latest().epoch, 1u) << "nothing was restarted";
}

// Unknown paths give 404 and a known path with the wrong method gives 405, except GET on
// /api/replay, which is 404. A body that does not parse or has the wrong type gives 400, while a
// well formed one that names something unknown gives 404: button 1 is 400, "turbo" is 404. The 64
// KiB of spaces get 413, not the 400 for bad JSON. The two foreign rows are valid requests but for
// one header, so the 403 comes from that header alone.
INSTANTIATE_TEST_SUITE_P(
    Table, WebApiRefuses,
    ::testing::Values(
        BadRequest{"unknown_route", "GET", "/api/nothing", "", 404},
        BadRequest{"unknown_page", "GET", "/index.htm", "", 404},
        BadRequest{"path_outside", "GET", "/../../etc/passwd", "", 404},
        BadRequest{"encoded_path_outside", "GET", "/%2e%2e/%2e%2e/etc/passwd", "", 404},
        BadRequest{"map_source", "GET", "/living_room.txt", "", 404},
        BadRequest{"post_to_state", "POST", "/api/state", "{}", 405},
        BadRequest{"get_a_button", "GET", "/api/button", "", 405},
        BadRequest{"malformed_json", "POST", "/api/button", R"({"button": "power_on")", 400},
        BadRequest{"not_an_object", "POST", "/api/button", R"(["power_on"])", 400},
        BadRequest{"button_not_a_string", "POST", "/api/button", R"({"button": 1})", 400},
        BadRequest{"no_button", "POST", "/api/button", "{}", 400},
        BadRequest{"unknown_button", "POST", "/api/button", R"({"button": "turbo"})", 404},
        BadRequest{"unknown_map", "POST", "/api/map", R"({"name": "moon_base"})", 404},
        BadRequest{"map_path", "POST", "/api/map", R"({"name": "../maps/bedroom"})", 404},
        BadRequest{"map_without_name", "POST", "/api/map", R"({"map": "bedroom"})", 400},
        BadRequest{"invalid_utf8", "POST", "/api/map", "{\"name\": \"\xff\xfe\"}", 400},
        BadRequest{"oversized_body", "POST", "/api/button", std::string(64 * 1024, ' '), 413},
        BadRequest{"replay_of_no_trace", "POST", "/api/replay", "hello\n", 400},
        BadRequest{"replay_of_a_newer_trace", "POST", "/api/replay", "{\"lumo_trace\": 9}\n", 400},
        BadRequest{"replay_served_only_when_replaying", "GET", "/api/replay", "", 404},
        BadRequest{"negative_since", "GET", "/api/wire?since=-1", "", 400},
        BadRequest{"wordy_since", "GET", "/api/wire?since=ten", "", 400},
        BadRequest{"foreign_host", "GET", "/api/state", "", 403, {{"Host", "lumo.example:80"}}},
        BadRequest{"foreign_origin",
                   "POST",
                   "/api/button",
                   R"({"button": "power_on"})",
                   403,
                   {{"Origin", "http://lumo.example"}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WebApi, EventStreamSendsTheRoomThenFramesThatFollowTheRobot) {
    EventReader events(web_.port(), "/api/events");
    const auto room = events.next(kDeadline);
    ASSERT_TRUE(room);
    EXPECT_EQ(room->name, "room") << "the room comes first";
    EXPECT_EQ(room->data["name"], "box");
    // The grid holds one string for each row of the map.
    EXPECT_EQ(room->data["grid"].size(), 40u);

    // The controller joins after the viewer, so its command has to reach the stream through a
    // later frame.
    TestClient controller(running_.port());
    controller.send_line(kCleanForward);

    // Frames keep coming, in order, and show the robot drive and the floor it sweeps.
    double last_t = -1.0;
    double first_x = 0.0;
    double x = 0.0;
    std::size_t swept_cells = 0;
    bool saw_command = false;
    // Ends as soon as the robot has moved 5 cm, a cell was swept and the command was seen; 60
    // frames is the limit if one of them stays away.
    for (int i = 0; i < 60 && (x < first_x + 5.0 || swept_cells == 0 || !saw_command); ++i) {
        const auto frame = events.next_named("frame", kDeadline);
        ASSERT_TRUE(frame) << "frame " << i;
        const json& state = frame->data["state"];
        EXPECT_GE(state["t"].get<double>(), last_t);
        last_t = state["t"];
        x = state["pose"]["x_cm"];
        // The first frame may already show some travel, so progress is measured from there and not
        // from the start cell.
        if (i == 0) first_x = x;
        const json& cells = frame->data["floor"]["cells"];
        // Changed cells come as one flat list, four numbers to a cell. The fourth, at index 3, 7,
        // 11 and so on, is 1 for a swept cell.
        ASSERT_EQ(cells.size() % 4, 0u);
        for (std::size_t c = 3; c < cells.size(); c += 4) swept_cells += cells[c] == 1 ? 1u : 0u;
        for (const json& line : frame->data["wire"]) {
            const std::string text = line["text"];
            // Once set, the flag stays set, since the command appears in one frame and later
            // frames go on without it.
            saw_command = saw_command || (line["dir"] == "in" && has_type(text, "SET_CONTROL"));
        }
    }
    EXPECT_GT(x, first_x + 5.0) << "the robot drove east";
    EXPECT_GT(swept_cells, 0u) << "swept cells arrive as floor changes";
    EXPECT_TRUE(saw_command) << "the controller's command arrives as a wire line";

    // A new room reaches a viewer that is already watching.
    ASSERT_EQ(post("/api/map", R"({"name": "empty_room"})")->status, 200);
    // Frames sent before the switch may still be waiting, so this reads on until the room event.
    const auto next_room = events.next_named("room", kDeadline);
    ASSERT_TRUE(next_room);
    EXPECT_EQ(next_room->data["name"], "empty_room");
    EXPECT_EQ(next_room->data["cols"], maps_.find("empty_room")->map.cols());
}

TEST_F(WebApi, EventStreamsAreCappedAndAViewerThatLeavesMakesRoom) {
    std::vector<std::unique_ptr<EventReader>> viewers;
    // Fills the cap that free_port sets by default. Waiting for each room event makes sure that
    // the viewer has its place before the next one connects.
    for (int i = 0; i < 4; ++i) {
        viewers.push_back(std::make_unique<EventReader>(web_.port(), "/api/events"));
        ASSERT_TRUE(viewers.back()->next_named("room", kDeadline)) << "viewer " << i;
    }
    {
        EventReader refused(web_.port(), "/api/events");
        // A refused stream ends by itself, so the status is read after the end and not after an
        // event.
        ASSERT_TRUE(refused.ended_within(kDeadline));
        EXPECT_EQ(refused.status(), 503);
    }
    viewers.pop_back();  // hangs up

    // Its server thread notices at its next frame; a new viewer gets in soon after.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    bool admitted = false;
    // Each try opens a new connection. One that is refused ends without a room event, so the loop
    // tries again until the freed place is noticed or time runs out.
    while (!admitted && std::chrono::steady_clock::now() < deadline) {
        EventReader again(web_.port(), "/api/events");
        admitted = again.next_named("room", kDeadline).has_value();
    }
    EXPECT_TRUE(admitted);
}

TEST(WebServer, StopEndsOpenEventStreamsAtOnce) {
    const MapCatalog maps = MapCatalog::shipped();
    RunningSimulation running(test::box_map(30, 30, {15, 15}));
    web::WebServer web(running.sim(), maps, free_port());
    EventReader watching(web.port(), "/api/events");
    // A received frame proves that the stream is being served when stop() is called.
    ASSERT_TRUE(watching.next_named("frame", kDeadline));
    // And one connection that never sends its request.
    TestClient silent(web.port());

    const auto start = std::chrono::steady_clock::now();
    web.stop();
    // Generous: stop() waits at most for idle connections' one-second keep-alive.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_TRUE(watching.ended_within(kDeadline));
}

TEST(WebServer, ABusyPortIsRefusedRatherThanShared) {
    const MapCatalog maps = MapCatalog::shipped();
    RunningSimulation running(test::box_map(30, 30, {15, 15}));
    web::WebServer first(running.sim(), maps, free_port());
    web::WebConfig same = free_port();
    // Uses the number the system gave the first server, which is still listening on it.
    same.port = first.port();
    try {
        web::WebServer second(running.sim(), maps, same);
        ADD_FAILURE() << "a second web view served on the same port";
    } catch (const std::runtime_error& e) {
        // The message must name the cause; a runtime_error for some other reason fails here.
        EXPECT_NE(std::string(e.what()).find("already in use"), std::string::npos) << e.what();
    }
}

TEST(WebServer, AResetFailsInsteadOfHangingWhenTheSimulationIsNotRunning) {
    const MapCatalog maps = MapCatalog::shipped();
    SimulationConfig config;
    config.port = 0;
    // Nothing steps this simulation, so a restart asked of it is not carried out and the request
    // can only end by its timeout.
    Simulation idle(test::box_map(30, 30, {15, 15}), config);  // never run
    web::WebConfig web_config = free_port();
    // A short limit keeps the test quick; the handler must give up by then and answer 503.
    web_config.restart_timeout = 200ms;
    web::WebServer web(idle, maps, web_config);
    httplib::Client client("127.0.0.1", web.port());
    const httplib::Result res = client.Post("/api/reset", "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_TRUE(json::parse(res->body)["error"].is_string());
}

}  // namespace
}  // namespace lumo_sim
