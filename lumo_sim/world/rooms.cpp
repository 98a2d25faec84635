/*
 * Gives floor cells their room numbers. When the map names rooms, their rectangles are stamped
 * onto the grid. Otherwise rooms are found from the walls in three stages, each needing the one
 * before it finished: a distance transform measures how far cells lie from solid ones, flood fills
 * gather the cells with enough clearance into numbered cores, and one search from those cores
 * together hands out the remaining floor. Label 0 means both "no room" and "not yet labelled", so
 * the search claims a cell only while it holds 0.
 */
#include "world/rooms.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace lumo_sim {

namespace {

// Labels are 16 bits wide with 0 taken for "no room", so at most 65535 rooms can be numbered.
constexpr int kMaxLabel = std::numeric_limits<std::uint16_t>::max();

// The squared distance transform of one line (Felzenszwalb and Huttenlocher, 2012): out[q] is
// the least (q - p)^2 + f[p] over p. `v` and `z` are scratch of n and n + 1 entries.
void squared_distance_1d(const std::vector<double>& f, std::vector<double>& out,
                         std::vector<int>& v, std::vector<double>& z) {
    const int n = static_cast<int>(f.size());
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // v[0..k] lists the parabolas that form the lower envelope so far; entry k is the least from
    // z[k] to z[k + 1]. With f = {0, inf, inf, inf, 0}, v ends as {0, 4} and z as {-inf, 2, inf},
    // which gives out = {0, 1, 4, 1, 0}.
    int k = 0;
    v[0] = 0;
    z[0] = -kInf;
    z[1] = kInf;
    for (int q = 1; q < n; ++q) {
        if (f[at(q)] == kInf) continue;
        // Cells at an infinite distance never give the least; until a finite one comes, the
        // list holds only its first entry.
        if (f[at(v[at(k)])] == kInf) {
            // k is still 0 here, so z already spans the whole line and needs no change.
            v[at(k)] = q;
            continue;
        }
        const auto meet = [&](int p) {
            return ((f[at(q)] + q * q) - (f[at(p)] + p * p)) / (2.0 * (q - p));
        };
        // A last parabola overtaken before its own span begins is least nowhere, so it is dropped.
        // z[0] is minus infinity, which stops the loop at entry 0 at the latest.
        double s = meet(v[at(k)]);
        while (s <= z[at(k)]) s = meet(v[at(--k)]);
        ++k;
        v[at(k)] = q;
        z[at(k)] = s;
        z[at(k + 1)] = kInf;
    }
    if (f[at(v[0])] == kInf) {
        for (int q = 0; q < n; ++q) out[at(q)] = kInf;
        return;
    }
    k = 0;
    // q only grows, so k never has to step back and this sweep stays linear in n.
    for (int q = 0; q < n; ++q) {
        while (z[at(k + 1)] < q) ++k;
        const double d = q - v[at(k)];
        out[at(q)] = d * d + f[at(v[at(k)])];
    }
}

// Squared distance (cells^2, centre to centre) from each cell to the nearest solid one.
std::vector<double> squared_clearance(const Map& map) {
    const int cols = map.cols();
    const int rows = map.rows();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<double> d(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    const int longest = std::max(cols, rows);
    std::vector<double> line(static_cast<std::size_t>(longest));
    std::vector<double> out(line.size());
    std::vector<int> v(line.size());
    std::vector<double> z(line.size() + 1);
    for (int col = 0; col < cols; ++col) {
        line.resize(static_cast<std::size_t>(rows));
        out.resize(line.size());
        for (int row = 0; row < rows; ++row)
            line[static_cast<std::size_t>(row)] = map.solid(col, row) ? 0.0 : kInf;
        squared_distance_1d(line, out, v, z);
        for (int row = 0; row < rows; ++row)
            d[map.index(col, row)] = out[static_cast<std::size_t>(row)];
    }
    // Each value is now the squared distance within its column; adding the squared column offset
    // and taking the least along the row gives the distance in the plane. With no solid cell in
    // the grid, all stay infinite.
    for (int row = 0; row < rows; ++row) {
        line.resize(static_cast<std::size_t>(cols));
        out.resize(line.size());
        for (int col = 0; col < cols; ++col)
            line[static_cast<std::size_t>(col)] = d[map.index(col, row)];
        squared_distance_1d(line, out, v, z);
        for (int col = 0; col < cols; ++col)
            d[map.index(col, row)] = out[static_cast<std::size_t>(col)];
    }
    return d;
}

// Calls visit(neighbour index) for each of the 4 neighbours of cell `i` inside the grid.
template <typename Visit>
void for_each_side(const Map& map, std::size_t i, Visit visit) {
    const auto cols = static_cast<std::size_t>(map.cols());
    // Without the column tests, the last cell of a row would be paired with the first of the next,
    // whose index is adjacent.
    const std::size_t col = i % cols;
    if (col > 0) visit(i - 1);
    if (col + 1 < cols) visit(i + 1);
    if (i >= cols) visit(i - cols);
    if (i + cols < static_cast<std::size_t>(map.cols()) * static_cast<std::size_t>(map.rows()))
        visit(i + cols);
}

}  // namespace

RoomLabels derive_rooms(const Map& map) {
    const std::size_t cells =
        static_cast<std::size_t>(map.cols()) * static_cast<std::size_t>(map.rows());
    RoomLabels rooms;
    rooms.derived = true;
    rooms.label.assign(cells, 0);
    const double core_cells = rooms::kCoreClearanceCm / Map::kCellCm;
    // The transform yields squared cell counts, so the limit is turned into cells and squared as
    // well.
    const double min_core_d2 = core_cells * core_cells;
    const auto min_core_size = static_cast<std::size_t>(
        std::ceil(rooms::kMinCoreAreaM2 * 1e4 / (Map::kCellCm * Map::kCellCm)));
    const auto solid = [&](std::size_t i) {
        const auto cols = static_cast<std::size_t>(map.cols());
        return map.solid(static_cast<int>(i % cols), static_cast<int>(i / cols));
    };

    const std::vector<double> d2 = squared_clearance(map);
    // 1: core not yet grouped; 2: grouped.
    std::vector<std::uint8_t> core(cells, 0);
    for (std::size_t i = 0; i < cells; ++i) core[i] = !solid(i) && d2[i] >= min_core_d2 ? 1 : 0;

    std::vector<std::uint32_t> queue;
    queue.reserve(cells);
    std::vector<std::uint32_t> group;
    for (std::size_t first = 0; first < cells; ++first) {
        if (core[first] != 1) continue;
        group.clear();
        group.push_back(static_cast<std::uint32_t>(first));
        core[first] = 2;
        // The group serves as its own breadth-first queue. Its entry is passed by value, so a
        // push_back that moves the storage does no harm, and marking a cell 2 when it is pushed
        // keeps it from entering twice.
        for (std::size_t head = 0; head < group.size(); ++head) {
            for_each_side(map, group[head], [&](std::size_t n) {
                if (core[n] != 1) return;
                core[n] = 2;
                group.push_back(static_cast<std::uint32_t>(n));
            });
        }
        // Cells of a core too small keep mark 2 and label 0: they are not grouped again, but the
        // search below can still give them a neighbouring room's label.
        if (group.size() < min_core_size) continue;
        // One room more would wrap the label to 0, so the whole result is given up as "no rooms".
        if (rooms.count == kMaxLabel)
            return RoomLabels{0, true, std::vector<std::uint16_t>(cells, 0)};
        ++rooms.count;
        for (const std::uint32_t i : group)
            rooms.label[i] = static_cast<std::uint16_t>(rooms.count);
    }

    // The rest of the floor, from all cores at once, in Map::index order.
    for (std::size_t i = 0; i < cells; ++i) {
        if (rooms.label[i] != 0) queue.push_back(static_cast<std::uint32_t>(i));
    }
    // Cells leave the queue in order of their steps from a core, so the first label to arrive is
    // the nearest; on a tie, the cell queued earlier wins.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint16_t label = rooms.label[queue[head]];
        for_each_side(map, queue[head], [&](std::size_t n) {
            if (rooms.label[n] != 0 || solid(n)) return;
            rooms.label[n] = label;
            queue.push_back(static_cast<std::uint32_t>(n));
        });
    }
    return rooms;
}

RoomLabels room_labels(const Map& map) {
    if (map.rooms().empty()) return derive_rooms(map);
    RoomLabels rooms;
    rooms.label.assign(static_cast<std::size_t>(map.cols()) * static_cast<std::size_t>(map.rows()),
                       0);
    if (map.rooms().size() > static_cast<std::size_t>(kMaxLabel)) return rooms;
    // Labels follow the order of map.rooms(), from 1. Where rectangles overlap, the later room
    // overwrites the earlier.
    for (const Room& room : map.rooms()) {
        ++rooms.count;
        for (int row = room.row; row < room.row + room.rows; ++row) {
            for (int col = room.col; col < room.col + room.cols; ++col) {
                if (!map.solid(col, row))
                    rooms.label[map.index(col, row)] = static_cast<std::uint16_t>(rooms.count);
            }
        }
    }
    return rooms;
}

}  // namespace lumo_sim
