// Rectangles, and fitting the room into a canvas.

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

// Clears `box` (device pixels) of `ctx`'s canvas and calls `draw(ctx)` with drawing kept inside
// it and the transform reset to device pixels; the context's state is restored afterwards.
export function redrawInside(ctx, box, draw) {
  const width = box.x1 - box.x0;
  const height = box.y1 - box.y0;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.beginPath();
  ctx.rect(box.x0, box.y0, width, height);
  ctx.clip();
  ctx.clearRect(box.x0, box.y0, width, height);
  draw(ctx);
  ctx.restore();
}

// Fits the room into the canvas: centimetres to CSS pixels, and boxes to device pixels.
export class View {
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

  // The whole canvas, in device pixels.
  get all() {
    return { x0: 0, y0: 0, x1: this.pixelWidth, y1: this.pixelHeight };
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
