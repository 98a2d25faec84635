#include "world/sensors.h"

#include <gtest/gtest.h>

#include "support/maps.h"
#include "world/geometry.h"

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

class RangeReadings : public ::testing::TestWithParam<RayCase> {};

TEST_P(RangeReadings, MeasureFromTheRimToTheFirstSolidCell) {
    const RayCase& c = GetParam();
    const Map map = room();
    const Pose pose{c.pose.x_cm, c.pose.y_cm, radians(c.pose.heading_rad)};
    EXPECT_EQ(range_reading(map, pose, 0.0), c.front) << "front";
    EXPECT_EQ(range_reading(map, pose, radians(90.0)), c.left) << "left";
    EXPECT_EQ(range_reading(map, pose, radians(-90.0)), c.right) << "right";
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

}  // namespace
}  // namespace lumo_sim
