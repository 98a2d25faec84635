/*
 * Runs parse_options() on made-up command lines and checks the options, the exit code and the
 * texts it writes. The tests go through parse(), which builds the argument array and collects both
 * output streams, and they share no state. An accepted command line yields a filled `options`. A
 * refused one leaves it empty, with a nonzero exit code and a message on the error stream, while
 * --help leaves it empty with exit code 0. The table at the end holds the refused command lines.
 */
#include "app/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace lumo_sim {
namespace {

using ::testing::HasSubstr;

// Puts a program name in front, as a real argv has, so callers list just the arguments. Either
// text pointer may be null when the caller has no use for that stream.
ParsedOptions parse(std::vector<std::string> args, std::string* out_text = nullptr,
                    std::string* err_text = nullptr) {
    args.insert(args.begin(), "lumo_sim");
    // The pointers refer to the strings in `args`, so they are collected after the insert, which
    // may move the strings, and `args` stays unchanged until the call is over. No null pointer
    // follows the last argument, so the count passed is the sole bound.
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
    ASSERT_TRUE(parsed.options);
    // The same port that lumo_app announces when it connects, so the two find each other without
    // options.
    EXPECT_EQ(parsed.options->port, 12345);
    EXPECT_EQ(parsed.options->http_port, 8080);
    EXPECT_FALSE(parsed.options->headless) << "the web view is on";
    EXPECT_FALSE(parsed.options->map);
    EXPECT_FALSE(parsed.options->duration_s);
    EXPECT_FALSE(parsed.options->autostart);
    EXPECT_GT(parsed.options->noise, 0.0) << "a little noise by default";
}

TEST(Options, ReadsEveryOption) {
    const ParsedOptions parsed =
        parse({"--map", LUMO_SIM_MAPS_DIR "/empty_room.txt", "--seed", "18446744073709551615",
               "--noise", "0", "--port", "23450", "--http-port", "0", "--headless", "--autostart",
               "--duration", "2.5", "--trace", "/tmp/trace.jsonl"});
    ASSERT_TRUE(parsed.options);
    const Options& o = *parsed.options;
    // Compares the file name alone, since the directory comes from a macro set by the build.
    EXPECT_EQ(std::filesystem::path(*o.map).filename(), "empty_room.txt");
    // This is 2^64 - 1, the largest 64-bit seed. Reading it through a signed integer or a double
    // would not give this value back.
    EXPECT_EQ(o.seed, 18446744073709551615ULL);
    EXPECT_EQ(o.noise, 0.0);
    EXPECT_EQ(o.port, 23450);
    // Zero is a legal value for the web port and must come through as given, not be replaced by
    // the default 8080.
    EXPECT_EQ(o.http_port, 0);
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(o.autostart);
    EXPECT_DOUBLE_EQ(*o.duration_s, 2.5);
    EXPECT_EQ(*o.trace, "/tmp/trace.jsonl");
}

TEST(Options, ReadsTheRoomTheSensorsAndTheController) {
    const ParsedOptions parsed =
        parse({"--map", "bedroom", "--beam", "0", "--sensor-noise", "1.5", "--start",
               "120.5,80,-90", "--app", "/bin/sh", "--app-arg", "-c", "--app-arg", "exit 0"});
    ASSERT_TRUE(parsed.options);
    const Options& o = *parsed.options;
    EXPECT_EQ(*o.map, "bedroom");
    EXPECT_EQ(o.beam_deg, 0.0);
    EXPECT_EQ(o.sensor_noise_cm, 1.5);
    EXPECT_EQ(o.start.kind, StartChoice::Kind::Pose);
    // The three parts of --start are x, y and heading, in that order. The numbers in this test
    // have exact binary forms, so plain equality is enough.
    EXPECT_EQ(o.start.x_cm, 120.5);
    EXPECT_EQ(o.start.y_cm, 80.0);
    EXPECT_EQ(o.start.heading_deg, -90.0);
    EXPECT_EQ(*o.app, "/bin/sh");
    // Repeated --app-arg values keep their order. "-c" is taken as a value although it starts with
    // a dash, and "exit 0" stays one argument in spite of its space.
    EXPECT_THAT(o.app_args, ::testing::ElementsAre("-c", "exit 0"));

    const ParsedOptions random = parse({"--start", "random"});
    ASSERT_TRUE(random.options);
    EXPECT_EQ(random.options->start.kind, StartChoice::Kind::Random);
    EXPECT_EQ(parse({}).options->start.kind, StartChoice::Kind::Map);
    EXPECT_GT(parse({}).options->beam_deg, 0.0) << "beams by default";
}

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
    EXPECT_FALSE(parsed.options);
    // `options` is empty here just as after an error, so the exit code is what tells the two
    // apart.
    EXPECT_EQ(parsed.exit_code, 0);
    for (const char* option :
         {"--map", "--seed", "--noise", "--port", "--http-port", "--headless", "--autostart",
          "--duration", "--trace", "--beam", "--sensor-noise", "--start", "--app", "--app-arg"}) {
        EXPECT_THAT(out, HasSubstr(option));
    }
}

// `name` becomes part of the test's name through the lambda below, so it must be unique in the
// table and made of letters, digits and underscores.
struct BadArgs {
    const char* name;
    std::vector<std::string> args;
};

class BadOptions : public ::testing::TestWithParam<BadArgs> {};

TEST_P(BadOptions, AreRefusedWithAMessage) {
    std::string err;
    const ParsedOptions parsed = parse(GetParam().args, nullptr, &err);
    EXPECT_FALSE(parsed.options);
    EXPECT_NE(parsed.exit_code, 0);
    EXPECT_FALSE(err.empty());
}

// Several rows sit right at a limit: 65536 is one above the highest port, and a web port of -1 is
// refused while 0 is accepted above. Zero is refused for the duration but accepted for noise and
// beam. A seed of -1 must not wrap round to the largest one, and "nan" must be refused even though
// C's number parsing reads it as a floating-point value.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(
        BadArgs{"port_too_big", {"--port", "70000"}},
        BadArgs{"port_not_a_number", {"--port", "twelve"}},
        BadArgs{"http_port_too_big", {"--http-port", "65536"}},
        BadArgs{"http_port_negative", {"--http-port", "-1"}},
        BadArgs{"noise_too_big", {"--noise", "2"}}, BadArgs{"noise_negative", {"--noise", "-0.1"}},
        BadArgs{"duration_zero", {"--duration", "0"}},
        BadArgs{"duration_negative", {"--duration", "-5"}},
        BadArgs{"seed_negative", {"--seed", "-1"}},
        BadArgs{"map_missing", {"--map", "/no/such/map.txt"}},
        BadArgs{"map_without_value", {"--map"}}, BadArgs{"unknown_option", {"--frobnicate"}},
        BadArgs{"stray_argument", {"stray"}}, BadArgs{"start_two_numbers", {"--start", "1,2"}},
        BadArgs{"start_words", {"--start", "a,b,c"}},
        BadArgs{"start_trailing", {"--start", "1,2,3,4"}},
        BadArgs{"start_nan", {"--start", "nan,1,2"}}, BadArgs{"beam_negative", {"--beam", "-1"}},
        BadArgs{"sensor_noise_negative", {"--sensor-noise", "-2"}},
        BadArgs{"app_missing", {"--app", "/no/such/program"}},
        BadArgs{"app_arg_without_app", {"--app-arg", "x"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumo_sim
