#include "server/line_splitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo_sim {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> split(LineSplitter& splitter, const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    for (const std::string& chunk : chunks) splitter.feed(chunk, lines);
    return lines;
}

TEST(LineSplitter, JoinsLinesAcrossChunksAndDropsCr) {
    const std::string stream = "{\"a\":1}\n{\"b\":2}\r\n\npartial";
    // Whole, and cut after every byte: the same lines.
    LineSplitter whole(64);
    EXPECT_THAT(split(whole, {stream}), ElementsAre("{\"a\":1}", "{\"b\":2}", ""));
    EXPECT_EQ(whole.pending_bytes(), 7u);

    LineSplitter bytewise(64);
    std::vector<std::string> chunks;
    for (const char c : stream) chunks.emplace_back(1, c);
    EXPECT_THAT(split(bytewise, chunks), ElementsAre("{\"a\":1}", "{\"b\":2}", ""));
}

TEST(LineSplitter, DiscardsOverlongLinesWholeAndKeepsTheNext) {
    LineSplitter splitter(8);
    const std::vector<std::string> chunks = {
        "12345678\n",            // exactly the limit: kept
        "123456789\n",           // one over: dropped
        std::string(5, 'x'),     // an overlong line arriving in pieces...
        std::string(5, 'x'),     //
        std::string(1000, 'x'),  //
        "x\nafter\n",            // ...dropped up to its line feed
        "1234567\r\n"};          // CR does not count against the limit
    EXPECT_THAT(split(splitter, chunks), ElementsAre("12345678", "after", "1234567"));
    EXPECT_EQ(splitter.discarded(), 2u);
    EXPECT_LE(splitter.pending_bytes(), 9u);
}

TEST(LineSplitter, ResetForgetsAPartialLine) {
    LineSplitter splitter(64);
    std::vector<std::string> lines;
    splitter.feed("half of a li", lines);
    splitter.reset();
    splitter.feed("ne\nwhole\n", lines);
    EXPECT_THAT(lines, ElementsAre("ne", "whole"));
}

}  // namespace
}  // namespace lumo_sim
