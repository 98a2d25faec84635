// The room's cells on three layers of their own: the walls, furniture and bare floor, drawn
// once; the dust and the swept area, repainted only in the cells that changed, at flush(); and
// the floor the robot cannot reach, drawn once and shown on demand.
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

export class Floor {
  // `layers` holds the base and reach canvases, the size of the view, and the dust's Tiles.
  constructor(room, palette, layers) {
    this.palette = palette;
    this.layers = layers;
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
    this.view = null;
    this.pending = [];  // cells changed since the last flush()
    this.apply(room.floor.cells);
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
    applyCells(this, cells, this.view ? (i) => this.pending.push(i) : null);
  }

  // Takes the whole floor's dust and swept cells at once (a replay's floor at some instant); only
  // the cells that differ are painted at the next flush().
  replace(dust, swept) {
    for (let i = 0; i < this.dust.length; ++i) {
      if (this.dust[i] === dust[i] && this.swept[i] === swept[i]) continue;
      this.dust[i] = dust[i];
      this.swept[i] = swept[i];
      if (this.view) this.pending.push(i);
    }
  }

  // Paints the cells that changed since the last call; returns whether there were any.
  flush() {
    if (!this.pending.length) return false;
    for (const i of new Set(this.pending)) this.paintCell(i % this.cols, Math.floor(i / this.cols));
    this.pending = [];
    return true;
  }

  // Draws every layer for `view`, whose canvases have just been sized.
  draw(view) {
    this.view = view;
    this.pending = [];
    this.drawBase();
    this.layers.dust.clear();
    for (let row = 0; row < this.rows; ++row) {
      for (let col = 0; col < this.cols; ++col) {
        const i = row * this.cols + col;
        if (this.dust[i] > 0 || this.swept[i]) this.paintCell(col, row);
      }
    }
    this.drawReach();
  }

  // Calls `fill(x0, y0, x1, y1)` in device pixels for each run of cells along a row for which
  // `kind(i)` is the same truthy value, with that value.
  runs(kind, fill) {
    const v = this.view;
    for (let row = 0; row < this.rows; ++row) {
      const y0 = v.rowPx(row, this.cellCm);
      const y1 = v.rowPx(row + 1, this.cellCm);
      let start = 0;
      for (let col = 1; col <= this.cols; ++col) {
        const i = row * this.cols + col;
        const k = kind(i - 1);
        if (col < this.cols && kind(i) === k) continue;
        if (k) fill(k, v.colPx(start, this.cellCm), y0, v.colPx(col, this.cellCm), y1);
        start = col;
      }
    }
  }

  drawBase() {
    const p = this.palette;
    const ctx = this.layers.base.getContext('2d');
    ctx.clearRect(0, 0, this.view.pixelWidth, this.view.pixelHeight);
    const colours = { [FREE + 1]: css(p.floor), [WALL + 1]: css(p.wall), [FURNITURE + 1]: css(p.furniture) };
    this.runs((i) => this.solid[i] + 1, (k, x0, y0, x1, y1) => {
      ctx.fillStyle = colours[k];
      ctx.fillRect(x0, y0, x1 - x0, y1 - y0);
    });
  }

  drawReach() {
    const canvas = this.layers.reach;
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, this.view.pixelWidth, this.view.pixelHeight);
    if (!this.unreachable) return;
    ctx.fillStyle = hatch(ctx, this.palette.unreachable, this.view.dpr);
    this.runs((i) => this.unreachable[i], (k, x0, y0, x1, y1) => ctx.fillRect(x0, y0, x1 - x0, y1 - y0));
  }

  paintCell(col, row) {
    const v = this.view;
    const i = row * this.cols + col;
    const x0 = v.colPx(col, this.cellCm);
    const y0 = v.rowPx(row, this.cellCm);
    const x1 = v.colPx(col + 1, this.cellCm);
    const y1 = v.rowPx(row + 1, this.cellCm);
    let colour = null;
    if (this.solid[i] === FREE && (this.dust[i] > 0 || this.swept[i])) {
      const p = this.palette;
      let c = this.swept[i] ? p.swept : p.floor;
      if (this.dust[i] > 0) {
        const t = Math.min(this.dust[i] / MAX_DUST_MILLI, 1);
        c = mix(c, mix(p.dustLow, p.dustHigh, t), 0.35 + 0.65 * t);
      }
      colour = css(c);
    }
    this.layers.dust.each({ x0, y0, x1, y1 }, (ctx) => {
      if (!colour) {
        ctx.clearRect(x0, y0, x1 - x0, y1 - y0);
        return;
      }
      ctx.fillStyle = colour;
      ctx.fillRect(x0, y0, x1 - x0, y1 - y0);
    });
  }
}

const css = (c) => `rgb(${c[0]},${c[1]},${c[2]})`;

// Diagonal stripes of `colour`, for floor that is out of the robot's reach.
function hatch(ctx, colour, dpr) {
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
