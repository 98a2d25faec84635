// The sweep report: every chart is drawn from the data embedded in this file, with Chart.js.
'use strict';
(() => {
  const data = JSON.parse(document.getElementById('report-data').textContent);
  const colours = { median: '#1f77b4', band: 'rgba(31, 119, 180, 0.18)', bar: '#4c9f70', off: '#d64545', never: '#c026d3' };
  // A mark's colour for each cause of a run's end (summary.json's end_causes); a stuck run's mark
  // is a square.
  const CAUSE_COLOURS = {
    unseen_bump: '#d64545', front_at_limit: '#e8a317', side_clear: '#7c3aed', side_blocked: '#0891b2',
    no_reading: '#db2777', backing_up: '#65a30d', driving_forward: '#2563eb', stopped: '#0f766e',
    before_moving: '#92400e', not_said: '#6b7280', no_progress: '#111827',
    stuck_forward: '#1e3a8a', stuck_reversing: '#4d7c0f', stuck_turning: '#9333ea', stuck_standing: '#57534e',
  };
  const causeColour = (cause) => CAUSE_COLOURS[cause] || CAUSE_COLOURS.not_said;
  const el = (tag, attrs = {}, text) => {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
    if (text !== undefined) node.textContent = text;
    return node;
  };
  // A run's own file, relative to the report, as a link target: each segment encoded, so that no
  // name can read as a scheme; nothing absolute.
  const fileHref = (path) => (typeof path === 'string' && path && !path.startsWith('/')
    ? path.split('/').map(encodeURIComponent).join('/') : null);
  const fixed = (v, d = 1) => (v === null || v === undefined ? '–' : Number(v).toFixed(d));
  const title = (name) => name.replace(/_/g, ' ').replace(/^./, (c) => c.toUpperCase());
  // A home figure a run could not know, or that its record does not carry: a dash, never 0.
  const DASH = '—';
  const orDash = (v, d = 1) => (v === null || v === undefined ? DASH : Number(v).toFixed(d));
  // Rows a table shows at once; the others are a click away.
  const PAGE_ROWS = 100;
  // Bars of the reaction p99 chart at most: the worst runs when there are more.
  const P99_BARS = 60;
  const homes = data.homes;
  const overview = homes.overview;
  const homeOf = new Map(homes.rows.map((h) => [h.map, h]));
  // Filters the runs table to a map's runs and shows it; set once the table is made.
  let showRunsOf = () => {};
  // Likewise to the runs of a map (null: of every map) that ended for a cause.
  let showRunsBy = () => {};
  // A cause's words, as summary.json's end_causes give them.
  const causeTexts = new Map([data.summary.overall, ...data.summary.maps]
    .flatMap((f) => f.end_causes?.causes ?? []).map((c) => [c.cause, c.text]));
  const causeText = (cause) => causeTexts.get(cause) ?? cause.replace(/_/g, ' ');
  // The home figures as the tables show them: [title, key, decimals].
  const HOME_FIGURES = [['rooms', 'rooms', 0], ['rooms entered %', 'rooms_entered_percent', 1],
    ['walls %', 'wall_coverage_percent', 1], ['corners %', 'corner_coverage_percent', 1],
    ['repeat %', 'repeat_coverage_percent', 1], ['missed %', 'missed_percent', 1]];

  // `rows` ordered by `get`, a missing value last whichever way.
  function sortRows(rows, get, up) {
    const none = (v) => v === null || v === undefined;
    return [...rows].sort((a, b) => {
      const x = get(a);
      const y = get(b);
      if (none(x) || none(y)) return none(x) === none(y) ? 0 : none(x) ? 1 : -1;
      const c = x === y ? 0 : x < y ? -1 : 1;
      return up ? c : -c;
    });
  }

  // A table whose columns ([title, value]) sort on a click of their title, or Enter on it (each
  // title is a button), PAGE_ROWS rows at a time with buttons to the other pages.
  function sortableTable(table, pagerBox, columns, fillRow) {
    let rows = [];
    let order = { column: 0, up: true };
    let page = 0;
    const head = table.tHead.insertRow();
    const ths = columns.map(([name], i) => {
      const th = el('th', { scope: 'col' });
      th.append(el('button', { type: 'button' }, name));
      th.addEventListener('click', () => {
        order = { column: i, up: order.column === i ? !order.up : true };
        page = 0;
        draw();
      });
      head.append(th);
      return th;
    });
    function draw() {
      ths.forEach((th, i) => {
        if (i === order.column) th.setAttribute('aria-sort', order.up ? 'ascending' : 'descending');
        else th.removeAttribute('aria-sort');
      });
      const sorted = sortRows(rows, columns[order.column][1], order.up);
      const pages = Math.max(1, Math.ceil(sorted.length / PAGE_ROWS));
      page = Math.min(page, pages - 1);
      const body = table.tBodies[0];
      body.replaceChildren();
      for (const r of sorted.slice(page * PAGE_ROWS, (page + 1) * PAGE_ROWS)) fillRow(body.insertRow(), r);
      pagerBox.replaceChildren();
      pagerBox.hidden = pages === 1;
      if (pages === 1) return;
      const go = (to) => () => { page = to; draw(); };
      const prev = el('button', { type: 'button', class: 'prev' }, '‹ previous');
      const next = el('button', { type: 'button', class: 'next' }, 'next ›');
      prev.disabled = page === 0;
      next.disabled = page === pages - 1;
      prev.addEventListener('click', go(page - 1));
      next.addEventListener('click', go(page + 1));
      const first = page * PAGE_ROWS;
      pagerBox.append(prev, el('span', { class: 'at' }, `${first + 1}–${Math.min(sorted.length, first + PAGE_ROWS)} of ${sorted.length}`), next);
    }
    return { show(newRows) { rows = newRows; page = 0; draw(); } };
  }

  // A bar chart of how many homes fall in each bin.
  function homesChart(canvas, h, text, x) {
    return new Chart(canvas, {
      type: 'bar',
      data: { labels: h.labels, datasets: [{ label: 'homes', data: h.counts, backgroundColor: colours.bar }] },
      options: {
        ...chartDefaults,
        plugins: { title: { display: true, text }, legend: { display: false } },
        scales: { x: { title: { display: true, text: x } }, y: { ticks: { precision: 0 }, title: { display: true, text: 'homes' } } },
      },
    });
  }

  // Counts of whole numbers from 0 to the largest, one bin each.
  function countHistogram(values) {
    const most = Math.max(0, ...values);
    const counts = new Array(most + 1).fill(0);
    for (const v of values) counts[v] += 1;
    return { labels: counts.map((_, i) => String(i)), counts };
  }

  // Counts of `values` in `bins` equal bins from `lo` to `hi`.
  function histogram(values, lo, hi, bins) {
    const counts = new Array(bins).fill(0);
    const width = (hi - lo) / bins || 1;
    for (const v of values) counts[Math.min(bins - 1, Math.max(0, Math.floor((v - lo) / width)))] += 1;
    const labels = counts.map((_, i) => `${fixed(lo + i * width, 0)}–${fixed(lo + (i + 1) * width, 0)}`);
    return { labels, counts };
  }

  // Counts of durations in ms from 0 in at most `binsAtMost` bins of a round width (1, 2 or 5 times a
  // power of ten), labelled in µs when they are all under a millisecond, with the decimals the
  // width needs: "0.2–0.4 ms", never "0–0". Far outliers (when the slowest is over twice the 95th
  // percentile, those beyond it) share one last bin, "> edge", rather than squeezing every other
  // reaction into the first.
  function durationHistogram(ms, binsAtMost = 20) {
    const sorted = [...ms].sort((a, b) => a - b);
    const mostMs = sorted.length ? sorted[sorted.length - 1] : 0;
    const p95 = sorted.length ? sorted[Math.floor(0.95 * (sorted.length - 1))] : 0;
    const capMs = mostMs > 2 * p95 && p95 > 0 ? p95 : mostMs;
    const micro = capMs < 1;
    const unit = micro ? 'µs' : 'ms';
    const scale = micro ? 1000 : 1;
    const top = capMs * scale;
    const rough = top / binsAtMost || 1;
    const power = 10 ** Math.floor(Math.log10(rough));
    const width = [1, 2, 5, 10].map((m) => m * power).find((w) => w * binsAtMost >= top) || rough;
    const bins = Math.max(1, Math.ceil(top / width));
    const decimals = Math.max(0, -Math.floor(Math.log10(width) + 1e-9));
    const edge = (i) => (i * width).toFixed(decimals);
    const counts = new Array(bins).fill(0);
    const labels = counts.map((_, i) => `${edge(i)}–${edge(i + 1)}`);
    let over = 0;
    for (const v of sorted) {
      const at = Math.floor((v * scale) / width);
      if (capMs < mostMs && at >= bins) over += 1;
      else counts[Math.min(bins - 1, at)] += 1;
    }
    if (over) {
      counts.push(over);
      labels.push(`> ${edge(bins)}`);
    }
    return { labels, counts, unit };
  }

  const chartDefaults = { responsive: true, maintainAspectRatio: false, animation: false };

  // The reaction times of every run and each run's p99, worst first.
  function drawReactions(results) {
    const samples = results.flatMap((r) => r.reaction_samples_ms || []);
    const rh = durationHistogram(samples);
    new Chart(document.getElementById('reaction-histogram'), {
      type: 'bar',
      data: { labels: rh.labels, datasets: [{ label: 'reactions', data: rh.counts, backgroundColor: colours.median }] },
      options: {
        ...chartDefaults,
        plugins: { title: { display: true, text: `Every reaction, all runs (${samples.length} in all)` }, legend: { display: false } },
        scales: { x: { title: { display: true, text: rh.unit } }, y: { ticks: { precision: 0 }, title: { display: true, text: 'reactions' } } },
      },
    });
    // Worst first, each bar named by its run, so that an outlier is found at once.
    const allP99 = results.filter((r) => r.reaction_ms && r.reaction_ms.answered > 0)
      .sort((a, b) => b.reaction_ms.p99 - a.reaction_ms.p99);
    const withP99 = allP99.slice(0, P99_BARS);
    // One stalled run can be a thousand times slower than the rest: then a log scale shows both.
    const p99s = withP99.map((r) => r.reaction_ms.p99).filter((v) => v > 0);
    const logScale = p99s.length > 1 && p99s[0] > 100 * p99s[p99s.length - 1];
    new Chart(document.getElementById('reaction-p99'), {
      type: 'bar',
      data: { labels: withP99.map((r) => r.id), datasets: [{ label: 'p99 ms', data: withP99.map((r) => r.reaction_ms.p99), backgroundColor: colours.bar }] },
      options: {
        ...chartDefaults,
        plugins: {
          title: { display: true, text: `${allP99.length > withP99.length ? `The ${withP99.length} worst of ${allP99.length} runs'` : "Each run's"} reaction p99 (ms${logScale ? ', log scale' : ''}), worst first` },
          legend: { display: false },
          tooltip: { callbacks: { label: (item) => `p99 ${fixed(item.raw, 3)} ms over ${withP99[item.dataIndex].reaction_ms.answered} reactions` } },
        },
        scales: { x: { ticks: { autoSkip: true, maxRotation: 90, minRotation: 45, font: { size: 10 } } }, y: { type: logScale ? 'logarithmic' : 'linear', title: { display: true, text: 'ms' } } },
      },
    });

  }

  function bandChart(canvas, band, text) {
    const seconds = band.p50.map((_, i) => i);
    return new Chart(canvas, {
      type: 'line',
      data: {
        labels: seconds,
        datasets: [
          { label: '90th percentile', data: band.p90, borderWidth: 0, pointRadius: 0, fill: '+1', backgroundColor: colours.band },
          { label: '10th percentile', data: band.p10, borderWidth: 0, pointRadius: 0, fill: false },
          { label: 'median', data: band.p50, borderColor: colours.median, borderWidth: 2, pointRadius: 0, fill: false },
        ],
      },
      options: {
        ...chartDefaults,
        plugins: { title: { display: true, text }, legend: { display: false } },
        scales: { x: { title: { display: true, text: 's' }, ticks: { maxTicksLimit: 9 } }, y: { min: 0, title: { display: true, text: '%' } } },
      },
    });
  }

  function finalCoverageChart(canvas, runs) {
    const h = histogram(runs.map((r) => r.reachable_coverage_percent ?? 0), 0, 100, 10);
    return new Chart(canvas, {
      type: 'bar',
      data: { labels: h.labels, datasets: [{ label: 'runs', data: h.counts, backgroundColor: colours.bar }] },
      options: { ...chartDefaults, plugins: { title: { display: true, text: 'Reachable coverage at the end (runs)' }, legend: { display: false } }, scales: { y: { ticks: { precision: 0 } } } },
    });
  }

  // The map as the robot sees it, with a mark where each run's controller switched itself off (a
  // dot) and where each stuck run ended (a square), in its cause's colour.
  function drawMap(canvas, drawing, offs, stuck, tip) {
    const scale = Math.max(1, Math.floor(360 / Math.max(drawing.cols, drawing.rows)));
    canvas.width = drawing.cols * scale;
    canvas.height = drawing.rows * scale;
    const g = canvas.getContext('2d');
    const fill = { '#': '#3e4c59', 'f': '#9aa5b1', '.': '#f7f3ea' };
    drawing.cells.forEach((row, y) => [...row].forEach((c, x) => {
      g.fillStyle = fill[c] || fill['.'];
      g.fillRect(x * scale, y * scale, scale, scale);
    }));
    const px = (cm) => (cm / drawing.cell_cm) * scale;
    const at = (o) => o.x_cm !== null && o.x_cm !== undefined && o.y_cm !== null && o.y_cm !== undefined;
    const placed = offs.filter(at).map((o) => ({ ...o, stuck: false }));
    const stuckPlaced = stuck.filter(at).map((o) => ({ ...o, cause: o.cause ?? 'no_progress', stuck: true }));
    canvas.dataset.marks = String(placed.length);
    canvas.dataset.stuckMarks = String(stuckPlaced.length);
    // Big enough to see and to hover on a small map too.
    const r = Math.max(3, scale * 1.2, Math.max(canvas.width, canvas.height) / 70);
    for (const o of [...placed, ...stuckPlaced]) {
      g.fillStyle = causeColour(o.cause);
      g.strokeStyle = '#fff';
      g.lineWidth = 1;
      g.beginPath();
      if (o.stuck) g.rect(px(o.x_cm) - r, px(o.y_cm) - r, 2 * r, 2 * r);
      else g.arc(px(o.x_cm), px(o.y_cm), r, 0, 2 * Math.PI);
      g.fill();
      if (o.stuck) g.stroke();
    }
    const marks = [...placed, ...stuckPlaced];
    canvas.addEventListener('mousemove', (e) => {
      const box = canvas.getBoundingClientRect();
      const k = canvas.width / box.width;
      const x = (e.clientX - box.left) * k;
      const y = (e.clientY - box.top) * k;
      const near = marks.find((o) => Math.hypot(px(o.x_cm) - x, px(o.y_cm) - y) < 8 * k);
      tip.style.display = near ? 'block' : 'none';
      if (near) {
        const run = data.runs.find((r) => r.id === near.id);
        tip.textContent = near.stuck
          ? `${near.id}: stuck here, ${causeText(near.cause)} (no new floor for its last ${fixed(run?.no_progress_s)} s)`
          : `${near.id}: ${run?.self_power_off_why || `switched itself off at ${fixed(near.t_s)} s`}`;
        tip.style.left = `${e.clientX + 12}px`;
        tip.style.top = `${e.clientY + 12}px`;
      }
    });
    canvas.addEventListener('mouseleave', () => { tip.style.display = 'none'; });
  }

  // The causes a map's marks stand for, each with its colour and count: a dot a self power-off, a
  // square a stuck run.
  function marksLegend(f) {
    const legend = el('p', { class: 'legend', 'data-map': f.map });
    for (const c of f.end_causes?.causes ?? []) {
      const item = el('span', { 'data-cause': c.cause, 'data-colour': causeColour(c.cause) });
      const mark = el('span', { class: `mark${c.end === 'stuck' ? ' stuck' : ''}` });
      mark.style.background = causeColour(c.cause);
      item.append(mark, `${c.end === 'stuck' ? 'stuck: ' : ''}${c.text} (${c.runs})`);
      legend.append(item);
    }
    if (!legend.childElementCount) legend.append('No run switched itself off or got stuck.');
    return legend;
  }

  // How many runs cleaned each cell: floor no run cleaned in a strong colour, then paler to
  // darker green as more of them did.
  function drawCleaned(canvas, drawing, tip) {
    const { counts, runs } = drawing.cleaned;
    const scale = Math.max(1, Math.floor(360 / Math.max(drawing.cols, drawing.rows)));
    canvas.width = drawing.cols * scale;
    canvas.height = drawing.rows * scale;
    const g = canvas.getContext('2d');
    let never = 0;
    drawing.cells.forEach((row, y) => [...row].forEach((c, x) => {
      const n = counts[y]?.[x] ?? 0;
      if (c === '#') g.fillStyle = '#3e4c59';
      else if (n > 0) g.fillStyle = `hsl(140, 45%, ${Math.round(85 - 55 * (n / runs))}%)`;
      else if (c === 'f') g.fillStyle = '#9aa5b1';
      else {
        g.fillStyle = colours.never;
        never += 1;
      }
      g.fillRect(x * scale, y * scale, scale, scale);
    }));
    canvas.dataset.never = String(never);
    canvas.dataset.runs = String(runs);
    canvas.addEventListener('mousemove', (e) => {
      const box = canvas.getBoundingClientRect();
      const x = Math.floor(((e.clientX - box.left) * (canvas.width / box.width)) / scale);
      const y = Math.floor(((e.clientY - box.top) * (canvas.height / box.height)) / scale);
      const c = drawing.cells[y]?.[x];
      tip.style.display = c && c !== '#' ? 'block' : 'none';
      if (c && c !== '#') {
        const where = `${x * drawing.cell_cm}, ${y * drawing.cell_cm} cm`;
        tip.textContent = `${where}: cleaned in ${counts[y][x]} of ${runs} runs${c === 'f' ? ' (the robot cannot reach it)' : ''}`;
        tip.style.left = `${e.clientX + 12}px`;
        tip.style.top = `${e.clientY + 12}px`;
      }
    });
    canvas.addEventListener('mouseleave', () => { tip.style.display = 'none'; });
    return never;
  }

  // A spread's median and band as text; a figure no run had is missing, not 0.
  const median = (s, unit = '') => (s.n ? `${fixed(s.median)}${unit}` : 'no figures');
  const band = (s, unit = '') => (s.n ? `${fixed(s.p10)}–${fixed(s.p90)}${unit}` : '–');

  function milestoneTable(f) {
    const table = el('table', { class: 'milestones' });
    table.append(el('tr'));
    table.rows[0].append(el('th', {}, 'coverage'), el('th', {}, 'median s'), el('th', {}, '10–90 %'), el('th', {}, 'never'));
    table.rows[0].cells[0].title = 'the time to reach this share of the reachable floor';
    for (const [percent, m] of Object.entries(f.time_to_coverage_s)) {
      const row = table.insertRow();
      const reached = m.seconds.n > 0;
      row.append(el('td', {}, `${percent} %`), el('td', { class: reached ? '' : 'missing' }, reached ? fixed(m.seconds.median) : 'not reached'),
        el('td', {}, reached ? `${fixed(m.seconds.p10)}–${fixed(m.seconds.p90)}` : '–'), el('td', {}, `${m.never} of ${f.runs}`));
    }
    const dust = table.insertRow();
    dust.append(el('td', {}, 'dust at the end'), el('td', {}, median(f.dust_percent, ' %')), el('td', {}, band(f.dust_percent, ' %')), el('td'));
    return table;
  }

  // Why a map has no figures, in a sentence; none when it has them.
  function whyEmpty(f) {
    if (f.reachable_coverage_percent.n > 0) return null;
    const missing = data.summary.sweep.missing.filter((id) => data.sweep.matrix.runs.some((r) => r.id === id && r.map === f.map)).length;
    const parts = [];
    if (f.failed.length) parts.push(`${f.failed.length === f.runs ? 'all' : f.failed.length} of its ${f.runs} runs failed (see Failed runs)`);
    if (f.interrupted) parts.push(`${f.interrupted} were cut short by the interruption`);
    if (missing) parts.push(`${missing} of its runs ${missing === 1 ? 'is' : 'are'} not in these folders`);
    return `No figures for this map: ${parts.join('; ') || 'it has no runs'}.`;
  }

  // A map's runs with links to their own files.
  function runLinks(map) {
    const table = el('table', { class: 'worst-runs' });
    table.append(el('tr'));
    for (const h of ['run', 'coverage %', 'ended', 'trace', 'console']) table.rows[0].append(el('th', {}, h));
    for (const r of data.runs.filter((x) => x.map === map)) {
      const row = table.insertRow();
      row.append(el('td', {}, r.id), el('td', {}, fixed(r.reachable_coverage_percent)), el('td', {}, (r.end ?? '–').replace(/_/g, ' ')));
      for (const path of [r.trace_path, r.console_path]) {
        const cell = row.insertCell();
        if (fileHref(path)) cell.append(el('a', { href: fileHref(path), title: path }, path.split('/').pop()));
        else cell.textContent = '–';
      }
    }
    return table;
  }

  // A map's home figures, each the mean over the runs that know it.
  function homeFiguresTable(home) {
    const table = el('table', { class: 'home-figures' });
    table.append(el('tr'));
    table.rows[0].append(el('th', {}, 'the home, mean over runs'), el('th'));
    for (const [name, key, decimals] of HOME_FIGURES) {
      table.insertRow().append(el('td', {}, name), el('td', { 'data-figure': key }, orDash(home[key], decimals)));
    }
    return table;
  }

  const tip = el('div', { class: 'tip' });
  document.body.append(tip);
  const sweepFacts = data.summary.sweep;
  const planned = sweepFacts.planned;
  document.getElementById('facts').textContent =
    `${sweepFacts.runs} of ${planned} runs of ${sweepFacts.duration_s} s · lumo_sim ${sweepFacts.lumo_sim}`;

  // An interrupted or partial sweep says so before anything else.
  const cut = sweepFacts.interrupted.length;
  if (data.sweep.interrupted || cut || sweepFacts.missing.length) {
    const banner = document.getElementById('partial');
    banner.hidden = false;
    const parts = [`this report holds ${sweepFacts.runs} of the ${planned} runs of the sweep's matrix`];
    const missing = sweepFacts.missing.length;
    if (missing) parts.push(`${missing} ${missing === 1 ? 'is' : 'are'} missing (listed under The sweep)`);
    if (cut) parts.push(`${cut} ${cut === 1 ? 'was' : 'were'} cut short by the interruption and ${cut === 1 ? 'is' : 'are'} left out of the figures`);
    banner.textContent = `${data.sweep.interrupted ? 'Interrupted sweep' : 'Partial sweep'}: ${parts.join('; ')}.`;
  }

  // Runs that left no figures, each with why; first, so that nothing below hides them.
  const failed = data.runs.filter((r) => r.error && !r.interrupted);
  if (failed.length) {
    document.getElementById('failed').hidden = false;
    const body = document.getElementById('failed-table').tBodies[0];
    for (const r of failed.slice(0, PAGE_ROWS)) {
      body.insertRow().append(el('td', {}, r.id), el('td', {}, r.map), el('td', {}, String(r.seed)), el('td', {}, r.error));
    }
    if (failed.length > PAGE_ROWS) {
      document.getElementById('failed').append(el('p', { class: 'hint' }, `and ${failed.length - PAGE_ROWS} more: the runs table lists them all (show the runs that ended failed).`));
    }
  }

  const overviewTable = document.getElementById('overview-table');
  overviewTable.append(el('tr'));
  const heads = ['map', 'runs', 'started', 'failed', ...(cut ? ['cut short'] : []), 'coverage median', '10–90 %', 'dust median', '10–90 %', 'switched itself off', 'lost connection'];
  for (const h of heads) overviewTable.rows[0].append(el('th', {}, h));
  // Many homes are in a table of their own below; here only all of them.
  for (const f of overview ? [data.summary.overall] : [...data.summary.maps, data.summary.overall]) {
    const row = overviewTable.insertRow();
    const c = f.reachable_coverage_percent;
    row.append(el('td', {}, f.map === 'all' ? (overview ? `All ${homes.rows.length} homes` : 'All maps') : title(f.map)), el('td', {}, f.runs), el('td', {}, f.started),
      el('td', { class: f.failed.length ? 'failed' : '' }, f.failed.length),
      ...(cut ? [el('td', { class: f.interrupted ? 'failed' : '' }, f.interrupted)] : []),
      el('td', {}, median(c, ' %')), el('td', {}, band(c, ' %')),
      el('td', {}, median(f.dust_percent, ' %')), el('td', {}, band(f.dust_percent, ' %')),
      el('td', {}, `${f.self_power_offs.length} (${fixed(f.self_power_off_percent, 0)} %)`),
      el('td', { class: f.lost_connection ? 'failed' : '' }, f.lost_connection));
  }
  const lost = data.summary.overall.lost_connection;
  if (lost) {
    const note = document.getElementById('lost-note');
    note.hidden = false;
    note.textContent = `${lost} of ${data.summary.overall.runs} runs lost the connection to the controller at least once, and it connected again: `
      + 'see "lost connections" in the runs table. The controller\'s link drops the connection after 100 ms without a byte, and lumo_sim '
      + 'reports every 20 ms: a loss means a stall on either side, such as a machine running more runs at once than it can.';
  }

  // Why runs end: each map's self power-offs by cause and its stuck runs, each count a link to
  // those runs in the runs table.
  const causeRows = (overview ? [data.summary.overall] : [...data.summary.maps, data.summary.overall])
    .filter((f) => f.end_causes);
  if (causeRows.length) {
    document.getElementById('why-ends').hidden = false;
    document.getElementById('why-ends-note').textContent = 'The self power-offs grouped by what each run\'s sentence says '
      + '(after a side escape whose side then read clear, by the interrupt the escape began with: a bump while the front '
      + 'read more than 20 cm is an obstacle the front sensor did not see), then the stuck runs. A count shows those runs '
      + 'below; the maps mark where they ended.';
    const table = document.getElementById('causes-table');
    const head = table.tHead.insertRow();
    for (const h of ['map', 'ended', 'why', 'runs', 'of its self power-offs', 'of all its runs']) {
      head.append(el('th', { class: h === 'ended' || h === 'why' ? 'cause' : '' }, h));
    }
    for (const f of causeRows) {
      const map = f.map === 'all' ? null : f.map;
      const name = map === null ? (overview ? `All ${homes.rows.length} homes` : 'All maps') : title(f.map);
      const causes = f.end_causes.causes;
      const body = table.tBodies[0];
      if (!causes.length) {
        const row = body.insertRow();
        row.className = 'map-first';
        row.dataset.map = f.map;
        row.append(el('td', {}, name), el('td', { colspan: '5', class: 'cause' }, `none of its ${f.end_causes.runs} runs switched itself off or got stuck`));
        continue;
      }
      causes.forEach((c, i) => {
        const row = body.insertRow();
        if (i === 0) row.className = 'map-first';
        Object.assign(row.dataset, { map: f.map, end: c.end, cause: c.cause });
        const show = el('a', { href: '#runs', class: 'cause-runs', title: c.ids.slice(0, 20).join(', ') + (c.ids.length > 20 ? ', …' : '') }, String(c.runs));
        show.addEventListener('click', (e) => { e.preventDefault(); showRunsBy(map, c.cause); });
        const count = el('td');
        count.append(show);
        const mark = el('span', { class: `mark${c.end === 'stuck' ? ' stuck' : ''}` });
        mark.style.background = causeColour(c.cause);
        const why = el('td', { class: 'cause' });
        why.append(mark, c.text);
        row.append(el('td', {}, i === 0 ? name : ''), el('td', { class: 'cause' }, c.end === 'stuck' ? 'stuck' : 'switched itself off'), why, count,
          el('td', {}, c.end === 'stuck' ? '–' : `${fixed(c.share_percent, 0)} % of ${f.end_causes.self_power_offs}`),
          el('td', {}, `${fixed(c.of_runs_percent, 0)} % of ${f.end_causes.runs}`));
      });
    }
  }

  // Many homes: how they spread, every one of them in a table, and the worst drawn below.
  if (overview) {
    document.getElementById('homes').hidden = false;
    const rows = homes.rows;
    const withCoverage = rows.filter((h) => h.coverage_mean !== null);
    const withDust = rows.filter((h) => h.dust_mean !== null);
    const ran = rows.filter((h) => h.runs > h.failed);
    document.getElementById('homes-note').textContent = `${rows.length} homes, ${data.summary.overall.runs} runs. `
      + 'Each home counts once: its mean over its runs (those the interruption cut short left out). '
      + `${rows.length - withCoverage.length ? `${rows.length - withCoverage.length} homes have no run with figures and are not in the charts. ` : ''}`;
    const canvas = (kind) => document.querySelector(`#homes canvas[data-chart="${kind}"]`);
    homesChart(canvas('homes-coverage'), histogram(withCoverage.map((h) => h.coverage_mean), 0, 100, 10),
      `Homes by mean reachable coverage at the end (${withCoverage.length} homes)`, '%');
    homesChart(canvas('homes-dust'), histogram(withDust.map((h) => h.dust_mean), 0, 100, 10),
      `Homes by mean dust collected (${withDust.length} homes with dust)`, "% of the home's dust");
    homesChart(canvas('homes-power-offs'), countHistogram(ran.map((h) => h.self_power_offs)),
      `Homes by runs that switched themselves off (${ran.reduce((n, h) => n + h.self_power_offs, 0)} runs in all)`, 'runs of the home');
    homesChart(canvas('homes-stuck'), countHistogram(ran.map((h) => h.stuck)),
      `Homes by runs that got stuck (${ran.reduce((n, h) => n + h.stuck, 0)} runs in all)`, 'runs of the home');
    const rank = new Map(homes.worst.map((m, i) => [m, i + 1]));
    // [title, value, how it reads]: a count, red when any; a mean to one decimal.
    const columns = [
      ['home', (h) => h.map, 'name'], ['runs', (h) => h.runs, 'runs'],
      ...(rows.some((h) => h.failed) ? [['failed', (h) => h.failed, 'count']] : []),
      ['mean coverage %', (h) => h.coverage_mean, 'mean'], ['median coverage %', (h) => h.coverage_median, 'mean'],
      ['dust %', (h) => h.dust_mean, 'mean'], ['self power-offs', (h) => h.self_power_offs, 'count'], ['stuck', (h) => h.stuck, 'count'],
      ...(homes.figures_known ? HOME_FIGURES.map(([name, key, d]) => [name, (h) => h[key], 'mean', d]) : []),
    ];
    const table = sortableTable(document.getElementById('homes-table'), document.getElementById('homes-pager'), columns, (row, h) => {
      for (const [, value, kind, decimals = 1] of columns) {
        const v = value(h);
        const cell = row.insertCell();
        if (kind === 'name') {
          cell.append(rank.has(h.map) ? el('a', { href: `#worst-${rank.get(h.map)}`, class: 'rank', title: `worst home ${rank.get(h.map)} of ${homes.worst.length}` }, h.map) : h.map);
        } else if (kind === 'runs') {
          const show = el('a', { href: '#runs', class: 'runs-of', title: `show the runs of ${h.map}` }, String(v));
          show.addEventListener('click', (e) => { e.preventDefault(); showRunsOf(h.map); });
          cell.append(show);
        } else if (kind === 'mean') {
          cell.textContent = orDash(v, decimals);
        } else {
          cell.textContent = String(v);
          if (kind === 'count' && v > 0) cell.className = 'failed';
        }
      }
    });
    table.show(rows);
    document.getElementById('worst').hidden = false;
    document.getElementById('worst-rule').textContent = homes.worst.length
      ? `The ${homes.worst.length} homes with the lowest mean reachable coverage at the end, worst first (homes without a run with figures are not ranked), `
        + 'each with its map, where its floor stayed dirty, and its runs.'
      : 'No home has a run with figures to rank.';
  }

  const maps = document.getElementById(overview ? 'worst' : 'maps');
  for (const f of data.summary.maps) {
    const place = overview ? homes.worst.indexOf(f.map) + 1 : 0;
    const section = el('section', { class: 'map-section', 'data-map': f.map, ...(place ? { id: `worst-${place}` } : {}) });
    const home = homeOf.get(f.map);
    section.append(el('h2', {}, place
      ? `${place}. ${title(f.map)}: ${orDash(home?.coverage_mean)} % mean reachable coverage over ${home?.runs ?? 0} run${home?.runs === 1 ? '' : 's'}`
      : title(f.map)));
    if (overview) section.append(runLinks(f.map));
    const empty = whyEmpty(f);
    if (empty) {
      // Charts of nothing would read as zeros.
      section.append(el('p', { class: 'empty failed' }, empty));
      maps.append(section);
      continue;
    }
    const grid = el('div', { class: 'map-grid' });
    const chart = (kind) => {
      const box = el('div', { class: 'chart' });
      const canvas = el('canvas', { 'data-chart': kind, 'data-map': f.map });
      box.append(canvas);
      return [box, canvas];
    };
    const [curve, curveCanvas] = chart('coverage');
    const [dust, dustCanvas] = chart('dust');
    const [dist, distCanvas] = chart('final-coverage');
    const drawing = data.maps[f.map];
    const offsSide = el('div', { class: 'side' });
    const cleanedSide = el('div', { class: 'side' });
    if (drawing) {
      const mapCanvas = el('canvas', { class: 'map', 'data-chart': 'power-offs', 'data-map': f.map });
      const stuckPlaces = f.end_causes?.stuck_places ?? [];
      offsSide.append(el('p', { class: 'caption' }, `Where runs ended: ${f.self_power_offs.length} self power-offs (dots) and `
        + `${stuckPlaces.length} stuck (squares) of ${f.runs} runs, by cause (hover for the run)`), mapCanvas, marksLegend(f));
      drawMap(mapCanvas, drawing, f.self_power_offs, stuckPlaces, tip);
      if (drawing.cleaned && drawing.cleaned.runs > 0) {
        const cleanedCanvas = el('canvas', { class: 'map', 'data-chart': 'cleaned', 'data-map': f.map });
        const caption = el('p', { class: 'caption' });
        cleanedSide.append(caption, cleanedCanvas);
        const never = drawCleaned(cleanedCanvas, drawing, tip);
        caption.append(`Where the floor stays dirty: cells cleaned in how many of ${drawing.cleaned.runs} runs; `,
          el('span', { class: 'swatch never' }), ` no run (${never} cells), `, el('span', { class: 'swatch few' }), ' few, ',
          el('span', { class: 'swatch all' }), ' all; ', el('span', { class: 'swatch unreachable' }), ' out of reach');
      } else {
        cleanedSide.append(el('p', { class: 'caption' }, 'Where the floor stays dirty: no run of this map says which cells it cleaned.'));
      }
    }
    const table = el('div', { class: 'side' });
    table.append(milestoneTable(f));
    if (homes.figures_known && home) table.append(homeFiguresTable(home));
    const charts = el('div', { class: 'charts' });
    charts.append(curve, dust, dist, table);
    const pictures = el('div', { class: 'pictures' });
    pictures.append(offsSide, cleanedSide);
    grid.append(charts, pictures);
    section.append(grid);
    maps.append(section);
    bandChart(curveCanvas, f.coverage_curve, 'Reachable coverage over time (median, 10–90 % band)');
    bandChart(dustCanvas, f.dust_curve, "Dust collected over time (% of the room's dust; median, 10–90 %)");
    finalCoverageChart(distCanvas, data.runs.filter((r) => r.map === f.map && !r.interrupted && !r.error));
  }

  const results = data.runs.filter((r) => !r.interrupted);
  // On the virtual clock the controller's computing takes no time: there is nothing to draw.
  if (data.sweep.clock === 'virtual') {
    const note = document.createElement('p');
    note.id = 'reactions-not-measured';
    note.className = 'hint';
    note.textContent = 'Not measured on the virtual clock, where the controller\'s computing takes no time: '
      + 'run the sweep with --clock real (or --speed N) to measure them.';
    document.querySelector('#reactions .pair').replaceWith(note);
  } else {
    drawReactions(results);
  }

  // The runs, sortable by any column.
  const columns = [
    ['id', (r) => r.id], ['map', (r) => r.map], ['seed', (r) => r.seed],
    ['start', (r) => `${fixed(r.start.x_cm, 0)}, ${fixed(r.start.y_cm, 0)}, ${fixed(r.start.heading_deg, 0)}°`],
    ['coverage %', (r) => r.reachable_coverage_percent],
    ['dust %', (r) => (r.dust_initial > 0 ? (100 * r.dust_collected) / r.dust_initial : null)],
    ['switched off at s', (r) => r.self_power_off_s],
    ['bumps', (r) => r.bumps], ['interrupts', (r) => r.interrupts], ['p99 ms', (r) => r.reaction_ms?.p99 ?? null],
    ['presses', (r) => r.presses],
    // The controller's first connection is not a loss; each one after it follows one.
    ['lost connections', (r) => (r.connections === null ? null : Math.max(0, r.connections - 1))],
    ...(data.runs.some((r) => r.end) ? [['ended', (r) => r.end ?? null]] : []),
    ...(data.runs.some((r) => r.end_cause) ? [['why', (r) => (r.end_cause ? causeText(r.end_cause) : null)]] : []),
    ['result', (r) => (r.interrupted ? 'cut short: not in the figures'
      : r.error ? `failed: ${r.error}` : r.started ? 'ran' : 'never started')],
    ['trace', (r) => r.trace_path], ['console', (r) => r.console_path],
  ];
  // Served by `lumo_sim replay FOLDER`, each run's trace can be replayed in lumo_sim's page; from
  // disk the browser will not open it, so the report says how to serve it instead.
  const served = window.location.protocol === 'http:' || window.location.protocol === 'https:';
  if (served) columns.push(['replay', (r) => r.trace_path]);
  else document.getElementById('replay-note').hidden = false;
  // How each run ended, counted per map, and a filter of the runs by it: when the records say.
  const endFilter = document.getElementById('end-filter');
  const ends = [...new Set(data.runs.map((r) => r.end).filter((e) => e))].sort();
  if (ends.length) {
    document.getElementById('ends').hidden = false;
    const counts = document.getElementById('ends-table');
    counts.append(el('tr'));
    for (const h of ['map', ...ends.map((e) => e.replace(/_/g, ' '))]) counts.rows[0].append(el('th', {}, h));
    for (const map of overview ? [null] : [...data.summary.maps.map((f) => f.map), null]) {
      const of = data.runs.filter((r) => map === null || r.map === map);
      const row = counts.insertRow();
      row.append(el('td', {}, map === null ? 'All maps' : title(map)), ...ends.map((e) => el('td', {}, of.filter((r) => r.end === e).length)));
    }
    for (const e of ends) endFilter.append(el('option', { value: e }, e.replace(/_/g, ' ')));
    endFilter.addEventListener('change', () => fill());
  }
  // And by why: each cause a run ended for.
  for (const c of data.summary.overall.end_causes?.causes ?? []) {
    endFilter.append(el('option', { value: `cause:${c.cause}` }, `${c.end === 'stuck' ? 'stuck' : 'switched itself off'}: ${c.text}`));
  }
  const runsTable = sortableTable(document.getElementById('runs-table'), document.getElementById('runs-pager'), columns, (row, r) => {
    for (const [name, value] of columns) {
      const v = value(r);
      const cell = row.insertCell();
      if (name === 'replay') {
        if (fileHref(v)) cell.append(el('a', { href: `/?trace=${encodeURIComponent(v)}`, class: 'replay' }, 'replay'));
      } else if (name === 'trace' || name === 'console') {
        if (fileHref(v)) cell.append(el('a', { href: fileHref(v), title: v }, v.split('/').pop()));
        else cell.textContent = '–';
      } else if (name === 'result') {
        cell.textContent = v;
        if (r.error || !r.started || r.interrupted) cell.className = 'failed';
      } else if (name === 'lost connections') {
        cell.textContent = v ?? '–';
        if (v > 0) cell.className = 'failed';
      } else {
        cell.textContent = typeof v === 'number' && !Number.isInteger(v) ? fixed(v, 2) : v ?? '–';
      }
    }
  });
  // A map's exact name shows its runs alone; other text, the maps whose names hold it.
  const mapFilter = document.getElementById('map-filter');
  const ofMap = (r) => {
    const name = mapFilter.value.trim();
    return name === '' || (homeOf.has(name) ? r.map === name : r.map.includes(name));
  };
  const ofEnd = (r) => {
    const v = endFilter.value;
    return v === '' || (v.startsWith('cause:') ? r.end_cause === v.slice(6) : r.end === v);
  };
  const fill = () => runsTable.show(data.runs.filter((r) => ofEnd(r) && ofMap(r)));
  mapFilter.addEventListener('input', () => fill());
  showRunsOf = (map) => {
    mapFilter.value = map;
    fill();
    document.getElementById('runs').scrollIntoView();
  };
  showRunsBy = (map, cause) => {
    endFilter.value = `cause:${cause}`;
    showRunsOf(map ?? '');
  };
  fill();

  // The sweep's facts; those of its first folder when it ran in shards.
  const s = data.sweep;
  const facts = document.getElementById('sweep-facts');
  const shards = s.shard && s.shard.n > 1 ? ` (shard ${s.shard.k} of ${s.shard.n} shown)` : '';
  for (const [name, value] of [
    ['command', s.command], ['lumo_sim', s.lumo_sim], ['controller', s.app],
    ['machine', s.machine ? `${s.machine.cores} cores` : '–'], ['isolation', s.isolation],
    ['runs at once', s.jobs], ['clock', s.clock === 'virtual' ? 'virtual' : `real, ${s.speed ?? 1}× real time`], ['started', `${s.started}${shards}`], ['ended', s.ended ?? '–'],
    ['folders', data.summary.sweep.folders.join(', ')],
    ['missing runs', data.summary.sweep.missing.length ? data.summary.sweep.missing.join(', ') : 'none'],
  ]) {
    const row = facts.insertRow();
    row.append(el('th', {}, name), el('td', {}, String(value ?? '–')));
  }
})();
