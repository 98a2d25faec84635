// A sweep's folder as `lumo_sim sweep` leaves it, written without running anything: a LUMO text
// map file per home, sweep.json and a runs.jsonl of made-up runs with every record field, so that
// `lumo_sim report` can be tried on thousands of homes. The records are of the version
// docs/records.schema.json names, and carry the home figures (rooms, walls, corners, ...).
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const schemaFile = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../../docs/records.schema.json');
const schema = JSON.parse(readFileSync(schemaFile, 'utf8'));
export const RECORD_VERSION = schema.$defs.runFields.properties.lumo_run.const;

export const HOME_FIGURES = ['rooms', 'rooms_entered', 'rooms_entered_percent', 'wall_coverage_percent',
  'corner_coverage_percent', 'repeat_coverage_percent', 'missed_percent'];

// A repeatable stream of numbers in [0, 1) from `seed`.
function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 2 ** 32;
  };
}

const round = (v, d = 2) => Math.round(v * 10 ** d) / 10 ** d;

// A home of `cols` x `rows` 5 cm cells: walls around, one wall across with a door, a corner the
// robot cannot reach, some dust, the start in the first room.
export function homeText(name, cols, rows) {
  const grid = Array.from({ length: rows }, (_, y) => Array.from({ length: cols }, (__, x) => (
    x === 0 || y === 0 || x === cols - 1 || y === rows - 1 ? '#' : '.')));
  const across = Math.floor(cols / 2);
  for (let y = 1; y < rows - 1; y += 1) grid[y][across] = y > rows / 2 - 6 && y < rows / 2 + 6 ? '.' : '#';
  for (let x = cols - 12; x < cols - 1; x += 1) grid[rows - 12][x] = '#';
  for (let y = rows - 12; y < rows - 1; y += 1) grid[y][cols - 12] = '#';
  for (let x = 4; x < across - 4; x += 7) grid[rows - 8][x] = '3';
  grid[10][10] = 'R';
  return [`; ${name}: a made-up home of two rooms`, `; room left 1 1 ${across - 1} ${rows - 2}`,
    ...grid.map((row) => row.join(''))].join('\n') + '\n';
}

// Stretches of cells alike, first not cleaned: a run's cleaned cells as records keep them.
function cleanedLengths(cols, rows, share, next) {
  const lengths = [];
  let left = cols * rows;
  let cleaned = false;
  while (left > 0) {
    const mean = cleaned ? 40 * share : 40 * (1 - share);
    const n = Math.min(left, 1 + Math.floor(next() * 2 * mean));
    lengths.push(n);
    left -= n;
    cleaned = !cleaned;
  }
  return lengths.join(' ');
}

