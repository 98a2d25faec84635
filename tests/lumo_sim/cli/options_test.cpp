/*
 * Runs parse_options on argument lists as a shell would pass them and checks the options, the exit
 * status and the text written to both streams. A successful parse fills ParsedOptions::options;
 * help and refusals leave it empty and are told apart by exit_code, 0 or 2. The parse helper
 * builds argv and captures the streams for all the tests, and a table of bad arguments covers the
 * refusals.
 */
#include "cli/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace lumo_sim {
namespace {

using ::testing::HasSubstr;

// Either text pointer may be null when a test does not need that stream.
ParsedOptions parse(std::vector<std::string> args, std::string* out_text = nullptr,
                    std::string* err_text = nullptr) {
    // The program's name goes in before any pointer is taken: argv points into the strings of
    // args, so args must not change once the loop below has run.
    args.insert(args.begin(), "lumo_sim");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    ParsedOptions parsed = parse_options(static_cast<int>(argv.size()), argv.data(), out, err);
    if (out_text) *out_text = out.str();
    if (err_text) *err_text = err.str();
    return parsed;
}

TEST(Options, DefaultsServeTheControllersPortWithTheBuiltInMap) {
    const ParsedOptions parsed = parse({});
    // An assertion, because the lines below dereference options, which is empty after a refusal.
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->port, 12345);
    EXPECT_EQ(parsed.options->http_port, 8080);
    EXPECT_FALSE(parsed.options->headless) << "the web view is on";
    EXPECT_FALSE(parsed.options->map);
    EXPECT_FALSE(parsed.options->duration_s);
    EXPECT_FALSE(parsed.options->autostart);
    EXPECT_GT(parsed.options->noise, 0.0) << "a little noise by default";
}

// Values at the edge of their ranges are accepted: 0 for the noise and the HTTP port, and the
// largest 64-bit seed.
TEST(Options, ReadsEveryOption) {
    const ParsedOptions parsed =
        parse({"--map", LUMO_SIM_MAPS_DIR "/empty_room.txt", "--seed", "18446744073709551615",
               "--noise", "0", "--port", "23450", "--http-port", "0", "--headless", "--autostart",
               "--duration", "2.5", "--trace", "/tmp/trace.jsonl", "--speed", "20"});
    ASSERT_TRUE(parsed.options);
    const Options& o = *parsed.options;
    EXPECT_EQ(o.speed, 20);
    EXPECT_EQ(std::filesystem::path(*o.map).filename(), "empty_room.txt");
    // A seed read by way of a double would fail here: 18446744073709551615 needs 64 bits and a
    // double keeps 53, so it would round up to 2^64.
    EXPECT_EQ(o.seed, 18446744073709551615ULL);
    EXPECT_EQ(o.noise, 0.0);
    EXPECT_EQ(o.port, 23450);
    EXPECT_EQ(o.http_port, 0);
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(o.autostart);
    EXPECT_DOUBLE_EQ(*o.duration_s, 2.5);
    EXPECT_EQ(*o.trace, "/tmp/trace.jsonl");
}

// Values that begin with a dash, such as -c, must be taken as the value of the option before them
// and not as options of their own.
TEST(Options, ReadsTheRoomTheSensorsAndTheController) {
    const ParsedOptions parsed = parse(
        {"--map", "bedroom", "--beam", "0", "--sensor-noise", "1.5", "--dust-density", "0.25",
         "--start", "120.5,80,-90", "--app", "/bin/sh", "--app-arg", "-c", "--app-arg", "exit 0"});
    ASSERT_TRUE(parsed.options);
    const Options& o = *parsed.options;
    EXPECT_EQ(*o.map, "bedroom");
    EXPECT_EQ(o.beam_deg, 0.0);
    EXPECT_EQ(o.sensor_noise_cm, 1.5);
    EXPECT_EQ(o.dust_density, 0.25);
    EXPECT_EQ(o.start.kind, StartChoice::Kind::Pose);
    // Exact comparison works for these numbers because halves and quarters have exact binary
    // forms.
    EXPECT_EQ(o.start.x_cm, 120.5);
    EXPECT_EQ(o.start.y_cm, 80.0);
    EXPECT_EQ(o.start.heading_deg, -90.0);
    EXPECT_EQ(*o.app, "/bin/sh");
    // Repeated --app-arg options add up in the order given, and "exit 0" stays one argument:
    // nothing splits it at the space.
    EXPECT_THAT(o.app_args, ::testing::ElementsAre("-c", "exit 0"));

    const ParsedOptions random = parse({"--start", "random"});
    ASSERT_TRUE(random.options);
    EXPECT_EQ(random.options->start.kind, StartChoice::Kind::Random);
    // With no --start the robot starts where the map says; Kind::Map is the default, apart from an
    // explicit pose or a random one.
    EXPECT_EQ(parse({}).options->start.kind, StartChoice::Kind::Map);
    EXPECT_GT(parse({}).options->beam_deg, 0.0) << "beams by default";
    EXPECT_EQ(parse({}).options->dust_density, kDefaultDustDensity);
}

// A mistyped name is answered with the names that would have worked, so the message must hold the
// wrong name and all four built-in ones.
TEST(Options, AnUnknownMapNameListsTheBuiltInOnes) {
    std::string err;
    EXPECT_FALSE(parse({"--map", "kitchen"}, nullptr, &err).options);
    EXPECT_THAT(err, HasSubstr("kitchen"));
    for (const char* name : {"bedroom", "empty_room", "l_hall", "living_room"}) {
        EXPECT_THAT(err, HasSubstr(name));
    }
}

