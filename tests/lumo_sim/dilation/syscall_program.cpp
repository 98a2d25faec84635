// A dynamic program that makes a system call with syscall(), as some programs read the clock.
// It says "ready" once it runs and then waits for its standard input to close, so that a test
// can look at it while it runs.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

int main() {
    std::printf("ready %ld\n", ::syscall(SYS_getpid));
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
