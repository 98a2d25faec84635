// Linked into a test program that binds or dials the simulator's fixed port 127.0.0.1:12345:
// before main, the program moves into a network namespace of its own with its loopback up, so
// that any number of such programs, and the controllers they start, run side by side. As root it
// needs only a network namespace; otherwise it makes a user namespace first. Where the kernel
// allows neither, it stays on this machine's loopback and waits for a lock that every test
// program without a namespace of its own shares, so that those take turns.

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loopback.h"

namespace {

using lumo::netns::loopback_up;
using lumo::netns::write_file;

// The lock of the test programs that share the host's loopback; the browser tests
// (tests/lumo_sim/browser/processes.mjs) take the same one.
constexpr const char* kHostPortLock = "/tmp/lumo-port-12345.lock";

// A user namespace in which this process keeps its own ids, and with it the right to make a
// network namespace.
bool enter_user_namespace(std::string& why) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) {
        why = std::string("a user namespace: ") + std::strerror(errno);
        return false;
    }
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        why = std::string("the user namespace's ids: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool enter_own_network(std::string& why) {
    if (::geteuid() != 0 && !enter_user_namespace(why)) return false;
    if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("a network namespace: ") + std::strerror(errno);
        return false;
    }
    if (!loopback_up()) {
        why = std::string("its loopback: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void share_host_network(const std::string& why) {
    std::fprintf(stderr,
                 "note: cannot make %s; this test uses this machine's 127.0.0.1:12345 and waits "
                 "for %s\n",
                 why.c_str(), kHostPortLock);
    // Left open to the end of the process: the kernel lets go of the lock when it ends.
    const int fd = ::open(kHostPortLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Runs before main and before any thread, as a new user namespace requires.
[[gnu::constructor]] void own_network_before_main() {
    std::string why;
    if (!enter_own_network(why)) share_host_network(why);
}

}  // namespace
