// Plays a Replay on the live page's renderers: the room, the panel, the chart, the wire log and
// console, and the banner show the run at the cursor. A step forward within a room adds only
// what the frames since changed; any other seek starts from the floor's nearest keyframe, the
// trail and the chart from the room's frames, and the wire log from its lines up to the cursor.
import { Comparison, mismatch } from './compare.js';
import { emptyFloor } from './replay.js';
import { floorPicture, savePng } from './snapshot.js';
import { KEPT } from './wire_log.js';

const TICK_MS = 150;  // as often as the live page draws
const STEP_FRAMES = 600;  // a step forward longer than this is drawn anew, not added to

export class Player {
  // `parts` holds the scene, chart, panel, wireLog, banner, timeline, controls, the palette, and
  // `onRoom(room)` (the page shows a room's facts) and `onCompare(text)` (null: no comparison).
  constructor(parts) {
    Object.assign(this, parts);
    this.replay = null;
    this.atS = 0;
    this.speed = 1;
    this.playing = false;
    this.timer = 0;
    this.shown = null;  // {room, k, lines} on the renderers
    this.comparison = null;
    this.lastSeekMs = null;
    this.seekTimes = [];
  }

  open(replay) {
    this.pause();
    this.dropComparison();
    this.replay = replay;
    this.shown = null;
    this.wireLog.clear();
    this.timeline.setRun(replay.endS, replay.events, replay.doc.self_power_offs || []);
    this.seek(0);
  }

  // Shows the run at `atS` on the run clock; on an event's instant (`event`), the frame at or
  // just after it, which shows what the event did.
  seek(atS, event = null) {
    const began = performance.now();
    this.event = event;
    const r = this.replay;
    this.atS = Math.min(r.endS, Math.max(0, atS));
    const k = event ? r.frameFrom(this.atS) : r.frameAt(this.atS);
    const room = r.roomOf(k);
    const s = this.shown;
    if (!s || s.room !== room) {
      this.scene.setRoom(room.room);
      this.scratch = emptyFloor(room.room);
      this.onRoom(room.room);
    }
    const scene = this.scene;
    if (s && s.room === room && k >= s.k && k - s.k <= STEP_FRAMES) {
      for (let j = s.k + 1; j <= k; ++j) {
        scene.updateFloor(r.frames[j].cells || []);
        scene.moved(r.frames[j].pose.x_cm, r.frames[j].pose.y_cm);
      }
    } else {
      r.floorAt(k, this.scratch);
      scene.floor.replace(this.scratch.dust, this.scratch.swept);
      scene.trail.clear();
      for (const [x, y] of r.trail(k)) scene.moved(x, y);
    }
    const lines = r.wireCount(this.atS);
    this.showLines(lines);
    this.shown = { room, k, lines };

    const state = r.stateAt(k, this.atS);
    const span = r.frames[room.last].t;
    this.chart.load(r.samples(k), span);
    this.panel.update(state, room.room, 0);
    this.panel.set('v-rate', this.playing ? `playing at ${this.speed}x` : 'paused');
    this.banner.update(state.controller);
    this.wireLog.setRunHere(Boolean(state.controller && state.controller.run_here));
    scene.setSwitchOff(state.controller ? state.controller.self_power_off : null);
    this.onCompare(this.comparison ? this.comparison.show(this.atS, this.chart, r.coverage(k)) : null);
    const now = performance.now();
    scene.flush(now);
    scene.draw(state.pose, state, now);
    this.timeline.setTime(this.atS);
    this.showControls();
    this.lastSeekMs = performance.now() - began;
    this.seekTimes.push(this.lastSeekMs);
    if (this.seekTimes.length > 1000) this.seekTimes.shift();
  }

  // Draws the cursor's instant again, after the room was laid out anew.
  redraw() {
    this.seek(this.atS, this.event);
  }

  // The wire log and console with the run's first `n` lines (at most as many as the log keeps).
  showLines(n) {
    const had = this.shown ? this.shown.lines : 0;
    const wire = this.replay.wire;
    if (n >= had && n - had <= KEPT) {
      if (n > had) this.wireLog.receive(wire.slice(had, n));
    } else {
      this.wireLog.clear();
      this.wireLog.receive(wire.slice(Math.max(0, n - KEPT), n));
    }
    this.wireLog.show();
  }

  play() {
    if (this.playing || !this.replay) return;
    if (this.atS >= this.replay.endS) this.seek(0);
    this.playing = true;
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      const to = this.atS + ((now - last) / 1000) * this.speed;
      last = now;
      if (to >= this.replay.endS) this.playing = false;
      this.seek(to);
      if (this.playing) this.timer = setTimeout(tick, TICK_MS);
    };
    this.timer = setTimeout(tick, TICK_MS);
    this.showControls();
  }

  pause() {
    this.playing = false;
    clearTimeout(this.timer);
    if (this.replay) this.showControls();
  }

  toggle() {
    if (this.playing) this.pause(); else this.play();
  }

  setSpeed(speed) {
    this.speed = speed;
    this.showControls();
  }

  // To the next (direction 1) or the previous (-1) event.
  step(direction) {
    const events = this.replay.events;
    const e = direction > 0 ? events.find((x) => x.at_s > this.atS + 1e-9)
      : events.findLast((x) => x.at_s < this.atS - 1e-9);
    if (e) this.seek(e.at_s, e);
    else this.seek(direction > 0 ? this.replay.endS : 0);
  }

  showControls() {
    this.controls.show({ playing: this.playing, speed: this.speed, atS: this.atS, endS: this.replay.endS });
  }

  // Shows `other` with this run; returns why it cannot be, or null.
  compare(other) {
    const problem = mismatch(this.replay, other);
    if (problem) return problem;
    this.dropComparison();
    this.comparison = new Comparison(other, this.scene.addTrail(this.trailElement, this.palette.trailB),
      this.palette.trailB);
    this.seek(this.atS);
    return null;
  }

  dropComparison() {
    if (!this.comparison) return;
    this.scene.removeTrail(this.comparison.trail);
    this.comparison = null;
    this.chart.overlay(null);
    this.onCompare(null);
  }

  // How many runs' trails the room shows.
  get trails() {
    return [this.scene.trail, ...this.scene.others.map((o) => o.trail)].filter((t) => t.points.length > 1).length;
  }

  savePng(withTrails) {
    const name = this.replay.name.replace(/\.(jsonl|ndjson|json|txt)$/, '');
    savePng(floorPicture(this.scene, withTrails), `${name}-${this.atS.toFixed(1)}s.png`);
  }

  // What the test hook reports.
  state() {
    const k = this.shown ? this.shown.k : 0;
    const f = this.replay.frames[k];
    return { at_s: this.atS, frame: k, pose: f.pose, epoch: f.epoch, playing: this.playing, speed: this.speed };
  }
}
