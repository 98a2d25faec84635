/*
 * Runs lumo_sim's end of the virtual clock: it creates the shared memory, hands the token to one
 * controller thread at a time and waits until it comes back. run_controller runs a single queued
 * thread, or the starting program, until the controller has nothing left to run, looking up at
 * short real-time intervals to catch a failure, an ended program or a stuck holder. Once it
 * returns without a text, the caller can move time with advance_to, or report traffic on the wire;
 * both merely queue the threads they wake, and the next run_controller lets them run. These calls
 * change the queue, so they belong to moments when lumo_sim holds the token.
 */
#include "vclock/virtual_clock.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <system_error>

#include "vclock/shared_clock.h"

namespace lumo_sim::vclock {

namespace {

// How often lumo_sim looks up while the controller runs: to read its console, see whether it
// ended, and whether a thread holds the run for too long.
constexpr std::chrono::milliseconds kLookUp{5};

// Uses the futex call without its private flag, because the word lies in memory shared between two
// processes.
void futex_wake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, &word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Returns at once if the word no longer equals `seen`. A wake, a timeout and a signal all look the
// same to the caller, which must check the token again.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen,
                std::chrono::nanoseconds most) {
    // The nanosecond part of a timespec must stay below one second, so whole seconds are split
    // off: 5 ms becomes 0 s and 5,000,000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(most);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((most - seconds).count())};
    ::syscall(SYS_futex, &word, FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

// Gives an empty string when the file cannot be opened, as for a thread that has just ended.
std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The system calls a thread is most likely found waiting in, by number (x86-64).
std::string syscall_name(long number) {
    static const std::map<long, std::string> kNames = {
        {0, "read"},          {7, "poll"},
        {23, "select"},       {34, "pause"},
        {35, "nanosleep"},    {43, "accept"},
        {45, "recvfrom"},     {47, "recvmsg"},
        {61, "wait4"},        {128, "rt_sigtimedwait"},
        {202, "futex"},       {230, "clock_nanosleep"},
        {232, "epoll_wait"},  {247, "waitid"},
        {270, "pselect6"},    {271, "ppoll"},
        {281, "epoll_pwait"}, {288, "accept4"},
        {441, "epoll_pwait2"}};
    const auto found = kNames.find(number);
    return found != kNames.end() ? found->second : "number " + std::to_string(number);
}

struct ThreadView {
    char state = '?';
    double cpu_s = 0;
};

std::optional<ThreadView> view_thread(pid_t pid, pid_t tid) {
    const std::string stat =
        read_line("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    // The name, in parentheses, may hold spaces: the fields start after its last ')'.
    const std::size_t close = stat.rfind(')');
    // Empty or cut-off text means the thread can't be observed, which the caller treats as nothing
    // to report.
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    ThreadView view;
    fields >> view.state;
    std::string skipped;
    // The state was field 3; skipping 4 to 13 leaves user and system time, fields 14 and 15, in
    // clock ticks. At 100 ticks a second, 250 and 50 make 3 s.
    for (int field = 4; field <= 13; ++field) fields >> skipped;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    if (!fields) return std::nullopt;
    view.cpu_s = (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return view;
}

std::string describe_thread(pid_t pid, pid_t tid) {
    const std::string name =
        read_line("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    return "the controller's thread '" + name + "' (thread " + std::to_string(tid) +
           " of process " + std::to_string(pid) + ")";
}

}  // namespace

VirtualClock::VirtualClock(std::uint16_t wire_port) : wire_port_(wire_port) {
    // Close-on-exec: the descriptor survives into an executed program only if the flag is cleared
    // first.
    fd_ = ::memfd_create("lumo_vclock", MFD_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
    if (::ftruncate(fd_, sizeof(Shared)) != 0) {
        // Saved first, since close may overwrite errno. The descriptor is closed by hand because a
        // constructor that throws gets no destructor call.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "cannot size the clock's memory");
    }
    void* page = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (page == MAP_FAILED) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "cannot map the clock's memory");
    }
    // Constructing in place fills in the magic and version and gives lumo_sim the token from the
    // start.
    shared_ = new (page) Shared();
    shared_->wire_port = wire_port;
}

VirtualClock::~VirtualClock() {
    shared_->~Shared();
    ::munmap(shared_, sizeof(Shared));
    ::close(fd_);
}

std::vector<std::pair<std::string, std::string>> VirtualClock::environment(
    const std::filesystem::path& library) const {
    std::string preload = library.string();
    // An existing preload list is kept behind our library, so that ours comes first in symbol
    // lookup.
    if (const char* already = std::getenv("LD_PRELOAD"); already != nullptr && *already != '\0') {
        preload += std::string(":") + already;
    }
    return {{"LD_PRELOAD", preload},
            {"LUMO_VCLOCK", std::to_string(fd_)},
            {"LUMO_VCLOCK_PORT", std::to_string(wire_port_)},
            // Python orders sets of strings by a hash seeded at random unless told otherwise.
            {"PYTHONHASHSEED", "0"}};
}

void VirtualClock::wire_port(std::uint16_t port) {
    wire_port_ = port;
    shared_->wire_port = port;
}

// Gives slot 0 the token before the program has any thread to wake, hence no futex_wake. The next
// run_controller then finds the token gone and waits instead of taking a thread from the queue.
void VirtualClock::expect_program() {
    Slot& first = shared_->slots[0];
    first.state = SlotState::Running;
    first.pid = 0;
    pass_token(*shared_, 0);
}

// Takes the token back by force, as an ended holder can't hand it over. The queue is emptied
// because its entries name slots freed here; its head may stay where it is, since the ring can
// start anywhere.
void VirtualClock::program_ended() {
    Shared& s = *shared_;
    for (int i = 0; i < kMaxThreads; ++i) {
        Slot& t = s.slots[i];
        if (t.state == SlotState::Free) continue;
        t.state = SlotState::Free;
        t.pid = 0;
        t.tid.store(0);
        t.kind = WaitKind::None;
    }
    for (Timer& timer : s.timers) timer.kind = TimerKind::Free;
    s.queue_size = 0;
    s.token.store(kSim, std::memory_order_release);
}

VirtualClock::Duration VirtualClock::now() const {
    return Duration(shared_->now.load(std::memory_order_relaxed));
}

std::optional<std::string> VirtualClock::run_controller(const std::function<bool()>& meanwhile) {
    Shared& s = *shared_;
    if (auto failed = failure()) return failed;
    if (!holds_token(s, kSim)) {
        // The program starting: it holds the run already.
    } else {
        const int next = pop_runnable(s);
        // Nothing can run: the caller may now advance the time.
        if (next == kSim) return std::nullopt;
        pass_token(s, next);
        futex_wake(s.slots[next].word);
    }
    holder_ = {};
    Slot& sim = s.slots[kSim];
    for (;;) {
        // The word is read before the token is checked. pass_token stores the token and then bumps
        // the word, so a hand-over after this check changes the word and futex_wait does not sleep
        // through it.
        const std::uint32_t seen = sim.word.load(std::memory_order_acquire);
        if (holds_token(s, kSim)) break;
        futex_wait(sim.word, seen, kLookUp);
        if (holds_token(s, kSim)) break;
        if (!meanwhile()) {
            program_ended();
            break;
        }
        if (auto failed = failure()) return failed;
        if (auto stuck = check_holder()) return stuck;
    }
    // The token may have come back together with a failure, so this is looked at once more.
    return failure();
}

std::optional<std::string> VirtualClock::check_holder() {
    const Shared& s = *shared_;
    const int slot = s.token.load(std::memory_order_acquire);
    if (slot < 0 || slot >= kMaxThreads) return std::nullopt;
    const Slot& t = s.slots[slot];
    const std::uint64_t turn = t.word.load(std::memory_order_acquire);
    // The word grows with each hand-over, so the same slot with a new number is a new turn, and
    // its measurements start afresh.
    if (slot != holder_.slot || turn != holder_.order) holder_ = {slot, turn};
    pid_t tid = t.tid.load();
    // A thread handed the run before the kernel first ran it has nothing to show yet.
    if (tid == 0 && t.pid != 0) return std::nullopt;
    if (tid == 0) tid = pid_;  // the program, before the library has loaded
    const std::optional<ThreadView> view = view_thread(pid_, tid);
    if (!view) return std::nullopt;
    const auto real_now = std::chrono::steady_clock::now();
    // A negative value means not yet measured. Counting starts at the first look: a thread first
    // seen at 12 s of processor time and now at 13 s has used 1 s of this turn.
    if (holder_.cpu_s < 0) holder_.cpu_s = view->cpu_s;
    if (view->cpu_s - holder_.cpu_s > std::chrono::duration<double>(kMostCpu).count()) {
        return describe_thread(pid_, tid) + " has computed for " +
               std::to_string(kMostCpu.count()) +
               " s without waiting, and on the virtual clock time moves only while every thread "
               "waits";
    }
    const bool asleep = view->state == 'S' || view->state == 'D';
    // A look that finds the thread running ends the blocked stretch; the next sleep is timed from
    // the look that first sees it.
    if (!asleep) {
        holder_.blocked = false;
        return std::nullopt;
    }
    if (!holder_.blocked) {
        holder_.blocked = true;
        holder_.blocked_since = real_now;
        return std::nullopt;
    }
    if (real_now - holder_.blocked_since < kMostBlocked) return std::nullopt;
    std::istringstream call(
        read_line("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(tid) + "/syscall"));
    long number = -1;
    call >> number;
    return describe_thread(pid_, tid) + " has waited for " + std::to_string(kMostBlocked.count()) +
           " s in the kernel (system call " + syscall_name(number) +
           ") where the virtual clock does not see it";
}

std::optional<VirtualClock::Duration> VirtualClock::next_deadline() const {
    const std::int64_t next = vclock::next_deadline(*shared_);
    if (next == kNever) return std::nullopt;
    return Duration(next);
}

void VirtualClock::advance_to(Duration to) {
    advance(*shared_, to.count());
}

std::uint32_t VirtualClock::connects() const {
    return shared_->wire.connects.load();
}

std::uint64_t VirtualClock::bytes_from_controller() const {
    return shared_->wire.from_controller.load();
}

bool VirtualClock::closed_by_controller() const {
    return shared_->wire.closed.load() != 0;
}

// The byte count belongs to the connection taken last, so it restarts at zero with the new number.
void VirtualClock::took_connection(std::uint32_t number) {
    written_ = 0;
    shared_->wire.to_controller.store(0);
    shared_->wire.accepted.store(number);
    wake_io(*shared_);
}

// Takes the running total for the connection, not an increment: 100, 100, 150 wakes the I/O
// waiters twice.
void VirtualClock::wrote(std::uint64_t bytes) {
    if (bytes == written_) return;
    written_ = bytes;
    shared_->wire.to_controller.store(bytes);
    wake_io(*shared_);
}

void VirtualClock::closed_connection(std::uint32_t number) {
    shared_->wire.sim_closed.store(number);
    wake_io(*shared_);
}

// The text is read only once the flag is set.
std::optional<std::string> VirtualClock::failure() const {
    if (shared_->failed.load() == 0) return std::nullopt;
    return std::string(shared_->failure);
}

}  // namespace lumo_sim::vclock
