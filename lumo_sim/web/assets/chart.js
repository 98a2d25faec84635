// Coverage and dust collected (in the map's units) over the room's time, sampled twice a
// simulated second.

const SAMPLE_EVERY_S = 0.5;
const DRAW_EVERY_S = 1;
const CHART_SAMPLES = 4000;  // past this, every other sample is dropped
const MIN_SPAN_S = 60;
const PAD = { left: 30, right: 34, top: 16, bottom: 18 };
const GRID_LINES = 4;

export class Chart {
  constructor(canvas, palette) {
    this.canvas = canvas;
    this.palette = palette;
    this.clear();
  }

  clear() {
    this.samples = [];
    this.dustInitial = 0;
    this.span = 0;
    this.other = null;
    this.drawnAt = undefined;
    this.draw();
  }

  // A live state; the chart is drawn anew at most once a DRAW_EVERY_S of the run's time.
  add(state) {
    if (!this.take(state)) return;
    if (this.drawnAt !== undefined && state.t >= this.drawnAt && state.t - this.drawnAt < DRAW_EVERY_S) return;
    this.drawnAt = state.t;
    this.draw();
  }

  // A replay's states up to some instant, drawn once; `span` is its room's length in seconds.
  load(states, span) {
    this.samples = [];
    this.span = span;
    for (const state of states) this.take(state);
    this.draw();
  }

  // A second run's coverage over this one's, in `colour`: its states as load() takes them, or null.
  overlay(states, colour) {
    this.other = states && { colour, samples: states.map((s) => sample(s, this.reachable)) };
    this.draw();
  }

  // Whether the state was sampled.
  take(state) {
    const f = state.figures;
    this.dustInitial = f.dust_initial;
    const last = this.samples[this.samples.length - 1];
    if (last && state.t - last.t < SAMPLE_EVERY_S) return false;
    this.reachable = f.reachable_coverage_percent !== undefined;
    this.samples.push(sample(state, this.reachable));
    if (this.samples.length > CHART_SAMPLES) this.samples = this.samples.filter((_, k) => k % 2 === 0);
    return true;
  }

  draw() {
    const palette = this.palette;
    const dpr = window.devicePixelRatio || 1;
    const width = this.canvas.clientWidth || 260;
    const height = this.canvas.clientHeight || 150;
    if (this.canvas.width !== Math.round(width * dpr)) this.canvas.width = Math.round(width * dpr);
    if (this.canvas.height !== Math.round(height * dpr)) this.canvas.height = Math.round(height * dpr);
    const ctx = this.canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, width, height);

    const w = width - PAD.left - PAD.right;
    const h = height - PAD.top - PAD.bottom;
    const last = this.samples[this.samples.length - 1];
    const other = this.other ? this.other.samples : [];
    const span = Math.max(MIN_SPAN_S, last ? last.t : 0, this.span);
    // Both scales grow with the run, so that its start is not a flat line along the bottom.
    const coverageTop = Math.min(100, niceCeiling(Math.max(4, ...this.samples.map((s) => s.coverage),
      ...other.map((s) => s.coverage))));
    const dustTop = Math.max(1, Math.min(this.dustInitial,
      niceCeiling(Math.max(1, ...this.samples.map((s) => s.dust)))));

    ctx.strokeStyle = palette.line;
    ctx.lineWidth = 1;
    ctx.font = '10px system-ui, sans-serif';
    ctx.fillStyle = palette.muted;
    for (let k = 0; k <= GRID_LINES; ++k) {
      const y = PAD.top + h - (h * k) / GRID_LINES;
      ctx.beginPath();
      ctx.moveTo(PAD.left, y);
      ctx.lineTo(PAD.left + w, y);
      ctx.stroke();
      ctx.textAlign = 'right';
      ctx.fillText(`${formatTick((coverageTop * k) / GRID_LINES)}%`, PAD.left - 4, y + 3);
      ctx.textAlign = 'left';
      ctx.fillText(formatTick((dustTop * k) / GRID_LINES), PAD.left + w + 4, y + 3);
    }
    ctx.textAlign = 'center';
    ctx.fillText(`${Math.round(span)} s`, PAD.left + w - 10, height - 4);
    ctx.fillText('0', PAD.left, height - 4);

    const line = (value, top, stroke, samples = this.samples) => {
      if (samples.length < 2) return;
      ctx.strokeStyle = stroke;
      ctx.lineWidth = 2;
      ctx.beginPath();
      samples.forEach((s, k) => {
        const x = PAD.left + (w * s.t) / span;
        const y = PAD.top + h - (h * Math.min(value(s), top)) / top;
        if (k === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
      });
      ctx.stroke();
    };
    line((s) => s.coverage, coverageTop, palette.coverage);
    line((s) => s.dust, dustTop, palette.dust);
    if (this.other) {
      ctx.setLineDash([5, 3]);
      line((s) => s.coverage, coverageTop, this.other.colour, other);
      ctx.setLineDash([]);
    }

    ctx.textAlign = 'left';
    ctx.fillStyle = palette.coverage;
    ctx.fillText(this.reachable ? 'reachable coverage %' : 'coverage %', PAD.left + 4, PAD.top - 5);
    ctx.fillStyle = palette.dust;
    ctx.textAlign = 'right';
    ctx.fillText('dust collected', PAD.left + w + PAD.right, PAD.top - 5);
  }
}

function sample(state, reachable) {
  const f = state.figures;
  const coverage = reachable && f.reachable_coverage_percent !== undefined ? f.reachable_coverage_percent : f.coverage_percent;
  return { t: state.t, coverage, dust: f.dust_collected };
}

function formatTick(v) {
  return v >= 100 ? v.toFixed(0) : String(+v.toFixed(2));
}

// The smallest of 1, 2, 4, 8, 10, 20, 40... that is at least `v`: a scale whose quarters read well.
function niceCeiling(v) {
  const power = 10 ** Math.floor(Math.log10(v));
  return [1, 2, 4, 8, 10].map((m) => m * power).find((n) => n >= v);
}
