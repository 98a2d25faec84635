#include "lumo_controller.h"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <iostream>

#include "console.h"
#include "hostlink.h"

using namespace std::chrono_literals;

namespace {

bool isCallingThread(const std::thread& thread) {
    return thread.get_id() == std::this_thread::get_id();
}

void joinUnlessSelf(std::thread& thread) {
    if (thread.joinable() && !isCallingThread(thread)) thread.join();
}

}  // namespace

// --- ObstacleSensorInterface ----------------------------------------------------------------

ObstacleSensorInterface::~ObstacleSensorInterface() = default;

void ObstacleSensorInterface::setController(Controller* c) {
    ctrl_ref = c;
}

bool ObstacleSensorInterface::isFrontBlocked() {
    return Simulator::getSensorData().front <= threshold;
}

bool ObstacleSensorInterface::isLeftBlocked() {
    return Simulator::getSensorData().left <= thresholdside;
}

bool ObstacleSensorInterface::isRightBlocked() {
    return Simulator::getSensorData().right <= thresholdside;
}

bool ObstacleSensorInterface::isDustExistence() {
    return Simulator::getSensorData().dust > 0;
}

// --- Timer ----------------------------------------------------------------------------------

Timer::Timer(unsigned long durationMs) : duration(durationMs) {}

Timer::~Timer() = default;

void Timer::setTimer() {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(duration)));
}

void Timer::setAlarmTimer() {
    const itimerval oneShot{{0, 0}, {1, 0}};  // no reload: SIGALRM once, 1 s from now
    lumo::printLine("[System] Starting 1000ms timer");
    if (::setitimer(ITIMER_REAL, &oneShot, nullptr) == -1) {
        lumo::printLine(std::cerr, "Timer setup failed!");
    }
}

void Timer::removeTimer() {
    const itimerval disarmed{{0, 0}, {0, 0}};
    ::setitimer(ITIMER_REAL, &disarmed, nullptr);
}

// --- PathPlanner ----------------------------------------------------------------------------

PathPlanner::PathPlanner(ObstacleSensorInterface* sensors) : osi(sensors) {}

PathPlanner::~PathPlanner() = default;

Location PathPlanner::decisionPath() {
    if (!osi->isLeftBlocked()) return Location::LEFT;
    if (!osi->isRightBlocked()) return Location::RIGHT;
    return Location::REAR;
}

// --- DriveManager ---------------------------------------------------------------------------

DriveManager::DriveManager(PathPlanner* planner) : pathPlanner(planner) {}

DriveManager::~DriveManager() = default;

Location DriveManager::avoidObstacle() {
    stopMotor();
    const Location location = pathPlanner->decisionPath();
    switch (location) {
        case Location::LEFT:
            lumo::printLine("[System] Left side cleared! Escaping to Left.");
            rotateLeft();
            break;
        case Location::RIGHT:
            lumo::printLine("[System] Right side cleared! Escaping to Right.");
            rotateRight();
            break;
        default:
            // Both sides blocked: back out and leave the robot reversing; the controller
            // turns it once a side clears.
            lumo::printLine("trun backward start");
            rotateBackward();
            return Location::REAR;
    }
    turnTimer.setTimer();
    stopMotor();
    rotateForward();
    return location;
}

void DriveManager::command(Driving motion, bool recorded) {
    lumo::Lock lock(commandMutex);
    Simulator::sendDriveCommand(motion);
    if (recorded) currentDriveState.store(motion);
}

void DriveManager::rotateForward() {
    lumo::printLine("start moveforward");
    command(Driving::MOVEFORWARD, true);
}

void DriveManager::rotateLeft() {
    command(Driving::TURNLEFT, true);
}

void DriveManager::rotateRight() {
    command(Driving::TURNRIGHT, true);
}

void DriveManager::rotateBackward() {
    command(Driving::MOVEBACKWARD, true);
}

void DriveManager::stopMotor() {
    command(Driving::STOP, true);
}

void DriveManager::rotateLeftb() {
    turnFor(Driving::TURNLEFT);
}

void DriveManager::rotateRightb() {
    turnFor(Driving::TURNRIGHT);
}

