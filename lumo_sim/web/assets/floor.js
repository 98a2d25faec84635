// The room's cells as a picture of one pixel a cell, which the view scales: the walls,
// furniture, bare floor, dust and swept area, painted once and then only in the cells that
// change; and a mask of the floor the robot cannot reach.
import { mix } from './palette.js';

export const MAX_DUST = 9;  // a map cell holds 0 to 9 units of dust
const MAX_DUST_MILLI = MAX_DUST * 1000;

const FREE = 0;
const WALL = 1;
const FURNITURE = 2;

// The floor of a map before the robot touched it, from the map's grid: what is solid (the map's
// edge is wall; anything solid inside it is furniture), the dust in thousandths, nothing swept.
export function mapFloor(room) {
  const { cols, rows } = room;
  const n = cols * rows;
  const floor = { cols, rows, solid: new Uint8Array(n), dust: new Int32Array(n), swept: new Uint8Array(n) };
  room.grid.forEach((line, row) => {
    for (let col = 0; col < cols; ++col) {
      const ch = line[col];
      const i = row * cols + col;
      const edge = row === 0 || col === 0 || row === rows - 1 || col === cols - 1;
      if (ch === '#') floor.solid[i] = edge ? WALL : FURNITURE;
      else if (ch >= '1' && ch <= '9') floor.dust[i] = (ch.charCodeAt(0) - 48) * 1000;
    }
  });
  return floor;
}

// Cells as the server sends them, into `floor`: column, row, dust in thousandths, swept; four
// numbers each. `changed`, when given, is told each cell's index.
export function applyCells(floor, cells, changed = null) {
  for (let k = 0; k + 3 < cells.length; k += 4) {
    const col = cells[k];
    const row = cells[k + 1];
    if (col < 0 || row < 0 || col >= floor.cols || row >= floor.rows) continue;
    const i = row * floor.cols + col;
    floor.dust[i] = cells[k + 2];
    floor.swept[i] = cells[k + 3];
    if (changed) changed(i);
  }
}

const DUST_SHADES = 256;

// A colour [r, g, b] as one opaque pixel of an ImageData's Uint32Array (little-endian: ABGR).
const pixel = (c) => ((255 << 24) | (c[2] << 16) | (c[1] << 8) | c[0]) >>> 0;

// The pixels of floor without dust and with each shade of dust, unswept and swept.
function shades(p) {
  const of = (base) => {
    const table = new Uint32Array(DUST_SHADES + 1);
    table[0] = pixel(base);
    for (let k = 1; k <= DUST_SHADES; ++k) {
      const t = k / DUST_SHADES;
      table[k] = pixel(mix(base, mix(p.dustLow, p.dustHigh, t), 0.35 + 0.65 * t));
    }
    return table;
  };
  return { floor: of(p.floor), swept: of(p.swept), wall: pixel(p.wall), furniture: pixel(p.furniture) };
}

export class Floor {
  constructor(room, palette) {
    this.palette = palette;
    this.cols = room.cols;
    this.rows = room.rows;
    this.cellCm = room.cell_cm;
    const n = this.cols * this.rows;
    ({ solid: this.solid, dust: this.dust, swept: this.swept } = mapFloor(room));
    this.unreachable = null;  // set when the server says which floor the inlet can reach
    if (Array.isArray(room.reachable) && room.reachable.length === this.rows) {
      this.unreachable = new Uint8Array(n);
      room.reachable.forEach((line, row) => {
        for (let col = 0; col < this.cols; ++col) {
          const i = row * this.cols + col;
          this.unreachable[i] = this.solid[i] === FREE && line[col] === '0' ? 1 : 0;
        }
      });
    }
    this.shades = shades(palette);
    this.canvas = document.createElement('canvas');
    this.canvas.width = this.cols;
    this.canvas.height = this.rows;
    this.ctx = this.canvas.getContext('2d');
    this.image = this.ctx.createImageData(this.cols, this.rows);
    this.pixels = new Uint32Array(this.image.data.buffer);
    applyCells(this, room.floor ? room.floor.cells : []);
    for (let i = 0; i < n; ++i) this.paint(i);
    this.ctx.putImageData(this.image, 0, 0);
    this.dirty = null;  // the cells changed since the last flush(), {x0, y0, x1, y1} in cells
    this.mask = null;
  }

