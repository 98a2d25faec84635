/*
 * Serialises a run's messages into MCAP records and keeps beside them what the closing summary
 * must repeat or point at. Fields builds a record in memory; emit() sends bytes to the stream and
 * advances the file position and one of two running CRCs. Messages gather in an open chunk until
 * it is large enough, when close_chunk() writes it with its message indexes and notes where they
 * landed. finish() comes last and once: it closes the open chunk, ends the data section and writes
 * the summary from those notes. File offsets count from the Writer's own magic, so the stream must
 * start out empty.
 */
#include "export/mcap_writer.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace lumo_sim::mcap {

namespace {

// One entry per byte value: that byte taken through eight single-bit steps of the reflected
// polynomial, so that crc32() can go byte by byte. 128, for example, is shifted down to 1 in seven
// steps, and the eighth makes it 0xEDB88320.
constexpr std::array<std::uint32_t, 256> crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Fields appended in MCAP's serialisation: little-endian integers, strings and maps behind a
// uint32 byte length.
class Fields {
  public:
    Fields& u8(std::uint8_t v) { return little_endian(v, 1); }
    Fields& u16(std::uint16_t v) { return little_endian(v, 2); }
    Fields& u32(std::uint32_t v) { return little_endian(v, 4); }
    Fields& u64(std::uint64_t v) { return little_endian(v, 8); }
    Fields& string(std::string_view s) {
        u32(checked_u32(s.size()));
        bytes_.append(s);
        return *this;
    }
    // Adds no length of its own: the reader must learn the size from an earlier field or from the
    // end of the record.
    Fields& bytes(std::string_view s) {
        bytes_.append(s);
        return *this;
    }
    // The length in front of a map counts bytes, not entries, so the entries are serialised apart
    // first. The one entry a=b takes 4+1+4+1 bytes and gets the length 10.
    Fields& string_map(const StringMap& map) {
        Fields entries;
        for (const auto& [key, value] : map) entries.string(key).string(value);
        return string(entries.bytes_);
    }
    Fields& offset_map(const std::map<std::uint16_t, std::uint64_t>& map) {
        Fields entries;
        for (const auto& [key, value] : map) entries.u16(key).u64(value);
        return string(entries.bytes_);
    }
    const std::string& data() const { return bytes_; }
    // The record whole: opcode, content length, content.
    std::string record(Opcode op) const {
        // A record is nine bytes longer than its content: one of opcode, eight of length, which
        // does not count those nine.
        Fields r;
        r.u8(static_cast<std::uint8_t>(op)).u64(bytes_.size()).bytes(bytes_);
        return std::move(r.bytes_);
    }

  private:
    static std::uint32_t checked_u32(std::size_t size) {
        // A longer size would lose its high bits in the cast, and the reader would take the rest
        // of the field for the next one.
        if (size > UINT32_MAX) throw std::length_error("an MCAP field longer than 4 GiB");
        return static_cast<std::uint32_t>(size);
    }
    Fields& little_endian(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }

    std::string bytes_;
};

}  // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t previous) {
    static constexpr std::array<std::uint32_t, 256> kTable = crc_table();
    // Undoes the inversion of the last return, so a CRC can be carried on piece by piece: crc32(b,
    // crc32(a)) is the CRC of a followed by b.
    std::uint32_t c = ~previous;
    for (const char b : bytes) c = kTable[(c ^ static_cast<std::uint8_t>(b)) & 0xFF] ^ (c >> 8);
    return ~c;
}

Writer::Writer(std::ostream& out, WriterOptions options) : out_(out), options_(std::move(options)) {
    emit(kMagic);
    emit(Fields().string(options_.profile).string(options_.library).record(Opcode::Header));
}

void Writer::emit(std::string_view bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // finish() sets the flag once Data End is out; from then on bytes count towards the summary's
    // CRC.
    if (data_ended_) {
        summary_crc_ = crc32(bytes, summary_crc_);
    } else {
        data_crc_ = crc32(bytes, data_crc_);
    }
    position_ += bytes.size();
}

