// What the server has told of the run: its room, the latest frame of its state with the time it
// arrived, and how many frames arrived in the last second.

const RATE_WINDOW_MS = 1000;

export class Live {
  constructor() {
    this.room = null;
    this.latest = null;
    this.arrivals = [];
  }

  setRoom(room) {
    this.room = room;
    this.latest = null;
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
    this.latest = { state, at: now };
  }
}