// One run's record of `map` (a home of `cols` x `rows`) and `seed`; `figures(i)` gives the home
// figures of home i (null ones allowed).
function runRecord({ map, i, seed, cols, rows, durationS, reactions, figures }) {
  const next = random(i * 7919 + seed * 104729 + 1);
  const id = `${map}-s${seed}`;
  const final = round(30 + 65 * next());
  const ending = next();
  const end = ending < 0.08 ? 'self_power_off' : ending < 0.14 ? 'stuck' : 'ran_full_time';
  const powerOffS = end === 'self_power_off' ? round(durationS * (0.2 + 0.7 * next()), 3) : null;
  const curve = Array.from({ length: durationS + 1 }, (_, s) => round(final * (1 - Math.exp(-4 * s / durationS)) / (1 - Math.exp(-4))));
  const dustInitial = 120;
  const dustShare = Math.min(1, final / 100 + 0.1 * next());
  const samples = Array.from({ length: reactions }, () => round(0.05 + 0.6 * next() ** 3, 3));
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
  const reach = (p) => { const s = curve.findIndex((v) => v >= p); return s < 0 ? null : s; };
  const start = { x_cm: 50, y_cm: 50, heading_deg: round(360 * next()) };
  return {
    record: {
      lumo_run: RECORD_VERSION, id, map, seed, start, duration_s: durationS, end, interrupted: false,
      started: true, seconds: durationS, presses: 1, coverage_percent: round(final * 0.9), reachable_coverage_percent: final,
      coverage_curve: curve, dust_curve: curve.map((v) => round(v * dustShare * 100 / Math.max(final, 1))),
      cleaned_cells: { cols, rows, lengths: cleanedLengths(cols, rows, final / 100, next) },
      time_to_coverage_s: { 25: reach(25), 50: reach(50), 75: reach(75) },
      dust_collected: round(dustInitial * dustShare, 3), dust_initial: dustInitial, distance_m: round(durationS * 0.2),
      bumps: Math.floor(reactions / 2), interrupts: reactions,
      reaction_ms: { answered: reactions, p50: at(0.5), p99: at(0.99), max: sorted.at(-1) ?? 0 },
      reaction_samples_ms: samples,
      self_power_off_s: powerOffS,
      self_power_off_at: powerOffS === null ? null : { x_cm: round(40 + 100 * next()), y_cm: round(40 + 100 * next()), heading_deg: 0 },
      self_power_off_why: powerOffS === null ? null : `The controller switched the robot off at ${powerOffS} s.`,
      no_progress_s: end === 'stuck' ? 20 : 0, beam_deg: 25, noise: 0.02, sensor_noise_cm: 0, connections: 1, invalid_lines: 0,
      exit: { lumo_sim: 'exited with status 0', controller: null, controller_ended_s: null },
      wall_s: durationS / 10, cpu_s: durationS / 20, max_rss_kb: 20000,
      trace: `runs/${id}/trace.jsonl`, console_log: `runs/${id}/console.log`, log: `runs/${id}/lumo_sim.log`, error: null,
      ...figures(i, next),
    },
    planned: { id, map, seed, start },
  };
}

// Every home figure known, for a home of two rooms.
export function knownFigures(_, next) {
  return {
    rooms: 2, rooms_entered: 2, rooms_entered_percent: 100, wall_coverage_percent: round(40 + 50 * next()),
    corner_coverage_percent: round(20 + 50 * next()), repeat_coverage_percent: round(10 + 30 * next()),
    missed_percent: round(5 + 40 * next()),
  };
}

// Writes the sweep of `homes` made-up homes (map files "home-0001.txt", ...) x `seeds` into `dir`;
// returns the map names. `figures(i, next)` gives each run's home figures.
export function writeSyntheticSweep(dir, {
  homes, seeds = [1], durationS = 600, cols = 160, rows = 120, reactions = 100, figures = knownFigures,
}) {
  const mapsDir = path.join(dir, 'maps');
  mkdirSync(mapsDir, { recursive: true });
  const names = Array.from({ length: homes }, (_, i) => `home-${String(i + 1).padStart(4, '0')}`);
  const files = names.map((name) => {
    const file = path.join(mapsDir, `${name}.txt`);
    writeFileSync(file, homeText(name, cols, rows));
    return file;
  });
  const planned = [];
  const lines = [];
  names.forEach((map, i) => {
    for (const seed of seeds) {
      const run = runRecord({ map, i, seed, cols, rows, durationS, reactions, figures });
      planned.push(run.planned);
      lines.push(JSON.stringify(run.record));
    }
  });
  const sweep = {
    lumo_sweep: RECORD_VERSION, command: 'lumo_sim sweep (made up for a test)', lumo_sim: '0.1.0', app: 'lumo_app',
    machine: { cores: 2 }, isolation: 'none', jobs: 1, shard: { k: 1, n: 1 }, started: '2026-01-01T00:00:00Z',
    ended: '2026-01-01T01:00:00Z', interrupted: false,
    matrix: { maps: files, seeds, start: 'random', duration_s: durationS, beam_deg: 25, noise: 0.02, sensor_noise_cm: 0, dust_density: 0.07, runs: planned },
    totals: null,
  };
  writeFileSync(path.join(dir, 'sweep.json'), JSON.stringify(sweep));
  writeFileSync(path.join(dir, 'runs.jsonl'), lines.join('\n') + '\n');
  return names;
}
