// Where lumo_sim finds the clock libraries from its own folder: installed, in lumo's private
// folder under the prefix's lib, before its own folder, where the build leaves them; and the paths
// it names when neither holds one.
#include "host/clock_libraries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dilation/dilatable.h"
#include "support/temp_folder.h"
#include "vclock/virtual_clock.h"

namespace lumo_sim::clock_libraries {
namespace {

TEST(ClockLibraries, TheInstalledFolderIsUnderThePrefixesLibAndComesFirst) {
    const test::TempFolder prefix("lumo_clock_libraries");
    const std::filesystem::path bin = prefix / "bin";
    const std::vector<std::filesystem::path> looked = folders(bin);
    ASSERT_EQ(looked.size(), 2u);
    EXPECT_EQ(looked[1], bin);
    const std::filesystem::path installed = looked[0].lexically_relative(prefix.path());
    EXPECT_EQ(*installed.begin(), "lib") << looked[0];
    EXPECT_EQ(installed.filename(), "lumo") << looked[0];
    EXPECT_EQ(looked[0], looked[0].lexically_normal()) << "named as it is, without bin/..";
}

// Which of the two folders hold something named as the library, and where it is found.
struct Layout {
    std::string name;
    bool installed;
    bool beside;
    bool as_folder;            // what holds the name is a folder, not a file
    std::optional<int> found;  // index into folders()
};

TEST(ClockLibraries, FindsEachLibraryInTheFirstFolderThatHoldsItOrNamesWhereItLooked) {
    const std::vector<Layout> layouts = {
        {"installed", true, false, false, 0},
        {"as built", false, true, false, 1},
        {"both", true, true, false, 0},
        {"neither", false, false, false, std::nullopt},
        {"a folder by its name", true, false, true, std::nullopt},
    };
    for (const std::string_view file : {vclock::kLibraryFile, dilation::kPreloadFile}) {
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(std::string(file) + ", " + layout.name);
            const test::TempFolder prefix("lumo_clock_libraries");
            const std::filesystem::path bin = prefix / "bin";
            const std::vector<std::filesystem::path> looked = folders(bin);
            for (const auto& [folder, holds] :
                 {std::pair{looked[0], layout.installed}, std::pair{looked[1], layout.beside}}) {
                std::filesystem::create_directories(folder);
                if (!holds) continue;
                if (layout.as_folder) {
                    std::filesystem::create_directory(folder / file);
                } else {
                    std::ofstream(folder / file) << "";
                }
            }
            std::string why;
            const std::optional<std::filesystem::path> library = find(file, bin, why);
            if (layout.found) {
                EXPECT_EQ(library, looked[static_cast<std::size_t>(*layout.found)] / file);
                EXPECT_EQ(why, "");
            } else {
                EXPECT_EQ(library, std::nullopt);
                EXPECT_EQ(why, (looked[0] / file).string() + " and " + (looked[1] / file).string() +
                                   " are missing");
            }
        }
    }
}

}  // namespace
}  // namespace lumo_sim::clock_libraries
