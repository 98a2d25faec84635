/*
 * Checks that load_map turns a home-N name into the home generated for seed N, refuses seeds
 * outside its range, and treats other names as files.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalog/map_source.h"
#include "homes/home_generator.h"

namespace lumo_sim {
namespace {

TEST(HomeMapSource, HomeNIsTheHomeGeneratedForSeedN) {
    const LoadedMap loaded = load_map("home-17");
    EXPECT_EQ(loaded.name, "home-17");
    EXPECT_EQ(loaded.source, "the generated home 17");
    EXPECT_EQ(loaded.map.to_text(), homes::generate_home(17).to_text());
    EXPECT_NE(load_map("home-18").map.to_text(), loaded.map.to_text());
}

TEST(HomeMapSource, SeedsOutOfRangeAreRefusedAndOtherNamesAreFiles) {
    // One below the range, one above its upper bound, and one too big for an unsigned 64-bit
    // integer, which must be refused rather than wrap round.
    for (const char* bad : {"home-0", "home-9223372036854775809", "home-99999999999999999999"}) {
        try {
            load_map(bad);
            ADD_FAILURE() << bad << " was read";
        } catch (const MapError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(bad) +
                                                 ": a generated home is home-N with N from 1 to "
                                                 "9223372036854775808");
        }
    }
    try {
        // Without a number after the dash the name is taken as a file, so the error is about
        // reading.
        load_map("home-x");
        ADD_FAILURE() << "home-x was read";
    } catch (const MapError& e) {
        EXPECT_NE(std::string(e.what()).find("home-x: cannot read map"), std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace lumo_sim
