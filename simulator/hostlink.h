#pragma once

#include <functional>
#include <string>

#include "common_types.h"

/// The one link to the simulator process: a TCP connection to 127.0.0.1:12345, opened on demand
/// and reopened after every loss, and a listener thread that hands received lines to the
/// registered callbacks. There is one link per process.
namespace Simulator {

/// Starts the listener thread. Returns true also when a listener already runs; false only when
/// the thread cannot be started. Never waits for a connection.
bool init();

/// Ends the listener (within about 100 ms) and closes the connection. Callbacks and the sensor
/// snapshot stay as they are.
void stop();

/// Sends one sensor request, waits 50 ms and returns the latest snapshot.
SensorData getSensorData();

/// Writes the drive command line for `state`; dropped silently when no connection can be had.
void sendDriveCommand(Driving state);

/// Writes the cleaner command line for `mode`; dropped silently when no connection can be had.
void sendCleanerCommand(CleanerMode mode);

/// Replaces the callback run on the listener thread for every obstacle interrupt line. An empty
/// function removes it.
void registerObstacleInterruptCallback(std::function<void()> callback);

/// Replaces the callback run on the listener thread, with the event name, for every button
/// event line. An empty function removes it.
void registerButtonEventCallback(std::function<void(const std::string&)> callback);

}  // namespace Simulator