void DriveManager::turnFor(Driving turn) {
    // Not recorded: the recorded motion stays what it was (reversing, after a rear escape)
    // until the turn ends.
    command(turn, false);
    turnTimer.setTimer();
    stopMotor();
    rotateForward();
}

// --- CleanerManager -------------------------------------------------------------------------

CleanerManager::CleanerManager() = default;

CleanerManager::~CleanerManager() = default;

void CleanerManager::cleanerMode(CleanerMode mode) {
    // UP is always carried out: each request extends the boost by restarting its alarm.
    if (mode == currentMode && mode != CleanerMode::UP) return;
    currentMode = mode;
    Simulator::sendCleanerCommand(mode);
    if (mode == CleanerMode::OFF) boostTimer.removeTimer();
    if (mode == CleanerMode::UP) boostTimer.setAlarmTimer();
}

bool CleanerManager::iscleanerOn() {
    return currentMode != CleanerMode::OFF;
}

bool CleanerManager::isBoosterOn() {
    return currentMode == CleanerMode::UP;
}

// --- Controller -----------------------------------------------------------------------------

Controller::Controller(DriveManager* drive, CleanerManager* cleaner,
                       ObstacleSensorInterface* sensors)
    : driveManager(drive),
      cleanerManager(cleaner),
      obstacleSensorInterface(sensors),
      interruptGate(std::make_shared<InterruptGate>(this)) {
    Simulator::registerObstacleInterruptCallback([gate = interruptGate] {
        lumo::Lock lock(gate->mutex);
        if (gate->target != nullptr) gate->target->interruptHandler();
    });
    obstacleSensorInterface->setController(this);
}

Controller::~Controller() {
    {
        // Waits for an interrupt being handled right now; later ones reach nobody.
        lumo::Lock lock(interruptGate->mutex);
        interruptGate->target = nullptr;
    }
    onOff.store(false);
    joinUnlessSelf(dustThread);

    lumo::Lock lock(alarmMutex);
    waiterCancelled = true;
    // A signal sent to the waiter's thread alone wakes it without touching any other thread's
    // alarm. The waiter takes alarmMutex on its way out, so it is joined without the lock.
    if (waiterWaiting) ::pthread_kill(alarmWaiter.native_handle(), SIGALRM);
    std::thread waiter = std::move(alarmWaiter);
    lock.unlock();
    if (waiter.joinable()) waiter.join();
}

void Controller::interruptHandler() {
    // The STOP is on the wire before the flag goes up: avoidanceAction relies on it.
    driveManager->stopMotor();
    frontObstacleTriggered.store(true);
}

void Controller::turnOn() {
    if (onOff.load()) return;
    // After an error power-off the old dust-detection thread may still be in its last pause;
    // it must be gone before the power comes back, or it would loop on and never be joined.
    joinUnlessSelf(dustThread);
    lumo::printLine("[System] POWER ON");
    onOff.store(true);
    if (obstacleSensorInterface->isFrontBlocked()) frontObstacleTriggered.store(true);
    cleanerManager->cleanerMode(CleanerMode::ON);
    driveManager->rotateForward();
    dustThread = std::thread([this] { dustDetect(); });
}

void Controller::turnOff() {
    // Claimed in one step: a button power-off racing an error power-off runs this once.
    if (!onOff.exchange(false)) return;
    lumo::printLine("[System] POWER OFF");
    joinUnlessSelf(dustThread);
    cleanerManager->cleanerMode(CleanerMode::OFF);
    driveManager->stopMotor();
}

void Controller::errorturnOff() {
    turnOff();
}

void Controller::dustDetect() {
    while (onOff.load()) {
        if (frontObstacleTriggered.load()) {
            avoidanceAction();
            continue;
        }
        if (isAlarmSigExist.load() && cleanerManager->isBoosterOn()) {
            cleanerManager->cleanerMode(CleanerMode::ON);
            isAlarmSigExist.store(false);
        }
        if (obstacleSensorInterface->isDustExistence() && onOff.load()) {
            const bool boosting = cleanerManager->isBoosterOn();
            cleanerManager->cleanerMode(CleanerMode::UP);
            if (!boosting) startAlarmWaiter();
        }
        std::this_thread::sleep_for(10ms);
    }
}

