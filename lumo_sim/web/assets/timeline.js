// The replay's timeline: the run from 0 to its end, the part played, a marker for each event
// (interrupts, bumps, boosts; the self power-offs as buttons of their own) and the cursor. Click
// or drag to seek; the arrow keys step a second, Home and End go to either end.
import { selfPowerOffText } from './banner.js';

const HEIGHT_PX = 34;
const PAD_PX = 8;
const TRACK_Y = 24;
const HOVER_PX = 5;
const MIN_GAP_PX = 4;

export class Timeline {
  // `el` holds the box, its canvas and the time the pointer is over; `onSeek(atS, event)` is
  // called at most once an animation frame while dragging, with the event when a marker was hit.
  constructor(el, palette, onSeek) {
    this.el = el;
    this.palette = palette;
    this.onSeek = onSeek;
    this.endS = 0;
    this.events = [];
    this.atS = 0;
    this.pendingSeek = null;
    const canvas = el.canvas;
    canvas.tabIndex = 0;
    canvas.addEventListener('pointerdown', (e) => {
      canvas.setPointerCapture(e.pointerId);
      this.seekTo(this.timeAt(e.clientX));
    });
    canvas.addEventListener('pointermove', (e) => {
      if (canvas.hasPointerCapture(e.pointerId)) this.seekTo(this.timeAt(e.clientX));
      else this.hover(e.clientX);
    });
    canvas.addEventListener('keydown', (e) => {
      const to = { ArrowLeft: this.atS - 1, ArrowRight: this.atS + 1, Home: 0, End: this.endS }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      this.onSeek(Math.min(this.endS, Math.max(0, to)));
    });
    new ResizeObserver(() => this.draw()).observe(el.box);
  }

  // The run's length on the run clock, its events, and its self power-offs (shown prominently).
  setRun(endS, events, offs) {
    this.endS = Math.max(endS, 0.001);
    this.events = events.filter((e) => e.kind !== 'self_power_off');
    this.el.box.querySelectorAll('.off-marker').forEach((b) => b.remove());
    this.offs = offs.map((off, k) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'off-marker';
      b.id = `self-power-off-marker-${k + 1}`;
      b.textContent = 'OFF';
      b.title = `${selfPowerOffText(off, off.at_s)} Click to go there.`;
      b.setAttribute('aria-label', b.title);
      b.addEventListener('click', () => this.onSeek(off.at_s, { at_s: off.at_s, kind: 'self_power_off' }));
      this.el.box.appendChild(b);
      return { off, button: b };
    });
    this.draw();
  }

  setTime(atS) {
    if (atS === this.atS) return;
    this.atS = atS;
    this.draw();
  }

  // Seeks at the next animation frame, to the latest place the pointer was.
  seekTo(atS) {
    const first = this.pendingSeek === null;
    this.pendingSeek = atS;
    if (!first) return;
    requestAnimationFrame(() => {
      const to = this.pendingSeek;
      this.pendingSeek = null;
      this.onSeek(to);
    });
  }

  get width() {
    return this.el.canvas.clientWidth;
  }

  xOf(atS) {
    return PAD_PX + ((this.width - 2 * PAD_PX) * atS) / this.endS;
  }

  timeAt(clientX) {
    const box = this.el.canvas.getBoundingClientRect();
    const f = (clientX - box.left - PAD_PX) / Math.max(1, box.width - 2 * PAD_PX);
    return Math.min(1, Math.max(0, f)) * this.endS;
  }

  // The marker under the pointer, told as the canvas's tooltip; otherwise the time there.
  hover(clientX) {
    const x = clientX - this.el.canvas.getBoundingClientRect().left;
    let near = null;
    for (const e of this.events) {
      const d = Math.abs(this.xOf(e.at_s) - x);
      if (d <= HOVER_PX && (!near || d < near.d)) near = { d, e };
    }
    const text = near ? `${near.e.at_s.toFixed(1)} s: ${near.e.text || near.e.kind}` : `${this.timeAt(clientX).toFixed(1)} s`;
    if (this.el.canvas.title !== text) this.el.canvas.title = text;
  }

  draw() {
    const canvas = this.el.canvas;
    const dpr = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    if (!width) return;
    if (canvas.width !== Math.round(width * dpr)) canvas.width = Math.round(width * dpr);
    if (canvas.height !== HEIGHT_PX * dpr) canvas.height = HEIGHT_PX * dpr;
    const ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, width, HEIGHT_PX);
    const p = this.palette;
    const x0 = this.xOf(0);
    const x1 = this.xOf(this.endS);
    const cursor = this.xOf(this.atS);
    ctx.lineCap = 'round';
    ctx.lineWidth = 6;
    ctx.strokeStyle = p.line;
    line(ctx, x0, TRACK_Y, x1, TRACK_Y);
    ctx.strokeStyle = p.trail;
    line(ctx, x0, TRACK_Y, cursor, TRACK_Y);

    ctx.lineCap = 'butt';
    // On a long run many events share a pixel: one marker of each kind stands for them.
    const lastX = {};
    for (const e of this.events) {
      const x = this.xOf(e.at_s);
      if (x - (lastX[e.kind] ?? -Infinity) < MIN_GAP_PX) continue;
      lastX[e.kind] = x;
      const colour = p.events[e.kind] || p.events.other;
      ctx.fillStyle = colour;
      ctx.strokeStyle = colour;
      if (e.kind === 'interrupt') {
        ctx.lineWidth = 1.5;
        line(ctx, x, 4, x, 14);
      } else if (e.kind === 'bump') {
        shape(ctx, [[x - 4, 3], [x + 4, 3], [x, 13]]);
      } else if (e.kind === 'boost') {
        shape(ctx, [[x, 3], [x + 4, 8], [x, 13], [x - 4, 8]]);
      } else {
        ctx.lineWidth = 1;
        ctx.setLineDash([2, 2]);
        line(ctx, x, 2, x, HEIGHT_PX - 2);
        ctx.setLineDash([]);
      }
    }
    for (const { off, button } of this.offs || []) {
      const x = this.xOf(off.at_s);
      ctx.strokeStyle = p.events.self_power_off;
      ctx.lineWidth = 2;
      line(ctx, x, 2, x, HEIGHT_PX - 2);
      button.style.left = `${x}px`;
    }

    ctx.fillStyle = p.halo;
    ctx.strokeStyle = '#15202b';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(cursor, TRACK_Y, 6, 0, 2 * Math.PI);
    ctx.fill();
    ctx.stroke();
  }
}

function line(ctx, x0, y0, x1, y1) {
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

function shape(ctx, points) {
  ctx.beginPath();
  ctx.moveTo(...points[0]);
  for (const pt of points.slice(1)) ctx.lineTo(...pt);
  ctx.closePath();
  ctx.fill();
}
