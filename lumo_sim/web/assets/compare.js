// A second run of the same map shown with the first: its trail over the room and its coverage
// over the chart, both up to the cursor, and the two coverages side by side.
import { mapTitle } from './format.js';

// Why run `b` cannot be shown with run `a`, or null.
export function mismatch(a, b) {
  if (a.mapKey === b.mapKey) return null;
  const name = (r) => mapTitle(r.header.map ?? r.doc.rooms[0].room.name);
  if (name(a) === name(b)) return `${b.name} was recorded on another version of the ${name(a)} map: only runs of the same map can be compared.`;
  return `${b.name} is a run on ${name(b)}, not ${name(a)}: only runs of the same map can be compared.`;
}

export class Comparison {
  // `trail` is a Trail of the scene's for this run; `colour` its chart line's.
  constructor(replay, trail, colour) {
    this.replay = replay;
    this.trail = trail;
    this.colour = colour;
    this.shown = null;  // {room, k} drawn on the trail
  }

  // Brings the trail and the chart's second line to `atS`; returns the line comparing the two.
  show(atS, chart, coverageA) {
    const r = this.replay;
    const k = r.frameAt(atS);
    const room = r.roomOf(k);
    const s = this.shown;
    if (s && s.room === room && k >= s.k) {
      for (const [x, y] of r.trail(k, s.k + 1)) this.trail.add(x, y);
    } else {
      this.trail.clear();
      for (const [x, y] of r.trail(k)) this.trail.add(x, y);
    }
    this.shown = { room, k };
    chart.overlay(r.samples(k), this.colour);
    const b = r.coverage(k);
    const d = b - coverageA;
    const sign = d > 0 ? '+' : d < 0 ? '−' : '±';
    return `coverage A ${coverageA.toFixed(1)} % · B ${b.toFixed(1)} % · difference ${sign}${Math.abs(d).toFixed(1)} points`;
  }
}
