// lumo_sim's replay player in headless Chromium, on runs this test records itself with the
// scripted mini controller: one that switches the robot off two seconds after POWER ON, one of
// the same map that cleans on, and one of another map.
//
// `lumo_sim replay A` shows A: its self power-off marker takes the page to that instant, with
// the banner and the robot drawn where the document says it stopped; a seek back shows the
// robot, the console and no banner as they were then. A second trace of the same map opened
// beside it draws a second trail and compares the coverages; one of another map, or a file that
// is not a trace, is refused with a message. The PNG button saves the floor. Runs are named as a
// sweep names them, map and seed, whatever their files are called. At 1280x720, with the banner
// and a comparison open, the room, the panel with its chart, the banner and the logs are all in
// the window. When the document says why the controller switched the robot off, the banner and
// the marker say that. The seeks' times are printed.
//
// Screenshots go to the artifacts directory.
//
//   node replay_test.mjs --sim LUMO_SIM --mini MINI_CONTROLLER --chromium CHROMIUM --artifacts DIR
//
// The controller dials 127.0.0.1:12345, so the test runs in a network namespace of its own.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, parseArgs, testChecks } from './harness.mjs';
import { SECOND, inOwnNetwork, start } from './processes.mjs';

inOwnNetwork(fileURLToPath(import.meta.url));

const STARTUP = 30 * SECOND;
const DEADLINE = 20 * SECOND;

const args = parseArgs(process.argv.slice(2), ['sim', 'mini', 'artifacts']);
mkdirSync(args.artifacts, { recursive: true });
const { check, finish } = testChecks();

// A headless run of the mini controller, traced to `trace`.
function record(trace, map, seed, seconds, controllerArgs = []) {
  const done = spawnSync(args.sim, ['--headless', '--app', args.mini, '--app-arg', '12345',
    ...controllerArgs.flatMap((a) => [`--app-arg=${a}`]), '--autostart', '--map', map, '--seed', String(seed),
    '--trace', trace, '--duration', String(seconds)], { encoding: 'utf8', timeout: 60 * SECOND });
  if (done.status !== 0) throw new Error(`the run for ${trace} exited ${done.status}: ${done.stderr}`);
}

// Where the page should draw a point of the room in centimetres: the room fitted into the stage,
// centred, as large as it fits.
function expectedPx(stage, room, x, y) {
  const widthCm = room.cols * room.cell_cm;
  const heightCm = room.rows * room.cell_cm;
  const w = Math.floor(stage.width);
  const h = Math.floor(stage.height);
  const scale = Math.min(w / widthCm, h / heightCm);
  return [(w - widthCm * scale) / 2 + x * scale, (h - heightCm * scale) / 2 + y * scale];
}

const lastAtOrBefore = (items, t) => items.reduce((k, item, i) => (item.at_s <= t ? i : k), -1);

// What the page shows once the layout has settled: the banner coming or going resizes the room,
// which is then drawn anew at the next frame.
async function look(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const stage = $('room');
    return {
      state: window.lumoReplay.state(),
      trails: window.lumoReplay.trails(),
      robot: stage.dataset.robot ? stage.dataset.robot.split(',').map(Number) : null,
      stage: stage.getBoundingClientRect().toJSON(),
      banner: $('controller').hidden ? null : $('controller-text').textContent,
      power: $('v-power').textContent,
      console: $('console').textContent,
      notice: $('notice').textContent,
      compare: $('compare').hidden ? null : $('compare-text').textContent,
      title: $('replay-title').textContent,
      compareNames: $('compare').hidden ? null : $('compare-names').textContent,
      legendB: $('legend-trail-b').hidden ? null : $('legend-trail-b').textContent,
      liveControls: !$('live-controls').hidden,
    };
  });
}