TEST(Options, HelpListsTheOptionsAndEndsWithSuccess) {
    std::string out;
    const ParsedOptions parsed = parse({"--help"}, &out);
    // Options are empty here though nothing went wrong, so a caller has to end with exit_code
    // rather than take empty options for an error.
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.exit_code, 0);
    for (const char* option :
         {"--map", "--seed", "--noise", "--port", "--http-port", "--headless", "--autostart",
          "--duration", "--trace", "--beam", "--sensor-noise", "--start", "--app", "--app-arg"}) {
        EXPECT_THAT(out, HasSubstr(option));
    }
}

// One refused command line: name becomes the test's name, and args leaves out the program's name,
// which parse adds.
struct BadArgs {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // in the one line of refusal
};

class BadOptions : public ::testing::TestWithParam<BadArgs> {};

// Every refusal ends the program with status 2 and says why in one line that begins with the
// program's name and names bounds as numbers a person writes, never 300 digits of a double.
TEST_P(BadOptions, AreRefusedWithOneLineAndStatusTwo) {
    // Both streams are captured because a refusal must write to the error stream alone.
    std::string out;
    std::string err;
    const ParsedOptions parsed = parse(GetParam().args, &out, &err);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.exit_code, 2);
    EXPECT_THAT(err, ::testing::StartsWith("lumo_sim: "));
    EXPECT_THAT(err, HasSubstr(GetParam().says));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The longest bound allowed in a message, 18446744073709551615, has 20 digits, so a run of 21
    // can only come from a number printed in full, such as the largest double.
    EXPECT_THAT(err, ::testing::Not(::testing::ContainsRegex("[0-9]{21}"))) << err;
    EXPECT_EQ(out, "");
}

// Several rows sit just past a bound: 65536 for a port, 101 for the speed and
// 18446744073709551616, which is 2^64, for the seed. The nan rows matter because every ordered
// comparison with nan is false, so a check for "below the minimum or above the maximum" would let
// it through. The upper bound of the duration reads 1e+06 since that is how a stream prints a
// million by default.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(
        BadArgs{"port_too_big",
                {"--port", "70000"},
                "--port: \"70000\" is not a whole number from 0 to 65535"},
        BadArgs{"port_not_a_number", {"--port", "twelve"}, "\"twelve\" is not a whole number"},
        BadArgs{"port_fraction", {"--port", "80.5"}, "not a whole number from 0 to 65535"},
        BadArgs{"http_port_too_big", {"--http-port", "65536"}, "--http-port: "},
        BadArgs{"http_port_negative", {"--http-port", "-1"}, "from 0 to 65535"},
        BadArgs{"noise_too_big", {"--noise", "2"}, "--noise: \"2\" is not a number from 0 to 0.5"},
        BadArgs{"noise_negative", {"--noise", "-0.1"}, "from 0 to 0.5"},
        BadArgs{"noise_not_finite", {"--noise", "nan"}, "from 0 to 0.5"},
        BadArgs{"duration_zero",
                {"--duration", "0"},
                "--duration: \"0\" is not a number from 0.001 to 1e+06"},
        BadArgs{"duration_negative", {"--duration", "-5"}, "from 0.001"},
        BadArgs{
            "speed_zero", {"--speed", "0"}, "--speed: \"0\" is not a whole number from 1 to 100"},
        BadArgs{"speed_too_big", {"--speed", "101"}, "from 1 to 100"},
        BadArgs{"speed_fraction", {"--speed", "2.5"}, "not a whole number"},
        BadArgs{"seed_negative",
                {"--seed", "-1"},
                "--seed: \"-1\" is not a whole number from 0 to 18446744073709551615"},
        BadArgs{"seed_too_big", {"--seed", "18446744073709551616"}, "to 18446744073709551615"},
        BadArgs{"seed_fraction", {"--seed", "1.5"}, "not a whole number"},
        BadArgs{"map_unknown", {"--map", "kitchen"}, "the built-in maps are"},
        BadArgs{"map_missing", {"--map", "/no/such/map.txt"}, "/no/such/map.txt"},
        BadArgs{"map_without_value", {"--map"}, "--map"},
        BadArgs{
            "unknown_option", {"--frobnicate"}, "--frobnicate (lumo_sim --help lists the options)"},
        BadArgs{"stray_argument", {"stray"}, "stray"},
        BadArgs{"start_two_numbers", {"--start", "1,2"}, "--start takes X,Y,HEADING"},
        BadArgs{"start_words", {"--start", "a,b,c"}, "not \"a,b,c\""},
        BadArgs{"start_trailing", {"--start", "1,2,3,4"}, "--start takes"},
        BadArgs{"start_nan", {"--start", "nan,1,2"}, "--start takes"},
        BadArgs{"beam_negative", {"--beam", "-1"}, "--beam: \"-1\" is not a number from 0 to 90"},
        BadArgs{"sensor_noise_negative", {"--sensor-noise", "-2"}, "from 0 to 50"},
        BadArgs{"dust_density_above_one",
                {"--dust-density", "1.5"},
                "--dust-density: \"1.5\" is not a number from 0 to 1"},
        BadArgs{"app_missing", {"--app", "/no/such/program"}, "/no/such/program"},
        BadArgs{"app_arg_without_app", {"--app-arg", "x"}, "--app"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumo_sim
