/*
 * Judges from a program's ELF file whether the preload library can be loaded into it, and from a
 * process's memory map whether it was. check_program reads the ELF header, then the program
 * headers, then the sections, each through BoundedFile, which gives nothing for a table that does
 * not fit the file. Its tests run from refusals to the one warning, and the first that matches
 * decides the result.
 */
#include "dilation/dilatable.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace lumo_sim::dilation {
namespace {

// The most this reads of any one table a header points to; a real program's are far smaller.
constexpr std::uint64_t kMostRead = 64u << 20;

// A file read only where asked and only within its size, so that headers that lie about their
// offsets or sizes get nothing rather than a crash or a huge allocation.
class BoundedFile {
  public:
    explicit BoundedFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        // A failed fstat closes the file, so is_open() also vouches for the size and mode that
        // bytes() and mode() take from status_.
        if (fd_ >= 0 && ::fstat(fd_, &status_) != 0) close();
    }
    ~BoundedFile() { close(); }
    BoundedFile(const BoundedFile&) = delete;
    BoundedFile& operator=(const BoundedFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    mode_t mode() const { return status_.st_mode; }

    std::optional<std::vector<char>> bytes(std::uint64_t offset, std::uint64_t length) const {
        const auto size = static_cast<std::uint64_t>(status_.st_size);
        // Comparing with size - offset avoids offset + length, which could wrap past 2^64, and the
        // first test keeps that subtraction from going below zero. In a 100-byte file, offset 90
        // and length 20 give 20 > 10, so nothing is read.
        if (offset > size || length > size - offset || length > kMostRead) return std::nullopt;
        std::vector<char> data(length);
        std::uint64_t done = 0;
        while (done < length) {
            const ssize_t got =
                ::pread(fd_, data.data() + done, length - done, static_cast<off_t>(offset + done));
            // pread may return less than asked, hence the loop. Zero here means the file has
            // shrunk since fstat, and a partly filled buffer must not pass for a whole one.
            if (got <= 0) return std::nullopt;
            done += static_cast<std::uint64_t>(got);
        }
        return data;
    }

    // `count` records of type T, `stride` bytes apart (a header's entry size, at least sizeof T).
    template <class T>
    std::optional<std::vector<T>> records(std::uint64_t offset, std::uint64_t count,
                                          std::uint64_t stride) const {
        // The first test also rules out a zero stride before the division, and the division bounds
        // count * stride without computing a product that could overflow.
        if (stride < sizeof(T) || count > kMostRead / stride) return std::nullopt;
        const auto data = bytes(offset, count * stride);
        if (!data) return std::nullopt;
        std::vector<T> result(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            // Copied out because an offset taken from the file need not be aligned for T. Bytes of
            // a stride beyond sizeof(T) are skipped.
            std::memcpy(&result[i], data->data() + i * stride, sizeof(T));
        }
        return result;
    }

  private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_;
    struct stat status_ {};
};

// The fields are used as they lie in the file, in 64-bit layouts and without byte swapping, so
// other ELF classes or byte orders would be misread.
bool is_elf64_little_endian(const Elf64_Ehdr& header) {
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB;
}

// The NUL-terminated string at `offset` of a string table; empty when it runs off the table.
std::string_view string_at(const std::vector<char>& table, std::uint64_t offset) {
    if (offset >= table.size()) return {};
    const char* start = table.data() + offset;
    const auto* end = static_cast<const char*>(std::memchr(start, '\0', table.size() - offset));
    return end == nullptr ? std::string_view{} : std::string_view(start, end);
}

// The section headers and their names; empty when the file has none or they do not hold together.
struct Sections {
    std::vector<Elf64_Shdr> headers;
    std::vector<char> names;