  isSolid(col, row) {
    return col < 0 || row < 0 || col >= this.cols || row >= this.rows || this.solid[row * this.cols + col] !== FREE;
  }

  // Whether a box in centimetres lies inside the room on floor alone, touching nothing solid.
  isClear(box) {
    const widthCm = this.cols * this.cellCm;
    const heightCm = this.rows * this.cellCm;
    if (box.x0 < 0 || box.y0 < 0 || box.x1 > widthCm || box.y1 > heightCm) return false;
    const c0 = Math.floor(box.x0 / this.cellCm);
    const c1 = Math.min(this.cols - 1, Math.floor(box.x1 / this.cellCm));
    const r0 = Math.floor(box.y0 / this.cellCm);
    const r1 = Math.min(this.rows - 1, Math.floor(box.y1 / this.cellCm));
    for (let row = r0; row <= r1; ++row) {
      for (let col = c0; col <= c1; ++col) {
        if (this.solid[row * this.cols + col] !== FREE) return false;
      }
    }
    return true;
  }

  apply(cells) {
    applyCells(this, cells, (i) => this.changed(i));
  }

  // Takes the whole floor's dust and swept cells at once (a replay's floor at some instant); only
  // the cells that differ are painted.
  replace(dust, swept) {
    for (let i = 0; i < this.dust.length; ++i) {
      if (this.dust[i] === dust[i] && this.swept[i] === swept[i]) continue;
      this.dust[i] = dust[i];
      this.swept[i] = swept[i];
      this.changed(i);
    }
  }

  changed(i) {
    this.paint(i);
    const col = i % this.cols;
    const row = (i - col) / this.cols;
    const d = this.dirty;
    if (!d) this.dirty = { x0: col, y0: row, x1: col + 1, y1: row + 1 };
    else {
      if (col < d.x0) d.x0 = col;
      if (row < d.y0) d.y0 = row;
      if (col + 1 > d.x1) d.x1 = col + 1;
      if (row + 1 > d.y1) d.y1 = row + 1;
    }
  }

  paint(i) {
    const s = this.shades;
    if (this.solid[i] !== FREE) {
      this.pixels[i] = this.solid[i] === WALL ? s.wall : s.furniture;
      return;
    }
    const dust = this.dust[i];
    const shade = dust > 0 ? Math.max(1, Math.round(Math.min(dust / MAX_DUST_MILLI, 1) * DUST_SHADES)) : 0;
    this.pixels[i] = (this.swept[i] ? s.swept : s.floor)[shade];
  }

  // Puts the cells that changed since the last call on the picture; returns the box they cover
  // in centimetres, or null.
  flush() {
    const d = this.dirty;
    if (!d) return null;
    this.dirty = null;
    this.ctx.putImageData(this.image, 0, 0, d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);
    const c = this.cellCm;
    return { x0: d.x0 * c, y0: d.y0 * c, x1: d.x1 * c, y1: d.y1 * c };
  }

  // The floor out of the robot's reach as a picture of one pixel a cell, opaque there; null when
  // the room does not say.
  unreachableMask() {
    if (!this.unreachable || this.mask) return this.mask;
    this.mask = document.createElement('canvas');
    this.mask.width = this.cols;
    this.mask.height = this.rows;
    const ctx = this.mask.getContext('2d');
    const image = ctx.createImageData(this.cols, this.rows);
    const px = new Uint32Array(image.data.buffer);
    for (let i = 0; i < px.length; ++i) px[i] = this.unreachable[i] ? 0xff000000 : 0;
    ctx.putImageData(image, 0, 0);
    return this.mask;
  }
}

// Diagonal stripes of `colour`, for floor that is out of the robot's reach.
export function hatch(ctx, colour, dpr) {
  const size = Math.max(6, Math.round(6 * dpr));
  const tile = document.createElement('canvas');
  tile.width = tile.height = size;
  const t = tile.getContext('2d');
  t.strokeStyle = colour;
  t.lineWidth = Math.max(1.5, 1.5 * dpr);
  t.beginPath();
  t.moveTo(0, size);
  t.lineTo(size, 0);
  t.moveTo(-size / 2, size / 2);
  t.lineTo(size / 2, -size / 2);
  t.moveTo(size / 2, size * 1.5);
  t.lineTo(size * 1.5, size / 2);
  t.stroke();
  return ctx.createPattern(tile, 'repeat');
}
