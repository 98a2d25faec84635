#pragma once

// Netpbm reports a bad file through pm_error(), which exits the program unless a jump buffer is
// set. These wrappers set one for each call, in frames that hold nothing needing destruction,
// and turn the fault into a false answer and the library's message.

#include <cstdio>
#include <mutex>
#include <string>

extern "C" {
#include <netpbm/pam.h>
}

namespace lumo_sim::mapio::netpbm {

// Netpbm keeps its jump buffer and message hook in globals: hold this around every use.
std::unique_lock<std::mutex> lock();

// The message of the last failed call, one line.
std::string last_error();

bool read_header(std::FILE* file, struct pam* header);
// A row for `header`, or null; free with pnm_freepamrow().
tuple* alloc_row(const struct pam* header);
bool read_row(const struct pam* header, tuple* row);
bool write_pgm_header(std::FILE* file, int cols, int rows, gray maxval);
bool write_pgm_row(std::FILE* file, const gray* row, int cols, gray maxval);

}  // namespace lumo_sim::mapio::netpbm
