#include "homes/furnishing.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace lumo_sim::homes::detail {

namespace {

// Floor areas in cells that decide where the dining table goes and how large it is.
// Only a room of 15 m² or more is offered the long table, 160 x 90 cm; a smaller one starts at
// 120 x 80 cm.
constexpr int kLongTableCells = 15 * kCellsPerM2;
// A kitchen of 11 m² or more has the dining table; in a smaller one people eat in the living room.
constexpr int kDiningKitchenCells = 11 * kCellsPerM2;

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
        const std::size_t first = room.w * room.h >= kLongTableCells ? 0 : 1;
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

const PlannedRoom* find_room(const Draft& draft, Kind kind) {
    for (const PlannedRoom& r : draft.rooms) {
        if (r.kind == kind) return &r;
    }
    return nullptr;
}

// What each room is for; false when a piece found no place.
bool place_room_pieces(Furnisher& f, const Draft& draft, bool has_kitchen) {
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
                if (!has_kitchen) placed = f.counters(r, far);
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
    return true;
}

// The dining table in a kitchen large enough, else in the living room.
bool place_dining(Furnisher& f, const PlannedRoom* kitchen, const PlannedRoom* living) {
    const bool dines_in_kitchen = kitchen != nullptr &&
                                  kitchen->rect.w * kitchen->rect.h >= kDiningKitchenCells &&
                                  f.dining(kitchen->rect);
    return dines_in_kitchen || f.dining(living->rect);
}

// What stands by the walls where room is left: each is left out when it finds no place.
void place_wall_pieces(Furnisher& f, const Draft& draft) {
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
}

}  // namespace

bool furnish(Draft& draft, SeededDraw& draw, std::vector<DustZone>& zones) {
    Furnisher f(draft.plan, draw, zones);
    const PlannedRoom* kitchen = find_room(draft, Kind::Kitchen);
    const PlannedRoom* living = find_room(draft, Kind::Living);
    if (!place_room_pieces(f, draft, kitchen != nullptr)) return false;
    if (!place_dining(f, kitchen, living)) return false;
    place_wall_pieces(f, draft);
    return true;
}

}  // namespace lumo_sim::homes::detail
