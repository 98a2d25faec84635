/*
 * Keeps a bounded, numbered history of wire lines that a viewer polls by passing the last number
 * it has seen. Writers and readers share the deque and the counter under one mutex, and since()
 * returns copies, so a caller holds no reference into the log.
 */
#include "server/wire_log.h"

#include <algorithm>

namespace lumo_sim {

std::string_view to_string(Direction direction) {
    switch (direction) {
        case Direction::In:
            return "in";
        case Direction::Out:
            return "out";
        case Direction::AppOut:
            return "stdout";
        case Direction::AppErr:
            return "stderr";
    }
    return "?";
}

void WireLog::add(double t_ms, Direction direction, std::string_view text, std::string_view note) {
    // The strings are cut and copied before the lock is taken, to hold it briefly; the number is
    // given under it, so numbers follow the order in the deque.
    WireRecord record{0, t_ms, direction, std::string(text.substr(0, max_text_)),
                      std::string(note.substr(0, max_text_))};
    const lumo::Lock lock(mutex_);
    record.seq = ++last_seq_;
    records_.push_back(std::move(record));
    while (records_.size() > capacity_) records_.pop_front();
}

std::vector<WireRecord> WireLog::since(std::uint64_t seq, std::size_t at_most) const {
    const lumo::Lock lock(mutex_);
    if (records_.empty() || seq >= last_seq_) return {};
    // The records kept are numbered without gaps, so the first one wanted is found by its number.
    const std::uint64_t first_kept = records_.front().seq;
    // With 5 to 9 kept and seq 6, skip is 6 + 1 - 5 = 2, so 7 is first. If at_most is 2, the next
    // line raises skip to 5 - 2 = 3, leaving 8 and 9.
    std::uint64_t skip = seq >= first_kept ? seq + 1 - first_kept : 0;
    skip = std::max<std::uint64_t>(skip, records_.size() > at_most ? records_.size() - at_most : 0);
    return {records_.begin() + static_cast<std::ptrdiff_t>(skip), records_.end()};
}

std::uint64_t WireLog::last_seq() const {
    const lumo::Lock lock(mutex_);
    return last_seq_;
}

}  // namespace lumo_sim
