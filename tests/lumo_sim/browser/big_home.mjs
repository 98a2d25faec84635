// A big home as a LUMO text map, for measuring the web view on a large floor: 15 m x 10 m
// (300 x 200 cells of 5 cm) in six rooms with doorways, furniture and dust.
//
//   node big_home.mjs FILE
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const COLS = 300;
const ROWS = 200;

export function bigHome() {
  const grid = Array.from({ length: ROWS }, () => Array(COLS).fill('.'));
  const fill = (col, row, cols, rows, ch) => {
    for (let r = row; r < row + rows; ++r) for (let c = col; c < col + cols; ++c) grid[r][c] = ch;
  };
  const wall = (col, row, cols, rows) => fill(col, row, cols, rows, '#');
  // Outer walls, two cells thick.
  wall(0, 0, COLS, 2);
  wall(0, ROWS - 2, COLS, 2);
  wall(0, 0, 2, ROWS);
  wall(COLS - 2, 0, 2, ROWS);
  // Inner walls with 90 cm doorways (18 cells).
  wall(120, 0, 3, ROWS);
  fill(120, 40, 3, 18, '.');
  fill(120, 140, 3, 18, '.');
  wall(0, 100, 120, 3);
  fill(50, 100, 18, 3, '.');
  wall(123, 120, COLS - 123, 3);
  fill(150, 120, 18, 3, '.');
  fill(250, 120, 18, 3, '.');
  wall(210, 120, 3, ROWS - 120);
  fill(210, 160, 3, 18, '.');
  // Furniture: a sofa, a table on legs, beds, a wardrobe, kitchen counters.
  wall(140, 10, 60, 16);
  for (const [c, r] of [[200, 60], [240, 60], [200, 90], [240, 90]]) wall(c, r, 3, 3);
  wall(20, 20, 40, 4);
  wall(20, 115, 45, 50);
  wall(90, 170, 28, 25);
  wall(215, 125, 80, 10);
  wall(130, 185, 70, 13);
  for (const [c, r] of [[70, 60], [90, 60], [70, 80], [90, 80]]) wall(c, r, 2, 2);
  // Dust: a gradient with heavier patches under the furniture's edges.
  for (let r = 0; r < ROWS; ++r) {
    for (let c = 0; c < COLS; ++c) {
      if (grid[r][c] !== '.') continue;
      const d = ((c * 7 + r * 13) % 23 === 0 ? 9 : 0) || ((c >> 3) + (r >> 3)) % 4;
      if (d > 0) grid[r][c] = String(d);
    }
  }
  grid[70][170] = 'R';
  const rooms = [
    'room living 123 2 175 118', 'room kitchen 2 2 118 98', 'room bedroom 2 103 118 95',
    'room hall 123 123 87 75', 'room bath 213 123 85 75',
  ];
  return ['; a big test home, 15 m x 10 m', ...rooms.map((r) => `; ${r}`), ...grid.map((row) => row.join(''))]
    .join('\n') + '\n';
}

if (process.argv[1] && import.meta.url.endsWith(process.argv[1].split('/').pop())) {
  if (process.argv.length !== 3) {
    console.error('usage: node big_home.mjs FILE');
    process.exit(2);
  }
  mkdirSync(path.dirname(process.argv[2]), { recursive: true });
  writeFileSync(process.argv[2], bigHome());
}
