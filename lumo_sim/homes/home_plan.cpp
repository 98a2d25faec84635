/*
 * Holds a home's plan as flat grids of cells, all solid at first, and turns the finished plan into
 * a map. Rooms and doorways are carved out of the solid, strips by the doorways are marked clear,
 * and free() tells whether furniture can go on a spot. Solid and taken are kept apart because the
 * floor under a table is taken yet still open to the robot. build() then reads the plan and writes
 * its cells, rooms and doorways out turned.
 */
#include "homes/home_plan.h"

#include <algorithm>
#include <utility>

namespace lumo_sim::homes::detail {

Side opposite(Side s) {
    switch (s) {
        case Side::Top:
            return Side::Bottom;
        case Side::Bottom:
            return Side::Top;
        case Side::Left:
            return Side::Right;
        case Side::Right:
            return Side::Left;
    }
    return Side::Top;
}

Plan::Plan(int w, int h)
    : w_(w),
      h_(h),
      solid_(size(), 1),
      taken_(size(), 0),
      clear_(size(), 0),
      owner_(size(), kWallOwner) {}

void Plan::carve(const Rect& r, int owner) {
    for_cells(r, [&](std::size_t i) {
        solid_[i] = 0;
        owner_[i] = owner;
    });
}

// for_cells checks no bounds, so a strip that runs past the plan's edge is cut to it first.
void Plan::keep_clear(const Rect& r) {
    for_cells(clipped(r), [&](std::size_t i) { clear_[i] = 1; });
}

// An empty rectangle is refused up front, as the loop would find nothing against it. Solid cells
// are not tested: lying inside the room keeps furniture off the walls.
bool Plan::free(const Rect& r, const Rect& room) const {
    if (r.w <= 0 || r.h <= 0 || !r.inside(room)) return false;
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) {
            if (taken_[at(x, y)] != 0 || clear_[at(x, y)] != 0) return false;
        }
    }
    return true;
}

void Plan::block(const Rect& r) {
    for_cells(r, [&](std::size_t i) {
        solid_[i] = 1;
        taken_[i] = 1;
    });
}

void Plan::on_legs(const Rect& r) {
    for_cells(r, [&](std::size_t i) { taken_[i] = 1; });
    for (const auto& [x, y] : corners(r)) solid_[at(x, y)] = 1;
}

void Plan::pot(const Rect& r) {
    block(r);
    // The corners open again but stay taken, so free() still refuses them.
    for (const auto& [x, y] : corners(r)) solid_[at(x, y)] = 0;
}

// On a 7 by 7 square at (0, 0) the post is (3, 3) and the casters are (3, 0), (0, 3), (6, 3), (1,
// 6) and (5, 6).
void Plan::star(const Rect& r) {
    for_cells(r, [&](std::size_t i) { taken_[i] = 1; });
    const int cx = r.x + r.w / 2;
    const int cy = r.y + r.h / 2;
    solid_[at(cx, cy)] = 1;
    solid_[at(r.x, cy)] = 1;
    solid_[at(r.x + r.w - 1, cy)] = 1;
    solid_[at(cx, r.y)] = 1;
    solid_[at(r.x + 1, r.y + r.h - 1)] = 1;
    solid_[at(r.x + r.w - 2, r.y + r.h - 1)] = 1;
}

Rect Plan::clipped(const Rect& r) const {
    const int x0 = std::max(r.x, 0);
    const int y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.w, w_);
    const int y1 = std::min(r.y + r.h, h_);
    return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

std::array<std::pair<int, int>, 4> Plan::corners(const Rect& r) {
    return {
        {{r.x, r.y}, {r.x + r.w - 1, r.y}, {r.x, r.y + r.h - 1}, {r.x + r.w - 1, r.y + r.h - 1}}};
}

Built build(const Draft& draft, const std::vector<std::uint8_t>& plan_dust, const Turn& turn) {
    const Plan& plan = draft.plan;
    const auto cells = static_cast<std::size_t>(plan.w()) * static_cast<std::size_t>(plan.h());
    std::vector<std::uint8_t> solid(cells, 1);
    std::vector<std::uint8_t> dust(cells, 0);
    const auto cols = static_cast<std::size_t>(turn.cols());
    for (int y = 0; y < plan.h(); ++y) {
        for (int x = 0; x < plan.w(); ++x) {
            const Cell c = turn.cell(x, y);
            // A map row is turn.cols() long, the plan's height when transposed: a 200 by 120 plan
            // transposed without flips puts cell (5, 3) at column 3, row 5, index 5 * 120 + 3 =
            // 603.
            const std::size_t i =
                static_cast<std::size_t>(c.row) * cols + static_cast<std::size_t>(c.col);
            solid[i] = plan.solid(x, y) ? 1 : 0;
            dust[i] = plan_dust[plan.at(x, y)];
        }
    }
    std::vector<Room> rooms;
    for (const PlannedRoom& r : draft.rooms) {
        const Rect m = turn.rect(r.rect);
        rooms.push_back({r.name, m.x, m.y, m.w, m.h});
    }
    std::vector<Rect> doors;
    for (const Rect& d : draft.doors) doors.push_back(turn.rect(d));
    const Cell start = turn.cell(draft.start.first, draft.start.second);
    return {Map::from_cells(turn.cols(), turn.rows(), std::move(solid), std::move(dust), start,
                            std::move(rooms)),
            std::move(doors)};
}

}  // namespace lumo_sim::homes::detail