async function until(page, what, holds) {
  const deadline = Date.now() + DEADLINE;
  let last;
  while (Date.now() < deadline) {
    last = await look(page);
    if (holds(last)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`timed out waiting for ${what}; the page showed ${JSON.stringify({ ...last, console: undefined })}`);
}

// Pixels of the trail tiles in `id` close to the colour of the CSS property `name`.
async function inkOf(page, id, name) {
  return page.evaluate(([id, name]) => {
    const hex = getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim();
    const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    let ink = 0;
    for (const c of document.getElementById(id).querySelectorAll('canvas')) {
      const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
      for (let i = 0; i < data.length; i += 4) {
        // A thin line has no opaque pixel; the colour of those well covered still shows.
        if (data[i + 3] > 64 && want.every((v, j) => Math.abs(v - data[i + j]) <= 24)) ink += 1;
      }
    }
    return ink;
  }, [id, name]);
}

const dir = mkdtempSync(path.join(os.tmpdir(), 'lumo_replay_'));
const browser = await launchChromium(args.chromium);
let server = null;
try {
  const traceA = path.join(dir, 'switch-off.jsonl');
  const traceB = path.join(dir, 'cleans-on.jsonl');
  const traceC = path.join(dir, 'bedroom.jsonl');
  record(traceA, 'l_hall', 3, 8, ['--switch-off-after', '2']);
  record(traceB, 'l_hall', 4, 6);
  record(traceC, 'bedroom', 1, 2);
  const junk = path.join(dir, 'notes.txt');
  writeFileSync(junk, 'these are not the lines of a trace\n');

  server = start('replay_lumo_sim', args.sim, ['replay', traceA, '--http-port', '0'], args.artifacts);
  const [, url] = await server.waitFor(/the player is on (http:\/\/127\.0\.0\.1:\d+\/)/, STARTUP);
  const docA = await (await fetch(new URL('api/replay', url))).json();
  const docB = await (await fetch(new URL('api/replay', url), {
    method: 'POST', headers: { 'Content-Type': 'application/x-ndjson' }, body: readFileSync(traceB),
  })).json();
  const off = docA.self_power_offs[0];
  check(Boolean(off), `the switch-off run's document has a self power-off (${off && off.at_s} s)`);
  const room = docA.rooms.find((r) => r.epoch === off.epoch).room;

  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => window.lumoReplay && window.lumoReplay.loadMs !== null, null, { timeout: DEADLINE });
  const opened = await look(page);
  console.log(`note: the document (${docA.frames.length} frames, ${docA.wire.length} lines) was shown `
    + `${(await page.evaluate(() => window.lumoReplay.loadMs)).toFixed(0)} ms after the page asked for it`);
  check(opened.title.includes('Replay of l_hall-s3') && !opened.title.includes(docA.name) && !opened.liveControls,
    `the header names the run by its map and seed, not its file ${docA.name}, and the live controls are gone (${opened.title})`);

  // To the self power-off by its marker.
  await page.click('#self-power-off-marker-1');
  const atOff = await until(page, 'the cursor at the self power-off', (s) => Math.abs(s.state.at_s - off.at_s) < 1e-6);
  check(atOff.banner !== null && atOff.banner.includes(`${off.t.toFixed(1)} s`),
    `the banner tells of the self power-off (${atOff.banner})`);
  check(atOff.power === 'switched itself off', `the panel says the robot switched itself off (${atOff.power})`);
  const [ex, ey] = expectedPx(atOff.stage, room, off.pose.x_cm, off.pose.y_cm);
  const miss = atOff.robot && Math.hypot(atOff.robot[0] - ex, atOff.robot[1] - ey);
  check(miss !== null && miss <= 3, `the robot is drawn where it stopped (${miss && miss.toFixed(1)} px from `
    + `(${off.pose.x_cm}, ${off.pose.y_cm}) cm)`);
  await page.screenshot({ path: path.join(args.artifacts, 'replay-self-power-off.png') });

  // Back to before it: the robot where that frame has it, no banner, the console as it was.
  const before = Math.max(0, off.at_s - 1);
  await page.evaluate((t) => window.lumoReplay.seek(t), before);
  const earlier = await look(page);
  const k = lastAtOrBefore(docA.frames, before);
  const frame = docA.frames[k];
  const [fx, fy] = expectedPx(earlier.stage, room, frame.pose.x_cm, frame.pose.y_cm);
  const off1 = earlier.robot && Math.hypot(earlier.robot[0] - fx, earlier.robot[1] - fy);
  check(earlier.state.frame === k && off1 !== null && off1 <= 1.5,
    `a second before, the robot is drawn at frame ${k}'s pose (${frame.pose.x_cm}, ${frame.pose.y_cm}) cm: `
    + `frame ${earlier.state.frame}, ${off1 && off1.toFixed(1)} px away`);
  check(earlier.banner === null && earlier.power !== 'switched itself off', 'a second before, no banner');

  // Between the controller's first two console lines: the first shows, the second not yet.
  const consoleLines = docA.wire.filter((w) => w.dir === 'stdout' || w.dir === 'stderr');
  check(consoleLines.length >= 2 && consoleLines[0].text !== consoleLines[1].text,
    `the controller said two things (${consoleLines.slice(0, 2).map((w) => w.text).join(', ')})`);
  const between = (consoleLines[0].at_s + consoleLines[1].at_s) / 2;
  await page.evaluate((t) => window.lumoReplay.seek(t), between);
  const said = (await look(page)).console;
  check(said.includes(consoleLines[0].text) && !said.includes(consoleLines[1].text),
    `at ${between.toFixed(2)} s the console shows "${consoleLines[0].text}" and not yet "${consoleLines[1].text}"`);

  // Seeks across the run, as a person scrubbing would.
  const seeks = await page.evaluate((end) => {
    const times = [];
    for (let k = 0; k < 20; ++k) times.push(window.lumoReplay.seek(((k * 7919) % 1000) / 1000 * end));
    return times;
  }, docA.end_s);
  seeks.sort((a, b) => a - b);
  console.log(`note: 20 seeks took ${seeks[10].toFixed(1)} ms (median), ${seeks[19].toFixed(1)} ms at most`);

  // B beside A.
  await page.setInputFiles('#compare-file', traceB);
  const both = await until(page, 'a second trail', (s) => s.trails === 2 && s.compare !== null);
  const t = both.state.at_s;
  const coverage = (doc) => {
    const f = doc.frames[Math.max(0, lastAtOrBefore(doc.frames, t))].figures;
    return (f.reachable_coverage_percent ?? f.coverage_percent).toFixed(1);
  };
  check(both.compare.includes(`A ${coverage(docA)} %`) && both.compare.includes(`B ${coverage(docB)} %`),
    `the coverages at ${t.toFixed(1)} s are compared (${both.compare})`);
  check(both.compareNames === 'A l_hall-s3 · B l_hall-s4:' && both.legendB.includes('trail B (l_hall-s4)'),
    `the runs compared are named by map and seed (${both.compareNames} ${both.legendB})`);
  const inkA = await inkOf(page, 'room-trail', 'trail');
  const inkB = await inkOf(page, 'room-trail-b', 'trail-b');
  check(inkA > 20 && inkB > 20, `both trails are drawn in their colours (${inkA} and ${inkB} px)`);
  await page.screenshot({ path: path.join(args.artifacts, 'replay-compare.png') });

  // With the banner and the comparison, in the smallest window the layout serves, and a large one.
  await page.click('#self-power-off-marker-1');
  await until(page, 'the banner again', (s) => s.banner !== null);
  for (const [width, height] of [[1280, 720], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    const hidden = await page.evaluate((selectors) => selectors.filter((sel) => {
      const b = document.querySelector(sel).getBoundingClientRect();
      return !(b.width > 0 && b.height > 0 && b.left >= 0 && b.top >= 0
        && b.right <= window.innerWidth && b.bottom <= window.innerHeight);
    }), ['#room', '.panel', '#chart', '#controller', '#timeline', '#compare', '#log', '#console']);
    const chartShown = await page.evaluate(() => {
      const chart = document.getElementById('chart').getBoundingClientRect();
      const panel = document.querySelector('.panel').getBoundingClientRect();
      return chart.top >= panel.top && chart.bottom <= panel.bottom;
    });
    check(hidden.length === 0 && chartShown, `at ${width}x${height} the replay's room, panel, chart, banner, `
      + `timeline, comparison and logs are in sight (not: ${hidden})`);
    await page.screenshot({ path: path.join(args.artifacts, `replay-compare-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1400, height: 900 });

  // Refused: another map, and a file that is not a trace.
  await page.setInputFiles('#compare-file', traceC);
  const refused = await until(page, 'the other map refused', (s) => /same map/.test(s.notice));
  check(refused.trails === 2, `a run of another map is refused (${refused.notice})`);
  await page.setInputFiles('#trace-file', junk);
  const notTrace = await until(page, 'the file refused', (s) => s.notice.includes('notes.txt') && !/Reading/.test(s.notice));
  check(notTrace.title.includes('l_hall-s3'), `a file that is not a trace is refused (${notTrace.notice})`);

  // The floor as a PNG.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-png')]);
  const png = readFileSync(await download.path());
  const name = `l_hall-s3-${(await look(page)).state.at_s.toFixed(1)}s.png`;
  check(download.suggestedFilename() === name && png.subarray(1, 4).toString() === 'PNG' && png.length > 1000,
    `PNG saves the floor (${download.suggestedFilename()}, ${png.length} bytes)`);

  // The server's sentence on why the controller switched the robot off, where the document has one.
  const why = 'The controller switched the robot off for a reason this test gave it.';
  const told = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  told.on('pageerror', (e) => errors.push(e.message));
  await told.route('**/api/replay', async (route) => {
    const doc = await (await route.fetch()).json();
    doc.self_power_offs[0].why = why;
    await route.fulfill({ json: doc });
  });
  await told.goto(url);
  await told.waitForFunction(() => window.lumoReplay && window.lumoReplay.loadMs !== null, null, { timeout: DEADLINE });
  const marker = await told.getAttribute('#self-power-off-marker-1', 'title');
  await told.click('#self-power-off-marker-1');
  const toldOff = await until(told, 'the banner with the reason', (s) => s.banner !== null);
  check(toldOff.banner === why && marker.startsWith(why),
    `the banner and the timeline's marker give the reason the document gives (${toldOff.banner} | ${marker})`);

  check(errors.length === 0, `no page error (${errors.join('; ') || 'none'})`);
} catch (e) {
  check(false, e.stack || e.message);
} finally {
  await browser.close();
  if (server) await server.stop();
  rmSync(dir, { recursive: true, force: true });
}
finish();
