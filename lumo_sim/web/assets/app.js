'use strict';
// lumo_sim's web view. The server pushes the room and then frames of live state over
// /api/events; the room is drawn at the browser's frame rate, the robot moving smoothly between
// frames. The buttons go through the JSON API.

const $ = (id) => document.getElementById(id);

const style = getComputedStyle(document.documentElement);
const colour = (name) => style.getPropertyValue(`--${name}`).trim();
const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));

const palette = {
  floor: rgb(colour('floor')),
  swept: rgb(colour('swept')),
  wall: rgb(colour('wall')),
  furniture: rgb(colour('furniture')),
  dustLow: rgb(colour('dust-low')),
  dustHigh: rgb(colour('dust-high')),
  trail: colour('trail'),
  robot: { OFF: colour('robot-off'), ON: colour('robot-on'), UP: colour('robot-up') },
  rim: colour('robot-rim'),
  ray: colour('ray'),
  rayBlocked: colour('ray-blocked'),
  coverage: colour('chart-coverage'),
  dust: colour('chart-dust'),
  muted: colour('muted'),
  line: colour('line'),
};

const MAX_DUST_MILLI = 9000;  // a map cell holds at most 9 units of dust

// The floor as one pixel per cell: walls, furniture, dust and the swept area. Only the cells
// that change are repainted.
class Floor {
  constructor(room) {
    this.cols = room.cols;
    this.rows = room.rows;
    this.cellCm = room.cell_cm;
    this.canvas = document.createElement('canvas');
    this.canvas.width = this.cols;
    this.canvas.height = this.rows;
    this.ctx = this.canvas.getContext('2d');
    this.image = this.ctx.createImageData(this.cols, this.rows);
    const n = this.cols * this.rows;
    this.solid = new Uint8Array(n);  // 1 wall, 2 furniture
    this.dust = new Int32Array(n);
    this.swept = new Uint8Array(n);
    room.grid.forEach((line, row) => {
      for (let col = 0; col < this.cols; ++col) {
        const ch = line[col];
        const i = row * this.cols + col;
        // The map's edge is wall; anything solid inside it is furniture.
        const edge = row === 0 || col === 0 || row === this.rows - 1 || col === this.cols - 1;
        if (ch === '#') this.solid[i] = edge ? 1 : 2;
        else if (ch >= '1' && ch <= '9') this.dust[i] = (ch.charCodeAt(0) - 48) * 1000;
      }
    });
    for (let i = 0; i < n; ++i) this.paint(i);
    this.dirty = true;
    this.apply(room.floor.cells);
  }

  // Cells as the server sends them: column, row, dust in thousandths, swept; four numbers each.
  // Returns the cells' bounding box in centimetres, or null when there were none.
  apply(cells) {
    let box = null;
    for (let k = 0; k + 3 < cells.length; k += 4) {
      const col = cells[k];
      const row = cells[k + 1];
      if (col < 0 || row < 0 || col >= this.cols || row >= this.rows) continue;
      const i = row * this.cols + col;
      this.dust[i] = cells[k + 2];
      this.swept[i] = cells[k + 3];
      this.paint(i);
      box = Box.around(box, col * this.cellCm, row * this.cellCm);
      box = Box.around(box, (col + 1) * this.cellCm, (row + 1) * this.cellCm);
    }
    if (box) this.dirty = true;
    return box;
  }

  paint(i) {
    let c;
    if (this.solid[i] === 1) c = palette.wall;
    else if (this.solid[i] === 2) c = palette.furniture;
    else {
      c = this.swept[i] ? palette.swept : palette.floor;
      const d = this.dust[i];
      if (d > 0) {
        const t = Math.min(d / MAX_DUST_MILLI, 1);
        c = mix(c, mix(palette.dustLow, palette.dustHigh, t), 0.35 + 0.65 * t);
      }
    }
    const p = i * 4;
    this.image.data[p] = c[0];
    this.image.data[p + 1] = c[1];
    this.image.data[p + 2] = c[2];
    this.image.data[p + 3] = 255;
  }

