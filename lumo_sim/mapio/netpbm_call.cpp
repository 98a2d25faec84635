#include "mapio/netpbm_call.h"

#include <csetjmp>
#include <cstddef>

namespace lumo_sim::mapio::netpbm {

namespace {

// PAM_STRUCT_SIZE(opacity_plane), spelt without the macro's C casts: the fields read.
constexpr int kHeaderSize =
    static_cast<int>(offsetof(struct pam, opacity_plane) + sizeof(pam::opacity_plane));

std::mutex netpbm_mutex;
char error_text[512];  // written by the hook, under netpbm_mutex

extern "C" void keep_error(const char* message) {
    std::snprintf(error_text, sizeof error_text, "%s", message);
}

extern "C" void drop_message(const char*) {}

void init_once() {
    static std::once_flag done;
    std::call_once(done, [] {
        pm_init("lumo_sim", 0);
        pm_setusererrormsgfn(keep_error);
        pm_setusermessagefn(drop_message);
    });
}

}  // namespace

std::unique_lock<std::mutex> lock() {
    init_once();
    std::unique_lock<std::mutex> held(netpbm_mutex);
    error_text[0] = '\0';
    return held;
}

std::string last_error() {
    std::string text = error_text[0] != '\0' ? error_text : "unreadable image";
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

namespace {

// Runs `call` with the library's errors jumping back to this frame, which holds no C++ object to
// skip; false when the library reported one.
template <typename Call>
bool guarded(const Call& call) {
    std::jmp_buf jump;
    if (setjmp(jump) != 0) {
        pm_setjmpbuf(nullptr);
        return false;
    }
    pm_setjmpbuf(&jump);
    call();
    pm_setjmpbuf(nullptr);
    return true;
}

}  // namespace

bool read_header(std::FILE* file, struct pam* header) {
    return guarded([&] { pnm_readpaminit(file, header, kHeaderSize); });
}

tuple* alloc_row(const struct pam* header) {
    tuple* row = nullptr;
    return guarded([&] { row = pnm_allocpamrow(header); }) ? row : nullptr;
}

bool read_row(const struct pam* header, tuple* row) {
    return guarded([&] { pnm_readpamrow(header, row); });
}

bool write_pgm_header(std::FILE* file, int cols, int rows, gray maxval) {
    return guarded([&] { pgm_writepgminit(file, cols, rows, maxval, 0); });
}

bool write_pgm_row(std::FILE* file, const gray* row, int cols, gray maxval) {
    return guarded([&] { pgm_writepgmrow(file, row, cols, maxval, 0); });
}

}  // namespace lumo_sim::mapio::netpbm
