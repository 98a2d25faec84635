// The floor as one pixel per cell: walls, furniture, dust and the swept area. Only the cells
// that change are repainted.
import { Box } from './geometry.js';
import { mix } from './palette.js';

const MAX_DUST_MILLI = 9000;  // a map cell holds at most 9 units of dust

const WALL = 1;
const FURNITURE = 2;

export class Floor {
  constructor(room, palette) {
    this.palette = palette;
    this.cols = room.cols;
    this.rows = room.rows;
    this.cellCm = room.cell_cm;
    this.canvas = document.createElement('canvas');
    this.canvas.width = this.cols;
    this.canvas.height = this.rows;
    this.ctx = this.canvas.getContext('2d');
    this.image = this.ctx.createImageData(this.cols, this.rows);
    const n = this.cols * this.rows;
    this.solid = new Uint8Array(n);
    this.dust = new Int32Array(n);
    this.swept = new Uint8Array(n);
    room.grid.forEach((line, row) => {
      for (let col = 0; col < this.cols; ++col) {
        const ch = line[col];
        const i = row * this.cols + col;
        // The map's edge is wall; anything solid inside it is furniture.
        const edge = row === 0 || col === 0 || row === this.rows - 1 || col === this.cols - 1;
        if (ch === '#') this.solid[i] = edge ? WALL : FURNITURE;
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
    const p = this.palette;
    let c;
    if (this.solid[i] === WALL) c = p.wall;
    else if (this.solid[i] === FURNITURE) c = p.furniture;
    else {
      c = this.swept[i] ? p.swept : p.floor;
      const d = this.dust[i];
      if (d > 0) {
        const t = Math.min(d / MAX_DUST_MILLI, 1);
        c = mix(c, mix(p.dustLow, p.dustHigh, t), 0.35 + 0.65 * t);
      }
    }
    const at = i * 4;
    this.image.data[at] = c[0];
    this.image.data[at + 1] = c[1];
    this.image.data[at + 2] = c[2];
    this.image.data[at + 3] = 255;
  }

  flush() {
    if (!this.dirty) return;
    this.ctx.putImageData(this.image, 0, 0);
    this.dirty = false;
  }
}
