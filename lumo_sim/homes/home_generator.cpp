#include "homes/home_generator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "world/reach.h"
#include "world/seeded_draw.h"

namespace lumo_sim::homes {

namespace {

// Everything here is in 5 cm cells and integers, so that no rounding of a machine's floating
// point can change a home.
constexpr int kWall = 2;
constexpr int kCellsPerM2 = 400;
constexpr int kMinDoor = 14;
constexpr int kMaxDoor = 18;
constexpr int kMinRoomSide = 36;
constexpr int kMaxDrafts = 64;
// A home of k rooms has at least kMinRoomM2 * k + kMinExtraM2 of floor, which its furniture and
// the robot's ways round it need, and at most kMaxRoomM2 * (k + 1).
constexpr int kMinRoomM2 = 12;
constexpr int kMinExtraM2 = 12;
constexpr int kMaxRoomM2 = 50;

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

enum class Kind { Hall, Living, Kitchen, Bedroom, Bath, Bedroom2, Study };

// In the order rooms are added as a home grows, with their share of a row of rooms.
struct KindInfo {
    Kind kind;
    const char* name;
    int weight;
};
constexpr std::array<KindInfo, 6> kRoomKinds = {{{Kind::Living, "living", 8},
                                                 {Kind::Bedroom, "bedroom", 6},
                                                 {Kind::Kitchen, "kitchen", 5},
                                                 {Kind::Bath, "bath", 3},
                                                 {Kind::Bedroom2, "bedroom2", 5},
                                                 {Kind::Study, "study", 4}}};

struct PlannedRoom {
    Kind kind;
    std::string name;
    Rect rect;
    Side far;  // the outer wall, away from the hall
};

struct DustZone {
    Rect rect;
    int low;
    int high;
};

int isqrt(int n) {
    int r = 0;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

// The home being drawn, in plan coordinates: x along the hall, y across it.
class Plan {
  public:
    Plan(int w, int h)
        : w_(w),
          h_(h),
          solid_(size(), 1),
          taken_(size(), 0),
          clear_(size(), 0),
          owner_(size(), kWallOwner) {}

    static constexpr int kWallOwner = -1;
    static constexpr int kDoorOwner = -2;

    int w() const { return w_; }
    int h() const { return h_; }
    std::size_t at(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) +
               static_cast<std::size_t>(x);
    }

    void carve(const Rect& r, int owner) {
        for_cells(r, [&](std::size_t i) {
            solid_[i] = 0;
            owner_[i] = owner;
        });
    }
    // Floor that furniture must leave free: in front of doorways.
    void keep_clear(const Rect& r) {
        for_cells(clipped(r), [&](std::size_t i) { clear_[i] = 1; });
    }
    // Whether furniture may stand on all of `r`, which must lie in `room`.
    bool free(const Rect& r, const Rect& room) const {
        if (r.w <= 0 || r.h <= 0 || !r.inside(room)) return false;
        for (int y = r.y; y < r.y + r.h; ++y) {
            for (int x = r.x; x < r.x + r.w; ++x) {
                if (taken_[at(x, y)] != 0 || clear_[at(x, y)] != 0) return false;
            }
        }
        return true;
    }
    void block(const Rect& r) {
        for_cells(r, [&](std::size_t i) {
            solid_[i] = 1;
            taken_[i] = 1;
        });
    }
    // A table or chair: its top is above the robot, its four legs are 5 cm cells on the floor.
    void on_legs(const Rect& r) {
        for_cells(r, [&](std::size_t i) { taken_[i] = 1; });
        for (const auto& [x, y] : corners(r)) solid_[at(x, y)] = 1;
    }
    // A round pot: its square without the corners.
    void pot(const Rect& r) {
        block(r);
        for (const auto& [x, y] : corners(r)) solid_[at(x, y)] = 0;
    }
    // An office chair: five casters round a post.
    void star(const Rect& r) {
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

    bool solid(int x, int y) const { return solid_[at(x, y)] != 0; }
    bool taken(int x, int y) const { return taken_[at(x, y)] != 0; }
    int owner(int x, int y) const { return owner_[at(x, y)]; }

  private:
    std::size_t size() const { return static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_); }
    Rect clipped(const Rect& r) const {
        const int x0 = std::max(r.x, 0);
        const int y0 = std::max(r.y, 0);
        const int x1 = std::min(r.x + r.w, w_);
        const int y1 = std::min(r.y + r.h, h_);
        return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
    }
    template <typename F>
    void for_cells(const Rect& r, F f) {
        for (int y = r.y; y < r.y + r.h; ++y) {
            for (int x = r.x; x < r.x + r.w; ++x) f(at(x, y));
        }
    }
    static std::array<std::pair<int, int>, 4> corners(const Rect& r) {
        return {{{r.x, r.y},
                 {r.x + r.w - 1, r.y},
                 {r.x, r.y + r.h - 1},
                 {r.x + r.w - 1, r.y + r.h - 1}}};
    }

    int w_;
    int h_;
    std::vector<std::uint8_t> solid_;
    std::vector<std::uint8_t> taken_;
    std::vector<std::uint8_t> clear_;
    std::vector<int> owner_;
};

// Cells along a wall of a room: `u` along the wall, `v` out from it.
int span(const Rect& room, Side side) {
    return side == Side::Top || side == Side::Bottom ? room.w : room.h;
}
int depth_of(const Rect& room, Side side) {
    return side == Side::Top || side == Side::Bottom ? room.h : room.w;
}
Rect at_wall(const Rect& room, Side side, int u, int v, int len, int depth) {
    switch (side) {
        case Side::Top:
            return {room.x + u, room.y + v, len, depth};
        case Side::Bottom:
            return {room.x + u, room.y + room.h - v - depth, len, depth};
        case Side::Left:
            return {room.x + v, room.y + u, depth, len};
        case Side::Right:
            return {room.x + room.w - v - depth, room.y + u, depth, len};
    }
    return {};
}

// Puts one room's furniture in the plan, and notes where people walk.
class Furnisher {
  public:
    Furnisher(Plan& plan, SeededDraw& draw, std::vector<DustZone>& zones)
        : plan_(plan), draw_(draw), zones_(zones) {}

