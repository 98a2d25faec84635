// Test entry point for code that arms the SIGALRM alarm: like lumo_app, it blocks SIGALRM before
// any thread starts, so the signal stays pending until a test or an alarm waiter takes it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

int main(int argc, char** argv) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
