/*
 * Writes small MCAP files into memory and parses them again with a reader of its own, so that the
 * writer's idea of the layout is not tested against itself. Cursor reads single fields, records_of
 * splits a span into records, and check_file follows each offset, length and CRC from the footer
 * back to the messages. The messages it returns are compared with those written, in the same
 * order. Since check_file relies on crc32, that function has a test of its own against a known
 * value.
 */
#include "export/mcap_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace lumo_sim::mcap {
namespace {

// Reads what the MCAP format lays out, independently of the writer: little-endian fields and
// records, each of them checked to lie inside the file.
class Cursor {
  public:
    // Holds a view, not a copy: the bytes must outlive the cursor and whatever views it hands out.
    // `at` allows a start in the middle, with positions still counted from the front.
    Cursor(std::string_view bytes, std::uint64_t at = 0) : bytes_(bytes), at_(at) {}

    std::uint64_t at() const { return at_; }
    bool done() const { return at_ == bytes_.size(); }
    // Lowest byte first: 2C 01 reads as 0x2C + (0x01 << 8) = 300. The width may be at most 8.
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over the
    // higher ones.
    std::uint64_t u(int width) {
        need(static_cast<std::uint64_t>(width));
        std::uint64_t v = 0;
        for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(width); ++i)
            v |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
        at_ += static_cast<std::uint64_t>(width);
        return v;
    }
    std::string_view take(std::uint64_t n) {
        need(n);
        const std::string_view s = bytes_.substr(at_, n);
        at_ += n;
        return s;
    }
    // A 4-byte length, then that many bytes. Maps and arrays are laid out the same way, so
    // check_file also uses this to get their bytes and opens a second cursor on them.
    std::string_view string() { return take(u(4)); }

  private:
    void need(std::uint64_t n) const {
        // Throws, unlike the EXPECT checks, because after a wrong length nothing that follows
        // could be read sensibly; the test fails there.
        if (at_ + n > bytes_.size()) throw std::out_of_range("a field runs past its end");
    }
    std::string_view bytes_;
    std::uint64_t at_;
};

struct Record {
    std::uint8_t op;
    std::uint64_t offset;  // of its opcode, in the file (or the chunk's records)
    std::uint64_t length;  // whole, with opcode and length
    std::string_view content;
};

// The view is cut at `to` but not at `from`, so offsets stay those of the whole of `bytes`. A
// record reaching over `to` throws; `from` equal to `to` gives no records.
std::vector<Record> records_of(std::string_view bytes, std::uint64_t from, std::uint64_t to) {
    std::vector<Record> records;
    Cursor c(bytes.substr(0, to), from);
    while (!c.done()) {
        const std::uint64_t at = c.at();
        const auto op = static_cast<std::uint8_t>(c.u(1));
        const std::string_view content = c.take(c.u(8));
        // The length counts 1 byte of opcode and 8 of length too: 20 bytes of content make 29.
        records.push_back({op, at, c.at() - at, content});
    }
    return records;
}

constexpr auto op(Opcode o) {
    return static_cast<std::uint8_t>(o);
}

// Serves both as input and as expected result; the memberwise comparison lets whole vectors be
// compared, order included.
struct Sent {
    std::uint16_t channel;
    std::uint64_t log_time;
    std::string data;
    bool operator==(const Sent&) const = default;
};