  flush() {
    if (!this.dirty) return;
    this.ctx.putImageData(this.image, 0, 0);
    this.dirty = false;
  }
}

// Rectangles as {x0, y0, x1, y1}; null is the empty one.
const Box = {
  around(box, x, y) {
    if (!box) return { x0: x, y0: y, x1: x, y1: y };
    return { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) };
  },
  union(a, b) {
    if (!a || !b) return a || b;
    return Box.around(Box.around(a, b.x0, b.y0), b.x1, b.y1);
  },
};

// Fits the room into the canvas: centimetres to CSS pixels, and boxes to device pixels.
class View {
  constructor(canvas) {
    this.canvas = canvas;
    this.scale = 1;
    this.left = 0;
    this.top = 0;
  }

  fit(room) {
    const box = this.canvas.getBoundingClientRect();
    this.dpr = window.devicePixelRatio || 1;
    const cssWidth = Math.max(1, Math.floor(box.width));
    const cssHeight = Math.max(1, Math.floor(box.height));
    this.pixelWidth = Math.round(cssWidth * this.dpr);
    this.pixelHeight = Math.round(cssHeight * this.dpr);
    if (this.canvas.width !== this.pixelWidth) this.canvas.width = this.pixelWidth;
    if (this.canvas.height !== this.pixelHeight) this.canvas.height = this.pixelHeight;
    const widthCm = room.cols * room.cell_cm;
    const heightCm = room.rows * room.cell_cm;
    this.scale = Math.min(cssWidth / widthCm, cssHeight / heightCm);
    this.left = (cssWidth - widthCm * this.scale) / 2;
    this.top = (cssHeight - heightCm * this.scale) / 2;
    this.widthPx = widthCm * this.scale;
    this.heightPx = heightCm * this.scale;
  }

  toPx(x, y) {
    return [this.left + x * this.scale, this.top + y * this.scale];
  }

  // A box in CSS pixels as whole device pixels, grown by `pad` CSS pixels and kept on the canvas.
  toDevice(box, pad) {
    const d = this.dpr;
    return {
      x0: Math.max(0, Math.floor((box.x0 - pad) * d)),
      y0: Math.max(0, Math.floor((box.y0 - pad) * d)),
      x1: Math.min(this.pixelWidth, Math.ceil((box.x1 + pad) * d)),
      y1: Math.min(this.pixelHeight, Math.ceil((box.y1 + pad) * d)),
    };
  }

  cmToDevice(box, pad) {
    const [x0, y0] = this.toPx(box.x0, box.y0);
    const [x1, y1] = this.toPx(box.x1, box.y1);
    return this.toDevice({ x0, y0, x1, y1 }, pad);
  }
}

// Where the robot has been, in centimetres, drawn on a layer of its own a segment at a time.
class Trail {
  constructor() {
    this.points = [];
    this.layer = document.createElement('canvas');
    this.ctx = this.layer.getContext('2d');
  }

  clear() {
    this.points = [];
    this.ctx.clearRect(0, 0, this.layer.width, this.layer.height);
  }

  // Returns the device-pixel box it drew in, null for none, or 'all' after drawing it all again.
  add(x, y, view) {
    const last = this.points[this.points.length - 1];
    if (last && Math.hypot(x - last[0], y - last[1]) < 1) return null;
    this.points.push([x, y]);
    if (this.points.length > 20000) {
      this.points = this.points.slice(-15000);
      this.redraw(view);
      return 'all';
    }
    return last ? this.segment(last, [x, y], view) : null;
  }

  redraw(view) {
    this.layer.width = view.pixelWidth;
    this.layer.height = view.pixelHeight;
    for (let k = 1; k < this.points.length; ++k) this.segment(this.points[k - 1], this.points[k], view);
  }