std::uint16_t Writer::add_schema(std::string_view name, std::string_view encoding,
                                 std::string_view data) {
    if (schemas_.size() >= UINT16_MAX) throw std::length_error("too many MCAP schemas");
    // Ids start at 1 because MCAP keeps schema id 0 for a channel without a schema; the limit
    // above makes 65535 the last id given.
    const auto id = static_cast<std::uint16_t>(schemas_.size() + 1);
    Fields f;
    f.u16(id).string(name).string(encoding).string(data);
    schemas_.push_back(f.record(Opcode::Schema));
    emit(schemas_.back());
    return id;
}

std::uint16_t Writer::add_channel(std::uint16_t schema, std::string_view topic,
                                  std::string_view message_encoding, const StringMap& metadata) {
    if (schema == 0 || schema > schemas_.size())
        throw std::invalid_argument("no MCAP schema " + std::to_string(schema));
    if (channels_.size() >= UINT16_MAX) throw std::length_error("too many MCAP channels");
    const auto id = static_cast<std::uint16_t>(channels_.size());
    Fields f;
    f.u16(id).u16(schema).string(topic).string(message_encoding).string_map(metadata);
    channels_.push_back(f.record(Opcode::Channel));
    sequences_.push_back(0);
    emit(channels_.back());
    return id;
}

void Writer::add_metadata(std::string_view name, const StringMap& values) {
    const std::string record = Fields().string(name).string_map(values).record(Opcode::Metadata);
    // The position is noted before emit() moves it, so it is that of the record's opcode. The
    // record goes straight to the stream, ahead of messages still waiting in the open chunk.
    metadata_.push_back({position_, record.size(), std::string(name)});
    emit(record);
}

void Writer::write(std::uint16_t channel, std::uint64_t log_time, std::uint64_t publish_time,
                   std::string_view data) {
    if (channel >= channels_.size())
        throw std::invalid_argument("no MCAP channel " + std::to_string(channel));
    // A new chunk's times are 0, which std::min would keep for good, so the first message sets
    // both.
    if (chunk_.empty()) {
        chunk_.start_time = log_time;
        chunk_.end_time = log_time;
    }
    chunk_.start_time = std::min(chunk_.start_time, log_time);
    chunk_.end_time = std::max(chunk_.end_time, log_time);
    // The offset is within the chunk's records, not the file, and is taken before the message is
    // appended: the first one is at 0.
    chunk_.index[channel].emplace_back(log_time, chunk_.records.size());
    Fields f;
    f.u16(channel).u32(sequences_[channel]++).u64(log_time).u64(publish_time).bytes(data);
    chunk_.records += f.record(Opcode::Message);

    start_time_ = messages_ == 0 ? log_time : std::min(start_time_, log_time);
    end_time_ = messages_ == 0 ? log_time : std::max(end_time_, log_time);
    ++messages_;
    ++channel_counts_[channel];
    // Checked after appending, so a chunk may pass the limit by part of its last message, but no
    // message is split.
    if (chunk_.records.size() >= options_.chunk_bytes) close_chunk();
}

void Writer::close_chunk() {
    if (chunk_.empty()) return;
    ChunkIndex index;
    index.start_time = chunk_.start_time;
    index.end_time = chunk_.end_time;
    index.offset = position_;
    index.records_size = chunk_.records.size();
    Fields f;
    // The size stands twice, uncompressed and as stored, equal because the records are not
    // compressed. The CRC is of the records alone.
    f.u64(chunk_.start_time)
        .u64(chunk_.end_time)
        .u64(chunk_.records.size())
        .u32(crc32(chunk_.records))
        .string("")
        .u64(chunk_.records.size())
        .bytes(chunk_.records);
    const std::string record = f.record(Opcode::Chunk);
    emit(record);
    index.length = record.size();

    const std::uint64_t indexes_start = position_;
    for (const auto& [channel, entries] : chunk_.index) {
        Fields entry_bytes;
        for (const auto& [time, offset] : entries) entry_bytes.u64(time).u64(offset);
        Fields m;
        m.u16(channel).u32(static_cast<std::uint32_t>(entry_bytes.data().size()));
        // Must be read before the emit() below, while position_ is still where this index record
        // begins.
        index.message_index_offsets[channel] = position_;
        m.bytes(entry_bytes.data());
        emit(m.record(Opcode::MessageIndex));
    }
    index.message_index_length = position_ - indexes_start;
    chunk_indexes_.push_back(std::move(index));
    chunk_ = Chunk();
}