// Everything an indexed reader relies on, checked against the file's own bytes; returns the
// messages found in its chunks, in file order.
std::vector<Sent> check_file(const std::string& file) {
    std::vector<Sent> found;
    // EXPECT and not ASSERT throughout, as a fatal assertion cannot be used in a function that
    // returns a value. Where a later step needs a result, it is guarded by hand.
    EXPECT_GE(file.size(), 2 * kMagic.size());
    EXPECT_EQ(std::string_view(file).substr(0, 8), kMagic);
    EXPECT_EQ(std::string_view(file).substr(file.size() - 8), kMagic);
    const std::vector<Record> all = records_of(file, 8, file.size() - 8);
    EXPECT_EQ(all.front().op, op(Opcode::Header));
    EXPECT_EQ(all.back().op, op(Opcode::Footer));

    // The footer, and the CRCs of both sections.
    const Record& footer = all.back();
    Cursor f(footer.content);
    const std::uint64_t summary_start = f.u(8);
    const std::uint64_t offsets_start = f.u(8);
    const auto summary_crc = static_cast<std::uint32_t>(f.u(4));
    const auto data_end = std::find_if(all.begin(), all.end(),
                                       [](const Record& r) { return r.op == op(Opcode::DataEnd); });
    EXPECT_NE(data_end, all.end());
    if (data_end == all.end()) return found;
    // This CRC runs from the first byte of the file, opening magic included, up to the opcode of
    // DataEnd.
    EXPECT_EQ(Cursor(data_end->content).u(4),
              crc32(std::string_view(file).substr(0, data_end->offset)))
        << "the data section's CRC";
    EXPECT_EQ(summary_start, data_end->offset + data_end->length);
    // Covers the summary and the footer up to the CRC field itself: 1 byte of opcode, 8 of length
    // and two offsets of 8. With the summary at 1000 and the footer at 1400, that is 1400 + 25 -
    // 1000 = 425 bytes.
    EXPECT_EQ(summary_crc, crc32(std::string_view(file).substr(
                               summary_start, footer.offset + 1 + 8 + 16 - summary_start)))
        << "the summary's CRC";

    // Points into `all`, which must not change from here on. Looking up exact offsets shows that a
    // pointer in the file hits the start of a record and not its middle.
    std::map<std::uint64_t, const Record*> by_offset;
    for (const Record& r : all) by_offset[r.offset] = &r;
    // Reports a failure and returns null when the record is missing or of another kind; callers
    // have to check before using it.
    auto record_at = [&](std::uint64_t offset, Opcode o) -> const Record* {
        const auto it = by_offset.find(offset);
        EXPECT_TRUE(it != by_offset.end() && it->second->op == op(o))
            << "no record " << int(op(o)) << " at " << offset;
        return it != by_offset.end() && it->second->op == op(o) ? it->second : nullptr;
    };

    // Chunks: their CRC and records, and the messages in them.
    std::map<std::uint64_t, std::vector<Record>> chunk_records;  // by chunk offset
    // Tallied from the messages themselves, to be held against the statistics record below.
    std::map<std::uint16_t, std::uint64_t> counts;
    std::uint64_t chunks = 0;
    for (const Record& r : all) {
        if (r.offset >= summary_start || r.op != op(Opcode::Chunk)) continue;
        ++chunks;
        Cursor c(r.content);
        const std::uint64_t start = c.u(8);
        const std::uint64_t end = c.u(8);
        const std::uint64_t size = c.u(8);
        const auto crc = static_cast<std::uint32_t>(c.u(4));
        EXPECT_EQ(c.string(), "");
        const std::string_view records = c.take(c.u(8));
        EXPECT_TRUE(c.done());
        EXPECT_EQ(size, records.size());
        EXPECT_EQ(crc, crc32(records)) << "the chunk's CRC";
        // Both start at the far extreme, so the first message sets them. Times need not be in
        // order: 500, 100, 900, 100 give 100 and 900.
        std::uint64_t lowest = UINT64_MAX;
        std::uint64_t highest = 0;
        for (const Record& m : records_of(records, 0, records.size())) {
            EXPECT_EQ(m.op, op(Opcode::Message));
            Cursor mc(m.content);
            const auto channel = static_cast<std::uint16_t>(mc.u(2));
            mc.u(4);
            const std::uint64_t log_time = mc.u(8);
            // The publish time equals the log time only because the test below writes the same
            // value for both.
            EXPECT_EQ(mc.u(8), log_time);
            // 22 bytes come before the payload: channel 2, sequence 4 and two times of 8.
            found.push_back({channel, log_time, std::string(mc.take(m.content.size() - 22))});
            lowest = std::min(lowest, log_time);
            highest = std::max(highest, log_time);
            ++counts[channel];
        }
        EXPECT_EQ(start, lowest);
        EXPECT_EQ(end, highest);
        // Kept under the chunk's offset in the file, while the records' own offsets count from the
        // start of the chunk's records, as the index entries do.
        chunk_records[r.offset] = records_of(records, 0, records.size());
    }

    // The summary: groups named by the offsets, chunk indexes pointing at their chunk and its
    // message indexes, and message indexes at their messages.
    const std::vector<Record> summary = records_of(file, summary_start, offsets_start);
    const std::vector<Record> offsets = records_of(file, offsets_start, footer.offset);
    // Records reached through the groups are counted: one left out makes the sum too small, one in
    // two groups too large.
    std::uint64_t covered = 0;
    for (const Record& o : offsets) {
        EXPECT_EQ(o.op, op(Opcode::SummaryOffset));
        Cursor c(o.content);
        const auto group = static_cast<std::uint8_t>(c.u(1));
        const std::uint64_t start = c.u(8);
        const std::uint64_t length = c.u(8);
        for (const Record& r : records_of(file, start, start + length)) {
            EXPECT_EQ(r.op, group) << "a record of another kind in group " << int(group);
            ++covered;
        }
    }
    EXPECT_EQ(covered, summary.size()) << "summary records outside every group";

    std::uint64_t indexed_chunks = 0;
    for (const Record& r : summary) {
        if (r.op == op(Opcode::Statistics)) {
            Cursor c(r.content);
            EXPECT_EQ(c.u(8), found.size());
            // Read only to move on: just the totals that were recounted above are compared.
            c.u(2);
            c.u(4);
            c.u(4);
            c.u(4);
            EXPECT_EQ(c.u(4), chunks);
            c.u(8);
            c.u(8);
            Cursor map(c.string());
            std::map<std::uint16_t, std::uint64_t> stated;
            while (!map.done()) {
                const auto channel = static_cast<std::uint16_t>(map.u(2));
                stated[channel] = map.u(8);
            }
            // Map equality also demands that a channel without messages has no entry, since
            // `counts` gets none for it.
            EXPECT_EQ(stated, counts);
        }
        if (r.op == op(Opcode::MetadataIndex)) {
            Cursor c(r.content);
            const Record* metadata = record_at(c.u(8), Opcode::Metadata);
            // Without a record the && skips the reads and the null pointer alike; both checks then
            // fail.
            EXPECT_TRUE(metadata && metadata->length == c.u(8));
            EXPECT_TRUE(metadata && Cursor(metadata->content).string() == c.string());
        }
        if (r.op != op(Opcode::ChunkIndex)) continue;
        ++indexed_chunks;
        Cursor c(r.content);
        c.u(8);
        c.u(8);
        const std::uint64_t chunk_offset = c.u(8);
        const std::uint64_t chunk_length = c.u(8);
        const Record* chunk = record_at(chunk_offset, Opcode::Chunk);
        // record_at has already reported this, and without the chunk there is nothing to compare.
        if (!chunk) continue;
        EXPECT_EQ(chunk_length, chunk->length);
        Cursor map(c.string());
        const std::uint64_t index_length = c.u(8);
        EXPECT_EQ(c.string(), "");
        // 16 skips the chunk's two times of 8 bytes each, landing on its size field.
        const std::uint64_t records_size = Cursor(chunk->content, 16).u(8);
        EXPECT_EQ(c.u(8), records_size) << "compressed size";
        EXPECT_EQ(c.u(8), records_size) << "uncompressed size";
        std::uint64_t index_bytes = 0;
        while (!map.done()) {
            const auto channel = static_cast<std::uint16_t>(map.u(2));
            const Record* index = record_at(map.u(8), Opcode::MessageIndex);
            if (!index) continue;
            // Message indexes must lie after their chunk; their whole lengths are summed for the
            // check after the loop.
            EXPECT_GT(index->offset, chunk_offset);
            index_bytes += index->length;
            Cursor ic(index->content);
            EXPECT_EQ(ic.u(2), channel);
            Cursor entries(ic.string());
            // Each entry takes 16 bytes, a log time and an offset. Both are checked at the target:
            // the record found there must carry the same channel and time.
            while (!entries.done()) {
                const std::uint64_t time = entries.u(8);
                const std::uint64_t at = entries.u(8);
                const std::vector<Record>& inside = chunk_records[chunk_offset];
                const auto m = std::find_if(inside.begin(), inside.end(),
                                            [&](const Record& x) { return x.offset == at; });
                EXPECT_NE(m, inside.end()) << "an index entry points at no record of its chunk";
                if (m == inside.end()) continue;
                Cursor mc(m->content);
                EXPECT_EQ(mc.u(2), channel);
                mc.u(4);
                EXPECT_EQ(mc.u(8), time);
            }
        }
        EXPECT_EQ(index_length, index_bytes);
    }
    EXPECT_EQ(indexed_chunks, chunks);
    return found;
}