    // Where along a wall an item of length `len` goes: often in a corner, else anywhere.
    int offset(const Rect& room, Side side, int len) {
        const int most = span(room, side) - len;
        if (most <= 0) return 0;
        const int pick = draw_.between(0, 99);
        if (pick < 30) return 0;
        if (pick < 60) return most;
        return draw_.between(0, most);
    }

    // A piece against a wall of `room`; false when no place of a few tried was free.
    bool against(const Rect& room, Side side, int len, int depth, bool legs = false) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const Rect r = at_wall(room, side, offset(room, side, len), 0, len, depth);
            if (!plan_.free(r, room)) continue;
            legs ? plan_.on_legs(r) : plan_.block(r);
            return true;
        }
        return false;
    }
    bool against_any(const Rect& room, std::vector<Side> sides, int len, int depth) {
        shuffle(sides);
        return std::any_of(sides.begin(), sides.end(),
                           [&](Side s) { return against(room, s, len, depth); });
    }
    bool plant(const Rect& room) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const auto side = static_cast<Side>(draw_.between(0, 3));
            const int u = draw_.chance(50) ? 0 : span(room, side) - 6;
            const Rect r = at_wall(room, side, u, 0, 6, 6);
            if (!plan_.free(r, room)) continue;
            plan_.pot(r);
            return true;
        }
        return false;
    }

    // A sofa with a coffee table on legs 40-45 cm in front of it, and an armchair beside it
    // 30 cm away: the robot passes between sofa and table, not between sofa and armchair.
    bool sofa(const Rect& room, std::vector<Side> sides) {
        for (const Side side : sides) {
            for (int attempt = 0; attempt < 8; ++attempt) {
                const int len = span(room, side) >= 60 ? 40 : 36;
                const int gap = draw_.between(8, 9);
                const int u = offset(room, side, len);
                if (!plan_.free(at_wall(room, side, u, 0, len, 18 + gap + 12), room)) continue;
                plan_.block(at_wall(room, side, u, 0, len, 18));
                plan_.on_legs(at_wall(room, side, u + (len - 20) / 2, 18 + gap, 20, 12));
                walked(room, at_wall(room, side, u - 4, 0, len + 8, 50), 1, 3);
                constexpr int beside = 6;
                for (const int ua : {u + len + beside, u - beside - 16}) {
                    const Rect chair = at_wall(room, side, ua, 0, 16, 16);
                    if (plan_.free(chair, room)) {
                        plan_.block(chair);
                        break;
                    }
                }
                return true;
            }
        }
        return false;
    }

    // Counters 60 cm deep along the outer wall from a corner, often turning along a side wall.
    bool counters(const Rect& room, Side far) {
        const int along = span(room, far);
        const int len = std::min(along - 20, draw_.between(40, 72));
        if (len < 24) return false;
        const bool from_start = draw_.chance(50);
        const int u = from_start ? 0 : along - len;
        const Rect run = at_wall(room, far, u, 0, len, 12);
        if (!plan_.free(run, room)) return false;
        plan_.block(run);
        walked(room, run.grown(14), 3, 5);
        if (draw_.chance(60)) {
            // Rooms lie along the hall, so their outer wall is the top or the bottom one.
            const Side side = from_start ? Side::Left : Side::Right;
            const int leg = draw_.between(24, 44);
            const int start = far == Side::Top ? 12 : room.h - 12 - leg;
            const Rect turn = at_wall(room, side, start, 0, leg, 12);
            if (plan_.free(turn, room)) {
                plan_.block(turn);
                walked(room, turn.grown(14), 3, 5);
            }
        }
        return true;
    }

    // A table on four legs with chairs on four legs round it, away from walls and furniture so
    // that the robot can go round it: as large as the room takes, down to a small square one.
    bool dining(const Rect& room) {
        struct Table {
            int length;
            int width;
            int chairs_a_side;
        };
        constexpr std::array<Table, 3> kTables = {{{32, 18, 2}, {24, 16, 2}, {16, 16, 1}}};
        const std::size_t first = room.w * room.h >= 6000 ? 0 : 1;
        for (std::size_t t = first; t < kTables.size(); ++t) {
            if (dining(room, kTables[t].length, kTables[t].width, kTables[t].chairs_a_side))
                return true;
        }
        return false;
    }

    bool dining(const Rect& room, int tw, int th, int chairs_a_side) {
        const int chair = draw_.chance(50) ? 9 : 8;  // 45 cm: the robot passes between its legs
        const int tuck = 3;
        const int reach = chair - tuck;
        const bool ends = tw >= 32 && draw_.chance(50);
        for (int attempt = 0; attempt < 12; ++attempt) {
            const bool across = draw_.chance(50);
            const int w = across ? th : tw;
            const int h = across ? tw : th;
            const int room_x = room.w - (w + 2 * reach) - 12;
            const int room_y = room.h - (h + 2 * reach) - 12;
            if (room_x < 0 || room_y < 0) continue;
            const Rect table{room.x + 6 + reach + draw_.between(0, room_x),
                             room.y + 6 + reach + draw_.between(0, room_y), w, h};
            const Rect all = table.grown(reach);
            if (!plan_.free(all.grown(6), room)) continue;
            plan_.on_legs(table);
            const int long_side = across ? h : w;
            for (int k = 0; k < chairs_a_side; ++k) {
                const int along = long_side * (2 * k + 1) / (2 * chairs_a_side) - chair / 2;
                if (across) {
                    plan_.on_legs({table.x - reach, table.y + along, chair, chair});
                    plan_.on_legs({table.x + w - tuck, table.y + along, chair, chair});
                } else {
                    plan_.on_legs({table.x + along, table.y - reach, chair, chair});
                    plan_.on_legs({table.x + along, table.y + h - tuck, chair, chair});
                }
            }
            if (ends) {
                if (across) {
                    plan_.on_legs({table.x + w / 2 - chair / 2, table.y - reach, chair, chair});
                    plan_.on_legs({table.x + w / 2 - chair / 2, table.y + h - tuck, chair, chair});
                } else {
                    plan_.on_legs({table.x - reach, table.y + h / 2 - chair / 2, chair, chair});
                    plan_.on_legs({table.x + w - tuck, table.y + h / 2 - chair / 2, chair, chair});
                }
            }
            walked(room, all.grown(10), 3, 6);
            return true;
        }
        return false;
    }

    // The head against the outer wall; a double bed leaves a 40-45 cm lane to a side wall, a
    // dead end the robot can drive into.
    bool bed(const Rect& room, Side far, bool twin) {
        const int len = twin ? 18 : 32;
        std::vector<Side> sides = {Side::Left, Side::Right};
        shuffle(sides);
        sides.insert(sides.begin(), far);
        for (const Side side : sides) {
            const int along = span(room, side);
            if (depth_of(room, side) < 40 + 16 || along < len + 9) continue;
            for (int attempt = 0; attempt < 4; ++attempt) {
                const bool at_start = draw_.chance(50);
                const int lane = twin ? 0 : draw_.between(8, 9);
                const int u = at_start ? lane : along - lane - len;
                const Rect bed = at_wall(room, side, u, 0, len, 40);
                if (!plan_.free(bed, room)) continue;
                plan_.block(bed);
                const int stand = at_start ? u + len + 1 : u - 9;
                const Rect nightstand = at_wall(room, side, stand, 0, 8, 8);
                if (plan_.free(nightstand, room)) plan_.block(nightstand);
                return true;
            }
        }
        return false;
    }

    bool bath(const Rect& room, Side far) {
        const bool tub = span(room, far) >= 48;
        if (!against(room, far, tub ? 34 : 18, tub ? 15 : 18)) return false;
        against_any(room, {Side::Left, Side::Right, far}, 8, 14);            // toilet
        against_any(room, {Side::Left, Side::Right, opposite(far)}, 12, 9);  // washbasin
        against_any(room, {Side::Left, Side::Right, far}, 12, 12);           // washing machine
        return true;
    }

    bool study(const Rect& room, Side far) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int u = offset(room, far, 28);
            if (!plan_.free(at_wall(room, far, u, 0, 28, 14 + 13), room)) continue;
            plan_.on_legs(at_wall(room, far, u, 0, 28, 14));
            plan_.star(at_wall(room, far, u + 9, 14 + 2, 10, 10));
            against_any(room, {Side::Left, Side::Right}, 16, 6);
            against_any(room, {Side::Left, Side::Right, opposite(far)}, 16, 6);
            plant(room);
            return true;
        }
        return false;
    }

    void shuffle(std::vector<Side>& sides) {
        for (std::size_t i = sides.size(); i > 1; --i) {
            std::swap(sides[i - 1], sides[draw_.below(i)]);
        }
    }

  private:
    // Dust from `low` to `high` on the part of `r` inside `room`.
    void walked(const Rect& room, const Rect& r, int low, int high) {
        const int x0 = std::max(r.x, room.x);
        const int y0 = std::max(r.y, room.y);
        const int x1 = std::min(r.x + r.w, room.x + room.w);
        const int y1 = std::min(r.y + r.h, room.y + room.h);
        zones_.push_back({{x0, y0, x1 - x0, y1 - y0}, low, high});
    }

    Plan& plan_;
    SeededDraw& draw_;
    std::vector<DustZone>& zones_;
};

