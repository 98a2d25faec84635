// The sweep report: every chart is drawn from the data embedded in this file, with Chart.js.
'use strict';
(() => {
  const data = JSON.parse(document.getElementById('report-data').textContent);
  const colours = { median: '#1f77b4', band: 'rgba(31, 119, 180, 0.18)', bar: '#4c9f70', off: '#d64545' };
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

  // Counts of `values` in `bins` equal bins from `lo` to `hi`.
  function histogram(values, lo, hi, bins) {
    const counts = new Array(bins).fill(0);
    const width = (hi - lo) / bins || 1;
    for (const v of values) counts[Math.min(bins - 1, Math.max(0, Math.floor((v - lo) / width)))] += 1;
    const labels = counts.map((_, i) => `${fixed(lo + i * width, 0)}–${fixed(lo + (i + 1) * width, 0)}`);
    return { labels, counts };
  }

  const chartDefaults = { responsive: true, maintainAspectRatio: false, animation: false };

  function coverageChart(canvas, f) {
    const seconds = f.coverage_curve.p50.map((_, i) => i);
    return new Chart(canvas, {
      type: 'line',
      data: {
        labels: seconds,
        datasets: [
          { label: '90th percentile', data: f.coverage_curve.p90, borderWidth: 0, pointRadius: 0, fill: '+1', backgroundColor: colours.band },
          { label: '10th percentile', data: f.coverage_curve.p10, borderWidth: 0, pointRadius: 0, fill: false },
          { label: 'median', data: f.coverage_curve.p50, borderColor: colours.median, borderWidth: 2, pointRadius: 0, fill: false },
        ],
      },
      options: {
        ...chartDefaults,
        plugins: { title: { display: true, text: 'Reachable coverage over time (median, 10–90 % band)' }, legend: { display: false } },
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

  // The map as the robot sees it, with a mark where each run's controller switched itself off.
  function drawMap(canvas, drawing, offs, tip) {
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
    const placed = offs.filter((o) => o.x_cm !== null && o.y_cm !== null);
    canvas.dataset.marks = String(placed.length);
    for (const o of placed) {
      g.fillStyle = colours.off;
      g.beginPath();
      g.arc(px(o.x_cm), px(o.y_cm), Math.max(3, scale * 1.2), 0, 2 * Math.PI);
      g.fill();
    }
    canvas.addEventListener('mousemove', (e) => {
      const box = canvas.getBoundingClientRect();
      const k = canvas.width / box.width;
      const x = (e.clientX - box.left) * k;
      const y = (e.clientY - box.top) * k;
      const near = placed.find((o) => Math.hypot(px(o.x_cm) - x, px(o.y_cm) - y) < 8 * k);
      tip.style.display = near ? 'block' : 'none';
      if (near) {
        tip.textContent = `${near.id}: switched itself off at ${fixed(near.t_s)} s`;
        tip.style.left = `${e.clientX + 12}px`;
        tip.style.top = `${e.clientY + 12}px`;
      }
    });
    canvas.addEventListener('mouseleave', () => { tip.style.display = 'none'; });
  }

  function milestoneTable(f) {
    const table = el('table');
    table.append(el('tr'));
    table.rows[0].append(el('th', {}, 'coverage'), el('th', {}, 'median s'), el('th', {}, '10–90 %'), el('th', {}, 'never'));
    for (const [percent, m] of Object.entries(f.time_to_coverage_s)) {
      const row = table.insertRow();
      row.append(el('td', {}, `${percent} %`), el('td', {}, m.seconds.n ? fixed(m.seconds.median) : '–'),
        el('td', {}, m.seconds.n ? `${fixed(m.seconds.p10)}–${fixed(m.seconds.p90)}` : '–'), el('td', {}, `${m.never} of ${f.runs}`));
    }
    return table;
  }

  const tip = el('div', { class: 'tip' });
  document.body.append(tip);
  document.getElementById('facts').textContent =
    `${data.summary.sweep.runs} runs of ${data.summary.sweep.duration_s} s · lumo_sim ${data.summary.sweep.lumo_sim}`;

  // Runs that left no figures, each with why; first, so that nothing below hides them.
  const failed = data.runs.filter((r) => r.error);
  if (failed.length) {
    document.getElementById('failed').hidden = false;
    const body = document.getElementById('failed-table').tBodies[0];
    for (const r of failed) {
      body.insertRow().append(el('td', {}, r.id), el('td', {}, r.map), el('td', {}, String(r.seed)), el('td', {}, r.error));
    }
  }

  const overview = document.getElementById('overview-table');
  overview.append(el('tr'));
  for (const h of ['map', 'runs', 'started', 'failed', 'coverage median', '10–90 %', 'switched itself off']) overview.rows[0].append(el('th', {}, h));
  for (const f of [...data.summary.maps, data.summary.overall]) {
    const row = overview.insertRow();
    const c = f.reachable_coverage_percent;
    row.append(el('td', {}, f.map === 'all' ? 'All maps' : title(f.map)), el('td', {}, f.runs), el('td', {}, f.started),
      el('td', { class: f.failed.length ? 'failed' : '' }, f.failed.length),
      el('td', {}, `${fixed(c.median)} %`), el('td', {}, `${fixed(c.p10)}–${fixed(c.p90)} %`),
      el('td', {}, `${f.self_power_offs.length} (${fixed(f.self_power_off_percent, 0)} %)`));
  }

  const maps = document.getElementById('maps');
  for (const f of data.summary.maps) {
    const section = el('section', { class: 'map-section', 'data-map': f.map });
    section.append(el('h2', {}, title(f.map)));
    const grid = el('div', { class: 'triple' });
    const curve = el('div', { class: 'chart' });
    const curveCanvas = el('canvas', { 'data-chart': 'coverage', 'data-map': f.map });
    curve.append(curveCanvas);
    const dist = el('div', { class: 'chart' });
    const distCanvas = el('canvas', { 'data-chart': 'final-coverage', 'data-map': f.map });
    dist.append(distCanvas);
    const side = el('div');
    const drawing = data.maps[f.map];
    if (drawing) {
      const mapCanvas = el('canvas', { class: 'map', 'data-chart': 'power-offs', 'data-map': f.map });
      side.append(el('p', {}, `Self power-offs: ${f.self_power_offs.length} of ${f.runs} (red marks; hover for the run)`), mapCanvas);
      drawMap(mapCanvas, drawing, f.self_power_offs, tip);
    }
    side.append(milestoneTable(f));
    grid.append(curve, dist, side);
    section.append(grid);
    maps.append(section);
    coverageChart(curveCanvas, f);
    finalCoverageChart(distCanvas, data.runs.filter((r) => r.map === f.map));
  }

  const samples = data.runs.flatMap((r) => r.reaction_samples_ms || []);
  const top = Math.max(1, ...samples);
  const rh = histogram(samples, 0, top, 20);
  new Chart(document.getElementById('reaction-histogram'), {
    type: 'bar',
    data: { labels: rh.labels, datasets: [{ label: 'reactions', data: rh.counts, backgroundColor: colours.median }] },
    options: { ...chartDefaults, plugins: { title: { display: true, text: `Every reaction, all runs (ms; ${samples.length} in all)` }, legend: { display: false } } },
  });
  const withP99 = data.runs.filter((r) => r.reaction_ms && r.reaction_ms.answered > 0);
  new Chart(document.getElementById('reaction-p99'), {
    type: 'bar',
    data: { labels: withP99.map((r) => r.id), datasets: [{ label: 'p99 ms', data: withP99.map((r) => r.reaction_ms.p99), backgroundColor: colours.bar }] },
    options: { ...chartDefaults, plugins: { title: { display: true, text: "Each run's reaction p99 (ms)" }, legend: { display: false } }, scales: { x: { ticks: { display: false } } } },
  });

  // The runs, sortable by any column.
  const columns = [
    ['id', (r) => r.id], ['map', (r) => r.map], ['seed', (r) => r.seed],
    ['start', (r) => `${fixed(r.start.x_cm, 0)}, ${fixed(r.start.y_cm, 0)}, ${fixed(r.start.heading_deg, 0)}°`],
    ['coverage %', (r) => r.reachable_coverage_percent], ['switched off at s', (r) => r.self_power_off_s],
    ['bumps', (r) => r.bumps], ['interrupts', (r) => r.interrupts], ['p99 ms', (r) => r.reaction_ms?.p99 ?? null],
    ['presses', (r) => r.presses],
    ['result', (r) => (r.error ? `failed: ${r.error}` : r.started ? 'ran' : 'never started')],
    ['trace', (r) => r.trace_path], ['console', (r) => r.console_path],
  ];
  // Served by `lumo_sim replay FOLDER`, each run's trace can be replayed in lumo_sim's page; from
  // disk the browser will not open it, so the report says how to serve it instead.
  const served = window.location.protocol === 'http:' || window.location.protocol === 'https:';
  if (served) columns.push(['replay', (r) => r.trace_path]);
  else document.getElementById('replay-note').hidden = false;
  const table = document.getElementById('runs-table');
  const head = table.tHead.insertRow();
  let order = { column: 0, up: true };
  const fill = () => {
    const [, get] = columns[order.column];
    const rows = [...data.runs].sort((a, b) => {
      const x = get(a);
      const y = get(b);
      const c = x === y ? 0 : x === null || x === undefined ? 1 : y === null || y === undefined ? -1 : x < y ? -1 : 1;
      return order.up ? c : -c;
    });
    const body = table.tBodies[0];
    body.replaceChildren();
    for (const r of rows) {
      const row = body.insertRow();
      for (const [name, value] of columns) {
        const v = value(r);
        const cell = row.insertCell();
        if (name === 'replay') {
          if (fileHref(v)) cell.append(el('a', { href: `/?trace=${encodeURIComponent(v)}`, class: 'replay' }, 'replay'));
        } else if (name === 'trace' || name === 'console') {
          if (fileHref(v)) cell.append(el('a', { href: fileHref(v) }, v));
          else cell.textContent = '–';
        } else if (name === 'result') {
          cell.textContent = v;
          if (r.error || !r.started) cell.className = 'failed';
        } else {
          cell.textContent = typeof v === 'number' && !Number.isInteger(v) ? fixed(v, 2) : v ?? '–';
        }
      }
    }
  };
  columns.forEach(([name], i) => {
    const th = el('th', {}, name);
    th.addEventListener('click', () => { order = { column: i, up: order.column === i ? !order.up : true }; fill(); });
    head.append(th);
  });
  fill();

  // The sweep's facts; those of its first folder when it ran in shards.
  const s = data.sweep;
  const facts = document.getElementById('sweep-facts');
  const shards = s.shard && s.shard.n > 1 ? ` (shard ${s.shard.k} of ${s.shard.n} shown)` : '';
  for (const [name, value] of [
    ['command', s.command], ['lumo_sim', s.lumo_sim], ['controller', s.app],
    ['machine', s.machine ? `${s.machine.cores} cores` : '–'], ['isolation', s.isolation],
    ['runs at once', s.jobs], ['started', `${s.started}${shards}`], ['ended', s.ended ?? '–'],
    ['folders', data.summary.sweep.folders.join(', ')],
    ['missing runs', data.summary.sweep.missing.length ? data.summary.sweep.missing.join(', ') : 'none'],
  ]) {
    const row = facts.insertRow();
    row.append(el('th', {}, name), el('td', {}, String(value ?? '–')));
  }
})();