    std::string_view name(const Elf64_Shdr& section) const {
        return string_at(names, section.sh_name);
    }
};

Sections read_sections(const BoundedFile& file, const Elf64_Ehdr& header) {
    // The name table's index must be below e_shnum, since it subscripts the headers read below.
    if (header.e_shoff == 0 || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) {
        return {};
    }
    auto headers = file.records<Elf64_Shdr>(header.e_shoff, header.e_shnum, header.e_shentsize);
    if (!headers) return {};
    const Elf64_Shdr& names_section = (*headers)[header.e_shstrndx];
    auto names = file.bytes(names_section.sh_offset, names_section.sh_size);
    if (!names) return {};
    return {std::move(*headers), std::move(*names)};
}

bool is_go_program(const Sections& sections) {
    return std::any_of(sections.headers.begin(), sections.headers.end(), [&](const auto& section) {
        const std::string_view name = sections.name(section);
        return name == ".go.buildinfo" || name == ".note.go.buildid";
    });
}

// Whether the program takes `wanted` from a shared library (an undefined dynamic symbol).
bool imports(const BoundedFile& file, const Sections& sections, std::string_view wanted) {
    for (const Elf64_Shdr& table : sections.headers) {
        // For a dynamic symbol table sh_link is the index of its string table, checked here before
        // it is used as a subscript.
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.headers.size()) continue;
        const Elf64_Shdr& strings_section = sections.headers[table.sh_link];
        const auto symbols = file.records<Elf64_Sym>(
            table.sh_offset, table.sh_size / sizeof(Elf64_Sym), sizeof(Elf64_Sym));
        const auto strings = file.bytes(strings_section.sh_offset, strings_section.sh_size);
        if (!symbols || !strings) continue;
        for (const Elf64_Sym& symbol : *symbols) {
            // A program that defines its own syscall has a real section index there and does not
            // match.
            if (symbol.st_shndx == SHN_UNDEF && string_at(*strings, symbol.st_name) == wanted) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

Dilatability check_program(const std::filesystem::path& program) {
    const BoundedFile file(program);
    // An empty result carries neither refusal nor warning. Files that cannot be read or are not
    // little-endian ELF64 get it too, the same as a program that passes every test.
    if (!file.is_open()) return {};
    const auto header = file.records<Elf64_Ehdr>(0, 1, sizeof(Elf64_Ehdr));
    if (!header || !is_elf64_little_endian(header->front())) return {};
    const Elf64_Ehdr& elf = header->front();
    const auto segments = file.records<Elf64_Phdr>(elf.e_phoff, elf.e_phnum, elf.e_phentsize);
    if (!segments) return {};
    const Sections sections = read_sections(file, elf);

    // Tested before linkage, so a Go program gets this reason whether it is static or dynamic.
    if (is_go_program(sections)) {
        return {"it is a Go program, which reads the clock without the C library", std::nullopt};
    }
    // PT_INTERP names the dynamic loader, the part that would load a preloaded library.
    const bool dynamic =
        std::any_of(segments->begin(), segments->end(),
                    [](const Elf64_Phdr& segment) { return segment.p_type == PT_INTERP; });
    if (!dynamic) {
        return {"it is statically linked, so the clock library cannot be loaded into it",
                std::nullopt};
    }
    if ((file.mode() & (S_ISUID | S_ISGID)) != 0) {
        const char* kind = (file.mode() & S_ISUID) != 0 ? "set-user-ID" : "set-group-ID";
        return {std::string("it is ") + kind +
                    ", so the loader will not load the clock library into it",
                std::nullopt};
    }
    if (imports(file, sections, "syscall")) {
        return {std::nullopt,
                "it makes system calls with syscall(), which can read the clock or wait without "
                "the clock library"};
    }
    return {};
}

// A map that cannot be opened, as when the process is gone, yields no lines and so false.
bool preload_loaded(pid_t pid) {
    std::ifstream maps(pid == 0 ? std::string("/proc/self/maps")
                                : "/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // address, permissions, offset, device, inode, then the path
        std::istringstream fields(line);
        std::string skipped;
        std::string path;
        for (int i = 0; i < 5; ++i) fields >> skipped;
        // The rest of the line is taken whole because a path may contain spaces. An anonymous
        // mapping has no path, leaving it empty and matching nothing.
        std::getline(fields >> std::ws, path);
        constexpr std::string_view kDeleted = " (deleted)";
        // Linux adds this suffix when a mapped file has been unlinked, for instance by a rebuild
        // while the process runs.
        if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
        if (std::filesystem::path(path).filename() == kPreloadFile) return true;
    }
    return false;
}

}  // namespace lumo_sim::dilation