  segment(a, b, view) {
    const ctx = this.ctx;
    const from = view.toPx(a[0], a[1]);
    const to = view.toPx(b[0], b[1]);
    const width = Math.max(1.5, 2 * view.scale);
    ctx.setTransform(view.dpr, 0, 0, view.dpr, 0, 0);
    ctx.strokeStyle = palette.trail;
    ctx.lineWidth = width;
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.moveTo(...from);
    ctx.lineTo(...to);
    ctx.stroke();
    return view.toDevice(Box.around(Box.around(null, ...from), ...to), width);
  }
}

// The room on the canvas. The floor and the trail make a background that is repainted only
// where they change; each browser frame copies the background back around where the robot was
// and draws the robot where it is, so a frame costs about the robot's own size.
class Scene {
  constructor(canvas) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.view = new View(canvas);
    this.background = document.createElement('canvas');
    this.bg = this.background.getContext('2d');
    this.trail = new Trail();
    this.damage = null;
    this.robotBox = null;
    this.drawnKey = null;
  }

  setRoom(room, floor) {
    this.room = room;
    this.floor = floor;
    this.trail.clear();
    this.resize();
  }

  resize() {
    if (!this.room) return;
    this.view.fit(this.room);
    this.background.width = this.view.pixelWidth;
    this.background.height = this.view.pixelHeight;
    this.trail.redraw(this.view);
    this.repaint(null);
  }

  // Repaints the background inside `box` (device pixels), or all of it for null.
  repaint(box) {
    const v = this.view;
    const b = box || { x0: 0, y0: 0, x1: v.pixelWidth, y1: v.pixelHeight };
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return;
    const bg = this.bg;
    this.floor.flush();
    bg.save();
    bg.setTransform(1, 0, 0, 1, 0, 0);
    bg.beginPath();
    bg.rect(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    bg.clip();
    bg.clearRect(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    bg.imageSmoothingEnabled = false;
    bg.drawImage(this.floor.canvas, v.left * v.dpr, v.top * v.dpr, v.widthPx * v.dpr, v.heightPx * v.dpr);
    bg.drawImage(this.trail.layer, 0, 0);
    bg.restore();
    this.damage = Box.union(this.damage, b);
  }

  floorChanged(cmBox) {
    if (cmBox) this.repaint(this.view.cmToDevice(cmBox, 1));
  }

  moved(x, y) {
    const drawn = this.trail.add(x, y, this.view);
    if (drawn) this.repaint(drawn === 'all' ? null : drawn);
  }

  // One browser frame: the robot at `pose` with `state`'s readings and suction.
  draw(pose, state) {
    const key = pose && [pose.x_cm, pose.y_cm, pose.heading_deg, state.suction, state.readings.front,
      state.readings.left, state.readings.right].join();
    if (!this.damage && key === this.drawnKey) return;
    const shape = pose && robotShape(pose, state, this.room, this.view);
    const box = shape && this.view.toDevice(shape.box, 3);
    const dirty = Box.union(Box.union(this.damage, this.robotBox), box);
    this.damage = null;
    this.robotBox = box;
    this.drawnKey = key;
    if (!dirty) return;

    const ctx = this.ctx;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(dirty.x0, dirty.y0, dirty.x1 - dirty.x0, dirty.y1 - dirty.y0);
    ctx.clip();
    ctx.clearRect(dirty.x0, dirty.y0, dirty.x1 - dirty.x0, dirty.y1 - dirty.y0);
    ctx.drawImage(this.background, 0, 0);
    if (shape) {
      ctx.setTransform(this.view.dpr, 0, 0, this.view.dpr, 0, 0);
      drawRobot(ctx, shape);
    }
    ctx.restore();
  }
}

// Coverage and dust collected over the run's time, sampled twice a simulated second.
class Chart {
  constructor(canvas) {
    this.canvas = canvas;
    this.clear();
  }

  clear() {
    this.samples = [];
    this.dustInitial = 0;
    this.draw();
  }

  add(state) {
    const f = state.figures;
    this.dustInitial = f.dust_initial;
    const last = this.samples[this.samples.length - 1];
    if (last && state.t - last.t < 0.5) return;
    this.samples.push({ t: state.t, coverage: f.coverage_percent, dust: f.dust_collected });
    if (this.samples.length > 4000) this.samples = this.samples.filter((_, k) => k % 2 === 0);
    this.draw();
  }

  draw() {
    const dpr = window.devicePixelRatio || 1;
    const width = this.canvas.clientWidth || 260;
    const height = this.canvas.clientHeight || 150;
    if (this.canvas.width !== Math.round(width * dpr)) this.canvas.width = Math.round(width * dpr);
    if (this.canvas.height !== Math.round(height * dpr)) this.canvas.height = Math.round(height * dpr);
    const ctx = this.canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, width, height);

    const pad = { left: 30, right: 34, top: 16, bottom: 18 };
    const w = width - pad.left - pad.right;
    const h = height - pad.top - pad.bottom;
    const last = this.samples[this.samples.length - 1];
    const span = Math.max(60, last ? last.t : 0);
    // Both scales grow with the run, so that its start is not a flat line along the bottom.
    const coverageTop = Math.min(100, niceCeiling(Math.max(4, ...this.samples.map((s) => s.coverage))));
    const dustTop = Math.max(1, Math.min(this.dustInitial,
      niceCeiling(Math.max(1, ...this.samples.map((s) => s.dust)))));

    ctx.strokeStyle = palette.line;
    ctx.lineWidth = 1;
    ctx.font = '10px system-ui, sans-serif';
    ctx.fillStyle = palette.muted;
    for (let k = 0; k <= 4; ++k) {
      const y = pad.top + h - (h * k) / 4;
      ctx.beginPath();
      ctx.moveTo(pad.left, y);
      ctx.lineTo(pad.left + w, y);
      ctx.stroke();
      ctx.textAlign = 'right';
      ctx.fillText(`${formatTick((coverageTop * k) / 4)}%`, pad.left - 4, y + 3);
      ctx.textAlign = 'left';
      ctx.fillText(formatTick((dustTop * k) / 4), pad.left + w + 4, y + 3);
    }
    ctx.textAlign = 'center';
    ctx.fillText(`${Math.round(span)} s`, pad.left + w - 10, height - 4);
    ctx.fillText('0', pad.left, height - 4);

    const line = (value, top, stroke) => {
      if (this.samples.length < 2) return;
      ctx.strokeStyle = stroke;
      ctx.lineWidth = 2;
      ctx.beginPath();
      this.samples.forEach((s, k) => {
        const x = pad.left + (w * s.t) / span;
        const y = pad.top + h - (h * Math.min(value(s), top)) / top;
        if (k === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
      });
      ctx.stroke();
    };
    line((s) => s.coverage, coverageTop, palette.coverage);
    line((s) => s.dust, dustTop, palette.dust);

    ctx.textAlign = 'left';
    ctx.fillStyle = palette.coverage;
    ctx.fillText('coverage %', pad.left + 4, pad.top - 5);
    ctx.fillStyle = palette.dust;
    ctx.textAlign = 'right';
    ctx.fillText('dust collected', pad.left + w, pad.top - 5);
  }
}

function formatAmount(v) {
  return v >= 100 || Number.isInteger(v) ? v.toFixed(0) : v.toFixed(1);
}

function formatTick(v) {
  return v >= 100 ? v.toFixed(0) : String(+v.toFixed(2));
}

// The smallest of 1, 2, 4, 8, 10, 20, 40... that is at least `v`: a scale whose quarters read well.
function niceCeiling(v) {
  const power = 10 ** Math.floor(Math.log10(v));
  return [1, 2, 4, 8, 10].map((m) => m * power).find((n) => n >= v);
}

// The latest wire lines, newest at the bottom. While paused, new lines wait to be shown.
class WireLog {
  constructor(list, status, button) {
    this.list = list;
    this.status = status;
    this.button = button;
    this.paused = false;
    this.waiting = [];
    this.limit = 400;
    button.addEventListener('click', () => this.setPaused(!this.paused));
  }

  setPaused(paused) {
    this.paused = paused;
    this.button.textContent = paused ? 'Resume' : 'Pause';
    this.button.setAttribute('aria-pressed', String(paused));
    if (!paused) {
      const lines = this.waiting;
      this.waiting = [];
      this.show(lines);
    }
    this.updateStatus();
  }

  add(lines) {
    if (!lines.length) return;
    if (this.paused) {
      this.waiting.push(...lines);
      if (this.waiting.length > this.limit) this.waiting.splice(0, this.waiting.length - this.limit);
      this.updateStatus();
      return;
    }
    this.show(lines);
  }

  show(lines) {
    const atBottom = this.list.scrollHeight - this.list.scrollTop - this.list.clientHeight < 30;
    const fragment = document.createDocumentFragment();
    for (const line of lines.slice(-this.limit)) fragment.appendChild(this.item(line));
    this.list.appendChild(fragment);
    while (this.list.childElementCount > this.limit) this.list.firstElementChild.remove();
    if (atBottom) this.list.scrollTop = this.list.scrollHeight;
  }

  item(line) {
    const li = document.createElement('li');
    li.className = line.dir;
    const t = document.createElement('span');
    t.className = 't';
    t.textContent = (line.t_ms / 1000).toFixed(3);
    const arrow = document.createElement('span');
    arrow.className = 'arrow';
    arrow.textContent = line.dir === 'out' ? '→' : '←';
    const text = document.createElement('span');
    text.textContent = line.text;
    if (line.text.includes('"EVENT"') || line.text.includes('"INTERRUPT"')) text.className = 'event';
    li.append(t, arrow, text);
    if (line.note) {
      const note = document.createElement('span');
      note.className = 'note';
      note.textContent = `ignored: ${line.note}`;
      li.append(note);
    }
    return li;
  }

  updateStatus() {
    this.status.textContent = this.paused ? `paused, ${this.waiting.length} new lines waiting` : '';
  }
}

// The panel of figures; an element is only touched when its text changes.
const panel = {
  set(id, text, tone = '') {
    const el = $(id);
    if (el.textContent !== text) el.textContent = text;
    if (el.className !== tone) el.className = tone;
  },

  update(s, rate) {
    const f = s.figures;
    const r = s.reaction_ms;
    this.set('v-link', s.connected ? 'controller connected' : 'waiting for controller',
      s.connected ? 'good' : 'warn');
    this.set('v-power', s.power_on ? 'on' : 'off', s.power_on ? 'good' : '');
    this.set('v-motion', s.motion + (s.blocked ? ' (blocked)' : ''), s.blocked ? 'bad' : '');
    const suction = { OFF: 'OFF', ON: 'ON', UP: 'UP (boost)' }[s.suction] || s.suction;
    this.set('v-suction', suction, s.suction === 'OFF' ? '' : 'good');
    this.set('v-front', reading(s.readings.front), s.readings.front <= room.blocked_cm.front ? 'bad' : '');
    this.set('v-left', reading(s.readings.left), s.readings.left <= room.blocked_cm.side ? 'bad' : '');
    this.set('v-right', reading(s.readings.right), s.readings.right <= room.blocked_cm.side ? 'bad' : '');
    this.set('v-dust', String(s.readings.dust));
    this.set('v-coverage', `${f.coverage_percent.toFixed(1)} %`);
    this.set('v-collected', `${formatAmount(f.dust_collected)} of ${formatAmount(f.dust_initial)}`);
    this.set('v-distance', `${f.distance_m.toFixed(2)} m`);
    this.set('v-bumps', String(f.bumps));
    this.set('v-interrupts', String(f.interrupts));
    this.set('v-commands', String(s.wire.commands));
    this.set('v-requests', String(s.wire.sensor_requests));
    this.set('v-reaction-last', r.answered ? `${r.last.toFixed(1)} ms` : '–');
    this.set('v-reaction-pct', r.answered ? `${r.p50.toFixed(1)} / ${r.p99.toFixed(1)} ms` : '–');
    this.set('v-time', `${s.t.toFixed(1)} s simulated`);
    this.set('v-rate', `${rate} updates/s`);
  },
};

function reading(cm) {
  return cm >= room.robot.range_max_cm ? `${cm} cm (clear)` : `${cm} cm`;
}

const canvas = $('room');
const scene = new Scene(canvas);
const chart = new Chart($('chart'));
const wireLog = new WireLog($('log'), $('log-status'), $('pause'));
let room = null;
let previous = null;  // the two latest frames' states, with the times they arrived
let latest = null;
let frameTimes = [];
let newLines = [];  // wire lines for the next refresh of the text
let refreshedAt = 0;

function onRoom(data) {
  room = data;
  previous = latest = null;
  scene.setRoom(room, new Floor(room));
  chart.clear();
  const select = $('map');
  if (![...select.options].some((o) => o.value === room.name)) loadMaps();
  select.value = room.name;
}

function onFrame(frame) {
  const now = performance.now();
  frameTimes.push(now);
  while (frameTimes[0] < now - 1000) frameTimes.shift();
  newLines.push(...frame.wire);
  if (!room) return;
  if (frame.floor.epoch === room.epoch) scene.floorChanged(scene.floor.apply(frame.floor.cells));
  const s = frame.state;
  setLink(s.connected ? 'connected' : 'waiting');
  if (s.epoch !== room.epoch) return;  // the new room's event is on its way
  previous = latest;
  latest = { state: s, at: now };
  scene.moved(s.pose.x_cm, s.pose.y_cm);
}

// The text on the page changes ten times a second: as often as anyone can read it, and far
// cheaper for the browser than at every frame.
function refresh(now) {
  if (now - refreshedAt < 100) return;
  refreshedAt = now;
  wireLog.add(newLines);
  newLines = [];
  if (!latest) return;
  panel.update(latest.state, frameTimes.length);
  chart.add(latest.state);
}

// The robot's pose between the two latest frames, one frame behind, so that it moves smoothly
// at the browser's frame rate.
function poseAt(now) {
  const b = latest.state.pose;
  if (!previous) return b;
  const a = previous.state.pose;
  const gap = latest.at - previous.at;
  const k = gap > 0 ? Math.min(1, (now - latest.at) / gap) : 1;
  let turn = b.heading_deg - a.heading_deg;
  if (turn > 180) turn -= 360;
  if (turn < -180) turn += 360;
  return {
    x_cm: a.x_cm + (b.x_cm - a.x_cm) * k,
    y_cm: a.y_cm + (b.y_cm - a.y_cm) * k,
    heading_deg: a.heading_deg + turn * k,
  };
}

function frame(now) {
  requestAnimationFrame(frame);
  refresh(now);
  if (room) scene.draw(latest && poseAt(now), latest && latest.state);
}

// Where the robot's parts go on the canvas, in CSS pixels, and the box they cover.
function robotShape(pose, s, room, view) {
  const [x, y] = view.toPx(pose.x_cm, pose.y_cm);
  const r = room.robot.radius_cm * view.scale;
  const heading = (pose.heading_deg * Math.PI) / 180;
  // Map headings turn counter-clockwise with y growing south, as the canvas's y does.
  const along = (angle, cm) => [x + Math.cos(angle) * cm * view.scale, y - Math.sin(angle) * cm * view.scale];
  const font = Math.max(10, Math.round(r * 0.55));
  let box = Box.around(Box.around(null, x - r, y - r), x + r, y + r);
  const rays = [
    { offset: 0, value: s.readings.front, limit: room.blocked_cm.front },
    { offset: Math.PI / 2, value: s.readings.left, limit: room.blocked_cm.side },
    { offset: -Math.PI / 2, value: s.readings.right, limit: room.blocked_cm.side },
  ].map((ray) => {
    const angle = heading + ray.offset;
    const shape = {
      value: ray.value,
      blocked: ray.value <= ray.limit,
      clear: ray.value >= room.robot.range_max_cm,
      from: along(angle, room.robot.radius_cm),
      to: along(angle, room.robot.radius_cm + ray.value),
      label: along(angle, room.robot.radius_cm + ray.value + 9 / view.scale),
    };
    // Kept on the canvas, where a ray runs to its edge.
    shape.label[0] = Math.min(Math.max(shape.label[0], font), view.pixelWidth / view.dpr - font);
    shape.label[1] = Math.min(Math.max(shape.label[1], font / 2 + 1), view.pixelHeight / view.dpr - font / 2 - 1);
    box = Box.around(box, ...shape.to);
    box = Box.around(box, shape.label[0] - 2 * font, shape.label[1] - font);
    box = Box.around(box, shape.label[0] + 2 * font, shape.label[1] + font);
    return shape;
  });
  const nose = along(heading, room.robot.radius_cm);
  return { x, y, r, heading, nose, rays, font, suction: s.suction, box };
}

function drawRobot(ctx, shape) {
  ctx.font = `${shape.font}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const ray of shape.rays) {
    ctx.strokeStyle = ray.blocked ? palette.rayBlocked : palette.ray;
    ctx.lineWidth = ray.blocked ? 2.5 : 1.5;
    ctx.setLineDash(ray.clear ? [4, 4] : []);
    ctx.beginPath();
    ctx.moveTo(...ray.from);
    ctx.lineTo(...ray.to);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = ray.blocked ? palette.rayBlocked : palette.ray;
    ctx.fillText(String(ray.value), ...ray.label);
  }

  ctx.beginPath();
  ctx.arc(shape.x, shape.y, shape.r, 0, 2 * Math.PI);
  ctx.fillStyle = palette.robot[shape.suction] || palette.robot.OFF;
  ctx.fill();
  ctx.lineWidth = 2;
  ctx.strokeStyle = palette.rim;
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(shape.x, shape.y);
  ctx.lineTo(...shape.nose);
  ctx.strokeStyle = '#ffffff';
  ctx.lineWidth = 3;
  ctx.stroke();

  const where = [shape.x, shape.y, shape.r].map((v) => v.toFixed(1)).concat(shape.heading.toFixed(3));
  canvas.dataset.robot = where.join();
}

function setLink(state) {
  const link = $('link');
  const text = {
    connected: 'controller connected',
    waiting: 'waiting for controller',
    lost: 'simulator not reachable',
  }[state];
  if (link.textContent !== text) link.textContent = text;
  link.className = `pill ${state}`;
}

let noticeTimer = 0;
function notice(text) {
  $('notice').textContent = text;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { $('notice').textContent = ''; }, 5000);
}

async function post(path, body) {
  try {
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body || {}),
    });
    const reply = await response.json();
    if (!response.ok) notice(reply.error || `${path}: ${response.status}`);
    return response.ok ? reply : null;
  } catch (e) {
    notice(`${path}: ${e.message}`);
    return null;
  }
}

async function press(button) {
  const reply = await post('/api/button', { button });
  if (reply && !reply.connected) notice('No controller connected: the press went nowhere.');
}

async function loadMaps() {
  try {
    const reply = await (await fetch('/api/maps')).json();
    const select = $('map');
    select.replaceChildren(...reply.maps.map((m) => {
      const option = new Option(m.name.replace(/_/g, ' '), m.name);
      option.title = m.description;
      return option;
    }));
    select.value = room ? room.name : reply.current;
  } catch (e) {
    notice(`maps: ${e.message}`);
  }
}

function connect() {
  const events = new EventSource('/api/events');
  events.addEventListener('room', (e) => onRoom(JSON.parse(e.data)));
  events.addEventListener('frame', (e) => onFrame(JSON.parse(e.data)));
  events.addEventListener('error', () => setLink('lost'));
}

$('power-on').addEventListener('click', () => press('power_on'));
$('power-off').addEventListener('click', () => press('power_off'));
$('reset').addEventListener('click', () => post('/api/reset'));
$('map').addEventListener('change', async (e) => {
  const reply = await post('/api/map', { name: e.target.value });
  if (!reply && room) e.target.value = room.name;
});

new ResizeObserver(() => scene.resize()).observe(canvas);
new ResizeObserver(() => chart.draw()).observe($('chart'));

loadMaps();
connect();
requestAnimationFrame(frame);
