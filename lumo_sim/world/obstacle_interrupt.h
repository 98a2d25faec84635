#pragma once

namespace lumo_sim {

// Raises one interrupt per approach while driving forward: when the front reading falls to the
// limit or the robot bumps. It fires again only after the front reads clear without a bump, or
// after the motion changes (rearm()).
class ObstacleInterrupt {
  public:
    static constexpr int kFrontLimitCm = 20;

    void rearm() { armed_ = true; }

    bool update(bool driving_forward, int front_cm, bool bumped) {
        if (!driving_forward) return false;
        const bool obstacle = front_cm <= kFrontLimitCm || bumped;
        if (!obstacle) {
            armed_ = true;
            return false;
        }
        const bool fire = armed_;
        armed_ = false;
        return fire;
    }

  private:
    bool armed_ = true;
};

}  // namespace lumo_sim
