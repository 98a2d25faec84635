/*
 * Builds a checked grid map from text, from a file or from arrays of cells, and writes it back as
 * text. Text passes through grid_rows(), which sorts lines into grid rows and rooms; parse() then
 * checks the cells, the border, the start and, once the size is known, the rooms. Both parse() and
 * from_cells() end in finish(), which derives the floor totals and the running counts behind the
 * constant-time run queries, so the cells must not change after it. Faults are thrown as MapError,
 * so a caller gets a finished map or none.
 */
#include "world/map.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace lumo_sim {

namespace {

// Checked by load() before it reads anything. The largest grid, 2000 x 2000 with a newline per
// row, takes about 4 MB, so the rest is room for comments.
constexpr std::uintmax_t kMaxFileBytes = 16u * 1024u * 1024u;

std::string place(int line, int column) {
    if (line <= 0) return {};
    if (column <= 0) return "line " + std::to_string(line) + ": ";
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

// Printable ASCII is quoted and other bytes are shown in hex, so a tab reads 0x09. The cast to
// unsigned char comes first because a plain char may be negative for bytes from 0x80 up.
std::string shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    return hex;
}

// The line number is kept because skipped comments and blank lines make it differ from the grid
// row's index. The text is a view into the caller's map text and must not outlive it.
struct Row {
    int line;
    std::string_view text;
};

// Shared by grid_rows() and to_text(), so that written rooms are read back. The closing space
// matters: "; rooms" stays an ordinary comment.
constexpr std::string_view kRoomPrefix = "; room ";

// "NAME COL ROW COLS ROWS" after the prefix of a room line.
Room parse_room(std::string_view text, int line) {
    std::istringstream in{std::string(text)};
    Room room;
    std::string rest;
    // The last read must fail: a sixth word is an error, which also means that a room's name
    // cannot contain spaces. Position and size are not judged here, since the grid's size is still
    // unknown; room_fault() does that later.
    if (!(in >> room.name >> room.col >> room.row >> room.cols >> room.rows) || (in >> rest)) {
        throw MapError(line, 0,
                       place(line, 0) + "a room line reads \"; room NAME COL ROW COLS ROWS\"");
    }
    return room;
}

// Splits the text into grid rows, skipping comments and the blank lines that end the file, and
// collects the room lines.
std::vector<Row> grid_rows(std::string_view text, std::vector<Room>& rooms,
                           std::vector<int>& room_lines) {
    std::vector<Row> rows;
    std::optional<int> blank_line;
    int line = 0;
    while (!text.empty()) {
        ++line;
        const auto end = text.find('\n');
        std::string_view current = text.substr(0, end);
        // A last line without a newline ends the loop: find() gives npos, substr(0, npos) takes
        // all that is left, and the text becomes empty.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!current.empty() && current.back() == '\r') current.remove_suffix(1);

        // Must come before the general comment test, because room lines start with ';' too and
        // would be dropped there.
        if (current.starts_with(kRoomPrefix)) {
            rooms.push_back(parse_room(current.substr(kRoomPrefix.size()), line));
            room_lines.push_back(line);
            continue;
        }
        if (!current.empty() && current.front() == ';') continue;
        if (current.empty()) {
            // Only the first blank line after a grid row is remembered. It becomes an error if
            // another grid row follows, and is then reported at its own line; blank lines before
            // the grid or at its end are harmless.
            if (!rows.empty() && !blank_line) blank_line = line;
            continue;
        }
        if (blank_line)
            throw MapError(*blank_line, 0, place(*blank_line, 0) + "blank line inside the grid");
        // Tested before the row is added, so row 2001 is the one reported and the list stays
        // within kMaxSide.
        if (rows.size() >= static_cast<std::size_t>(Map::kMaxSide)) {
            throw MapError(
                line, 0,
                place(line, 0) + "map has more than " + std::to_string(Map::kMaxSide) + " rows");
        }
        rows.push_back({line, current});
    }
    return rows;
}

// Why `room` cannot be one of a map of cols x rows cells beside `others`; empty when it can.
std::string room_fault(const Room& room, int cols, int rows, const std::vector<Room>& others) {
    if (room.cols <= 0 || room.rows <= 0) return "room " + room.name + " has no cells";
    // Ends are exclusive: a room at column 6 with 4 columns covers 6 to 9 and fits a map of 10
    // columns.
    if (room.col < 0 || room.row < 0 || room.col + room.cols > cols ||
        room.row + room.rows > rows) {
        return "room " + room.name + " reaches outside the map";
    }
    for (const Room& other : others) {
        // Recognises the room by its address, so `room` must be a reference into `others` and not
        // a copy. Stopping there compares it with earlier rooms only, so the later room of a
        // clashing pair is the one reported.
        if (&other == &room) break;
        if (other.name == room.name) return "second room named " + room.name;
        // Two rectangles are apart when one begins at or past the other's end in either direction.
        // Rooms that touch are allowed: columns 1 to 4 end at 1 + 4 = 5, and a room starting at
        // column 5 passes.
        const bool apart = room.col >= other.col + other.cols ||
                           other.col >= room.col + room.cols ||
                           room.row >= other.row + other.rows || other.row >= room.row + room.rows;
        if (!apart) return "room " + room.name + " overlaps room " + other.name;
    }
    return {};
}

}  // namespace

