/*
 * Checks generated homes from the finished map, so that a home has to prove livable by its cells
 * and its list of rooms. The helpers build on one another: room_at finds the room of a cell,
 * doorways gathers the floor that lies in no room, joined looks up the rooms on either side of it,
 * and expect_livable combines these with the floor reachable from the robot's start. The other
 * tests pin down the generator's text for given seeds and options, the random draws, the counting
 * of reached floor, the spread of dust, and the refusal of bad options and names. Homes come from
 * fixed seeds, so a failure can be repeated from its seed.
 */
#include "homes/home_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "homes/home_checks.h"
#include "world/map.h"
#include "world/reach.h"
#include "world/seeded_draw.h"

namespace lumo_sim::homes {
namespace {

// 64-bit FNV-1a: each byte is xored in before the multiply, and the product wraps modulo 2^64,
// which unsigned arithmetic guarantees. It stands in for whole home texts in the pinned table.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        // The cast matters for the bytes of "²" in a home's first line: where char is signed they
        // would be negative and set the upper bits of the hash, giving another result than where
        // char is unsigned.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Adds up the room rectangles, so cells under furniture count while walls and doorways between
// rooms do not. It is a true area only if rooms do not overlap, which expect_livable checks.
long area_cells(const Map& home) {
    long cells = 0;
    for (const Room& r : home.rooms()) cells += static_cast<long>(r.cols) * r.rows;
    return cells;
}

// 400 cells of 5 cm make a square metre.
double area_m2(const Map& home) {
    return static_cast<double>(area_cells(home)) / 400.0;
}

// Callers compare the returned pointers to tell rooms apart and read names through them, so they
// must point into the map's own list and not outlive the map. Null means a wall or a doorway cell.
const Room* room_at(const Map& home, Cell c) {
    for (const Room& r : home.rooms()) {
        if (r.contains(c)) return &r;
    }
    return nullptr;
}

// Floor outside every room, grouped by 4-neighbour contact: the doorways.
struct Doorway {
    // The bounds are inclusive cell positions, hence the + 1 in cols() and rows(): columns 10 to
    // 23 are 14 cells, or 70 cm.
    int min_col;
    int min_row;
    int max_col;
    int max_row;
    // Cells actually found, which is less than cols() * rows() when the opening is notched or
    // partly blocked.
    int cells;
    int cols() const { return max_col - min_col + 1; }
    int rows() const { return max_row - min_row + 1; }
};

// Scans the map row by row and flood-fills from each unseen floor cell outside the rooms, growing
// one bounding box per connected patch. Diagonal contact does not join patches.
std::vector<Doorway> doorways(const Map& home) {
    std::vector<Doorway> found;
    std::vector<std::uint8_t> seen(
        static_cast<std::size_t>(home.cols()) * static_cast<std::size_t>(home.rows()), 0);
    const auto outside_rooms = [&](Cell c) {
        return !home.solid(c.col, c.row) && room_at(home, c) == nullptr;
    };
    for (int row = 0; row < home.rows(); ++row) {
        for (int col = 0; col < home.cols(); ++col) {
            if (seen[home.index(col, row)] != 0 || !outside_rooms({col, row})) continue;
            // The box starts as the single first cell but the count starts at 0, because that cell
            // is counted when it comes off the stack.
            Doorway d{col, row, col, row, 0};
            std::vector<Cell> stack{{col, row}};
            // Cells are marked when pushed, not when popped, so a cell with several neighbours in
            // the patch cannot be stacked and counted twice.
            seen[home.index(col, row)] = 1;
            while (!stack.empty()) {
                const Cell c = stack.back();
                stack.pop_back();
                ++d.cells;
                d.min_col = std::min(d.min_col, c.col);
                d.max_col = std::max(d.max_col, c.col);
                d.min_row = std::min(d.min_row, c.row);
                d.max_row = std::max(d.max_row, c.row);
                for (const Cell n : {Cell{c.col + 1, c.row}, Cell{c.col - 1, c.row},
                                     Cell{c.col, c.row + 1}, Cell{c.col, c.row - 1}}) {
                    // The bounds test has to come first: the index of a cell off the map would
                    // read outside seen or land on a cell of another row.
                    if (!home.contains(n.col, n.row) || seen[home.index(n.col, n.row)] != 0 ||
                        !outside_rooms(n))
                        continue;
                    seen[home.index(n.col, n.row)] = 1;
                    stack.push_back(n);
                }
            }
            found.push_back(d);
        }
    }
    return found;
}

// The two rooms a doorway joins: the cells just past its two long sides.
std::pair<const Room*, const Room*> joined(const Map& home, const Doorway& d) {
    // Two rows high means the wall runs along the columns, so the rooms lie above and below. For
    // columns 20 to 33 and rows 10 to 11, mid is 26 and the cells looked up are (26, 9) and (26,
    // 12). Otherwise the rooms are taken to lie left and right.
    if (d.rows() == 2) {
        const int mid = (d.min_col + d.max_col) / 2;
        return {room_at(home, {mid, d.min_row - 1}), room_at(home, {mid, d.max_row + 1})};
    }
    const int mid = (d.min_row + d.max_row) / 2;
    return {room_at(home, {d.min_col - 1, mid}), room_at(home, {d.max_col + 1, mid})};
}

// Averages over floor cells only, so a room full of furniture is not made to look less dusty than
// its open floor is.
double mean_dust(const Map& home, const Room& room) {
    long dust = 0;
    long floor = 0;
    for (int row = room.row; row < room.row + room.rows; ++row) {
        for (int col = room.col; col < room.col + room.cols; ++col) {
            if (home.solid(col, row)) continue;
            dust += home.dust(col, row);
            ++floor;
        }
    }
    // A room without floor gives 0 instead of dividing by zero.
    return floor == 0 ? 0.0 : static_cast<double>(dust) / static_cast<double>(floor);
}

// Everything a generated home must be, checked from the map alone.
void expect_livable(const Map& home, std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Room>& rooms = home.rooms();
    // Two to six rooms plus the hall. A failed ASSERT leaves only this function, so a caller
    // looping over homes has to look for failures itself.
    ASSERT_GE(rooms.size(), 3u);
    ASSERT_LE(rooms.size(), 7u);
    std::set<std::string> names;
    const Room* hall = nullptr;
    for (const Room& r : rooms) {
        names.insert(r.name);
        if (r.name == "hall") hall = &r;
        EXPECT_TRUE(r.col >= 0 && r.row >= 0 && r.col + r.cols <= home.cols() &&
                    r.row + r.rows <= home.rows())
            << r.name << " reaches outside the map";
        for (const Room& o : rooms) {
            if (&o == &r) continue;
            // Two rectangles are apart if one begins at or past the other's end on either axis.
            // Rooms that merely touch pass: one on columns 1 to 3 ends at 4, and another may start
            // at 4.
            const bool apart = r.col >= o.col + o.cols || o.col >= r.col + r.cols ||
                               r.row >= o.row + o.rows || o.row >= r.row + r.rows;
            EXPECT_TRUE(apart) << r.name << " overlaps " << o.name;
        }
    }
    EXPECT_EQ(names.size(), rooms.size()) << "room names repeat";
    // Fatal, because hall is dereferenced from here on.
    ASSERT_NE(hall, nullptr);
    EXPECT_TRUE(hall->contains(home.start())) << "the start is not in the hall";
    EXPECT_TRUE(names.contains("living"));
    EXPECT_TRUE(names.contains("bedroom"));

    // Every room furnished: some solid cells inside it, and a table or chair leg somewhere (a
    // solid cell with floor all round it).
    bool leg = false;
    for (const Room& r : rooms) {
        int solid = 0;
        for (int row = r.row; row < r.row + r.rows; ++row) {
            for (int col = r.col; col < r.col + r.cols; ++col) {
                if (!home.solid(col, row)) continue;
                ++solid;
                // All eight neighbours must be floor, so a cell against a wall or within a larger
                // piece of furniture is no leg. One such cell in the whole home is enough.
                bool alone = true;
                for (int dr = -1; dr <= 1; ++dr) {
                    for (int dc = -1; dc <= 1; ++dc) {
                        if ((dr != 0 || dc != 0) && home.solid(col + dc, row + dr)) alone = false;
                    }
                }
                leg = leg || alone;
            }
        }
        // The hall may stay bare; the other rooms need at least one solid cell.
        if (r.name != "hall") {
            EXPECT_GT(solid, 0) << r.name << " has no furniture";
        }
    }
    EXPECT_TRUE(leg) << "no table or chair on legs";

    // Doorways 70-90 cm wide through 10 cm walls, each joining two rooms, every room joined.
    const std::vector<Doorway> doors = doorways(home);
    // Joining n rooms takes at least n - 1 doorways; more are allowed, so rooms may form loops.
    EXPECT_GE(doors.size(), rooms.size() - 1);
    std::set<std::string> entered = {"hall"};
    // Worked out once from the robot's start and used both for the doorways below and for the
    // shares of floor.
    const std::vector<std::uint8_t> reach = reachable_floor(home, home.start_pose().position());
    for (const Doorway& d : doors) {
        // The longer side is the width and the shorter the wall's thickness. At 5 cm a cell, 14 to
        // 18 cells are the 70 to 90 cm, and 2 cells the 10 cm wall.
        const int width = std::max(d.cols(), d.rows());
        EXPECT_EQ(std::min(d.cols(), d.rows()), 2) << "a doorway not through a 10 cm wall";
        EXPECT_GE(width, 14);
        EXPECT_LE(width, 18);
        // An opening 2 by 16 must hold 32 cells; fewer would mean something solid stands within
        // its bounding box.
        EXPECT_EQ(d.cells, d.cols() * d.rows()) << "a doorway that is not a clear opening";
        const auto [a, b] = joined(home, d);
        // Fatal, since the names of both rooms are read below.
        ASSERT_TRUE(a != nullptr && b != nullptr && a != b) << "a doorway that joins no rooms";
        // The middle cell stands for the whole doorway. An opening may be wide enough on the map
        // and still fail here if furniture on the way keeps the robot from it.
        EXPECT_EQ(reach[home.index((d.min_col + d.max_col) / 2, (d.min_row + d.max_row) / 2)], 1)
            << "the robot does not pass the doorway from " << a->name << " to " << b->name;
        entered.insert(a->name);
        entered.insert(b->name);
    }
    // Equal sets mean that no room lacks a doorway; the hall was put in beforehand, so the check
    // says nothing new about it.
    EXPECT_EQ(entered, names);

    // The inlet reaches the stated share of the floor, and of every room.
    const ReachedFloor whole = reached_floor(home, reach);
    EXPECT_TRUE(reaches_share(whole, kMinReachPercent))
        << whole.reached << " of " << whole.floor << " floor cells reached";
    for (const Room& r : rooms) {
        const ReachedFloor in = reached_floor(home, reach, r);
        EXPECT_TRUE(reaches_share(in, kMinRoomReachPercent))
            << r.name << ": " << in.reached << " of " << in.floor << " floor cells reached";
    }

    // Far more dust where people walk than where they sleep.
    const auto bedroom =
        std::find_if(rooms.begin(), rooms.end(), [](const Room& r) { return r.name == "bedroom"; });
    // The added 0.1 keeps the check meaningful when the bedroom has no dust: the hall must then
    // average above 0.1. With a bedroom mean of 0.5 the hall needs more than 2.1.
    EXPECT_GT(mean_dust(home, *hall), 4.0 * mean_dust(home, *bedroom) + 0.1);
}

// The reach the generator keeps homes by, counted on a map small enough to count by hand: room a
// has a solid cell, the floor between the rooms belongs to none, and each share is met exactly.
TEST(HomeChecks, CountReachedFloorAndItsShare) {
    // Room lines give column, row, width and height, counted from 0 with the outer wall included.
    // Room a thus covers columns 1 to 3 of rows 1 and 2, with its one solid cell at (3, 1).
    const Map map = Map::parse(
        "; room a 1 1 3 2\n"
        "; room b 5 1 1 2\n"
        "#######\n"
        "#R.#..#\n"
        "#...#.#\n"
        "#######\n");
    ASSERT_EQ(map.rooms().size(), 2u);
    // Marked by hand instead of by reachable_floor, so that only the counting is under test. Cell
    // (4, 1) is reached but in no room, so it counts for the map alone.
    std::vector<std::uint8_t> reach(
        static_cast<std::size_t>(map.cols()) * static_cast<std::size_t>(map.rows()), 0);
    for (const Cell c : {Cell{1, 1}, Cell{2, 1}, Cell{1, 2}, Cell{2, 2}, Cell{4, 1}, Cell{5, 1}}) {
        reach[map.index(c.col, c.row)] = 1;
    }
    struct Case {
        const char* what;
        ReachedFloor counted;
        long floor;
        long reached;
        int share;  // the largest share in whole percent that is met
    };
    const std::vector<Case> cases = {
        {"the map", reached_floor(map, reach), 8, 6, 75},
        {"room a", reached_floor(map, reach, map.rooms()[0]), 5, 4, 80},
        {"room b", reached_floor(map, reach, map.rooms()[1]), 2, 1, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.counted.floor, c.floor);
        EXPECT_EQ(c.counted.reached, c.reached);
        // The limit is inclusive: 6 of 8 cells is exactly 75 percent, which passes at 75 and fails
        // at 76.
        EXPECT_TRUE(reaches_share(c.counted, c.share));
        EXPECT_FALSE(reaches_share(c.counted, c.share + 1));
        EXPECT_TRUE(reaches_share(c.counted, 0));
    }
    EXPECT_FALSE(reaches_share({4, 0}, 1));
    EXPECT_TRUE(reaches_share({4, 4}, 100));
}

TEST(SeededDraw, GivesSplitmix64sNumbersAndUnbiasedRanges) {
    SeededDraw draw(1234567);
    for (const std::uint64_t expected :
         {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
          4593380528125082431ull, 16408922859458223821ull}) {
        EXPECT_EQ(draw.next(), expected);
    }
    // One counter for each value from 3 to 9, both ends included. 7000 draws should give about
    // 1000 each with a standard deviation near 29, so a margin of 150 leaves room for chance but
    // not for a value left out. The fixed seed makes the counts the same on each run.
    std::vector<int> counts(7, 0);
    for (int i = 0; i < 7000; ++i) {
        const int v = draw.between(3, 9);
        ASSERT_GE(v, 3);
        ASSERT_LE(v, 9);
        ++counts[static_cast<std::size_t>(v - 3)];
    }
    for (const int c : counts) EXPECT_NEAR(c, 1000, 150);
    EXPECT_EQ(draw.between(5, 5), 5);
}

// Both texts are made in one process, so state carried over from one call to the next would show
// up here.
TEST(HomeGenerator, TheSameSeedGivesTheSameBytes) {
    for (const std::uint64_t seed : {1ull, 17ull, 9223372036854775808ull}) {
        EXPECT_EQ(home_text(seed), home_text(seed)) << seed;
    }
}

// What these seeds gave when the generator was written: any machine, compiler or build must give
// the same bytes, else sweeps of generated homes on two machines would not compare.
TEST(HomeGenerator, SeedsGiveTheSameBytesOnEveryMachine) {
    struct Pinned {
        std::uint64_t seed;
        HomeOptions options;
        std::uint64_t hash;
    };
    // The hash covers the full text, its first line included, so a deliberate change to layout,
    // dust or wording means new values here. The last two rows pin homes with options given: the
    // most rooms with the largest area, and the fewest with the smallest.
    const std::vector<Pinned> pinned = {
        {1, {}, 5179578353385987895ull},
        {4, {}, 5530954979464679932ull},
        {10, {}, 4915783966169347377ull},
        {17, {}, 7641033477586056269ull},
        {3200, {}, 16740117320056080687ull},
        {9223372036854775808ull, {}, 3625940566286728404ull},
        {5, {6, 300.0}, 129591210672252816ull},
        {5, {2, 36.0}, 18425677620482437789ull},
    };
    for (const Pinned& p : pinned) {
        EXPECT_EQ(fnv1a(home_text(p.seed, p.options)), p.hash) << "seed " << p.seed;
    }
}

TEST(HomeGenerator, OtherSeedsGiveOtherHomes) {
    std::set<std::string> texts;
    // Compares the map's own text, since the first line of home_text names the seed and would
    // differ even between equal homes.
    for (std::uint64_t seed = 1; seed <= 24; ++seed) texts.insert(generate_home(seed).to_text());
    EXPECT_EQ(texts.size(), 24u);
}

TEST(HomeGenerator, TextDescribesTheHomeAndReadsBackAsIt) {
    const std::string text = home_text(17);
    const Map home = generate_home(17);
    const std::string first = text.substr(0, text.find('\n'));
    char dusty[16];
    std::snprintf(dusty, sizeof dusty, "%.1f", home.dusty_percent());
    // The hall is one of the map's rooms but is named separately in the sentence, hence the - 1.
    EXPECT_EQ(first, "; home 17: " + std::to_string(home.rooms().size() - 1) +
                         " rooms and a hall, " +
                         std::to_string(static_cast<long>(std::lround(area_m2(home)))) +
                         " m², dust on " + dusty + " % of the floor");
    const Map read = Map::parse(text);
    EXPECT_EQ(read.to_text(), home.to_text());
    EXPECT_EQ(read.rooms(), home.rooms());
}

// A few hundred homes in shards, so that ctest runs them side by side.
class EveryHome : public testing::TestWithParam<int> {};

TEST_P(EveryHome, IsLivableWithUsualRoomsAndArea) {
    constexpr int kSeeds = 50;
    std::set<std::size_t> room_counts;
    for (int i = 0; i < kSeeds; ++i) {
        // Shards take consecutive blocks without overlap: shard 0 has seeds 1 to 50 and shard 5
        // has 251 to 300. The + 1 skips seed 0, which home_seed refuses as well.
        const auto seed = static_cast<std::uint64_t>(GetParam() * kSeeds + i + 1);
        const Map home = generate_home(seed);
        expect_livable(home, seed);
        room_counts.insert(home.rooms().size());
        const long m2 = std::lround(area_m2(home));
        EXPECT_GE(m2, kDefaultMinAreaM2) << seed;
        EXPECT_LE(m2, kDefaultMaxAreaM2) << seed;
        // Stops at the first bad home, so that one fault does not fill the log with up to fifty
        // reports.
        if (HasFailure()) return;
    }
    // Five sizes are possible, 3 to 7 rooms with the hall, and each shard must show at least four
    // of them on its own.
    EXPECT_GE(room_counts.size(), 4u) << "room counts are not drawn over their range";
}

INSTANTIATE_TEST_SUITE_P(Seeds, EveryHome, testing::Range(0, 6));

TEST(HomeGenerator, AskedRoomsAndAreaAreKept) {
    struct Case {
        std::optional<int> rooms;
        std::optional<double> area;
    };
    // An empty option leaves the choice to the generator. The pairs include limits, such as 2
    // rooms with 150 m² and 6 rooms with 84 m², where the layout has least freedom.
    const std::vector<Case> cases = {
        {2, std::nullopt}, {6, std::nullopt}, {std::nullopt, 36.0}, {std::nullopt, 300.0},
        {3, 48.0},         {4, 120.5},        {2, 150.0},           {6, 84.0},
        {5, 300.0}};
    for (const Case& c : cases) {
        for (const std::uint64_t seed : {3ull, 44ull}) {
            // A 0 in the trace means the option was not given.
            SCOPED_TRACE(std::to_string(c.rooms.value_or(0)) + " rooms, " +
                         std::to_string(c.area.value_or(0)) + " m²");
            const Map home = generate_home(seed, {c.rooms, c.area});
            expect_livable(home, seed);
            if (c.rooms) {
                EXPECT_EQ(home.rooms().size(), static_cast<std::size_t>(*c.rooms) + 1);
            }
            if (c.area) {
                EXPECT_NEAR(area_m2(home), *c.area, 1.0);
            }
        }
    }
}

// The density asked for is the share of the floor that gets dust, whatever the home; it changes
// the dust and nothing else, and most of the dust stays where people walk.
TEST(HomeGenerator, DustCoversTheShareAskedForAndLiesWherePeopleWalk) {
    for (const std::uint64_t seed : {3ull, 7ull, 17ull, 42ull}) {
        // The home at the default density is the reference: walls, furniture and rooms at the
        // other densities must match it cell for cell.
        const Map usual = generate_home(seed);
        for (const double density : {0.0, 0.02, kDefaultDustDensity, 0.3, 1.0}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", density " + std::to_string(density));
            const Map home = generate_home(seed, {std::nullopt, std::nullopt, density});
            EXPECT_NEAR(home.dusty_percent(), 100.0 * density, 0.01);
            ASSERT_EQ(home.rooms(), usual.rooms());
            for (int row = 0; row < home.rows(); ++row) {
                for (int col = 0; col < home.cols(); ++col) {
                    ASSERT_EQ(home.solid(col, row), usual.solid(col, row)) << col << "," << row;
                }
            }
        }
        double walked = 0.0;  // the hall's and the kitchen's mean dust, against the bedrooms'
        double slept = 0.0;
        for (const Room& r : usual.rooms()) {
            // The dustier of hall and kitchen is set against the dustiest bedroom, so one
            // much-walked room is enough but no bedroom may come near it. A home without a kitchen
            // is judged by its hall.
            if (r.name == "hall" || r.name == "kitchen")
                walked = std::max(walked, mean_dust(usual, r));
            if (r.name.starts_with("bedroom")) slept = std::max(slept, mean_dust(usual, r));
        }
        EXPECT_GT(walked, 5.0 * slept) << "seed " << seed;
    }
}

TEST(HomeGenerator, OptionsNoHomeCanHaveAreRefused) {
    // Comparisons with NaN are false, so a plain test for below the minimum or above the maximum
    // would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        HomeOptions options;
        const char* says;
    };
    // The last area cases are valid taken singly and fail only together: 83 m² lies within 36 to
    // 300, but six rooms need at least 84.
    const std::vector<Case> cases = {
        {{1, std::nullopt}, "2 to 6 rooms"},
        {{7, std::nullopt}, "2 to 6 rooms"},
        {{std::nullopt, 35.9}, "36 to 300 m²"},
        {{std::nullopt, 301.0}, "36 to 300 m²"},
        {{std::nullopt, nan}, "36 to 300 m²"},
        {{6, 83.0}, "6 rooms and a hall has 84 to 300"},
        {{2, 151.0}, "2 rooms and a hall has 36 to 150"},
        {{std::nullopt, std::nullopt, -0.01}, "dust density is from 0 to 1"},
        {{std::nullopt, std::nullopt, 1.01}, "dust density is from 0 to 1"},
        {{std::nullopt, std::nullopt, nan}, "dust density is from 0 to 1"},
    };
    for (const Case& c : cases) {
        const std::string fault = options_fault(c.options);
        EXPECT_NE(fault.find(c.says), std::string::npos) << fault;
        EXPECT_THROW(generate_home(1, c.options), HomeOptionsError) << c.says;
    }
    // An empty text means no fault, and 84 m² for six rooms shows that the limit itself is
    // allowed.
    EXPECT_EQ(options_fault({6, 84.0}), "");
}

TEST(HomeSeed, ReadsHomeNamesWithSeedsInRange) {
    EXPECT_EQ(home_seed("home-1"), 1u);
    EXPECT_EQ(home_seed("home-17"), 17u);
    // 2^63 is the last seed accepted; the next number up is among the refused names below.
    EXPECT_EQ(home_seed("home-9223372036854775808"), kLastSeed);
    // Besides wrong prefixes, signs and trailing letters, the list has 2^64, which does not fit in
    // 64 bits and must be refused rather than wrapped round.
    for (const char* other :
         {"home-0", "home-9223372036854775809", "home-", "home-1x", "home--1", "home-+1", "homes-1",
          "home-18446744073709551616", "bedroom", "Home-1"}) {
        EXPECT_FALSE(home_seed(other)) << other;
    }
}

}  // namespace
}  // namespace lumo_sim::homes
