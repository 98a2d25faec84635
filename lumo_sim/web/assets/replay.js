// A recorded run as the server hands it over (its replay document), indexed so that any instant
// can be shown at once: the frame in force at a time, the floor at a frame (from the nearest
// keyframe before it and the frames' changes since), the trail and the chart's samples up to a
// frame, and the wire lines up to a time.
import { applyCells, mapFloor } from './floor.js';

const KEYFRAME_EVERY = 100;  // frames: 10 s of the room's clock
const SAMPLE_EVERY_S = 0.5;  // as the chart samples the live run

// The index of the last of `items` whose `key(item)` is at most `value`; -1 when none is.
function lastAtOrBefore(items, value, key) {
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (key(items[mid]) <= value) lo = mid + 1; else hi = mid;
  }
  return lo - 1;
}

// Why `doc` is not a replay document this page can show, or null.
export function problemWith(doc) {
  if (!doc || typeof doc !== 'object' || doc.replay === undefined) return 'The server sent something that is not a replay.';
  if (doc.replay !== 1) return `This replay is in format ${doc.replay}, newer than this page knows.`;
  if (!Array.isArray(doc.rooms) || !doc.rooms.length) return 'The replay has no room.';
  if (!Array.isArray(doc.frames) || !doc.frames.length) return 'The trace holds no moment of the run to show.';
  return null;
}

export class Replay {
  constructor(doc) {
    this.doc = doc;
    this.header = doc.header || {};
    this.file = doc.name || 'trace';
    this.name = runId(this.header) || this.file;
    this.frames = doc.frames;
    this.wire = doc.wire || [];
    this.events = doc.events || [];
    this.endS = doc.end_s ?? this.frames[this.frames.length - 1].at_s;
    this.rooms = new Map(doc.rooms.map((r) => [r.epoch, { ...r, first: -1, last: -1, keyframes: [], samples: [] }]));
    this.offs = new Map((doc.self_power_offs || []).map((o) => [o.epoch, o]));
    this.index();
  }

  // Each room's frames, floor keyframes and chart samples.
  index() {
    let floor = null;
    let lastSample = null;
    this.frames.forEach((f, k) => {
      const room = this.rooms.get(f.epoch);
      if (!room) throw new Error(`frame ${k} belongs to a room the replay does not have (${f.epoch})`);
      if (room.first < 0) {
        room.first = k;
        floor = mapFloor(room.room);
        applyCells(floor, room.room.floor ? room.room.floor.cells : []);
        lastSample = null;
      }
      room.last = k;
      applyCells(floor, f.cells || []);
      if ((k - room.first) % KEYFRAME_EVERY === 0) {
        room.keyframes.push({ frame: k, dust: floor.dust.slice(), swept: floor.swept.slice() });
      }
      if (lastSample === null || f.t - lastSample >= SAMPLE_EVERY_S) {
        lastSample = f.t;
        room.samples.push(k);
      }
    });
  }

  // The index of the frame in force at `atS` on the run clock: the last one at or before it.
  frameAt(atS) {
    return Math.max(0, lastAtOrBefore(this.frames, atS, (f) => f.at_s));
  }

  // The first frame at or after `atS`, or the last frame.
  frameFrom(atS) {
    const k = lastAtOrBefore(this.frames, atS - 1e-9, (f) => f.at_s) + 1;
    return Math.min(k, this.frames.length - 1);
  }

  roomOf(k) {
    return this.rooms.get(this.frames[k].epoch);
  }

  // Frame k's state, with the controller's self power-off as the live state shows it, when the
  // controller had switched the robot off by `atS`.
  stateAt(k, atS) {
    const f = this.frames[k];
    const off = this.offs.get(f.epoch);
    if (!off || atS < off.at_s || (f.controller && f.controller.self_power_off)) return f;
    return { ...f, controller: { ...f.controller, state: 'switched_off', self_power_off: off } };
  }

  // The floor at frame k, written into `into` ({dust, swept} of the room's size, reused).
  floorAt(k, into) {
    const room = this.roomOf(k);
    const key = room.keyframes[lastAtOrBefore(room.keyframes, k, (f) => f.frame)];
    into.dust.set(key.dust);
    into.swept.set(key.swept);
    into.cols = room.room.cols;
    into.rows = room.room.rows;
    for (let j = key.frame + 1; j <= k; ++j) applyCells(into, this.frames[j].cells || []);
    return into;
  }

  // Where the robot was in its room from the room's first frame up to frame k: [x, y] in cm.
  trail(k, from = null) {
    const room = this.roomOf(k);
    const points = [];
    for (let j = from === null ? room.first : from; j <= k; ++j) points.push([this.frames[j].pose.x_cm, this.frames[j].pose.y_cm]);
    return points;
  }

  // The states the chart samples in frame k's room up to frame k.
  samples(k) {
    const room = this.roomOf(k);
    return room.samples.slice(0, lastAtOrBefore(room.samples, k, (j) => j) + 1).map((j) => this.frames[j]);
  }

  // How many wire and console lines there are up to `atS`.
  wireCount(atS) {
    return lastAtOrBefore(this.wire, atS, (w) => w.at_s) + 1;
  }

  // The map's name and grid, which two runs must share to be shown together.
  get mapKey() {
    const room = this.doc.rooms[0].room;
    return `${this.header.map ?? room.name}\n${room.grid.join('\n')}`;
  }

  // The share of the floor swept at frame k, of the reachable floor when the run knows it.
  coverage(k) {
    const f = this.frames[k].figures;
    return f.reachable_coverage_percent ?? f.coverage_percent;
  }
}

// A run's name as a sweep gives it, "bedroom-s3", from its trace's header; null when the header
// does not say.
export function runId(header) {
  if (!header.map || header.seed === undefined) return null;
  return `${header.map}-s${header.seed}`;
}

export function emptyFloor(room) {
  const n = room.cols * room.rows;
  return { cols: room.cols, rows: room.rows, dust: new Int32Array(n), swept: new Uint8Array(n) };
}