struct Draft {
    Plan plan;
    std::vector<PlannedRoom> rooms;  // the hall first
    std::vector<Rect> doors;
    std::pair<int, int> start;
};

// The rooms in two rows either side of a hall that runs the width of the home; in half the homes
// of three rooms or more, the living room instead takes the whole depth at one end of the hall.
std::optional<Draft> lay_out(int rooms, int area_cells, SeededDraw& draw) {
    const bool open_end = rooms >= 3 && draw.chance(50);
    const int in_rows = open_end ? rooms - 1 : rooms;
    const int top = (in_rows + 1) / 2;
    const int bottom = in_rows / 2;
    const int hall = draw.between(22, 28);
    const int d0 = isqrt(area_cells * 4 / 5 / rooms);
    const int dt = std::clamp(d0 * draw.between(85, 115) / 100, 44, 140);
    const int db = std::clamp(d0 * draw.between(85, 115) / 100, 44, 140);
    const int across = dt + hall + db;
    const int deep = across + 2 * kWall;  // the living room at the end, across the hall's walls
    // At most three times as long as wide.
    const int end_width =
        open_end ? std::max(area_cells * draw.between(24, 34) / 100 / deep, deep / 3) : 0;
    const int row_cells = area_cells - end_width * deep;
    const int length =
        (row_cells + kWall * ((top - 1) * dt + (bottom - 1) * db) + across / 2) / across;
    if (length < kMinRoomSide) return std::nullopt;

    // The living room at the end or on the row of fewer rooms, the others drawn over the places
    // left.
    std::vector<KindInfo> kinds(kRoomKinds.begin(), kRoomKinds.begin() + rooms);
    for (std::size_t i = kinds.size(); i > 2; --i) {
        std::swap(kinds[i - 1], kinds[1 + draw.below(i - 1)]);
    }
    std::vector<KindInfo> top_kinds(kinds.begin() + 1, kinds.begin() + 1 + top);
    std::vector<KindInfo> bottom_kinds;
    if (!open_end) bottom_kinds.push_back(kinds.front());
    bottom_kinds.insert(bottom_kinds.end(), kinds.begin() + 1 + top, kinds.end());
    std::swap(bottom_kinds.front(), bottom_kinds[draw.below(bottom_kinds.size())]);

    const int x0 = open_end ? kWall + end_width + kWall : kWall;
    const int w = x0 + length + kWall;
    const int h = across + 4 * kWall;
    Draft draft{Plan(w, h), {}, {}, {}};
    const Rect hall_rect{x0, kWall + dt + kWall, length, hall};
    draft.rooms.push_back({Kind::Hall, "hall", hall_rect, Side::Top});
    if (open_end) {
        draft.rooms.push_back(
            {Kind::Living, "living", {kWall, kWall, end_width, deep}, Side::Left});
    }

    const auto row = [&](const std::vector<KindInfo>& row_kinds, int y, int depth, Side far) {
        std::vector<int> shares;
        int total = 0;
        for (const KindInfo& k : row_kinds) {
            shares.push_back(k.weight * draw.between(90, 110));
            total += shares.back();
        }
        const int floor = length - kWall * static_cast<int>(row_kinds.size() - 1);
        int x = x0;
        int used = 0;
        for (std::size_t i = 0; i < row_kinds.size(); ++i) {
            int width = floor * shares[i] / total;
            if (i + 1 == row_kinds.size()) width = floor - used;
            used += width;
            draft.rooms.push_back(
                {row_kinds[i].kind, row_kinds[i].name, {x, y, width, depth}, far});
            x += width + kWall;
        }
    };
    row(top_kinds, kWall, dt, Side::Top);
    row(bottom_kinds, hall_rect.y + hall + kWall, db, Side::Bottom);

    for (std::size_t i = 0; i < draft.rooms.size(); ++i) {
        const Rect& r = draft.rooms[i].rect;
        if (i > 0 && (r.w < kMinRoomSide || r.h < kMinRoomSide)) return std::nullopt;
        draft.plan.carve(r, static_cast<int>(i));
    }

    // A doorway from each room to the hall, and now and then one between rooms side by side.
    const auto door = [&](Rect opening) {
        draft.plan.carve(opening, Plan::kDoorOwner);
        const bool in_row = opening.h == kWall;
        draft.plan.keep_clear(
            in_row ? Rect{opening.x - 3, opening.y - 18, opening.w + 6, 18 * 2 + kWall}
                   : Rect{opening.x - 18, opening.y - 3, 18 * 2 + kWall, opening.h + 6});
        draft.doors.push_back(opening);
    };
    for (std::size_t i = 1; i < draft.rooms.size(); ++i) {
        const PlannedRoom& room = draft.rooms[i];
        const int width = draw.between(kMinDoor, kMaxDoor);
        if (room.far == Side::Left) {  // the living room at the end: its doorway ends the hall
            door({x0 - kWall, hall_rect.y + draw.between(2, hall - width - 2), kWall, width});
            continue;
        }
        const int x = room.rect.x + draw.between(4, room.rect.w - width - 4);
        const int y = room.far == Side::Top ? room.rect.y + room.rect.h : room.rect.y - kWall;
        door({x, y, width, kWall});
        const bool first_in_row = room.rect.x == x0;
        if (open_end && first_in_row && draw.chance(30)) {
            const int dy = room.rect.y + draw.between(4, room.rect.h - width - 4);
            door({x0 - kWall, dy, kWall, width});
        }
        if (i + 1 < draft.rooms.size() && draft.rooms[i + 1].far == room.far && draw.chance(30)) {
            const int dy = room.rect.y + draw.between(4, room.rect.h - width - 4);
            door({room.rect.x + room.rect.w, dy, kWall, width});
        }
    }

    const int sx = hall_rect.x + hall_rect.w / 2 + draw.between(-hall_rect.w / 4, hall_rect.w / 4);
    draft.start = {sx, hall_rect.y + hall_rect.h / 2};
    return draft;
}

