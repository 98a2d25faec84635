#pragma once

// An MCAP file written by hand, record by record. The MCAP project's own C++ library is packaged
// neither by Debian nor by npm, the only registries lumo_sim's builds reach; this is the part of
// the format an exported run needs: messages in uncompressed chunks, each followed by its message
// indexes, and the summary with its offsets, every CRC filled in. Reading the files back is left
// to the MCAP project's readers (the export test reads them with @mcap/core).

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lumo_sim::mcap {

// CRC-32 as zlib computes it, carried on from `previous` (0 to start).
std::uint32_t crc32(std::string_view bytes, std::uint32_t previous = 0);

inline constexpr std::string_view kMagic{"\x89MCAP0\r\n", 8};

enum class Opcode : std::uint8_t {
    Header = 0x01,
    Footer = 0x02,
    Schema = 0x03,
    Channel = 0x04,
    Message = 0x05,
    Chunk = 0x06,
    MessageIndex = 0x07,
    ChunkIndex = 0x08,
    Statistics = 0x0B,
    Metadata = 0x0C,
    MetadataIndex = 0x0D,
    SummaryOffset = 0x0E,
    DataEnd = 0x0F,
};

using StringMap = std::map<std::string, std::string>;

struct WriterOptions {
    std::string profile;  // empty: no well-known profile
    std::string library;  // who wrote the file, for people reading it
    // A chunk is closed once its records reach this many bytes.
    std::size_t chunk_bytes = 1024 * 1024;
};

// Writes one MCAP file to a stream: the magic and header at once, schemas, channels and metadata
// as they are added, messages in chunks, and at finish() the summary, the footer and the magic.
// Messages may come in any order of time; each chunk's index lists them as they came.
class Writer {
  public:
    Writer(std::ostream& out, WriterOptions options);

    // Ids from 1 on, in the order added.
    std::uint16_t add_schema(std::string_view name, std::string_view encoding,
                             std::string_view data);
    // Ids from 0 on. Throws std::invalid_argument for a schema not added.
    std::uint16_t add_channel(std::uint16_t schema, std::string_view topic,
                              std::string_view message_encoding, const StringMap& metadata = {});
    void add_metadata(std::string_view name, const StringMap& values);
    // Throws std::invalid_argument for a channel not added.
    void write(std::uint16_t channel, std::uint64_t log_time, std::uint64_t publish_time,
               std::string_view data);
    // Ends the file. Throws std::runtime_error when the stream failed at any point.
    void finish();

    std::uint64_t bytes_written() const { return position_; }

  private:
    struct ChunkIndex {
        std::uint64_t start_time = 0;
        std::uint64_t end_time = 0;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::map<std::uint16_t, std::uint64_t> message_index_offsets;
        std::uint64_t message_index_length = 0;
        std::uint64_t records_size = 0;
    };
    struct Chunk {
        std::string records;
        std::uint64_t start_time = 0;
        std::uint64_t end_time = 0;
        std::map<std::uint16_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> index;
        bool empty() const { return records.empty(); }
    };

    void emit(std::string_view bytes);
    void close_chunk();

    std::ostream& out_;
    WriterOptions options_;
    std::uint64_t position_ = 0;
    std::uint32_t data_crc_ = 0;     // of everything before the Data End record
    std::uint32_t summary_crc_ = 0;  // of everything after it
    bool data_ended_ = false;

    std::vector<std::string> schemas_;   // each record whole, for the summary
    std::vector<std::string> channels_;  // the same
    std::vector<std::uint32_t> sequences_;
    struct MetadataIndex {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::string name;
    };
    std::vector<MetadataIndex> metadata_;

    Chunk chunk_;
    std::vector<ChunkIndex> chunk_indexes_;
    std::map<std::uint16_t, std::uint64_t> channel_counts_;
    std::uint64_t messages_ = 0;
    std::uint64_t start_time_ = 0;
    std::uint64_t end_time_ = 0;
};

}  // namespace lumo_sim::mcap
