// A sweep's report in headless Chromium: a small real sweep with lumo_app, `lumo_sim report` over
// it, and the report.html it writes opened from disk. It must draw with no error and fetch
// nothing (everything it needs is in the file), show one coverage chart and one map per map, and
// list every run in a table that sorts. Served by `lumo_sim replay` over the sweep's folder, a
// run's row opens that run in the player, which plays it. A second sweep, of a controller that
// switches itself off and lives in a folder whose name holds "</script>" and "<!--", must mark
// on its map every self power-off that runs.jsonl records, in its cause's colour, count each
// under its cause, and show that name as text. Runs made up to end for known causes are counted
// by cause per map with their shares, a count shows exactly those runs, and the maps mark them. Every
// record of both sweeps, and the data in both pages, must hold to docs/records.schema.json.
// Each map also shows its dust collected over time and how many runs cleaned each cell; a coverage
// level no run reached says "not reached" (null in summary.json); the reaction histogram's bins
// read as distinct edges in a unit; the p99 chart names its runs on its axis and on hover. A copy
// of the sweep that Ctrl-C ended, with one run cut short and a map's runs missing, says so at the
// top, leaves the cut-short run out of the figures, says why that map has none, and counts and
// filters the runs by how they ended. A made-up sweep of many homes shows one overview instead
// of a section per map: the homes' spread, a table of every home that sorts by any column (by
// click or keyboard), the worst homes each with its map drawn and links to its runs, "—" for a
// home figure no run knew, and the runs a page at a time.
//
//   node report_test.mjs --sim LUMO_SIM --app LUMO_APP --mini MINI_CONTROLLER --chromium CHROMIUM --artifacts DIR
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, parseArgs, testChecks } from './harness.mjs';
import { SECOND, start } from './processes.mjs';
import { sweepFolderErrors } from './records.mjs';
import { HOME_FIGURES, knownFigures, writeSyntheticSweep } from './synthetic_sweep.mjs';

const args = parseArgs(process.argv.slice(2), ['sim', 'app', 'mini', 'artifacts']);
mkdirSync(args.artifacts, { recursive: true });
const { check, finish } = testChecks();
function run(argv) {
  const done = spawnSync(args.sim, argv, { encoding: 'utf8', timeout: 120000 });
  if (done.status !== 0) throw new Error(`lumo_sim ${argv[0]} exited ${done.status}: ${done.stdout}${done.stderr}`);
  return done.stdout;
}

async function reportData(page) {
  return JSON.parse(await page.textContent('#report-data'));
}

// The marks each map's drawing holds, and for each cause its legend names the pixels drawn in
// that cause's colour.
async function powerOffMarks(page) {
  return page.evaluate(() => [...document.querySelectorAll('canvas[data-chart="power-offs"]')].map((c) => {
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    const legend = [...c.parentElement.querySelectorAll('.legend [data-cause]')];
    const inColour = Object.fromEntries(legend.map((item) => {
      const hex = item.dataset.colour;
      const rgb = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      let n = 0;
      for (let i = 0; i < data.length; i += 4) n += data[i] === rgb[0] && data[i + 1] === rgb[1] && data[i + 2] === rgb[2] ? 1 : 0;
      return [item.dataset.cause, n];
    }));
    return { map: c.dataset.map, marks: Number(c.dataset.marks), stuck: Number(c.dataset.stuckMarks), inColour };
  }));
}

// The rows of the causes table as text, each with the map, ending and cause it counts.
async function causeRows(page) {
  return page.$$eval('#causes-table tbody tr', (rows) => rows.map((r) => ({
    ...r.dataset, cells: [...r.cells].map((c) => c.textContent),
  })));
}

// Ink on a canvas: pixels drawn at all, and those of the never-cleaned colour (#c026d3).
async function canvasInk(page, selector) {
  return page.$$eval(selector, (canvases) => canvases.map((c) => {
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    let ink = 0;
    let never = 0;
    for (let i = 0; i < data.length; i += 4) {
      ink += data[i + 3] > 0 ? 1 : 0;
      never += data[i] === 0xc0 && data[i + 1] === 0x26 && data[i + 2] === 0xd3 ? 1 : 0;
    }
    return { map: c.dataset.map, ink, never, runs: Number(c.dataset.runs), neverCells: Number(c.dataset.never) };
  }));
}