void Writer::finish() {
    close_chunk();
    // The CRC is read before emit() adds the record's own bytes, so it covers just what precedes
    // Data End. The flag may change only afterwards, or this record would count towards the
    // summary.
    emit(Fields().u32(data_crc_).record(Opcode::DataEnd));
    data_ended_ = true;

    const std::uint64_t summary_start = position_;
    struct Group {
        Opcode op;
        std::uint64_t start;
        std::uint64_t length;
    };
    std::vector<Group> groups;
    // Writes records of one opcode side by side, so that a single summary offset can span them; an
    // empty group gets none.
    auto group = [&](Opcode op, const std::vector<std::string>& records) {
        if (records.empty()) return;
        const std::uint64_t start = position_;
        for (const std::string& r : records) emit(r);
        groups.push_back({op, start, position_ - start});
    };
    group(Opcode::Schema, schemas_);
    group(Opcode::Channel, channels_);

    std::vector<std::string> records;
    for (const ChunkIndex& c : chunk_indexes_) {
        Fields f;
        f.u64(c.start_time)
            .u64(c.end_time)
            .u64(c.offset)
            .u64(c.length)
            .offset_map(c.message_index_offsets)
            .u64(c.message_index_length)
            .string("")
            .u64(c.records_size)
            .u64(c.records_size);
        records.push_back(f.record(Opcode::ChunkIndex));
    }
    group(Opcode::ChunkIndex, records);

    records.clear();
    for (const MetadataIndex& m : metadata_) {
        records.push_back(
            Fields().u64(m.offset).u64(m.length).string(m.name).record(Opcode::MetadataIndex));
    }
    group(Opcode::MetadataIndex, records);

    Fields stats;
    stats.u64(messages_)
        .u16(static_cast<std::uint16_t>(schemas_.size()))
        .u32(static_cast<std::uint32_t>(channels_.size()))
        .u32(0)
        .u32(static_cast<std::uint32_t>(metadata_.size()))
        .u32(static_cast<std::uint32_t>(chunk_indexes_.size()))
        .u64(start_time_)
        .u64(end_time_)
        .offset_map(channel_counts_);
    group(Opcode::Statistics, {stats.record(Opcode::Statistics)});

    const std::uint64_t offsets_start = position_;
    for (const Group& g : groups) {
        emit(Fields()
                 .u8(static_cast<std::uint8_t>(g.op))
                 .u64(g.start)
                 .u64(g.length)
                 .record(Opcode::SummaryOffset));
    }

    // The footer's CRC covers the summary and the footer itself up to the CRC.
    std::string footer =
        Fields().u64(summary_start).u64(offsets_start).u32(0).record(Opcode::Footer);
    // Drops the four zero bytes holding the CRC's place, so that emit() can carry the CRC over the
    // rest. The length already written, 20, still counts them.
    footer.resize(footer.size() - 4);
    emit(footer);
    emit(Fields().u32(summary_crc_).data());
    emit(kMagic);
    out_.flush();
    // A stream's failure state stays set, so this one check after the flush also catches a write
    // that failed earlier.
    if (!out_) throw std::runtime_error("the MCAP file could not be written whole");
}

}  // namespace lumo_sim::mcap