struct Case {
    const char* name;
    std::size_t chunk_bytes;
    std::vector<Sent> messages;
};

TEST(McapCrc, IsZlibsAndCarriesOn) {
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    // Carrying on from the CRC of "12345" over "6789" must equal one pass over it all, so a CRC
    // can be built up piece by piece.
    EXPECT_EQ(crc32("6789", crc32("12345")), 0xCBF43926u);
    EXPECT_EQ(crc32(""), 0u);
}

TEST(McapWriter, FilesHoldTogetherAndGiveBackWhatWasWritten) {
    // The payloads include an empty one and one of 300 bytes, whose length no longer fits in a
    // single byte.
    const std::vector<Case> cases = {
        {"no message", 1024, {}},
        {"one chunk, two channels, times out of order",
         1 << 20,
         {{0, 500, "{\"a\":1}"}, {1, 100, "{\"b\":2}"}, {0, 900, ""}, {1, 100, "{\"b\":3}"}}},
        {"a chunk for every message",
         1,
         {{1, 5, "x"}, {0, 6, std::string(300, 'y')}, {1, 7, "z"}, {0, 7, "w"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        Writer writer(out, {"", "test", c.chunk_bytes});
        const std::uint16_t schema = writer.add_schema("s", "jsonschema", "{}");
        // The cases name their channels by number, so the ids must come out as 0 and 1 in this
        // order.
        EXPECT_EQ(writer.add_channel(schema, "/a", "json"), 0);
        EXPECT_EQ(writer.add_channel(schema, "/b", "json", {{"k", "v"}}), 1);
        writer.add_metadata("run", {{"seed", "1"}});
        for (const Sent& m : c.messages) writer.write(m.channel, m.log_time, m.log_time, m.data);
        writer.finish();
        const std::string file = out.str();
        // Taken after finish(), when the closing records and magic that check_file looks for have
        // to be in place.
        EXPECT_EQ(writer.bytes_written(), file.size());
        EXPECT_EQ(check_file(file), c.messages);
    }
}

TEST(McapWriter, RefusesChannelsAndSchemasNotAdded) {
    std::ostringstream out;
    Writer writer(out, {});
    // Has to come before add_schema: once a schema exists, 1 could be its id and the call could be
    // valid.
    EXPECT_THROW(writer.add_channel(1, "/a", "json"), std::invalid_argument);
    const std::uint16_t schema = writer.add_schema("s", "jsonschema", "{}");
    writer.add_channel(schema, "/a", "json");
    // The one channel added has id 0, so 1 is the first id that is out of range.
    EXPECT_THROW(writer.write(1, 0, 0, "{}"), std::invalid_argument);
}

}  // namespace
}  // namespace lumo_sim::mcap