// The reaction charts as Chart.js holds them, and the tooltip over the p99 chart's first bar.
async function reactionCharts(page) {
  const p99 = await page.evaluate(() => {
    const chart = Chart.getChart(document.getElementById('reaction-p99'));
    chart.canvas.scrollIntoView({ block: 'center' });
    const bar = chart.getDatasetMeta(0).data[0];
    const box = chart.canvas.getBoundingClientRect();
    return { labels: chart.data.labels, ticks: chart.options.scales.x.ticks.display, x: box.left + bar.x, y: box.top + (bar.y + bar.base) / 2 };
  });
  await page.mouse.move(p99.x, p99.y);
  await page.waitForFunction(() => Chart.getChart(document.getElementById('reaction-p99')).tooltip.opacity > 0, null, { timeout: 5000 });
  const hover = await page.evaluate(() => Chart.getChart(document.getElementById('reaction-p99')).tooltip.title);
  const histogram = await page.evaluate(() => {
    const chart = Chart.getChart(document.getElementById('reaction-histogram'));
    return { labels: chart.data.labels, unit: chart.options.scales.x.title.text };
  });
  return { p99, hover, histogram };
}

// A copy of `sweep` that Ctrl-C ended: its first run was cut short and none of another map's runs
// had ended; every record says how its run ended.
async function reportOfAnInterruptedSweep(sweep, dir, page) {
  const cut = path.join(dir, 'interrupted');
  mkdirSync(cut);
  const sweepJson = JSON.parse(readFileSync(path.join(sweep, 'sweep.json'), 'utf8'));
  writeFileSync(path.join(cut, 'sweep.json'), JSON.stringify({ ...sweepJson, interrupted: true }));
  const lines = readFileSync(path.join(sweep, 'runs.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const gone = lines.find((r) => r.map !== lines[0].map).map;
  const kept = lines.filter((r) => r.map !== gone)
    .map((r, i) => ({ ...r, interrupted: i === 0, end: i === 0 ? 'interrupted' : 'ran_full_time' }));
  writeFileSync(path.join(cut, 'runs.jsonl'), kept.map((r) => JSON.stringify(r)).join('\n') + '\n');
  const said = run(['report', cut]).trim();
  console.log(said);
  check(said.includes('1 cut short'), 'lumo_sim report says a run was cut short');
  const summary = JSON.parse(readFileSync(path.join(cut, 'summary.json'), 'utf8'));
  const first = kept[0];
  const mapOf = (s) => s.maps.find((m) => m.map === first.map);
  const results = kept.filter((r) => r.map === first.map && !r.interrupted).length;
  check(JSON.stringify(summary.sweep.interrupted) === JSON.stringify([first.id]) && mapOf(summary).interrupted === 1
    && mapOf(summary).runs === results && summary.sweep.planned === lines.length,
  `summary.json names the cut-short run and leaves it out of its map's figures (${mapOf(summary).runs} runs, ${results} expected)`);

  await page.goto(`file://${path.join(cut, 'report.html')}`);
  await page.waitForFunction(() => document.querySelectorAll('#runs-table tbody tr').length > 0, null, { timeout: 10000 });
  const banner = (await page.isVisible('#partial')) ? await page.textContent('#partial') : '';
  check(banner.startsWith('Interrupted sweep') && banner.includes(`holds ${kept.length} of the ${lines.length} runs`)
    && banner.includes('1 was cut short'), `the top says the sweep was interrupted and what it holds ("${banner}")`);
  const empty = await page.$eval(`.map-section[data-map="${gone}"]`, (s) => s.querySelector('p.empty')?.textContent ?? '');
  check(empty.includes(`${lines.filter((r) => r.map === gone).length} of its runs are not in these folders`),
    `a map without a run says why it has no figures ("${empty}")`);
  const row = await page.$$eval('#runs-table tbody tr', (rows, id) => rows.find((r) => r.cells[0].textContent === id)?.textContent, first.id);
  check(row?.includes('cut short'), `the cut-short run's row says so (${row})`);
  const ends = await page.$$eval('#ends-table tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  check(ends[0]?.join() === 'map,interrupted,ran full time' && ends.at(-1)?.join() === `All maps,1,${kept.length - 1}`,
    `the runs are counted by how they ended (${JSON.stringify(ends)})`);
  await page.selectOption('#end-filter', 'interrupted');
  const shown = await page.$$eval('#runs-table tbody tr', (rows) => rows.map((r) => r.cells[0].textContent));
  check(shown.length === 1 && shown[0] === first.id, `and filtered by it (${shown.join(', ')})`);
  const schema = sweepFolderErrors(cut, await reportData(page));
  check(schema.length === 0, `its records and data hold to the schema (${schema.slice(0, 5).join('; ') || 'they do'})`);
  await page.screenshot({ path: path.join(args.artifacts, 'report-interrupted.png'), fullPage: true });
}

async function reportOfASelfPowerOffController(dir) {
  const hostile = path.join(dir, 'a</script><!--<script>', 'b /*LUMO_REPORT_JS*/');
  mkdirSync(hostile, { recursive: true });
  const controller = path.join(hostile, 'switches_off');
  writeFileSync(controller, `#!/bin/sh\nexec '${args.mini}' 12345 --switch-off-after 2\n`);
  chmodSync(controller, 0o755);
  const sweep = path.join(dir, 'offs');
  run(['sweep', '--maps', 'bedroom,empty_room', '--seeds', '1-2', '--duration', '6', '--jobs', '4',
    '--app', controller, '--out', sweep]);
  console.log(run(['report', sweep]).trim());
  const runs = readFileSync(path.join(sweep, 'runs.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const recorded = (map) => runs.filter((r) => r.map === map && r.self_power_off_at !== null).length;

  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('dialog', (d) => { errors.push(`a dialog opened: ${d.message()}`); d.dismiss(); });
  await page.goto(`file://${path.join(sweep, 'report.html')}`);
  await page.waitForFunction(() => document.querySelectorAll('#runs-table tbody tr').length > 0, null, { timeout: 10000 });
  check(errors.length === 0, `a controller's path with "</script>" and "<!--" breaks nothing (${errors.join('; ') || 'no error'})`);
  const facts = await page.$$eval('#sweep-facts tr', (rows) => rows.map((r) => r.cells[0].textContent === 'controller' && r.cells[1].textContent));
  check(facts.includes(controller), 'the page shows that path as text');
  // A sweep on the virtual clock, as sweeps run by default.
  const clockFact = await page.$$eval('#sweep-facts tr', (rows) => rows.filter((r) => r.cells[0].textContent === 'clock').map((r) => r.cells[1].textContent));
  check(JSON.stringify(clockFact) === '["virtual"]' && await page.isVisible('#reactions-not-measured')
    && (await page.$$('#reaction-p99')).length === 0,
  `on the virtual clock the page names the clock and says reactions are not measured, drawing none (${clockFact})`);
  const marks = await powerOffMarks(page);
  check(marks.length === 2 && marks.every((m) => m.marks === recorded(m.map) && m.marks > 0
    && Object.keys(m.inColour).length > 0 && Object.values(m.inColour).every((px) => px > 0)),
  `each map marks every self power-off runs.jsonl records, in its cause's colour (${marks.map((m) => `${m.map}: ${m.marks} of ${recorded(m.map)}, ${JSON.stringify(m.inColour)} px`).join(', ')})`);
  // Every self power-off is counted under a cause, map by map, as summary.json groups them.
  const summary = JSON.parse(readFileSync(path.join(sweep, 'summary.json'), 'utf8'));
  const rows = await causeRows(page);
  const counted = (map) => rows.filter((r) => r.map === map && r.end === 'self_power_off').reduce((n, r) => n + Number(r.cells[3]), 0);
  check(summary.maps.every((m) => counted(m.map) === m.self_power_offs.length && counted(m.map) === runs.filter((r) => r.map === m.map && r.end === 'self_power_off').length)
    && counted('all') === runs.filter((r) => r.end === 'self_power_off').length,
  `the causes table counts every self power-off of each map and of all (${rows.map((r) => r.cells.join(' | ')).join('; ')})`);
  // Hovering a mark gives that run's reason, as its record has it.
  const mark = await page.evaluate(() => {
    const c = document.querySelector('canvas[data-chart="power-offs"]');
    c.scrollIntoView({ block: 'center' });
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    const box = c.getBoundingClientRect();
    const hex = c.parentElement.querySelector('.legend [data-cause]').dataset.colour;
    const rgb = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] === rgb[0] && data[i + 1] === rgb[1] && data[i + 2] === rgb[2]) {
        const px = (i / 4) % c.width;
        const py = Math.floor(i / 4 / c.width);
        return { x: box.left + (px + 2) * box.width / c.width, y: box.top + (py + 2) * box.height / c.height };
      }
    }
    return null;
  });
  let tip = '';
  if (mark) {
    await page.mouse.move(mark.x, mark.y);
    tip = await page.$eval('.tip', (t) => (t.style.display === 'block' ? t.textContent : ''));
  }
  const reasons = runs.filter((r) => r.self_power_off_why).map((r) => `${r.id}: ${r.self_power_off_why}`);
  check(tip !== '' && reasons.includes(tip) && tip.includes('The controller switched the robot off at'),
    `hovering a self power-off mark gives the run's reason ("${tip}")`);
  const schema = sweepFolderErrors(sweep, await reportData(page));
  check(schema.length === 0, `its records and data hold to the schema too (${schema.slice(0, 5).join('; ') || 'they do'})`);
  await page.screenshot({ path: path.join(args.artifacts, 'report-power-offs.png'), fullPage: true });
  await page.close();
}

// A made-up sweep of two homes whose runs end for known causes: the causes table counts them per
// home and over all with their shares, a count shows exactly those runs, and each home's drawing
// marks them where they happened, by cause, stuck runs too, but not one whose record kept no place.
async function reportOfWhyRunsEnd(dir) {
  const folder = path.join(dir, 'causes');
  writeSyntheticSweep(folder, { homes: 2, seeds: [1, 2, 3, 4, 5, 6], durationS: 30, cols: 60, rows: 40 });
  const file = path.join(folder, 'runs.jsonl');
  const side = 'The controller switched the robot off at 12.0 s, 11.0 s after POWER ON at 1.0 s, after an escape to the left: '
    + 'its right side then read 127 cm, not blocked (a side reads blocked at 60 cm or less). The escape began with an interrupt at 11.2 s: ';
  const off = (front, x) => ({ end: 'self_power_off', self_power_off_s: 12, self_power_off_at: { x_cm: x, y_cm: 100, heading_deg: 0 },
    self_power_off_why: `${side}front ${front} cm, bumped.`, no_progress_s: 0, end_at: { x_cm: x, y_cm: 100, heading_deg: 0 } });
  // A stuck run as a record from before runs kept how they ended, or with its last motion.
  const stuck = (x, motion) => ({ end: 'stuck', self_power_off_s: null, self_power_off_at: null, self_power_off_why: null, no_progress_s: 20,
    ...(x === null ? {} : { end_at: { x_cm: x, y_cm: 150, heading_deg: 0 } }), ...(motion ? { end_motion: motion } : {}) });
  const ran = { end: 'ran_full_time', self_power_off_s: null, self_power_off_at: null, self_power_off_why: null, no_progress_s: 0 };
  const endings = {
    'home-0001': [off(117, 60), off(29, 90), off(64, 120), off(127, 150), off(15, 180), stuck(240, 'STOP')],
    'home-0002': [stuck(100), stuck(null), ran, ran, ran, ran],
  };
  const lines = readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l))
    .map((r) => ({ ...r, ...endings[r.map][r.seed - 1] }));
  writeFileSync(file, lines.map((r) => JSON.stringify(r)).join('\n') + '\n');
  console.log(run(['report', folder]).trim());

  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`file://${path.join(folder, 'report.html')}`);
  await page.waitForFunction(() => document.querySelectorAll('#causes-table tbody tr').length > 0, null, { timeout: 10000 });
  check(errors.length === 0, `the report of runs that end for known causes draws with no error (${errors.join('; ') || 'none'})`);
  const rows = (await causeRows(page)).map((r) => `${r.map}/${r.cause}: ${r.cells.slice(1).join(' | ')}`);
  const expected = [
    'home-0001/unseen_bump: switched itself off | a bump the front sensor did not see | 4 | 80 % of 5 | 67 % of 6',
    'home-0001/front_at_limit: switched itself off | the front blocked at its limit | 1 | 20 % of 5 | 17 % of 6',
    'home-0001/stuck_standing: stuck | standing still, switched on | 1 | – | 17 % of 6',
    'home-0002/no_progress: stuck | the floor it swept stopped growing | 2 | – | 33 % of 6',
    'all/unseen_bump: switched itself off | a bump the front sensor did not see | 4 | 80 % of 5 | 33 % of 12',
    'all/front_at_limit: switched itself off | the front blocked at its limit | 1 | 20 % of 5 | 8 % of 12',
    'all/stuck_standing: stuck | standing still, switched on | 1 | – | 8 % of 12',
    'all/no_progress: stuck | the floor it swept stopped growing | 2 | – | 17 % of 12',
  ];
  check(await page.isVisible('#why-ends') && JSON.stringify(rows) === JSON.stringify(expected),
    `the causes table counts each home's and all runs by cause, with their shares (${rows.join('; ')})`);
  await page.click('#causes-table tr[data-map="home-0001"][data-cause="unseen_bump"] a.cause-runs');
  const shown = await page.$$eval('#runs-table tbody tr', (rs) => rs.map((r) => r.cells[0].textContent).sort());
  const why = await page.$$eval('#runs-table tbody tr', (rs) => [...new Set(rs.map((r) => r.cells[[...r.closest('table').tHead.rows[0].cells].findIndex((c) => c.textContent === 'why')].textContent))]);
  check(JSON.stringify(shown) === JSON.stringify(['home-0001-s1', 'home-0001-s2', 'home-0001-s3', 'home-0001-s4'])
    && JSON.stringify(why) === '["a bump the front sensor did not see"]' && await page.inputValue('#end-filter') === 'cause:unseen_bump',
  `a cause's count shows exactly its runs, each saying why (${shown.join(', ')}: ${why})`);
  const marks = await powerOffMarks(page);
  const home1 = marks.find((m) => m.map === 'home-0001');
  const home2 = marks.find((m) => m.map === 'home-0002');
  check(home1?.marks === 5 && home1.stuck === 1 && ['unseen_bump', 'front_at_limit', 'stuck_standing'].every((c) => home1.inColour[c] > 0)
    && home2?.marks === 0 && home2.stuck === 1 && home2.inColour.no_progress > 0,
  `each home marks its runs' ends by cause, a stuck run without a place left unmarked (${JSON.stringify(marks)})`);
  const legend = await page.$eval('.map-section[data-map="home-0001"] .legend', (l) => l.textContent);
  check(legend.includes('a bump the front sensor did not see (4)') && legend.includes('stuck: standing still, switched on (1)'),
    `the drawing's legend names each cause and its count ("${legend}")`);
  const schema = sweepFolderErrors(folder, await reportData(page));
  check(schema.length === 0, `its records and data hold to the schema (${schema.slice(0, 5).join('; ') || 'they do'})`);
  await page.locator('#why-ends').screenshot({ path: path.join(args.artifacts, 'report-why-runs-end.png') });
  await page.locator('.map-section[data-map="home-0001"] .pictures').screenshot({ path: path.join(args.artifacts, 'report-end-marks.png') });
  await page.close();
}