void Controller::avoidanceAction() {
    driveManager->stopMotor();
    lumo::printLine("front sensor interrupt");
    std::this_thread::sleep_for(1ms);
    lumo::printLine("[System] Obstacle Detected! Starting Avoidance...");
    cleanerManager->cleanerMode(CleanerMode::OFF);
    const Location location = driveManager->avoidObstacle();

    if (obstacleSensorInterface->isFrontBlocked()) {
        lumo::printLine("[System] Still Blocked! Maintaining Flag...");
        return;
    }
    frontObstacleTriggered.store(false);
    isAlarmSigExist.store(false);
    // The escape ended on a motion (FORWARD, or MOVEBACKWARD after a rear escape); only an
    // interrupt stops the robot after it, and that obstacle is avoided afresh. Cleared first,
    // then the motion read: an interrupt whose STOP comes after this read raises the flag after
    // the clear, and one whose STOP came before it is seen here, so none is lost.
    if (driveManager->getCurrentState() == Driving::STOP) frontObstacleTriggered.store(true);

    // After a side escape the side the robot turned away from must now be blocked; if it is
    // clear the escape went wrong and the robot switches itself off.
    switch (location) {
        case Location::LEFT:
            if (obstacleSensorInterface->isRightBlocked()) {
                cleanerManager->cleanerMode(CleanerMode::ON);
            } else {
                errorturnOff();
            }
            break;
        case Location::RIGHT:
            if (obstacleSensorInterface->isLeftBlocked()) {
                cleanerManager->cleanerMode(CleanerMode::ON);
            } else {
                errorturnOff();
            }
            break;
        default:
            searchExit();
            cleanerManager->cleanerMode(CleanerMode::ON);
            break;
    }
    std::this_thread::sleep_for(100ms);
}

void Controller::searchExit() {
    lumo::printLine("[System] Rear blocked path - Searching for exit...");
    while (onOff.load()) {
        (void)obstacleSensorInterface->isFrontBlocked();  // only to request a fresh reading
        if (!obstacleSensorInterface->isLeftBlocked()) {
            lumo::printLine("[System] Left side cleared! Escaping to Left.");
            std::this_thread::sleep_for(500ms);
            driveManager->rotateLeftb();
            return;
        }
        if (!obstacleSensorInterface->isRightBlocked()) {
            lumo::printLine("[System] Right side cleared! Escaping to Right.");
            std::this_thread::sleep_for(500ms);
            driveManager->rotateRightb();
            return;
        }
        std::this_thread::sleep_for(100ms);
    }
}

void Controller::boosterOverHandler() {
    isAlarmSigExist.store(true);
}

void Controller::startAlarmWaiter() {
    lumo::Lock lock(alarmMutex);
    if (waiterWaiting) {
        // The waiter of a cancelled boost is still waiting; it takes this boost's alarm. The line
        // is printed here, on the dust-detection thread, because the console promises one
        // "Waiting for SIGALRM" per boost and no new waiter will print it.
        lumo::printLine("Waiting for SIGALRM");
        return;
    }
    if (alarmWaiter.joinable()) alarmWaiter.join();  // has taken its alarm and is ending
    waiterWaiting = true;
    alarmWaiter = std::thread([this] { waitForAlarm(); });
}

void Controller::waitForAlarm() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    lumo::printLine("Waiting for SIGALRM");
    int signal = 0;
    const bool caught = ::sigwait(&alarm, &signal) == 0 && signal == SIGALRM;
    bool cancelled = false;
    {
        // Cleared before the flag is raised: the boost that the flag ends is over only after
        // this, so the next boost always finds no waiter and starts one.
        lumo::Lock lock(alarmMutex);
        waiterWaiting = false;
        cancelled = waiterCancelled;
    }
    if (caught && !cancelled) {
        lumo::printLine("[Wait-Thread] SIGALRM Caught! Routing to Controller...");
        boosterOverHandler();
    }
}

// --- ButtonInterface ------------------------------------------------------------------------

ButtonInterface::ButtonInterface(Controller* ctrl) : controller(ctrl) {}

ButtonInterface::~ButtonInterface() = default;

void ButtonInterface::pushButtonOn() {
    if (controller != nullptr) controller->turnOn();
}

void ButtonInterface::pushButtonOff() {
    if (controller != nullptr) controller->turnOff();
}
