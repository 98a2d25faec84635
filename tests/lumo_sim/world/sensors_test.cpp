#include "world/sensors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "catalog/shipped_maps.h"
#include "support/maps.h"
#include "world/geometry.h"
#include "world/noise.h"
#include "world/robot.h"
#include "world/world.h"

namespace lumo_sim {
namespace {

// A 200 x 150 cm room (walls one cell thick, so the floor spans x 5..195 and y 5..145) with a
// pillar covering x 150..160, y 70..85.
Map room() {
    return test::box_map(40, 30, {20, 15}, {{30, 14, 31, 16, '#'}});
}

struct RayCase {
    const char* name;
    Pose pose;  // heading in degrees here, converted below
    int front;
    int left;
    int right;
};

// With no beam width each sensor is a single ray from the robot's centre; these readings are
// those of that ray, so a zero beam must give them exactly, alone and through the world.
class RangeReadings : public ::testing::TestWithParam<RayCase> {};

TEST_P(RangeReadings, MeasureFromTheRimToTheFirstSolidCell) {
    const RayCase& c = GetParam();
    const Map map = room();
    const Pose pose{c.pose.x_cm, c.pose.y_cm, radians(c.pose.heading_rad)};
    EXPECT_EQ(range_reading(map, pose, 0.0, 0.0), c.front) << "front";
    EXPECT_EQ(range_reading(map, pose, radians(90.0), 0.0), c.left) << "left";
    EXPECT_EQ(range_reading(map, pose, radians(-90.0), 0.0), c.right) << "right";

    WorldConfig single_ray;
    single_ray.beam_deg = 0.0;
    World world(room(), single_ray);
    // At 180 cm the robot would overlap the east wall: a sensor reads there, a world keeps it out.
    if (c.pose.x_cm + robot::kRadiusCm > 195.0) return;
    ASSERT_TRUE(world.place_robot(pose));
    EXPECT_EQ(world.readings().front, c.front);
    EXPECT_EQ(world.readings().left, c.left);
    EXPECT_EQ(world.readings().right, c.right);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RangeReadings,
    ::testing::Values(
        // Facing east: the pillar 47.5 cm ahead, north wall 72.5 cm left, south wall 67.5 right.
        RayCase{"east_to_pillar", {102.5, 77.5, 0.0}, 30, 55, 50},
        RayCase{"north", {102.5, 77.5, 90.0}, 55, 80, 30},
        RayCase{"west", {102.5, 77.5, 180.0}, 80, 50, 55},
        RayCase{"south", {102.5, 77.5, -90.0}, 50, 30, 80},
        RayCase{"close_to_pillar", {180.0, 80.0, 180.0}, 3, 48, 58},
        RayCase{"far_wall_out_of_range", {25.0, 30.0, 0.0}, 127, 8, 98},
        RayCase{"just_in_range", {148.5, 30.0, 180.0}, 126, 98, 8},
        RayCase{"just_out_of_range", {150.0, 30.0, 180.0}, 127, 98, 8},
        // 45 degrees: the north wall is 95 / sin 45 = 134.4 cm along the ray, the west and south
        // walls 45 / sin 45 = 63.6 cm along the side rays.
        RayCase{"diagonal", {50.0, 100.0, 45.0}, 117, 46, 46},
        RayCase{"touching_a_wall", {22.0, 50.0, 180.0}, 0, 78, 28}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RayToSolid, StopsAtTheLimitAndIsZeroInsideASolidCell) {
    const Map map = room();
    EXPECT_DOUBLE_EQ(ray_to_solid(map, {25.0, 30.0}, 0.0, 50.0), 50.0);
    EXPECT_DOUBLE_EQ(ray_to_solid(map, {25.0, 30.0}, 0.0, 500.0), 170.0);
    EXPECT_DOUBLE_EQ(ray_to_solid(map, {2.0, 30.0}, 0.0, 500.0), 0.0);
}

// A square room 205 cm wide with the robot at its centre (102.5, 102.5) and one table leg set
// `along` cells ahead of a sensor and `aside` cells to its left (negative: right), `size` cells
// square. The sensor's rim point is 17 cm out, 80 cm from the wall it faces.
struct LegCase {
    const char* name;
    int along;
    int aside;
    int size;
    int beam_reading;  // default beam
};

class ThinLegs : public ::testing::TestWithParam<LegCase> {};

TEST_P(ThinLegs, AreSeenOffTheCentreLineByTheBeamButNotByASingleRay) {
    const LegCase& c = GetParam();
    const std::array<double, 3> offsets = {0.0, 90.0, -90.0};
    // The sensor faces east, north, west or south in turn; cells ahead and to its left follow.
    const std::array<Cell, 4> aheads = {{{1, 0}, {0, -1}, {-1, 0}, {0, 1}}};
    for (int quarter = 0; quarter < 4; ++quarter) {
        const Cell ahead = aheads[static_cast<std::size_t>(quarter)];
        const Cell left{ahead.row, -ahead.col};
        std::vector<test::Fill> leg;
        for (int a = c.along; a < c.along + c.size; ++a) {
            for (int b = c.aside; b < c.aside + c.size; ++b) {
                const int col = 20 + a * ahead.col + b * left.col;
                const int row = 20 + a * ahead.row + b * left.row;
                leg.push_back({col, row, col, row, '#'});
            }
        }
        const Map map = test::box_map(41, 41, {20, 20}, leg);
        for (const double offset : offsets) {
            SCOPED_TRACE("sensor facing " + std::to_string(90 * quarter) + " deg, " +
                         std::to_string(static_cast<int>(offset)) + " deg off the heading");
            const Pose pose{102.5, 102.5, radians(90.0 * quarter - offset)};
            EXPECT_EQ(range_reading(map, pose, radians(offset), radians(robot::kBeamDeg)),
                      c.beam_reading);
            EXPECT_EQ(range_reading(map, pose, radians(offset), 0.0), 80) << "the wall behind";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThinLegs,
    ::testing::Values(
        // The leg's nearest corner 40.5 cm ahead of the sensor and 2.5 cm aside: 40.58 cm.
        LegCase{"leg_5cm_left", 12, 1, 1, 40}, LegCase{"leg_5cm_right", 12, -1, 1, 40},
        // 7.5 cm aside, 10.5 degrees off the axis, inside the 12.5 degree half-width: 41.19 cm.
        LegCase{"leg_5cm_further_left", 12, 2, 1, 41},
        LegCase{"leg_10cm_further_right", 12, -3, 2, 41},
        // 7.5 cm aside but only 20.5 to 25.5 cm ahead: at least 16 degrees off, out of the beam.
        LegCase{"leg_beside_the_beam", 6, 2, 1, 80}),
    [](const auto& row) { return std::string(row.param.name); });

// The cone against a brute force: many rays fanned across it from the sensor's place on the rim.
// The rays can only find points of the cone, and nearly the nearest one.
TEST(BeamReadings, AgreeWithAFanOfRaysAndShrinkAsTheBeamWidens) {
    const Map map = Map::parse(default_map_text());
    World probe(Map::parse(default_map_text()), {});
    std::mt19937_64 engine(2024);
    int poses = 0;
    int seen = 0;
    while (poses < 100) {
        const Pose pose{map.width_cm() * unit_interval(engine),
                        map.height_cm() * unit_interval(engine),
                        (2.0 * unit_interval(engine) - 1.0) * std::numbers::pi};
        if (!probe.place_robot(pose)) continue;
        ++poses;
        // The default beam, and wider ones cut across one or two diagonals of the grid.
        const double width_deg =
            std::array{robot::kBeamDeg, 70.0, 150.0}[static_cast<std::size_t>(poses % 3)];
        for (const double offset : {0.0, radians(90.0), radians(-90.0)}) {
            const double heading = pose.heading_rad + offset;
            const double beam = radians(width_deg);
            const Vec2 d = heading_vector(heading);
            const Vec2 sensor{pose.x_cm + robot::kRadiusCm * d.x,
                              pose.y_cm + robot::kRadiusCm * d.y};
            const int rays = 40 * static_cast<int>(width_deg) + 1;
            double fan = 1e9;
            for (int k = 0; k < rays; ++k) {
                const double angle = heading - beam / 2.0 + beam * k / (rays - 1);
                fan = std::min(fan, ray_to_solid(map, sensor, angle, 200.0));
            }
            const int by_fan = static_cast<int>(std::clamp(std::floor(fan), 0.0, 127.0));
            const int reading = range_reading(map, pose, offset, beam);
            EXPECT_LE(reading, by_fan) << pose.x_cm << ", " << pose.y_cm << " facing "
                                       << degrees(heading) << ", " << width_deg << " deg";
            EXPECT_GE(reading + 1, by_fan) << pose.x_cm << ", " << pose.y_cm << " facing "
                                           << degrees(heading) << ", " << width_deg << " deg";
            seen += reading < 127 ? 1 : 0;

            int wider = range_reading(map, pose, offset, 0.0);
            for (const double wider_deg : {5.0, 25.0, 60.0, 120.0, 179.0}) {
                const int next = range_reading(map, pose, offset, radians(wider_deg));
                EXPECT_LE(next, wider) << "a " << wider_deg << " degree beam reads farther";
                wider = next;
            }
        }
    }
    EXPECT_GT(seen, 150) << "most readings should see something";
}

// Driving at a leg whose near edge is 2.5 cm off the centre line: the body will hit it.
struct ApproachCase {
    double beam_deg;
    bool warned_before_contact;
};

class LegApproach : public ::testing::TestWithParam<ApproachCase> {};

TEST_P(LegApproach, RaisesTheFrontInterruptBeforeContactOnlyWithABeam) {
    const ApproachCase& c = GetParam();
    WorldConfig config;
    config.beam_deg = c.beam_deg;
    // Robot at (152.5, 152.5) facing east; the leg covers x 225..230, y 145..150.
    World world(test::box_map(60, 60, {30, 30}, {{45, 29, 45, 29, '#'}}), config);
    world.set_motion(Motion::Forward);
    bool interrupted = false;
    for (int i = 0; i < 2000 && !interrupted; ++i) interrupted = world.step().interrupt;
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(world.blocked(), !c.warned_before_contact);
    if (c.warned_before_contact) {
        EXPECT_LE(world.readings().front, ObstacleInterrupt::kFrontLimitCm);
        EXPECT_LT(world.pose().x_cm, 225.0 - robot::kRadiusCm) << "the leg is still ahead";
    } else {
        // The ray passes beside the leg to the wall 70 cm on.
        EXPECT_GT(world.readings().front, 60) << "the single ray passes the leg";
    }
}

INSTANTIATE_TEST_SUITE_P(Beams, LegApproach,
                         ::testing::Values(ApproachCase{0.0, false},
                                           ApproachCase{robot::kBeamDeg, true}),
                         [](const auto& row) {
                             return "beam_" + std::to_string(static_cast<int>(row.param.beam_deg));
                         });

}  // namespace
}  // namespace lumo_sim