// The rows of the homes table as text, one array of cells per row.
async function homesRows(page) {
  return page.$$eval('#homes-table tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
}

async function reportOfManyHomes(dir) {
  const folder = path.join(dir, 'homes');
  // Every fourth home's runs knew none of the home figures.
  const unknown = (i) => i % 4 === 1;
  const names = writeSyntheticSweep(folder, {
    homes: 60, seeds: [1, 2], durationS: 30, cols: 60, rows: 40,
    figures: (i, next) => (unknown(i) ? Object.fromEntries(HOME_FIGURES.map((k) => [k, null])) : knownFigures(i, next)),
  });
  console.log(run(['report', folder]).trim());
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(`file://${path.join(folder, 'report.html')}`);
  await page.waitForFunction(() => document.querySelectorAll('#homes-table tbody tr').length > 0, null, { timeout: 20000 });
  check(errors.length === 0, `the report of ${names.length} homes draws with no error (${errors.join('; ') || 'none'})`);
  const data = await reportData(page);
  const sections = await page.$$eval('.map-section', (s) => s.map((x) => x.dataset.map));
  check(await page.isVisible('#homes') && JSON.stringify(sections) === JSON.stringify(data.homes.worst) && sections.length === 5,
    `many homes get one overview, and sections for the ${data.homes.worst.length} worst only (${sections.join(', ')})`);
  const charts = await page.$$eval('#homes canvas', (cs) => cs.map((c) => ({ kind: c.dataset.chart, bars: Chart.getChart(c)?.data.datasets[0].data.reduce((a, b) => a + b, 0) })));
  check(charts.length === 4 && charts.every((c) => c.bars === names.length),
    `the spread across homes of coverage, dust, self power-offs and stuck runs counts every home (${charts.map((c) => `${c.kind}: ${c.bars}`).join(', ')})`);

  const heads = await page.$$eval('#homes-table thead th', (ths) => ths.map((t) => t.textContent));
  const before = await homesRows(page);
  check(before.length === names.length, `the homes table has a row per home (${before.length})`);
  // By keyboard: the title of "mean coverage %" is a button.
  const column = heads.indexOf('mean coverage %');
  await page.focus(`#homes-table thead th:nth-child(${column + 1}) button`);
  await page.keyboard.press('Enter');
  const up = (await homesRows(page)).map((r) => Number(r[column]));
  await page.click(`#homes-table thead th:nth-child(${column + 1})`);
  const down = (await homesRows(page)).map((r) => Number(r[column]));
  const ascending = (v) => v.every((x, i) => i === 0 || v[i - 1] <= x);
  check(column > 0 && ascending(up) && ascending([...down].reverse()) && up[0] < down[0]
    && JSON.stringify(before.map((r) => r[0])) !== JSON.stringify((await homesRows(page)).map((r) => r[0])),
  `Enter on a column's title sorts the homes by it, a click again turns the order round (${up.slice(0, 3).join(', ')}… then ${down.slice(0, 3).join(', ')}…)`);
  const sortState = await page.$eval(`#homes-table thead th:nth-child(${column + 1})`, (th) => th.getAttribute('aria-sort'));
  check(sortState === 'descending', `the column says how it is sorted (aria-sort ${sortState})`);

  // Home figures no run knew read "—", never 0.
  const walls = heads.indexOf('walls %');
  const rows = await homesRows(page);
  const unknownRows = rows.filter((r) => unknown(names.indexOf(r[0])));
  const knownRows = rows.filter((r) => !unknown(names.indexOf(r[0])));
  check(walls > 0 && unknownRows.length > 0 && unknownRows.every((r) => r.slice(walls - 2, walls + 4).every((c) => c === '—'))
    && knownRows.every((r) => /^\d+\.\d$/.test(r[walls])),
  `home figures no run knew show "—" (${unknownRows[0]?.slice(walls - 2).join(' ')}), known ones a number (${knownRows[0]?.slice(walls - 2).join(' ')})`);

  const sectionFigures = await page.$$eval('.map-section', (ss) => ss.map((x) => ({ map: x.dataset.map, cells: [...x.querySelectorAll('td[data-figure]')].map((c) => c.textContent) })));
  check(sectionFigures.every((x) => x.cells.length === 6 && x.cells.every((c) => (unknown(names.indexOf(x.map)) ? c === '—' : /^\d+(\.\d)?$/.test(c)))),
    `each worst home's section gives its home figures' means, "—" where no run knew them (${sectionFigures.map((x) => `${x.map}: ${x.cells.join(' ')}`).join('; ')})`);

  // The worst home: its map drawn, where its floor stayed dirty, and links to its runs' own files.
  const worst = data.homes.worst[0];
  const lowest = Math.min(...data.homes.rows.map((h) => h.coverage_mean));
  check(data.homes.rows.find((h) => h.map === worst).coverage_mean === lowest, `the worst home has the lowest mean coverage (${worst}, ${lowest} %)`);
  const drawn = await page.$eval('#worst-1', (s) => [...s.querySelectorAll('canvas.map')].map((c) => {
    const { data: px } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    let ink = 0;
    for (let i = 3; i < px.length; i += 4) ink += px[i] > 0 ? 1 : 0;
    return { kind: c.dataset.chart, map: c.dataset.map, ink };
  }));
  check(drawn.length === 2 && drawn.every((c) => c.map === worst && c.ink > 1000),
    `the worst home's map and dirty floor are drawn (${drawn.map((c) => `${c.kind}: ${c.ink} px`).join(', ')})`);
  const links = await page.$$eval('#worst-1 table.worst-runs a', (as) => as.map((a) => a.getAttribute('href')));
  const own = data.runs.filter((r) => r.map === worst).flatMap((r) => [`runs/${r.id}/trace.jsonl`, `runs/${r.id}/console.log`]);
  check(links.length === own.length && own.every((l) => links.includes(l)), `and links to its runs' traces and consoles (${links.join(', ')})`);
  const worstLink = await page.$eval('#homes-table a.rank', (a) => a.getAttribute('href'));
  check(/^#worst-\d$/.test(worstLink), `the homes table leads to a worst home's section (${worstLink})`);

  // 120 runs: a page of 100, then the rest.
  const firstPage = await page.$$eval('#runs-table tbody tr', (r) => r.length);
  const at = await page.textContent('#runs-pager .at');
  await page.click('#runs-pager button.next');
  const secondPage = await page.$$eval('#runs-table tbody tr', (r) => r.length);
  check(firstPage === 100 && secondPage === 20 && at === '1–100 of 120', `the runs table shows a page at a time (${firstPage}, "${at}", then ${secondPage})`);
  // A home's count of runs shows them in the runs table.
  const home = await page.$eval('#homes-table tbody tr:nth-child(3)', (r) => r.cells[0].textContent);
  await page.click('#homes-table tbody tr:nth-child(3) a.runs-of');
  const shownRuns = await page.$$eval('#runs-table tbody tr', (rs) => rs.map((r) => r.cells[0].textContent));
  check(shownRuns.length === 2 && shownRuns.every((id) => id.startsWith(`${home}-s`)) && await page.inputValue('#map-filter') === home,
    `a home's count of runs shows its runs alone (${home}: ${shownRuns.join(', ')})`);
  const bytes = readFileSync(path.join(folder, 'report.html')).length;
  check(Object.keys(data.maps).length === 5, `only the worst homes' maps are in the page (${Object.keys(data.maps).length} maps, ${bytes} bytes)`);
  await page.screenshot({ path: path.join(args.artifacts, 'report-homes.png'), fullPage: true });
  await page.close();
}

const dir = mkdtempSync(path.join(os.tmpdir(), 'lumo_report_'));
const browser = await launchChromium(args.chromium);
try {
  const sweep = path.join(dir, 'sweep');
  // On the host's clock, where reactions are measured: their charts are checked below.
  run(['sweep', '--maps', 'bedroom,empty_room', '--seeds', '1-3', '--duration', '20', '--jobs', '6',
    '--clock', 'real', '--app', args.app, '--out', sweep]);
  console.log(run(['report', sweep]).trim());
  const summary = JSON.parse(readFileSync(path.join(sweep, 'summary.json'), 'utf8'));
  const runs = readFileSync(path.join(sweep, 'runs.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));

  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('request', (r) => requests.push(r.url()));
  const url = `file://${path.join(sweep, 'report.html')}`;
  await page.goto(url);
  await page.waitForFunction(() => document.querySelectorAll('#runs-table tbody tr').length > 0, null, { timeout: 10000 });

  check(errors.length === 0, `the report draws with no error (${errors.join('; ') || 'none'})`);
  check(requests.length === 1 && requests[0] === url, `it fetches nothing but itself (${requests.length} requests)`);
  const seen = await page.evaluate(() => {
    const painted = (canvas) => {
      const g = canvas.getContext('2d');
      const { data } = g.getImageData(0, 0, canvas.width, canvas.height);
      let ink = 0;
      for (let i = 3; i < data.length; i += 4) ink += data[i] > 0 ? 1 : 0;
      return ink;
    };
    const charts = (kind) => [...document.querySelectorAll(`canvas[data-chart="${kind}"]`)];
    return {
      coverage: charts('coverage').map((c) => ({ map: c.dataset.map, ink: painted(c) })),
      maps: charts('power-offs').map((c) => ({ map: c.dataset.map, marks: Number(c.dataset.marks) })),
      rows: [...document.querySelectorAll('#runs-table tbody tr')].map((r) => r.cells[0].textContent),
    };
  });
  const mapNames = summary.maps.map((m) => m.map);
  check(JSON.stringify(seen.coverage.map((c) => c.map)) === JSON.stringify(mapNames)
    && seen.coverage.every((c) => c.ink > 1000),
  `one drawn coverage chart per map (${seen.coverage.map((c) => `${c.map}: ${c.ink} px`).join(', ')})`);
  check(seen.maps.length === mapNames.length, `one map drawn per map (${seen.maps.length})`);
  check(seen.rows.length === runs.length && runs.every((r) => seen.rows.includes(r.id)),
    `the runs table lists all ${runs.length} runs`);

  const dust = await canvasInk(page, 'canvas[data-chart="dust"]');
  check(JSON.stringify(dust.map((c) => c.map)) === JSON.stringify(mapNames) && dust.every((c) => c.ink > 1000)
    && summary.maps.every((m) => m.dust_curve.p50.length > 1 && m.dust_curve.p50.at(-1) > 0 && m.dust_percent.n > 0),
  `one drawn dust chart per map, over a curve that rises (${dust.map((c) => `${c.map}: ${c.ink} px`).join(', ')}; `
    + `${summary.maps.map((m) => `${m.map} ${m.dust_curve.p50.at(-1)} %`).join(', ')})`);
  const cleaned = await canvasInk(page, 'canvas[data-chart="cleaned"]');
  const runsOf = (map) => runs.filter((r) => r.map === map).length;
  check(JSON.stringify(cleaned.map((c) => c.map)) === JSON.stringify(mapNames)
    && cleaned.every((c) => c.runs === runsOf(c.map) && c.never > 0 && c.neverCells > 0),
  `one picture per map of how many runs cleaned each cell, never-cleaned cells marked (${cleaned.map((c) => `${c.map}: ${c.runs} runs, ${c.neverCells} cells never, ${c.never} px`).join(', ')})`);
  const notReached = summary.maps.flatMap((m) => Object.entries(m.time_to_coverage_s).filter(([, t]) => t.seconds.n === 0).map(([p]) => [m.map, p]));
  const said = await page.$$eval('.map-section', (sections) => Object.fromEntries(sections.map((s) => [s.dataset.map,
    Object.fromEntries([...s.querySelectorAll('table.milestones tr')].slice(1).map((r) => [r.cells[0].textContent, r.cells[1].textContent]))])));
  check(notReached.length > 0 && notReached.every(([m, p]) => said[m][`${p} %`] === 'not reached'
    && summary.maps.find((f) => f.map === m).time_to_coverage_s[p].seconds.median === null),
  `a coverage level no run reached is null in summary.json and "not reached" on the page (${notReached.map(([m, p]) => `${m} ${p} %: ${said[m][`${p} %`]}`).join(', ')})`);
  const reactions = await reactionCharts(page);
  // Bins "lo–hi", and at most one last "> edge" for far outliers.
  const edges = reactions.histogram.labels.filter((l) => !l.startsWith('> ')).map((l) => l.split('–'));
  check(['ms', 'µs'].includes(reactions.histogram.unit) && new Set(reactions.histogram.labels).size === reactions.histogram.labels.length
    && edges.length >= reactions.histogram.labels.length - 1 && edges.every(([lo, hi]) => Number(hi) > Number(lo)),
  `the reaction histogram's bins read in ${reactions.histogram.unit}: ${reactions.histogram.labels.slice(0, 4).join(', ')}, …`);
  check(reactions.p99.ticks !== false && reactions.p99.labels.every((id) => runs.some((r) => r.id === id))
    && reactions.hover.includes(reactions.p99.labels[0]),
  `the p99 chart names its runs on its axis and on hover (${reactions.p99.labels[0]}: "${reactions.hover.join(' ')}")`);
  const heads = await page.$$eval('#runs-table thead th', (ths) => ths.map((t) => t.textContent));
  check(heads.includes('lost connections') && heads.includes('dust %'), `the runs table shows each run's dust and lost connections (${heads.join(', ')})`);

  await page.click('#runs-table th:nth-child(5)');  // coverage, lowest first
  const sorted = await page.$$eval('#runs-table tbody tr', (rows) => rows.map((r) => Number(r.cells[4].textContent)));
  check(sorted.every((v, i) => i === 0 || sorted[i - 1] <= v), `a click sorts the runs by coverage (${sorted.join(', ')})`);
  await page.screenshot({ path: path.join(args.artifacts, 'report.png'), fullPage: true });
  check(await page.isVisible('#replay-note'), 'from disk, the report says how to replay its runs');
  const schema = sweepFolderErrors(sweep, await reportData(page));
  check(schema.length === 0, `its records and the page's data hold to the schema (${schema.slice(0, 5).join('; ') || 'they do'})`);

  check(!(await page.isVisible('#partial')), 'a whole sweep has no partial-sweep banner');
  check(!(await page.isVisible('#homes')) && !(await page.isVisible('#worst')), 'a few maps get a section each, no overview of homes');
  await reportOfManyHomes(dir);
  await reportOfWhyRunsEnd(dir);
  await reportOfASelfPowerOffController(dir);
  await reportOfAnInterruptedSweep(sweep, dir, page);

  // The same report served with the runs' traces: a row's replay link opens the player.
  const server = start('replay', args.sim, ['replay', sweep, '--http-port', '0'], args.artifacts);
  try {
    const [, port] = await server.waitFor(/player is on http:\/\/127\.0\.0\.1:(\d+)\//, 30 * SECOND);
    await page.goto(`http://127.0.0.1:${port}/report.html`);
    await page.waitForSelector('#runs-table a.replay', { timeout: 10 * SECOND });
    const link = page.locator('#runs-table tbody tr').first().locator('a.replay');
    const trace = decodeURIComponent((await link.getAttribute('href')).split('trace=')[1]);
    await link.click();
    await page.waitForFunction(() => window.lumoReplay && window.lumoReplay.loadMs !== null, null,
      { timeout: 30 * SECOND });
    // The player names a run by its id, the folder its trace sits in.
    const id = trace.split('/').at(-2);
    check((await page.textContent('#replay-title')).includes(id), `the row opens the replay of ${trace} (${id})`);
    await page.click('#speeds button:has-text("16x")');
    await page.click('#play');
    await page.waitForFunction(() => window.lumoReplay.state().at_s > 5, null, { timeout: 20 * SECOND });
    const played = await page.evaluate(() => window.lumoReplay.state());
    check(played.playing && played.at_s > 5, `and plays it (at ${played.at_s.toFixed(1)} s, ${played.speed}x)`);
    await page.screenshot({ path: path.join(args.artifacts, 'report-replay.png') });
  } finally {
    await server.stop();
  }
} catch (e) {
  check(false, e.message);
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
finish();
