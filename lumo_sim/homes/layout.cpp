#include "homes/layout.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace lumo_sim::homes::detail {

namespace {

constexpr int kMinDoor = 14;
constexpr int kMaxDoor = 18;
constexpr int kMinRoomSide = 36;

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

int isqrt(int n) {
    int r = 0;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

// The measures of a home: a row of rooms `dt` deep above a hall `hall` wide, a row `db` deep below
// it, all `length` long, and in an open-ended home the living room `end_width` wide at the end.
struct Dimensions {
    bool open_end = false;
    int top = 0;     // rooms in the top row
    int bottom = 0;  // rooms in the bottom row
    int hall = 0;
    int dt = 0;
    int db = 0;
    int end_width = 0;
    int length = 0;

    int across() const { return dt + hall + db; }
    // The living room at the end, across the hall's walls.
    int deep() const { return across() + 2 * kWall; }
    // Where the hall and the rows start.
    int x0() const { return open_end ? kWall + end_width + kWall : kWall; }
    Rect hall_rect() const { return {x0(), kWall + dt + kWall, length, hall}; }
    int plan_w() const { return x0() + length + kWall; }
    int plan_h() const { return across() + 4 * kWall; }
};

// Drawn so that the rooms' floor comes to `area_cells`; none when the rooms would be too short.
std::optional<Dimensions> draw_dimensions(int rooms, int area_cells, SeededDraw& draw) {
    Dimensions d;
    d.open_end = rooms >= 3 && draw.chance(50);
    const int in_rows = d.open_end ? rooms - 1 : rooms;
    d.top = (in_rows + 1) / 2;
    d.bottom = in_rows / 2;
    d.hall = draw.between(22, 28);
    const int d0 = isqrt(area_cells * 4 / 5 / rooms);
    d.dt = std::clamp(d0 * draw.between(85, 115) / 100, 44, 140);
    d.db = std::clamp(d0 * draw.between(85, 115) / 100, 44, 140);
    const int across = d.across();
    const int deep = d.deep();
    // At most three times as long as wide.
    d.end_width =
        d.open_end ? std::max(area_cells * draw.between(24, 34) / 100 / deep, deep / 3) : 0;
    const int row_cells = area_cells - d.end_width * deep;
    d.length =
        (row_cells + kWall * ((d.top - 1) * d.dt + (d.bottom - 1) * d.db) + across / 2) / across;
    if (d.length < kMinRoomSide) return std::nullopt;
    return d;
}

struct RowKinds {
    std::vector<KindInfo> top;
    std::vector<KindInfo> bottom;
};

// The living room at the end or on the row of fewer rooms, the others drawn over the places left.
RowKinds draw_room_kinds(int rooms, const Dimensions& d, SeededDraw& draw) {
    std::vector<KindInfo> kinds(kRoomKinds.begin(), kRoomKinds.begin() + rooms);
    for (std::size_t i = kinds.size(); i > 2; --i) {
        std::swap(kinds[i - 1], kinds[1 + draw.below(i - 1)]);
    }
    RowKinds rows;
    rows.top.assign(kinds.begin() + 1, kinds.begin() + 1 + d.top);
    if (!d.open_end) rows.bottom.push_back(kinds.front());
    rows.bottom.insert(rows.bottom.end(), kinds.begin() + 1 + d.top, kinds.end());
    std::swap(rows.bottom.front(), rows.bottom[draw.below(rows.bottom.size())]);
    return rows;
}

// Rooms side by side across `band`, each as wide as its drawn share of the row.
void place_row(Draft& draft, const std::vector<KindInfo>& row_kinds, const Rect& band, Side far,
               SeededDraw& draw) {
    std::vector<int> shares;
    int total = 0;
    for (const KindInfo& k : row_kinds) {
        shares.push_back(k.weight * draw.between(90, 110));
        total += shares.back();
    }
    const int floor = band.w - kWall * static_cast<int>(row_kinds.size() - 1);
    int x = band.x;
    int used = 0;
    for (std::size_t i = 0; i < row_kinds.size(); ++i) {
        int width = floor * shares[i] / total;
        if (i + 1 == row_kinds.size()) width = floor - used;
        used += width;
        draft.rooms.push_back(
            {row_kinds[i].kind, row_kinds[i].name, {x, band.y, width, band.h}, far});
        x += width + kWall;
    }
}

// The hall, the living room at the end and the two rows of rooms, carved out of the solid plan;
// false when a room came out narrower than kMinRoomSide.
bool carve_rooms(Draft& draft, const Dimensions& d, const RowKinds& kinds, SeededDraw& draw) {
    const Rect hall = d.hall_rect();
    draft.rooms.push_back({Kind::Hall, "hall", hall, Side::Top});
    if (d.open_end) {
        draft.rooms.push_back(
            {Kind::Living, "living", {kWall, kWall, d.end_width, d.deep()}, Side::Left});
    }
    place_row(draft, kinds.top, {d.x0(), kWall, d.length, d.dt}, Side::Top, draw);
    place_row(draft, kinds.bottom, {d.x0(), hall.y + hall.h + kWall, d.length, d.db}, Side::Bottom,
              draw);
    for (std::size_t i = 0; i < draft.rooms.size(); ++i) {
        const Rect& r = draft.rooms[i].rect;
        if (i > 0 && (r.w < kMinRoomSide || r.h < kMinRoomSide)) return false;
        draft.plan.carve(r, static_cast<int>(i));
    }
    return true;
}

// An opening through a wall, with the floor either side of it kept clear of furniture.
void add_door(Draft& draft, const Rect& opening) {
    draft.plan.carve(opening, Plan::kDoorOwner);
    const bool in_row = opening.h == kWall;
    draft.plan.keep_clear(in_row
                              ? Rect{opening.x - 3, opening.y - 18, opening.w + 6, 18 * 2 + kWall}
                              : Rect{opening.x - 18, opening.y - 3, 18 * 2 + kWall, opening.h + 6});
    draft.doors.push_back(opening);
}

// A doorway from each room to the hall, and now and then one between rooms side by side.
void open_doorways(Draft& draft, const Dimensions& d, SeededDraw& draw) {
    const Rect hall = d.hall_rect();
    const int x0 = d.x0();
    for (std::size_t i = 1; i < draft.rooms.size(); ++i) {
        const PlannedRoom& room = draft.rooms[i];
        const int width = draw.between(kMinDoor, kMaxDoor);
        if (room.far == Side::Left) {  // the living room at the end: its doorway ends the hall
            add_door(draft,
                     {x0 - kWall, hall.y + draw.between(2, d.hall - width - 2), kWall, width});
            continue;
        }
        const int x = room.rect.x + draw.between(4, room.rect.w - width - 4);
        const int y = room.far == Side::Top ? room.rect.y + room.rect.h : room.rect.y - kWall;
        add_door(draft, {x, y, width, kWall});
        const bool first_in_row = room.rect.x == x0;
        if (d.open_end && first_in_row && draw.chance(30)) {
            const int dy = room.rect.y + draw.between(4, room.rect.h - width - 4);
            add_door(draft, {x0 - kWall, dy, kWall, width});
        }
        if (i + 1 < draft.rooms.size() && draft.rooms[i + 1].far == room.far && draw.chance(30)) {
            const int dy = room.rect.y + draw.between(4, room.rect.h - width - 4);
            add_door(draft, {room.rect.x + room.rect.w, dy, kWall, width});
        }
    }
}

}  // namespace

std::optional<Draft> lay_out(int rooms, int area_cells, SeededDraw& draw) {
    const std::optional<Dimensions> d = draw_dimensions(rooms, area_cells, draw);
    if (!d) return std::nullopt;
    const RowKinds kinds = draw_room_kinds(rooms, *d, draw);
    Draft draft{Plan(d->plan_w(), d->plan_h()), {}, {}, {}};
    if (!carve_rooms(draft, *d, kinds, draw)) return std::nullopt;
    open_doorways(draft, *d, draw);
    const Rect hall = d->hall_rect();
    const int sx = hall.x + hall.w / 2 + draw.between(-hall.w / 4, hall.w / 4);
    draft.start = {sx, hall.y + hall.h / 2};
    return draft;
}

}  // namespace lumo_sim::homes::detail
