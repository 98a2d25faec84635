#pragma once

// Lock rules that the compiler checks: clang's -Wthread-safety reads these annotations, other
// compilers see plain mutexes. A value marked LUMO_GUARDED_BY(m) may only be touched with `m`
// held; reading or writing it without is a warning, and fatal in the builds CI runs.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define LUMO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LUMO_THREAD_ANNOTATION(x)
#endif

#define LUMO_CAPABILITY(x) LUMO_THREAD_ANNOTATION(capability(x))
#define LUMO_SCOPED_CAPABILITY LUMO_THREAD_ANNOTATION(scoped_lockable)
#define LUMO_GUARDED_BY(x) LUMO_THREAD_ANNOTATION(guarded_by(x))
#define LUMO_REQUIRES(...) LUMO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LUMO_EXCLUDES(...) LUMO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LUMO_ACQUIRE(...) LUMO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LUMO_RELEASE(...) LUMO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define LUMO_ASSERT_CAPABILITY(x) LUMO_THREAD_ANNOTATION(assert_capability(x))

namespace lumo {

class LUMO_CAPABILITY("mutex") Mutex {
  public:
    void lock() LUMO_ACQUIRE() { mutex_.lock(); }
    void unlock() LUMO_RELEASE() { mutex_.unlock(); }
    // Tells the analysis that the caller holds the lock: for a condition variable's predicate,
    // which runs with it held but is checked as a function of its own.
    void assert_held() const LUMO_ASSERT_CAPABILITY(this) {}

  private:
    friend class Lock;
    std::mutex mutex_;
};

// Holds a Mutex for its scope, and can wait on a condition variable with it.
class LUMO_SCOPED_CAPABILITY Lock {
  public:
    explicit Lock(Mutex& mutex) LUMO_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~Lock() LUMO_RELEASE() {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Lets go before the end of the scope.
    void unlock() LUMO_RELEASE() { lock_.unlock(); }

    template <class Predicate>
    void wait(std::condition_variable& cv, Predicate done) {
        cv.wait(lock_, std::move(done));
    }
    template <class Rep, class Period, class Predicate>
    bool wait_for(std::condition_variable& cv, std::chrono::duration<Rep, Period> timeout,
                  Predicate done) {
        return cv.wait_for(lock_, timeout, std::move(done));
    }
    template <class Clock, class Duration, class Predicate>
    bool wait_until(std::condition_variable& cv, std::chrono::time_point<Clock, Duration> deadline,
                    Predicate done) {
        return cv.wait_until(lock_, deadline, std::move(done));
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace lumo