// The pieces a room is for first (counters, sofa, beds, the bath's, the desk), then the dining
// table, then what stands by the walls where room is left.
bool furnish(Draft& draft, SeededDraw& draw, std::vector<DustZone>& zones) {
    Furnisher f(draft.plan, draw, zones);
    const auto find = [&](Kind kind) -> const PlannedRoom* {
        for (const PlannedRoom& r : draft.rooms) {
            if (r.kind == kind) return &r;
        }
        return nullptr;
    };
    const PlannedRoom* kitchen = find(Kind::Kitchen);
    const PlannedRoom* living = find(Kind::Living);
    for (const PlannedRoom& room : draft.rooms) {
        const Rect& r = room.rect;
        const Side far = room.far;
        std::vector<Side> sides = far == Side::Left ? std::vector<Side>{Side::Top, Side::Bottom}
                                                    : std::vector<Side>{Side::Left, Side::Right};
        f.shuffle(sides);
        bool placed = true;
        switch (room.kind) {
            case Kind::Hall:
                break;
            case Kind::Living:
                // A living room that is also the kitchen: counters first, the sofa after.
                if (kitchen == nullptr) placed = f.counters(r, far);
                placed = placed && f.sofa(r, {far, sides[0], sides[1]});
                break;
            case Kind::Kitchen:
                placed = f.counters(r, far);
                break;
            case Kind::Bedroom:
            case Kind::Bedroom2:
                placed = f.bed(r, far, room.kind == Kind::Bedroom2);
                break;
            case Kind::Bath:
                placed = f.bath(r, far);
                break;
            case Kind::Study:
                placed = f.study(r, far);
                break;
        }
        if (!placed) return false;
    }
    // The dining table in a kitchen large enough, else in the living room.
    const bool dines_in_kitchen =
        kitchen != nullptr && kitchen->rect.w * kitchen->rect.h >= 4400 && f.dining(kitchen->rect);
    if (!dines_in_kitchen && !f.dining(living->rect)) return false;
    for (const PlannedRoom& room : draft.rooms) {
        const Rect& r = room.rect;
        switch (room.kind) {
            case Kind::Hall:
                f.against_any(r, {Side::Left, Side::Right}, 16, 7);  // a shoe cabinet
                f.plant(r);
                break;
            case Kind::Living:
                f.against_any(r, {Side::Left, Side::Right, opposite(room.far)}, 30, 8);  // TV
                f.against_any(r, {Side::Left, Side::Right}, 16, 6);                      // shelf
                f.plant(r);
                f.plant(r);
                break;
            case Kind::Bedroom:
            case Kind::Bedroom2: {
                const bool twin = room.kind == Kind::Bedroom2;
                f.against_any(r, {Side::Left, Side::Right, opposite(room.far)}, twin ? 24 : 40,
                              12);  // a wardrobe
                if (!twin) f.plant(r);
                break;
            }
            default:
                break;
        }
    }
    return true;
}

