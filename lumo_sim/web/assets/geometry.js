// Rectangles, fitting the room into its canvases, and small canvases laid over them.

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
};

// Fits the room into an element: centimetres to CSS pixels, and its canvases' size in device
// pixels.
export class View {
  constructor(element) {
    this.element = element;
    this.scale = 1;
    this.left = 0;
    this.top = 0;
  }

  fit(room) {
    const box = this.element.getBoundingClientRect();
    this.dpr = window.devicePixelRatio || 1;
    const cssWidth = Math.max(1, Math.floor(box.width));
    const cssHeight = Math.max(1, Math.floor(box.height));
    this.pixelWidth = Math.round(cssWidth * this.dpr);
    this.pixelHeight = Math.round(cssHeight * this.dpr);
    const widthCm = room.cols * room.cell_cm;
    const heightCm = room.rows * room.cell_cm;
    this.scale = Math.min(cssWidth / widthCm, cssHeight / heightCm);
    this.left = (cssWidth - widthCm * this.scale) / 2;
    this.top = (cssHeight - heightCm * this.scale) / 2;
    this.widthPx = widthCm * this.scale;
    this.heightPx = heightCm * this.scale;
  }

  // The device pixels of the cell boundary `k` cells of `cellCm` from the room's left or top edge:
  // whole pixels, so that neighbouring cells share their edges and nothing is drawn twice.
  colPx(k, cellCm) {
    return Math.round((this.left + k * cellCm * this.scale) * this.dpr);
  }

  rowPx(k, cellCm) {
    return Math.round((this.top + k * cellCm * this.scale) * this.dpr);
  }

  toPx(x, y) {
    return [this.left + x * this.scale, this.top + y * this.scale];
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

// A canvas the size of the room's view cut into tiles, each a canvas of its own, so that a change
// costs the browser only the tiles it touches.
export class Tiles {
  constructor(layer) {
    this.layer = layer;  // the element that holds the tiles
    this.tiles = [];
  }

  resize(view) {
    const tiles = [];
    for (let y = 0; y < view.pixelHeight; y += TILE_PX) {
      for (let x = 0; x < view.pixelWidth; x += TILE_PX) {
        const canvas = document.createElement('canvas');
        canvas.width = Math.min(TILE_PX, view.pixelWidth - x);
        canvas.height = Math.min(TILE_PX, view.pixelHeight - y);
        const d = view.dpr;
        canvas.style.cssText = `left:${x / d}px;top:${y / d}px;width:${canvas.width / d}px;height:${canvas.height / d}px`;
        tiles.push({ x, y, canvas, ctx: canvas.getContext('2d') });
      }
    }
    this.tiles = tiles;
    this.layer.replaceChildren(...tiles.map((t) => t.canvas));
  }

  // Calls `draw(ctx)` for each tile that `box` (device pixels of the view; null: all) touches,
  // with the tile's context translated so that it draws in the view's device pixels.
  each(box, draw) {
    for (const t of this.tiles) {
      if (box && (box.x1 <= t.x || box.y1 <= t.y || box.x0 >= t.x + t.canvas.width || box.y0 >= t.y + t.canvas.height)) {
        continue;
      }
      t.ctx.setTransform(1, 0, 0, 1, -t.x, -t.y);
      draw(t.ctx);
    }
  }

  clear() {
    for (const t of this.tiles) {
      t.ctx.setTransform(1, 0, 0, 1, 0, 0);
      t.ctx.clearRect(0, 0, t.canvas.width, t.canvas.height);
    }
  }
}