// `what` is stored as given, so callers put the place into it themselves. The numbers are kept
// apart as well, which lets load() rebuild the error with the file's name in front.
MapError::MapError(int line, int column, const std::string& what)
    : std::runtime_error(what), line_(line), column_(column) {}

Map Map::parse(std::string_view text) {
    std::vector<Room> rooms;
    std::vector<int> room_lines;
    const std::vector<Row> rows = grid_rows(text, rooms, room_lines);
    if (rows.empty()) throw MapError(0, 0, "map has no grid rows");

    // The first row sets the width that the other rows must match.
    const std::size_t width = rows.front().text.size();
    if (width > static_cast<std::size_t>(kMaxSide)) {
        throw MapError(rows.front().line, kMaxSide + 1,
                       place(rows.front().line, kMaxSide + 1) + "map is wider than " +
                           std::to_string(kMaxSide) + " cells");
    }
    // A solid border around a single floor cell already takes 3 x 3.
    if (rows.size() < 3 || width < 3) {
        throw MapError(rows.front().line, 0,
                       place(rows.front().line, 0) + "map must be at least 3 x 3 cells");
    }

    Map map;
    map.cols_ = static_cast<int>(width);
    map.rows_ = static_cast<int>(rows.size());
    map.solid_.assign(width * rows.size(), 0);
    map.dust_.assign(width * rows.size(), 0);
    bool has_start = false;

    for (int r = 0; r < map.rows_; ++r) {
        const Row& row = rows[static_cast<std::size_t>(r)];
        if (row.text.size() != width) {
            // Points at the first missing or first surplus cell: with a width of 10, a row of 8
            // gives column 9 and a row of 12 gives column 11.
            const int column = static_cast<int>(std::min(row.text.size(), width)) + 1;
            throw MapError(row.line, column,
                           place(row.line, column) + "row has " + std::to_string(row.text.size()) +
                               " cells, the first row has " + std::to_string(width));
        }
        for (int c = 0; c < map.cols_; ++c) {
            const char ch = row.text[static_cast<std::size_t>(c)];
            const int column = c + 1;
            const std::size_t i = map.index(c, r);
            if (ch == '#') {
                map.solid_[i] = 1;
            } else if (ch >= '1' && ch <= '9') {
                map.dust_[i] = static_cast<std::uint8_t>(ch - '0');
            } else if (ch == 'R') {
                if (has_start) {
                    throw MapError(row.line, column,
                                   place(row.line, column) +
                                       "second robot start 'R' (the first is on line " +
                                       std::to_string(map.start_line_) + ", column " +
                                       std::to_string(map.start_column_) + ")");
                }
                // The start's cell keeps the zeros from assign() in both arrays, so it is floor
                // without dust.
                has_start = true;
                map.start_ = {c, r};
                map.start_line_ = row.line;
                map.start_column_ = column;
            } else if (ch != '.') {
                throw MapError(row.line, column,
                               place(row.line, column) + "unknown character " + shown(ch) +
                                   " (use '#', '.', '1'-'9' or 'R')");
            }
            const bool border = r == 0 || c == 0 || r == map.rows_ - 1 || c == map.cols_ - 1;
            if (border && ch != '#') {
                throw MapError(row.line, column,
                               place(row.line, column) + "open border: found " + shown(ch) +
                                   " where the edge of the map must be '#'");
            }
        }
    }
    if (!has_start) throw MapError(0, 0, "map has no robot start 'R'");
    // Rooms can be checked only now that the grid's size is known. room_lines runs parallel to
    // rooms and gives the line to report.
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        const std::string fault = room_fault(rooms[i], map.cols_, map.rows_, rooms);
        if (!fault.empty()) throw MapError(room_lines[i], 0, place(room_lines[i], 0) + fault);
    }
    map.rooms_ = std::move(rooms);
    map.finish();
    return map;
}

