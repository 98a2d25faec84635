/*
 * Checks the bounded log of wire traffic: records get rising sequence numbers from 1, the oldest
 * fall out when it is full, and since(n) hands a reader what came after n. A reader therefore
 * follows the log by passing the last number it saw. The last test adds from two threads while
 * reading.
 */
#include "server/wire_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace lumo_sim {
namespace {

TEST(WireLog, KeepsTheNewestRecordsAndCutsLongLines) {
    // Room for three records of at most ten bytes of text each.
    WireLog log(3, 10);
    for (int i = 1; i <= 5; ++i) {
        log.add(i * 1.5, i % 2 ? Direction::In : Direction::Out, "line " + std::to_string(i));
    }
    log.add(9.0, Direction::In, "a line much longer than ten bytes", "not JSON");

    // Six were added, so 4 to 6 remain; dropping records does not renumber them.
    const auto all = log.since(0);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].seq, 4u);
    EXPECT_EQ(all[0].text, "line 4");
    EXPECT_EQ(all[0].direction, Direction::Out);
    EXPECT_DOUBLE_EQ(all[1].t_ms, 7.5);
    EXPECT_EQ(all[2].text, "a line muc");
    EXPECT_EQ(all[2].note, "not JSON");

    const auto newer = log.since(5);
    ASSERT_EQ(newer.size(), 1u);
    EXPECT_EQ(newer[0].seq, 6u);
    EXPECT_TRUE(log.since(6).empty());
    EXPECT_TRUE(log.since(600).empty());
    EXPECT_EQ(log.last_seq(), 6u);
}

TEST(WireLog, HandsALateReaderTheNewestRecordsAtMost) {
    WireLog log(100);
    for (int i = 1; i <= 50; ++i) log.add(i, Direction::In, std::to_string(i));
    struct Case {
        std::uint64_t since;
        std::size_t at_most;
        std::uint64_t first, last;
    };
    // The limit cuts from the old end: 50 records are newer than 0, and at most 10 gives 41 to 50.
    for (const Case& c :
         {Case{0, 10, 41, 50}, Case{45, 10, 46, 50}, Case{30, 100, 31, 50}, Case{49, 1, 50, 50}}) {
        const auto got = log.since(c.since, c.at_most);
        ASSERT_FALSE(got.empty()) << c.since;
        EXPECT_EQ(got.front().seq, c.first) << c.since << " at most " << c.at_most;
        EXPECT_EQ(got.back().seq, c.last) << c.since;
        EXPECT_EQ(got.back().text, "50");
    }
}

TEST(WireLog, TakesRecordsFromSeveralThreads) {
    WireLog log(10000);
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) log.add(i, Direction::Out, "out");
    });
    for (int i = 0; i < 2000; ++i) {
        log.add(i, Direction::In, "in");
        if (i % 100 == 0) {
            const auto records = log.since(0);
            for (std::size_t k = 1; k < records.size(); ++k) {
                // Numbers must follow without a gap even while the other thread is adding.
                ASSERT_EQ(records[k].seq, records[k - 1].seq + 1);
            }
        }
    }
    writer.join();
    const auto records = log.since(0);
    ASSERT_EQ(records.size(), 4000u);
    EXPECT_EQ(records.back().seq, 4000u);
}

}  // namespace
}  // namespace lumo_sim
