// Where the robot has been, in centimetres, drawn on Tiles of its own: the segments added since
// the last flush() at a time.
import { Box } from './geometry.js';

const TRAIL_POINTS = 20000;
const TRAIL_KEPT = 15000;  // the latest points kept when the trail outgrows TRAIL_POINTS
const TRAIL_STEP_CM = 1;  // a point closer than this to the last one is left out
const TRAIL_WIDTH_CM = 2;
const TRAIL_MIN_WIDTH_PX = 1.5;

export class Trail {
  constructor(tiles, colour) {
    this.colour = colour;
    this.points = [];
    this.drawn = 0;  // points already on the tiles
    this.tiles = tiles;
  }

  clear() {
    this.points = [];
    this.drawn = 0;
    this.tiles.clear();
  }

  add(x, y) {
    const last = this.points[this.points.length - 1];
    if (last && Math.hypot(x - last[0], y - last[1]) < TRAIL_STEP_CM) return;
    this.points.push([x, y]);
  }

  // Draws what was added since the last call; returns whether there was anything.
  flush(view) {
    if (this.points.length > TRAIL_POINTS) {
      this.points = this.points.slice(-TRAIL_KEPT);
      this.redraw(view);
      return true;
    }
    const from = Math.max(1, this.drawn);
    const fresh = from < this.points.length;
    if (fresh) this.stroke(from - 1, this.points.length, view);
    this.drawn = this.points.length;
    return fresh;
  }

  // Draws the whole trail on the tiles, laid out anew for the view.
  redraw(view) {
    this.tiles.clear();
    if (this.points.length > 1) this.stroke(0, this.points.length, view);
    this.drawn = this.points.length;
  }

  // The line through points [from, to), on the tiles it crosses.
  stroke(from, to, view) {
    const width = Math.max(TRAIL_MIN_WIDTH_PX, TRAIL_WIDTH_CM * view.scale);
    const px = this.points.slice(from, to).map(([x, y]) => view.toPx(x, y));
    const d = view.dpr;
    const pad = width / 2 + 1;
    let around = null;
    for (const p of px) around = Box.around(around, p[0], p[1]);
    const box = { x0: (around.x0 - pad) * d, y0: (around.y0 - pad) * d, x1: (around.x1 + pad) * d, y1: (around.y1 + pad) * d };
    this.tiles.each(box, (ctx) => {
      const m = ctx.getTransform();
      ctx.setTransform(d, 0, 0, d, m.e, m.f);
      ctx.strokeStyle = this.colour;
      ctx.lineWidth = width;
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      ctx.beginPath();
      ctx.moveTo(...px[0]);
      for (let k = 1; k < px.length; ++k) ctx.lineTo(...px[k]);
      ctx.stroke();
    });
  }
}
