// Rectangles, the view of the room that the user zooms and pans, and small canvases laid over it.

// Rectangles as {x0, y0, x1, y1}; null is the empty one.
export const Box = {
  around(box, x, y) {
    if (!box) return { x0: x, y0: y, x1: x, y1: y };
    return { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) };
  },
  union(a, b) {
    if (!a || !b) return a || b;
    return Box.around(Box.around(a, b.x0, b.y0), b.x1, b.y1);
  },
  intersect(a, b) {
    if (!a || !b) return null;
    const box = { x0: Math.max(a.x0, b.x0), y0: Math.max(a.y0, b.y0), x1: Math.min(a.x1, b.x1), y1: Math.min(a.y1, b.y1) };
    return box.x0 < box.x1 && box.y0 < box.y1 ? box : null;
  },
};

// The room in its element: centimetres to CSS pixels, by a scale and the offset of the room's
// top-left corner, which the user zooms and pans; and its canvases' size in device pixels. The
// view fits the whole room until the user moves it, and stays where the user put it after.
const MIN_ZOOM = 0.5;  // of the scale that fits the room
const MAX_CELL_PX = 80;  // the most CSS pixels a 5 cm cell may take
const KEEP_PX = 48;  // of the room kept in sight, however far it is panned

export class View {
  constructor(element) {
    this.element = element;
    this.scale = 1;
    this.left = 0;
    this.top = 0;
    this.dpr = 1;
    this.cssWidth = 1;
    this.cssHeight = 1;
    this.pixelWidth = 1;
    this.pixelHeight = 1;
    this.widthCm = 1;
    this.heightCm = 1;
    this.cellCm = 5;
    this.fitScale = 1;
    this.fitted = true;
  }

  // Takes the element's size and `room`'s; fits the room if the user has not moved the view or
  // the room's size changed, otherwise keeps the same point in the middle.
  measure(room) {
    const box = this.element.getBoundingClientRect();
    this.dpr = window.devicePixelRatio || 1;
    const cssWidth = Math.max(1, Math.floor(box.width));
    const cssHeight = Math.max(1, Math.floor(box.height));
    const widthCm = room.cols * room.cell_cm;
    const heightCm = room.rows * room.cell_cm;
    const sameRoom = widthCm === this.widthCm && heightCm === this.heightCm;
    this.left += (cssWidth - this.cssWidth) / 2;
    this.top += (cssHeight - this.cssHeight) / 2;
    this.cssWidth = cssWidth;
    this.cssHeight = cssHeight;
    this.pixelWidth = Math.round(cssWidth * this.dpr);
    this.pixelHeight = Math.round(cssHeight * this.dpr);
    this.widthCm = widthCm;
    this.heightCm = heightCm;
    this.cellCm = room.cell_cm;
    this.fitScale = Math.min(cssWidth / widthCm, cssHeight / heightCm);
    if (this.fitted || !sameRoom) this.fit();
    else this.zoomAt(1, cssWidth / 2, cssHeight / 2);
  }

  // The whole room, as large as it fits, in the middle.
  fit() {
    this.scale = this.fitScale;
    this.left = (this.cssWidth - this.widthCm * this.scale) / 2;
    this.top = (this.cssHeight - this.heightCm * this.scale) / 2;
    this.fitted = true;
  }

  get maxScale() {
    return Math.max(this.fitScale, MAX_CELL_PX / this.cellCm);
  }

  // Scales the view by `factor` about the point (x, y) in CSS pixels of the element.
  zoomAt(factor, x, y) {
    const scale = Math.min(this.maxScale, Math.max(this.fitScale * MIN_ZOOM, this.scale * factor));
    const k = scale / this.scale;
    this.left = x - (x - this.left) * k;
    this.top = y - (y - this.top) * k;
    this.scale = scale;
    this.fitted = false;
    this.keepInSight();
  }

  panBy(dx, dy) {
    this.left += dx;
    this.top += dy;
    this.fitted = false;
    this.keepInSight();
  }

  // Puts the point (x, y) in centimetres in the middle.
  centreOn(x, y) {
    this.panBy(this.cssWidth / 2 - this.toPx(x, y)[0], this.cssHeight / 2 - this.toPx(x, y)[1]);
  }

  keepInSight() {
    const keepX = Math.min(KEEP_PX, this.cssWidth / 2);
    const keepY = Math.min(KEEP_PX, this.cssHeight / 2);
    this.left = Math.min(this.cssWidth - keepX, Math.max(keepX - this.widthCm * this.scale, this.left));
    this.top = Math.min(this.cssHeight - keepY, Math.max(keepY - this.heightCm * this.scale, this.top));
  }

  toPx(x, y) {
    return [this.left + x * this.scale, this.top + y * this.scale];
  }

  toCm(px, py) {
    return [(px - this.left) / this.scale, (py - this.top) / this.scale];
  }