// Light dust everywhere, more where people walk (the hall and the doorways), cook and eat.
std::vector<std::uint8_t> lay_dust(const Draft& draft, const std::vector<DustZone>& zones,
                                   SeededDraw& draw) {
    const Plan& plan = draft.plan;
    std::vector<std::uint8_t> dust(
        static_cast<std::size_t>(plan.w()) * static_cast<std::size_t>(plan.h()), 0);
    for (int y = 0; y < plan.h(); ++y) {
        for (int x = 0; x < plan.w(); ++x) {
            if (plan.solid(x, y)) continue;
            const int owner = plan.owner(x, y);
            int low = 0;
            int high = 1;
            if (owner == Plan::kDoorOwner) {
                low = 2;
                high = 4;
            } else if (owner >= 0) {
                switch (draft.rooms[static_cast<std::size_t>(owner)].kind) {
                    case Kind::Hall:
                        low = 2;
                        high = 4;
                        break;
                    case Kind::Kitchen:
                    case Kind::Bath:
                        low = 1;
                        high = 2;
                        break;
                    default:
                        break;
                }
            }
            for (const DustZone& z : zones) {
                if (x >= z.rect.x && y >= z.rect.y && x < z.rect.x + z.rect.w &&
                    y < z.rect.y + z.rect.h && z.high > high) {
                    low = z.low;
                    high = z.high;
                }
            }
            const int value = high <= 1 ? (draw.chance(40) ? 1 : 0) : draw.between(low, high);
            dust[plan.at(x, y)] = static_cast<std::uint8_t>(value);
        }
    }
    return dust;
}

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