// Takes ownership of the arrays and brings them to the form parse() produces: solid is 0 or 1, and
// solid cells carry no dust. Columns and rows in its messages are 1-based.
Map Map::from_cells(int cols, int rows, std::vector<std::uint8_t> solid,
                    std::vector<std::uint8_t> dust, Cell start, std::vector<Room> rooms) {
    if (cols < 3 || rows < 3) throw MapError(0, 0, "map must be at least 3 x 3 cells");
    if (cols > kMaxSide || rows > kMaxSide) {
        throw MapError(0, 0,
                       "map is larger than " + std::to_string(kMaxSide) + " x " +
                           std::to_string(kMaxSide) + " cells");
    }
    const std::size_t cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
    if (solid.size() != cells || dust.size() != cells) {
        throw MapError(0, 0, "map cells do not match its size");
    }
    Map map;
    map.cols_ = cols;
    map.rows_ = rows;
    map.solid_ = std::move(solid);
    map.dust_ = std::move(dust);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const std::size_t i = map.index(c, r);
            const bool border = r == 0 || c == 0 || r == rows - 1 || c == cols - 1;
            if (border && map.solid_[i] == 0) {
                throw MapError(0, 0,
                               "open border at column " + std::to_string(c + 1) + ", row " +
                                   std::to_string(r + 1));
            }
            // Dust must stay a single digit, because to_text() writes it as one character. The
            // test covers solid cells too, before their dust is cleared.
            if (map.dust_[i] > 9) throw MapError(0, 0, "dust above 9 on a cell");
            if (map.solid_[i] != 0) {
                // Callers may pass any nonzero value for solid, but finish() adds these bytes up
                // as counts, so each solid cell has to count as exactly 1.
                map.solid_[i] = 1;
                map.dust_[i] = 0;
            }
        }
    }
    // contains() has to be asked first, as index() does no range check.
    if (!map.contains(start.col, start.row) || map.solid_[map.index(start.col, start.row)] != 0) {
        throw MapError(0, 0, "the robot's start is not on floor");
    }
    map.start_ = start;
    map.start_line_ = start.row + 1;
    map.start_column_ = start.col + 1;
    for (const Room& room : rooms) {
        const std::string fault = room_fault(room, cols, rows, rooms);
        if (!fault.empty()) throw MapError(0, 0, fault);
    }
    map.rooms_ = std::move(rooms);
    map.finish();
    return map;
}

// Needs the size and the cells in place, with solid as 0 or 1. The totals are counted afresh and
// the running counts are rebuilt from zero.
void Map::finish() {
    floor_cells_ = 0;
    dusty_cells_ = 0;
    for (std::size_t i = 0; i < solid_.size(); ++i) {
        floor_cells_ += solid_[i] == 0 ? 1 : 0;
        dusty_cells_ += solid_[i] == 0 && dust_[i] != 0 ? 1 : 0;
    }
    Map& map = *this;
    const auto w = static_cast<std::size_t>(map.cols_);
    const auto h = static_cast<std::size_t>(map.rows_);
    // Each column or row gets one entry more than it has cells, and its first entry stays 0. Entry
    // n holds the solid cells before position n, so a run is clear when the entries at its two
    // ends are equal. A column '#', '.', '#' gives 0, 1, 1, 2: row 1 alone compares entries 1 and
    // 2, both 1, and is clear. Counts reach at most kMaxSide, 2000, which fits in 16 bits.
    map.solid_above_.assign(w * (h + 1), 0);
    map.solid_left_.assign(h * (w + 1), 0);
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            const std::uint16_t solid = map.solid_[r * w + c];
            // Column counts are stored column by column, unlike the cells, so that a run down a
            // column reads from one stretch of memory.
            const std::size_t above = c * (h + 1) + r;
            const std::size_t left = r * (w + 1) + c;
            map.solid_above_[above + 1] =
                static_cast<std::uint16_t>(map.solid_above_[above] + solid);
            map.solid_left_[left + 1] = static_cast<std::uint16_t>(map.solid_left_[left] + solid);
        }
    }
}

Map Map::load(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code form reports a missing file through `ec`, so it becomes a MapError instead of
    // a filesystem exception.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) throw MapError(0, 0, file.string() + ": cannot read map: " + ec.message());
    if (size > kMaxFileBytes) throw MapError(0, 0, file.string() + ": map file is too large");

    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) throw MapError(0, 0, file.string() + ": cannot read map");
    try {
        return parse(text.str());
    } catch (const MapError& e) {
        // Keeps the line and column and puts the file's name before the message, which already
        // holds its place.
        throw MapError(e.line(), e.column(), file.string() + ": " + e.what());
    }
}

std::string Map::to_text() const {
    std::string text;
    for (const Room& room : rooms_) {
        text += std::string(kRoomPrefix) + room.name + ' ' + std::to_string(room.col) + ' ' +
                std::to_string(room.row) + ' ' + std::to_string(room.cols) + ' ' +
                std::to_string(room.rows) + '\n';
    }
    text.reserve(text.size() +
                 static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_ + 1));
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < cols_; ++col) {
            // The start is tested first, since its cell is floor and would otherwise be written as
            // '.' or a digit.
            if (start_ == Cell{col, row}) {
                text += 'R';
            } else if (solid(col, row)) {
                text += '#';
            } else {
                const int d = dust(col, row);
                text += d > 0 ? static_cast<char>('0' + d) : '.';
            }
        }
        text += '\n';
    }
    return text;
}

Pose Map::start_pose() const {
    // The half cell moves the point from the cell's corner to its centre: cell (1, 1) gives 7.5
    // cm, 7.5 cm. Heading 0 faces east.
    return {(start_.col + 0.5) * kCellCm, (start_.row + 0.5) * kCellCm, 0.0};
}

}  // namespace lumo_sim
