#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "live/simulation.h"

namespace lumo_sim::test {

// A Simulation on a free port, running on its own thread until the test ends.
class RunningSimulation {
  public:
    explicit RunningSimulation(Map map, SimulationConfig config = {}, TraceWriter* trace = nullptr)
        : sim_(std::move(map), with_free_port(config), nullptr, trace),
          done_(std::async(std::launch::async, [this] { return sim_.run(); })) {}

    ~RunningSimulation() {
        sim_.request_stop();
        if (done_.valid()) done_.wait();
    }

    Simulation& sim() { return sim_; }
    std::uint16_t port() const { return sim_.port(); }

    // The run's summary once it has ended by itself, or nothing if it runs past `timeout`.
    // Either this or stop() may hand out the summary, once.
    std::optional<Summary> finished_within(std::chrono::milliseconds timeout) {
        if (!done_.valid() || done_.wait_for(timeout) != std::future_status::ready) {
            return std::nullopt;
        }
        return done_.get();
    }

    // Stops the run and returns its summary.
    Summary stop() {
        sim_.request_stop();
        return done_.get();
    }

  private:
    static SimulationConfig with_free_port(SimulationConfig config) {
        config.port = 0;
        return config;
    }

    Simulation sim_;
    std::future<Summary> done_;
};

}  // namespace lumo_sim::test
