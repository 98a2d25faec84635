/*
 * Gives tests GoogleMock versions of the sensor, drive and cleaner classes, so they can script
 * answers and check which calls are made. Unless a test sets an action, a mocked bool method
 * returns false, so nothing is blocked, no dust is found and the cleaner is off.
 */
#pragma once

#include <gmock/gmock.h>

#include "lumo_controller.h"

namespace lumo::test {

class MockObstacleSensorInterface : public ObstacleSensorInterface {
  public:
    MOCK_METHOD(void, setController, (Controller*), (override));
    MOCK_METHOD(bool, isFrontBlocked, (), (override));
    MOCK_METHOD(bool, isLeftBlocked, (), (override));
    MOCK_METHOD(bool, isRightBlocked, (), (override));
    MOCK_METHOD(bool, isDustExistence, (), (override));
};

class MockDriveManager : public DriveManager {
  public:
    // The base constructor needs an argument. Mocked methods replace the base bodies, so their
    // calls do not reach the null passed here.
    MockDriveManager() : DriveManager(nullptr) {}
    MOCK_METHOD(Location, avoidObstacle, (), (override));
    MOCK_METHOD(void, rotateForward, (), (override));
    MOCK_METHOD(void, rotateLeft, (), (override));
    MOCK_METHOD(void, rotateRight, (), (override));
    MOCK_METHOD(void, rotateBackward, (), (override));
    MOCK_METHOD(void, stopMotor, (), (override));
    MOCK_METHOD(void, rotateLeftb, (), (override));
    MOCK_METHOD(void, rotateRightb, (), (override));
    MOCK_METHOD(Driving, getCurrentState, (), (const, override));
};

class MockCleanerManager : public CleanerManager {
  public:
    MOCK_METHOD(void, cleanerMode, (CleanerMode), (override));
    MOCK_METHOD(bool, iscleanerOn, (), (override));
    MOCK_METHOD(bool, isBoosterOn, (), (override));
};

}  // namespace lumo::test
