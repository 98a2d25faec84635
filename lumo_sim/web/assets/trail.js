// Where the robot has been, in centimetres, drawn on a layer of its own a segment at a time.
import { Box } from './geometry.js';

const TRAIL_POINTS = 20000;
const TRAIL_KEPT = 15000;  // the latest points kept when the trail outgrows TRAIL_POINTS
const TRAIL_STEP_CM = 1;  // a point closer than this to the last one is left out
const TRAIL_WIDTH_CM = 2;
const TRAIL_MIN_WIDTH_PX = 1.5;

export class Trail {
  constructor(colour) {
    this.colour = colour;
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
    if (last && Math.hypot(x - last[0], y - last[1]) < TRAIL_STEP_CM) return null;
    this.points.push([x, y]);
    if (this.points.length > TRAIL_POINTS) {
      this.points = this.points.slice(-TRAIL_KEPT);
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
    const width = Math.max(TRAIL_MIN_WIDTH_PX, TRAIL_WIDTH_CM * view.scale);
    ctx.setTransform(view.dpr, 0, 0, view.dpr, 0, 0);
    ctx.strokeStyle = this.colour;
    ctx.lineWidth = width;
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.moveTo(...from);
    ctx.lineTo(...to);
    ctx.stroke();
    return view.toDevice(Box.around(Box.around(null, ...from), ...to), width);
  }
}
