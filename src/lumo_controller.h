#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "common_types.h"
#include "thread_annotations.h"

class Controller;

/// Turns the simulator's raw readings into the four answers the robot decides on. Every
/// question makes its own sensor query (50 ms); nothing is cached.
class ObstacleSensorInterface {
  public:
    ObstacleSensorInterface() {}
    virtual ~ObstacleSensorInterface();
    virtual void setController(Controller* c);
    /// front <= 20
    virtual bool isFrontBlocked();
    /// left <= 60
    virtual bool isLeftBlocked();
    /// right <= 60
    virtual bool isRightBlocked();
    /// dust > 0
    virtual bool isDustExistence();

  private:
    std::function<void()> onEmergency;
    Controller* ctrl_ref = nullptr;
    const std::int32_t threshold = 20;
    const std::int32_t thresholdside = 60;
};

/// A blocking delay of its own duration, and the process's one-second SIGALRM alarm (one
/// real-time interval timer shared by every instance).
class Timer {
  public:
    /// `durationMs`: length of setTimer's delay in milliseconds.
    explicit Timer(unsigned long durationMs);
    virtual ~Timer();
    /// Blocks the calling thread for the duration.
    virtual void setTimer();
    /// Arms SIGALRM 1 s from now, whatever the duration; re-arming restarts the countdown.
    virtual void setAlarmTimer();
    /// Disarms SIGALRM, whichever instance armed it.
    virtual void removeTimer();

  private:
    unsigned long duration;
};

/// Chooses the escape direction from the two side sensors: left first, then right, else rear.
class PathPlanner {
  public:
    explicit PathPlanner(ObstacleSensorInterface* sensors);
    virtual ~PathPlanner();
    virtual Location decisionPath();

  private:
    ObstacleSensorInterface* osi;
};

/// The only sender of drive commands: one operation per motion, and the escape manoeuvre.
class DriveManager {
  public:
    explicit DriveManager(PathPlanner* planner);
    virtual ~DriveManager();
    /// Stops, asks the planner, and turns 1020 ms towards a clear side then drives on; or starts
    /// reversing and returns at once when both sides are blocked.
    virtual Location avoidObstacle();
    virtual void rotateForward();
    virtual void rotateLeft();
    virtual void rotateRight();
    virtual void rotateBackward();
    virtual void stopMotor();
    /// A 1020 ms left turn that keeps the recorded motion until it stops, then drives forward.
    virtual void rotateLeftb();
    /// A 1020 ms right turn that keeps the recorded motion until it stops, then drives forward.
    virtual void rotateRightb();

    /// The last motion the simple operations commanded; it is always the last of them on the
    /// wire, so a STOP here after a motion means the robot was stopped since.
    virtual Driving getCurrentState() const { return currentDriveState.load(); }

  private:
    void turnFor(Driving turn);
    void command(Driving motion, bool recorded);

    PathPlanner* pathPlanner;
    // The listener thread (interrupts, power) and the dust-detection thread both command; a
    // command and its record go together under this lock.
    lumo::Mutex commandMutex;
    std::atomic<Driving> currentDriveState{Driving::STOP};
    Timer turnTimer{1020};
};

/// The suction unit's mode; a boost is bounded by the one-second alarm.
class CleanerManager {
  public:
    CleanerManager();
    virtual ~CleanerManager();
    /// Sends `mode` unless it is already set; UP is always sent and (re)arms the alarm, OFF
    /// disarms it.
    virtual void cleanerMode(CleanerMode mode);
    virtual bool iscleanerOn();
    virtual bool isBoosterOn();

    CleanerMode getCurrentMode() const { return currentMode; }

  private:
    CleanerMode currentMode = CleanerMode::OFF;
    Timer boostTimer{3000};
};

/// The robot's state machine.
///
///   Off --turnOn--> On: cruising (suction ON, forward) <--dust / alarm--> boosting (UP)
///   On --interrupt--> avoiding: stop, suction OFF, escape, then
///        front still blocked  -> avoid again at once
///        LEFT/RIGHT escape, opposite side blocked -> cruising
///        LEFT/RIGHT escape, opposite side clear   -> Off (error power-off)
///        REAR escape -> search the sides for an exit, turn towards it -> cruising
///      an interrupt up to the escape's last motion command is part of this avoidance; a later
///      one is avoided afresh at the next pass
///   On --turnOff--> Off: dust-detection thread joined, suction OFF, stop
class Controller {
  public:
    Controller(DriveManager* drive, CleanerManager* cleaner, ObstacleSensorInterface* sensors);
    virtual ~Controller();
    /// Obstacle interrupt from the simulator: stop at once, leave the escape to the dust thread.
    virtual void interruptHandler();
    virtual void turnOn();
    virtual void turnOff();
    virtual void errorturnOff();
    /// Body of the dust-detection thread.
    virtual void dustDetect();
    virtual void avoidanceAction();

  protected:
    void boosterOverHandler();

    DriveManager* driveManager;
    CleanerManager* cleanerManager;
    ObstacleSensorInterface* obstacleSensorInterface;
    std::atomic<bool> onOff{false};
    bool isAvoiding = false;
    std::atomic<bool> isAlarmSigExist{false};
    std::atomic<bool> frontObstacleTriggered{false};
    std::thread dustThread;

  private:
    /// What the link's obstacle callback reaches; the destructor closes it so that a callback
    /// still held by the link can no longer reach this Controller.
    struct InterruptGate {
        explicit InterruptGate(Controller* controller) : target(controller) {}
        lumo::Mutex mutex;
        Controller* target LUMO_GUARDED_BY(mutex);
    };

    void searchExit();
    void startAlarmWaiter();
    void waitForAlarm();

    std::shared_ptr<InterruptGate> interruptGate;

    // One alarm waiter at most waits for SIGALRM. A boost cancelled before its alarm leaves
    // its waiter waiting; the next boost hands its alarm to that waiter instead of starting
    // another thread.
    lumo::Mutex alarmMutex;
    bool waiterWaiting LUMO_GUARDED_BY(alarmMutex) = false;
    bool waiterCancelled LUMO_GUARDED_BY(alarmMutex) = false;
    std::thread alarmWaiter LUMO_GUARDED_BY(alarmMutex);
};

/// The power button: passes presses on to the Controller.
class ButtonInterface {
  public:
    explicit ButtonInterface(Controller* ctrl);
    virtual ~ButtonInterface();
    virtual void pushButtonOn();
    virtual void pushButtonOff();

  private:
    Controller* controller;
};