Built build(const Draft& draft, const std::vector<std::uint8_t>& plan_dust, const Turn& turn) {
    const Plan& plan = draft.plan;
    const auto cells = static_cast<std::size_t>(plan.w()) * static_cast<std::size_t>(plan.h());
    std::vector<std::uint8_t> solid(cells, 1);
    std::vector<std::uint8_t> dust(cells, 0);
    const auto cols = static_cast<std::size_t>(turn.cols());
    for (int y = 0; y < plan.h(); ++y) {
        for (int x = 0; x < plan.w(); ++x) {
            const Cell c = turn.cell(x, y);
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

// Whether the robot, from its start, reaches enough of the floor, enough of every room, and the
// middle of every doorway.
bool livable(const Built& built) {
    const Map& map = built.map;
    const std::vector<std::uint8_t> reach = reachable_floor(map, map.start_pose().position());
    long reached = 0;
    for (const std::uint8_t r : reach) reached += r;
    if (reached * 100 < static_cast<long>(kMinReachPercent) * map.floor_cells()) return false;
    for (const Room& room : map.rooms()) {
        long floor = 0;
        long in = 0;
        for (int row = room.row; row < room.row + room.rows; ++row) {
            for (int col = room.col; col < room.col + room.cols; ++col) {
                if (map.solid(col, row)) continue;
                ++floor;
                in += reach[map.index(col, row)];
            }
        }
        if (in * 100 < static_cast<long>(kMinRoomReachPercent) * floor) return false;
    }
    return std::all_of(built.doors.begin(), built.doors.end(), [&](const Rect& d) {
        return reach[map.index(d.x + d.w / 2, d.y + d.h / 2)] != 0;
    });
}

struct Shape {
    int rooms;
    int area_cells;
};

int lowest_default_m2(int rooms) {
    return std::max(kDefaultMinAreaM2, 15 * rooms + 10);
}
int highest_default_m2(int rooms) {
    return std::min(kDefaultMaxAreaM2, 30 * rooms + 40);
}
bool fits(int rooms, double area_m2) {
    return area_m2 >= kMinRoomM2 * rooms + kMinExtraM2 && area_m2 <= kMaxRoomM2 * (rooms + 1);
}

// Rooms and area as asked, the rest drawn: a home of more rooms is larger.
Shape choose_shape(const HomeOptions& options, SeededDraw& draw) {
    int rooms = 0;
    if (options.rooms) {
        rooms = *options.rooms;
    } else if (!options.area_m2) {
        rooms = draw.between(kMinRooms, kMaxRooms);
    } else {
        std::vector<int> usual;
        std::vector<int> possible;
        for (int k = kMinRooms; k <= kMaxRooms; ++k) {
            if (*options.area_m2 >= lowest_default_m2(k) &&
                *options.area_m2 <= highest_default_m2(k))
                usual.push_back(k);
            if (fits(k, *options.area_m2)) possible.push_back(k);
        }
        const std::vector<int>& among = usual.empty() ? possible : usual;
        rooms = among[draw.below(among.size())];
    }
    const int area_cells =
        options.area_m2
            ? static_cast<int>(*options.area_m2 * kCellsPerM2 + 0.5)
            : draw.between(lowest_default_m2(rooms), highest_default_m2(rooms)) * kCellsPerM2;
    return {rooms, area_cells};
}

std::string number_text(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

std::string options_fault(const HomeOptions& options) {
    if (options.rooms && (*options.rooms < kMinRooms || *options.rooms > kMaxRooms)) {
        return "a home has " + std::to_string(kMinRooms) + " to " + std::to_string(kMaxRooms) +
               " rooms besides its hall, not " + std::to_string(*options.rooms);
    }
    if (options.area_m2 && !(*options.area_m2 >= kMinAreaM2 && *options.area_m2 <= kMaxAreaM2)) {
        return "a home has " + number_text(kMinAreaM2) + " to " + number_text(kMaxAreaM2) +
               " m² of floor, not " + number_text(*options.area_m2);
    }
    if (options.rooms && options.area_m2 && !fits(*options.rooms, *options.area_m2)) {
        const int k = *options.rooms;
        return "a home of " + std::to_string(k) + " rooms and a hall has " +
               std::to_string(kMinRoomM2 * k + kMinExtraM2) + " to " +
               std::to_string(std::min(kMaxRoomM2 * (k + 1), static_cast<int>(kMaxAreaM2))) +
               " m² of floor, not " + number_text(*options.area_m2);
    }
    return {};
}

Map generate_home(std::uint64_t seed, const HomeOptions& options) {
    if (const std::string fault = options_fault(options); !fault.empty()) {
        throw HomeOptionsError(fault);
    }
    SeededDraw chooser(seed);
    const Shape shape = choose_shape(options, chooser);
    for (int attempt = 0; attempt < kMaxDrafts; ++attempt) {
        SeededDraw draw(chooser.next());
        std::optional<Draft> draft = lay_out(shape.rooms, shape.area_cells, draw);
        if (!draft) continue;
        std::vector<DustZone> zones;
        if (!furnish(*draft, draw, zones)) continue;
        if (draft->plan.taken(draft->start.first, draft->start.second)) continue;
        const std::vector<std::uint8_t> dust = lay_dust(*draft, zones, draw);
        const Turn turn{draw.chance(50), draw.chance(50), draw.chance(50), draft->plan.w(),
                        draft->plan.h()};
        Built built = build(*draft, dust, turn);
        if (livable(built)) return std::move(built.map);
    }
    throw HomeOptionsError("no livable home of " + std::to_string(shape.rooms) + " rooms and " +
                           std::to_string(shape.area_cells / kCellsPerM2) +
                           " m² was found for seed " + std::to_string(seed));
}

std::string describe_home(const Map& home) {
    long cells = 0;
    for (const Room& r : home.rooms()) cells += static_cast<long>(r.cols) * r.rows;
    const long m2 = (cells + kCellsPerM2 / 2) / kCellsPerM2;
    const std::size_t rooms = home.rooms().empty() ? 0 : home.rooms().size() - 1;
    return std::to_string(rooms) + " rooms and a hall, " + std::to_string(m2) + " m²";
}

std::string home_text(std::uint64_t seed, const HomeOptions& options) {
    const Map home = generate_home(seed, options);
    return "; home " + std::to_string(seed) + ": " + describe_home(home) + "\n" + home.to_text();
}

std::optional<std::uint64_t> home_seed(std::string_view name) {
    constexpr std::string_view kPrefix = "home-";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    const std::string_view digits = name.substr(kPrefix.size());
    std::uint64_t seed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seed);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        seed < kFirstSeed || seed > kLastSeed) {
        return std::nullopt;
    }
    return seed;
}

}  // namespace lumo_sim::homes
