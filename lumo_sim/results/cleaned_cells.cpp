/*
 * Flattens a floor's swept cells into a row-major grid, and turns that grid into a text of stretch
 * lengths and back. Writer and reader share one convention, that the kind starts as not cleaned
 * and flips after each length, so a change to one needs the same change in the other.
 */
#include "results/cleaned_cells.h"

#include <charconv>
#include <stdexcept>

#include "world/floor.h"

namespace lumo_sim {

CleanedCells CleanedCells::of(const Floor& floor) {
    CleanedCells cells;
    cells.cols = floor.cols();
    cells.rows = floor.rows();
    cells.cleaned.reserve(static_cast<std::size_t>(cells.cols) *
                          static_cast<std::size_t>(cells.rows));
    for (int row = 0; row < cells.rows; ++row) {
        for (int col = 0; col < cells.cols; ++col) cells.cleaned.push_back(floor.swept({col, row}));
    }
    return cells;
}

// A first cell that was cleaned differs from `kind` at once, which writes the leading 0: yes, yes,
// no gives "0 2 1". A grid without cells gives "0".
std::string CleanedCells::lengths() const {
    std::string text;
    bool kind = false;
    std::size_t length = 0;
    for (const bool cell : cleaned) {
        if (cell != kind) {
            text += std::to_string(length) + ' ';
            kind = cell;
            length = 0;
        }
        ++length;
    }
    return text + std::to_string(length);
}

CleanedCells CleanedCells::from_lengths(int cols, int rows, std::string_view lengths) {
    // Must come before the casts below, which would turn a negative side into a huge count.
    if (cols < 0 || rows < 0) throw std::invalid_argument("the grid has a negative side");
    CleanedCells cells;
    cells.cols = cols;
    cells.rows = rows;
    const std::size_t total = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
    bool kind = false;
    const char* at = lengths.data();
    const char* const end = lengths.data() + lengths.size();
    for (;;) {
        std::size_t length = 0;
        const auto [past, error] = std::from_chars(at, end, length);
        // Comparing with the room left before inserting keeps an oversized length from being
        // allocated: with 3 of 10 cells filled, 8 is refused. from_chars skips no spaces, so an
        // empty text or a doubled or trailing space fails here too.
        if (error != std::errc{} || length > total - cells.cleaned.size()) {
            throw std::invalid_argument(
                "the cleaned cells' stretches are not lengths that fill a " + std::to_string(cols) +
                " × " + std::to_string(rows) + " grid");
        }
        cells.cleaned.insert(cells.cleaned.end(), length, kind);
        kind = !kind;
        if (past == end) break;
        if (*past != ' ')
            throw std::invalid_argument("the cleaned cells' stretches hold a '" +
                                        std::string(1, *past) + "'");
        at = past + 1;
    }
    // Too many cells were refused in the loop, so this catches a text that stops short.
    if (cells.cleaned.size() != total) {
        throw std::invalid_argument("the cleaned cells' stretches cover " +
                                    std::to_string(cells.cleaned.size()) + " cells of a " +
                                    std::to_string(cols) + " × " + std::to_string(rows) + " grid");
    }
    return cells;
}

}  // namespace lumo_sim