  // A box in centimetres as device pixels of the view, whole pixels around it.
  devicePx(box) {
    const s = this.scale * this.dpr;
    return {
      x0: Math.floor(this.left * this.dpr + box.x0 * s), y0: Math.floor(this.top * this.dpr + box.y0 * s),
      x1: Math.ceil(this.left * this.dpr + box.x1 * s), y1: Math.ceil(this.top * this.dpr + box.y1 * s),
    };
  }

  // The view's transform for a canvas context of its device pixels, from centimetres.
  apply(ctx) {
    const s = this.scale * this.dpr;
    ctx.setTransform(s, 0, 0, s, this.left * this.dpr, this.top * this.dpr);
  }

  // What the browser tests read: the transform and the size of the view.
  describe() {
    const { scale, left, top, dpr, fitScale, fitted, cssWidth, cssHeight, widthCm, heightCm } = this;
    return { scale, left, top, dpr, fitScale, fitted, cssWidth, cssHeight, widthCm, heightCm };
  }
}

const SPRITE_STEP_PX = 64;  // a sprite's canvas grows and shrinks by this much, seldom reallocated

// A small canvas laid over the room just where its drawing is. A canvas that changes costs the
// browser its whole area again, so the robot is drawn on one of these rather than on a canvas the
// size of the room.
export class Sprite {
  constructor(canvas) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.origin = [0, 0];
  }

  // Places the canvas over `box` (CSS pixels of the room's view, or null to hide it), clears it
  // and calls `draw(ctx)` with `ctx` in the view's CSS pixels.
  draw(box, dpr, draw) {
    const canvas = this.canvas;
    canvas.hidden = !box;
    if (!box) return;
    const x0 = Math.floor(box.x0 * dpr) / dpr;
    const y0 = Math.floor(box.y0 * dpr) / dpr;
    const need = (size) => Math.ceil(size / SPRITE_STEP_PX) * SPRITE_STEP_PX;
    const w = Math.ceil((box.x1 - x0) * dpr);
    const h = Math.ceil((box.y1 - y0) * dpr);
    if (canvas.width < w || canvas.width > need(w) + SPRITE_STEP_PX) {
      canvas.width = need(w);
      canvas.style.width = `${canvas.width / dpr}px`;
    }
    if (canvas.height < h || canvas.height > need(h) + SPRITE_STEP_PX) {
      canvas.height = need(h);
      canvas.style.height = `${canvas.height / dpr}px`;
    }
    canvas.style.transform = `translate(${x0}px, ${y0}px)`;
    this.origin = [x0, y0];
    const ctx = this.ctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(dpr, 0, 0, dpr, -x0 * dpr, -y0 * dpr);
    draw(ctx);
  }
}

const TILE_PX = 160;  // a tile's side in device pixels

// A canvas of the view's size cut into tiles, each a canvas of its own, so that a change costs
// the browser only the tiles it touches.
export class Tiles {
  constructor(layer) {
    this.layer = layer;  // the element that holds the tiles
    this.tiles = [];
    this.width = 0;
    this.height = 0;
    this.dpr = 0;
  }

  // Lays the tiles out anew when the view's size changed; returns whether it did.
  resize(view) {
    if (view.pixelWidth === this.width && view.pixelHeight === this.height && view.dpr === this.dpr) return false;
    this.width = view.pixelWidth;
    this.height = view.pixelHeight;
    this.dpr = view.dpr;
    const tiles = [];
    for (let y = 0; y < this.height; y += TILE_PX) {
      for (let x = 0; x < this.width; x += TILE_PX) {
        const canvas = document.createElement('canvas');
        canvas.width = Math.min(TILE_PX, this.width - x);
        canvas.height = Math.min(TILE_PX, this.height - y);
        const d = view.dpr;
        canvas.style.cssText = `left:${x / d}px;top:${y / d}px;width:${canvas.width / d}px;height:${canvas.height / d}px`;
        tiles.push({ x, y, canvas, ctx: canvas.getContext('2d'),
          box: { x0: x, y0: y, x1: x + canvas.width, y1: y + canvas.height } });
      }
    }
    this.tiles = tiles;
    this.layer.replaceChildren(...tiles.map((t) => t.canvas));
    return true;
  }

  // Calls `draw(ctx, box)` for each tile that `box` (device pixels of the view; null: all)
  // touches, with the part of the tile's box inside it and the tile's context set to draw in
  // the view's device pixels, clipped to that part.
  each(box, draw) {
    for (const t of this.tiles) {
      const part = box ? Box.intersect(box, t.box) : t.box;
      if (!part) continue;
      const ctx = t.ctx;
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, -t.x, -t.y);
      if (part !== t.box) {
        ctx.beginPath();
        ctx.rect(part.x0, part.y0, part.x1 - part.x0, part.y1 - part.y0);
        ctx.clip();
      }
      draw(ctx, part, t);
      ctx.restore();
    }
  }
}
