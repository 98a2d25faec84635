#include "server/wire_log.h"

namespace lumo_sim {

void WireLog::add(double t_ms, Direction direction, std::string_view text, std::string_view note) {
    WireRecord record{0, t_ms, direction, std::string(text.substr(0, max_text_)),
                      std::string(note.substr(0, max_text_))};
    const lumo::Lock lock(mutex_);
    record.seq = ++last_seq_;
    records_.push_back(std::move(record));
    while (records_.size() > capacity_) records_.pop_front();
}

std::vector<WireRecord> WireLog::since(std::uint64_t seq) const {
    const lumo::Lock lock(mutex_);
    std::vector<WireRecord> out;
    for (const WireRecord& record : records_) {
        if (record.seq > seq) out.push_back(record);
    }
    return out;
}

}  // namespace lumo_sim
