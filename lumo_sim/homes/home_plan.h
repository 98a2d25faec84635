#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "world/map.h"

namespace lumo_sim::homes::detail {

// Everything here is in 5 cm cells and integers, so that no rounding of a machine's floating
// point can change a home.
inline constexpr int kWall = 2;
inline constexpr int kCellsPerM2 = 400;

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    Rect grown(int by) const { return {x - by, y - by, w + 2 * by, h + 2 * by}; }
    bool inside(const Rect& outer) const {
        return x >= outer.x && y >= outer.y && x + w <= outer.x + outer.w &&
               y + h <= outer.y + outer.h;
    }
};

enum class Side { Top, Bottom, Left, Right };

Side opposite(Side s);

enum class Kind { Hall, Living, Kitchen, Bedroom, Bath, Bedroom2, Study };

struct PlannedRoom {
    Kind kind;
    std::string name;
    Rect rect;
    Side far;  // the outer wall, away from the hall
};

// Where people walk, cook or eat: dust from `low` to `high` on `rect`.
struct DustZone {
    Rect rect;
    int low;
    int high;
};

// The home being drawn, in plan coordinates: x along the hall, y across it.
class Plan {
  public:
    Plan(int w, int h);

    static constexpr int kWallOwner = -1;
    static constexpr int kDoorOwner = -2;

    int w() const { return w_; }
    int h() const { return h_; }
    std::size_t at(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) +
               static_cast<std::size_t>(x);
    }

    void carve(const Rect& r, int owner);
    // Floor that furniture must leave free: in front of doorways.
    void keep_clear(const Rect& r);
    // Whether furniture may stand on all of `r`, which must lie in `room`.
    bool free(const Rect& r, const Rect& room) const;
    void block(const Rect& r);
    // A table or chair: its top is above the robot, its four legs are 5 cm cells on the floor.
    void on_legs(const Rect& r);
    // A round pot: its square without the corners.
    void pot(const Rect& r);
    // An office chair: five casters round a post.
    void star(const Rect& r);

    bool solid(int x, int y) const { return solid_[at(x, y)] != 0; }
    bool taken(int x, int y) const { return taken_[at(x, y)] != 0; }
    int owner(int x, int y) const { return owner_[at(x, y)]; }

  private:
    std::size_t size() const { return static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_); }
    Rect clipped(const Rect& r) const;
    template <typename F>
    void for_cells(const Rect& r, F f) {
        for (int y = r.y; y < r.y + r.h; ++y) {
            for (int x = r.x; x < r.x + r.w; ++x) f(at(x, y));
        }
    }
    static std::array<std::pair<int, int>, 4> corners(const Rect& r);

    int w_;
    int h_;
    std::vector<std::uint8_t> solid_;
    std::vector<std::uint8_t> taken_;
    std::vector<std::uint8_t> clear_;
    std::vector<int> owner_;
};

struct Draft {
    Plan plan;
    std::vector<PlannedRoom> rooms;  // the hall first
    std::vector<Rect> doors;
    std::pair<int, int> start;
};

// The plan turned and mirrored as drawn: cells, rooms and doorways in map coordinates.
struct Turn {
    bool flip_x;
    bool flip_y;
    bool transpose;
    int w;
    int h;

    int cols() const { return transpose ? h : w; }
    int rows() const { return transpose ? w : h; }
    Rect rect(Rect r) const {
        if (flip_x) r.x = w - r.x - r.w;
        if (flip_y) r.y = h - r.y - r.h;
        if (transpose) r = {r.y, r.x, r.h, r.w};
        return r;
    }
    Cell cell(int x, int y) const {
        const Rect r = rect({x, y, 1, 1});
        return {r.x, r.y};
    }
};

struct Built {
    Map map;
    std::vector<Rect> doors;  // in map coordinates
};

// The map of a furnished draft with its dust (one byte a plan cell), turned as `turn` says.
Built build(const Draft& draft, const std::vector<std::uint8_t>& plan_dust, const Turn& turn);

}  // namespace lumo_sim::homes::detail
