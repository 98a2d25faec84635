// What the server has told of the run: its room, the latest two frames of its state with the
// times they arrived, and how many frames arrived in the last second.

const RATE_WINDOW_MS = 1000;

export class Live {
  constructor() {
    this.room = null;
    this.previous = null;
    this.latest = null;
    this.arrivals = [];
  }

  setRoom(room) {
    this.room = room;
    this.previous = this.latest = null;
  }

  // Counts a frame that arrived at `now`, whichever room it belongs to.
  arrived(now) {
    this.arrivals.push(now);
    while (this.arrivals[0] < now - RATE_WINDOW_MS) this.arrivals.shift();
  }

  get rate() {
    return this.arrivals.length;
  }

  add(state, now) {
    this.previous = this.latest;
    this.latest = { state, at: now };
  }

  // The robot's pose between the two latest frames, one frame behind, so that it moves smoothly
  // at the browser's frame rate.
  poseAt(now) {
    const b = this.latest.state.pose;
    if (!this.previous) return b;
    const a = this.previous.state.pose;
    const gap = this.latest.at - this.previous.at;
    const k = gap > 0 ? Math.min(1, (now - this.latest.at) / gap) : 1;
    let turn = b.heading_deg - a.heading_deg;
    if (turn > 180) turn -= 360;
    if (turn < -180) turn += 360;
    return {
      x_cm: a.x_cm + (b.x_cm - a.x_cm) * k,
      y_cm: a.y_cm + (b.y_cm - a.y_cm) * k,
      heading_deg: a.heading_deg + turn * k,
    };
  }
}
