/*
 * Builds the robot's objects on main's stack, routes the simulator's button events to them, then
 * parks the main thread while other threads do the work.
 */
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "console.h"
#include "hostlink.h"
#include "lumo_controller.h"

int main() {
    lumo::printLine("LUMO Software System Starting...");
    lumo::printLine("Connecting to Simulator on 127.0.0.1:12345...");

    // Before any other thread exists, so that every thread inherits the block and SIGALRM is
    // only ever taken by the alarm waiter's sigwait.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);

    if (!Simulator::init()) {
        lumo::printLine(std::cerr, "[Error] Failed to initialize Host Link!");
        return -1;
    }

    // Later objects take plain pointers to earlier ones, so declare each after what it uses;
    // destruction then runs in reverse, users first.
    ObstacleSensorInterface sensors;
    PathPlanner planner(&sensors);
    DriveManager drive(&planner);
    CleanerManager cleaner;
    Controller controller(&drive, &cleaner, &sensors);
    ButtonInterface button(&controller);

    // Captures `button` by reference, so `button` must outlive the registration; names other than
    // these two do nothing.
    Simulator::registerButtonEventCallback([&button](const std::string& name) {
        if (name == "BUTTON_ON") {
            button.pushButtonOn();
        } else if (name == "BUTTON_OFF") {
            button.pushButtonOff();
        }
    });

    lumo::printLine("System Ready. Please press POWER ON in the Simulator UI.");
    // Never returns: leaving main would destroy the objects that callbacks still reach.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
