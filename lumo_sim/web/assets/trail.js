// Where the robot has been, in centimetres, stroked on a canvas of the view's size: the segments
// added since the last flush() at a time, and the whole trail again when the view moves.
import { Box } from './geometry.js';

const TRAIL_POINTS = 20000;
const TRAIL_KEPT = 15000;  // the latest points kept when the trail outgrows TRAIL_POINTS
const TRAIL_STEP_CM = 1;  // a point closer than this to the last one is left out
const TRAIL_WIDTH_CM = 2;
const TRAIL_MIN_WIDTH_PX = 1.5;
const TRAIL_MAX_WIDTH_PX = 8;

export class Trail {
  // `canvas` is where the trail is stroked, in the view's device pixels.
  constructor(canvas, colour) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.colour = colour;
    this.points = [];
    this.drawn = 0;  // points already on the canvas
    this.wiped = false;  // cleared since the last flush(): the whole view must be composed again
  }

  clear() {
    this.points = [];
    this.drawn = 0;
    this.wiped = true;
    this.ctx.setTransform(1, 0, 0, 1, 0, 0);
    this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  add(x, y) {
    const last = this.points[this.points.length - 1];
    if (last && Math.hypot(x - last[0], y - last[1]) < TRAIL_STEP_CM) return;
    this.points.push([x, y]);
  }

  // Strokes what was added since the last call; returns the box it covers in device pixels of
  // the view, or null when there was nothing. A trail cut short is stroked anew: the whole view.
  flush(view) {
    const all = { x0: 0, y0: 0, x1: view.pixelWidth, y1: view.pixelHeight };
    if (this.points.length > TRAIL_POINTS) {
      this.points = this.points.slice(-TRAIL_KEPT);
      this.redraw(view);
      return all;
    }
    if (this.wiped) {
      this.redraw(view);
      return all;
    }
    const from = Math.max(1, this.drawn) - 1;
    const to = this.points.length;
    this.drawn = to;
    if (to - from < 2) return null;
    this.stroke(this.ctx, view, from, to);
    let box = null;
    for (let k = from; k < to; ++k) box = Box.around(box, this.points[k][0], this.points[k][1]);
    const pad = this.width(view) / view.scale + 1;
    return view.devicePx({ x0: box.x0 - pad, y0: box.y0 - pad, x1: box.x1 + pad, y1: box.y1 + pad });
  }

  // Strokes the whole trail anew on a canvas of the view's size.
  redraw(view) {
    if (this.canvas.width !== view.pixelWidth) this.canvas.width = view.pixelWidth;
    if (this.canvas.height !== view.pixelHeight) this.canvas.height = view.pixelHeight;
    this.ctx.setTransform(1, 0, 0, 1, 0, 0);
    this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    if (this.points.length > 1) this.stroke(this.ctx, view, 0, this.points.length);
    this.drawn = this.points.length;
    this.wiped = false;
  }

  // Its width in CSS pixels: as wide as the robot's trace at the view's scale, within bounds.
  width(view) {
    return Math.min(TRAIL_MAX_WIDTH_PX, Math.max(TRAIL_MIN_WIDTH_PX, TRAIL_WIDTH_CM * view.scale));
  }

  // The line through points [from, to) on `ctx`, whose `view` maps centimetres to its pixels.
  stroke(ctx, view, from, to) {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const s = view.scale * view.dpr;
    const x0 = view.left * view.dpr;
    const y0 = view.top * view.dpr;
    ctx.strokeStyle = this.colour;
    ctx.lineWidth = this.width(view) * view.dpr;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.beginPath();
    const p = this.points;
    ctx.moveTo(x0 + p[from][0] * s, y0 + p[from][1] * s);
    for (let k = from + 1; k < to; ++k) ctx.lineTo(x0 + p[k][0] * s, y0 + p[k][1] * s);
    ctx.stroke();
  }
}
