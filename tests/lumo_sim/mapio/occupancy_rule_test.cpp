/*
 * Checks which pixels an OccupancyRule counts as free floor in its trinary, scale and raw modes.
 * One table pairs a rule and a pixel layout with raw channel values and the expected answer, and a
 * single loop puts each row to the rule. The rule() helper supplies the usual thresholds, so a row
 * spells out only what it varies.
 */
#include "mapio/occupancy_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo_sim::mapio {
namespace {

struct RuleCase {
    const char* why;
    OccupancyRule rule;
    PixelLayout layout;
    // Channel values as stored, not scaled to 0..1: the colours first, then the opacity if the
    // layout has one.
    std::vector<std::uint16_t> pixel;
    bool free;
};

OccupancyRule rule(OccupancyMode mode, bool negate = false, double occupied = 0.65,
                   double free = 0.196) {
    return {mode, negate, occupied, free};
}

// The fields are the number of colour channels, whether an opacity value follows them, and the
// value that stands for full brightness.
constexpr PixelLayout kGrey{1, false, 255};
constexpr PixelLayout kGreyAlpha{1, true, 255};
constexpr PixelLayout kRgb{3, false, 255};
constexpr PixelLayout kGrey16{1, false, 65535};

TEST(OccupancyRule, ReadsPixelsAsMapServerDoes) {
    using enum OccupancyMode;
    // Outside raw mode occupancy is the darkness, so 205 gives (255 - 205) / 255 = 0.1961, a hair
    // above 0.196 and not free, yet free once the threshold is 0.2. Trinary averages opacity like
    // a colour: {255, 0} becomes 127.5, an occupancy of 0.5.
    const std::vector<RuleCase> cases = {
        {"white is free", rule(Trinary), kGrey, {255}, true},
        {"map_saver's free 254 is free", rule(Trinary), kGrey, {254}, true},
        {"map_saver's unknown 205 is not", rule(Trinary), kGrey, {205}, false},
        {"black is occupied", rule(Trinary), kGrey, {0}, false},
        {"occ just below free_thresh", rule(Trinary, false, 0.65, 0.2), kGrey, {205}, true},
        {"between the thresholds is not free, whatever occupied_thresh",
         rule(Trinary, false, 0.99),
         kGrey,
         {128},
         false},
        {"negate: black is free", rule(Trinary, true), kGrey, {0}, true},
        {"negate: white is occupied", rule(Trinary, true), kGrey, {255}, false},
        {"16 bits: near white is free", rule(Trinary), kGrey16, {65000}, true},
        {"16 bits: 255 of 65535 is dark", rule(Trinary), kGrey16, {255}, false},
        {"RGB is averaged: (255+255+0)/3 is occ 0.33", rule(Trinary), kRgb, {255, 255, 0}, false},
        {"RGB is averaged: near white", rule(Trinary), kRgb, {250, 255, 245}, true},
        {"trinary averages opacity in: opaque white", rule(Trinary), kGreyAlpha, {255, 255}, true},
        {"trinary averages opacity in: transparent white",
         rule(Trinary),
         kGreyAlpha,
         {255, 0},
         false},
        {"scale: opaque white is free", rule(Scale), kGreyAlpha, {255, 255}, true},
        {"scale: a pixel not fully opaque is unknown", rule(Scale), kGreyAlpha, {255, 254}, false},
        {"scale: grey between thresholds is not floor", rule(Scale), kGrey, {128}, false},
        {"raw: 0 % is free", rule(Raw), kGrey, {0}, true},
        {"raw: 19 % is below 0.196", rule(Raw), kGrey, {19}, true},
        {"raw: 20 % is not", rule(Raw), kGrey, {20}, false},
        {"raw: 100 % is occupied", rule(Raw), kGrey, {100}, false},
        {"raw: 255 is unknown", rule(Raw), kGrey, {255}, false},
        {"raw ignores opacity", rule(Raw), kGreyAlpha, {0, 0}, true},
        {"raw negated: 255 - 250 = 5 %", rule(Raw, true), kGrey, {250}, true},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const RuleCase& c : cases) {
        EXPECT_EQ(c.rule.free(c.pixel, c.layout), c.free) << c.why;
    }
}

}  // namespace
}  // namespace lumo_sim::mapio
