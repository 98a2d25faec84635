#include "results/run_ending.h"

namespace lumo_sim {

std::string_view to_string(RunEnding ending) {
    for (const EndingWords& e : kEndingWords) {
        if (e.ending == ending) return e.word;
    }
    return "?";
}

std::optional<RunEnding> run_ending_from(std::string_view word) {
    for (const EndingWords& e : kEndingWords) {
        if (e.word == word) return e.ending;
    }
    return std::nullopt;
}

std::string_view end_text(std::string_view word) {
    for (const EndingWords& e : kEndingWords) {
        if (e.word == word) return e.text;
    }
    return word;
}

}  // namespace lumo_sim
