#pragma once

#include <chrono>
#include <string>

namespace lumo_sim {

// Many runs on a few cores: the kernel moves a waiting real-time thread to another core at once
// when its own is taken (or the hypervisor stalls it), where an ordinary thread can wait there for
// tens of milliseconds. With --realtime a run's loop and its controller are round-robin real-time
// threads of the lowest priority, so that a run's reaction times measure the controller rather
// than its 100 neighbours.
namespace realtime {

inline constexpr int kPriority = 1;

// CPU time a real-time thread of the run may take without once waiting; past it the kernel ends
// its process with SIGXCPU, and with SIGKILL past the second bound if SIGXCPU is caught. A
// controller that spins would otherwise hold a core from every other run of a sweep.
inline constexpr std::chrono::milliseconds kBudget{200};
inline constexpr std::chrono::milliseconds kHardBudget{1000};

// Puts the calling thread under SCHED_RR at kPriority, and bounds this process and the ones it
// starts from now on by kBudget; threads and processes started from it afterwards inherit both.
// Returns why it could not, or nothing.
std::string enter();

// Puts the calling thread back under the ordinary scheduler.
void leave();

// Whether a process of this user may take a real-time priority; tried in a child so that this
// process stays as it is. Returns why not, or nothing.
std::string check_permitted();

}  // namespace realtime

}  // namespace lumo_sim
