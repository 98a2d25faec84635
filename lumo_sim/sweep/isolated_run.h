#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumo_sim::sweep {

// How runs are kept apart. Each run gets its own network, so that every controller dials its
// own 127.0.0.1:12345, and its own PID namespace, so that the kernel ends every process of the
// run when its lumo_sim ends.
enum class Isolation {
    Namespaces,      // as root: new network and PID namespaces
    UserNamespaces,  // as anyone, where the system allows it: a user namespace that owns them
    Host,            // none could be made: one run at a time on this machine's loopback
};

struct IsolationChoice {
    Isolation isolation = Isolation::Host;
    std::string why_none;  // for Host: why no namespace could be made
};

// Tries, in a throwaway child, the namespaces this process may make.
IsolationChoice choose_isolation();

std::string describe(Isolation isolation);

// A run's lumo_sim started as a child: in its namespaces, in a process group of its own (a
// Ctrl-C at the terminal reaches only the sweep, which ends its runs in order), killed by the
// kernel should the sweep die, with standard output and error going to `log_fd`.
class IsolatedRun {
  public:
    // Throws std::system_error when the child cannot be made.
    IsolatedRun(Isolation isolation, const std::vector<std::string>& argv, int log_fd);
    ~IsolatedRun();  // kills what is left of the run and reaps it
    IsolatedRun(const IsolatedRun&) = delete;
    IsolatedRun& operator=(const IsolatedRun&) = delete;

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }  // readable once the run's lumo_sim has ended
    // Asks the run to end (its lumo_sim writes its summary and ends its controller).
    void terminate() const;
    void kill() const;

    struct Ended {
        int status = 0;
        double cpu_s = 0.0;  // lumo_sim's and its controller's
        long max_rss_kb = 0;
    };
    // Reaps the run once pidfd() is readable.
    Ended reap();

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
};

}  // namespace lumo_sim::sweep
