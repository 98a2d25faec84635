#pragma once

namespace lumo_sim {

// The first process of a PID namespace (PID 1, as each sweep run's lumo_sim is) has duties no
// program should carry: the kernel drops the signals it has no handler for, and every process
// orphaned in the namespace becomes its child to reap. So lumo_sim, started as PID 1, splits in
// two: this process stays behind as the namespace's init, passing SIGTERM and SIGINT on, reaping
// every orphan and ending with the program's status when it ends; the function returns in the
// other, which runs the program with SIGTERM and SIGINT blocked until let_stop_signals_in().
// Anywhere else it returns at once. Call it first, while the process has one thread.
void serve_as_init_when_first();

// Unblocks SIGTERM and SIGINT, which may have come blocked (from the sweep that started this
// run, or from serve_as_init_when_first()) so that none is lost before a handler is in place.
void let_stop_signals_in();

}  // namespace lumo_sim
