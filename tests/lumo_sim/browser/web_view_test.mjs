// lumo_sim's web view in headless Chromium, in two runs.
//
// lumo_sim runs the real lumo_app: POWER ON on the page sets the robot cleaning (the panel, the
// robot on the canvas, the wire log and the controller's console all show it), POWER OFF stops
// it; the wire log's views, search and download work on what the page and the server hold: the
// download is the run's trace, which lumo_sim replay plays. Every line shows whole, wrapped.
//
// lumo_sim runs the scripted mini controller, which switches the robot off by itself two seconds
// after POWER ON: the page says so at once, marks the place and highlights POWER ON; after Reset
// it says that POWER ON starts the robot, which it then does. At 1280x720 the room, the panel with
// its chart and the banner are all in the window, and the room keeps its size when the banner
// comes. This run records no trace: its Download is the wire log, which replay refuses as such.
//
// Screenshots go to the artifacts directory.
//
//   node web_view_test.mjs --sim LUMO_SIM --app LUMO_APP --mini MINI_CONTROLLER
//                          --chromium CHROMIUM --artifacts DIR
//
// lumo_app always connects to 127.0.0.1:12345, so the test runs in a network namespace of its own.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, parseArgs, testChecks } from './harness.mjs';
import { SECOND, inOwnNetwork, start } from './processes.mjs';

inOwnNetwork(fileURLToPath(import.meta.url));

// Generous, for sanitizer builds on a busy two-core machine.
const STARTUP = 30 * SECOND;
const DEADLINE = 20 * SECOND;

// What the page shows: the panel's texts, the robot as drawn, the colour of the robot's disk
// next to the colour the page's style gives the suction mode the panel reports, the wire log and
// the console as shown, and the controller's banner.
async function look(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const text = (id) => $(id).textContent;
    const stage = $('room');
    const sprite = $('robot');
    const robot = stage.dataset.robot ? stage.dataset.robot.split(',').map(Number) : null;
    const suction = text('v-suction').split(' ')[0];
    let disk = null;
    let expected = null;
    if (robot && !sprite.hidden) {
      const [x, y, r, heading] = robot;
      const [ox, oy] = sprite.dataset.origin.split(',').map(Number);
      // Between the sensor rays and away from the heading mark, well inside the rim.
      const a = heading + (3 * Math.PI) / 4;
      const dpr = window.devicePixelRatio || 1;
      const px = Math.round((x + Math.cos(a) * r * 0.55 - ox) * dpr);
      const py = Math.round((y - Math.sin(a) * r * 0.55 - oy) * dpr);
      disk = [...sprite.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3)];
      const name = { OFF: 'robot-off', ON: 'robot-on', UP: 'robot-up' }[suction];
      const hex = getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim();
      expected = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    }
    const rows = (id) => [...$(id).querySelectorAll('li')].map((li) => ({
      t: Number(li.querySelector('.t').textContent),
      dir: li.className,
      text: li.querySelector('.text').textContent,
    }));
    const mark = $('switch-off-mark');
    return {
      link: text('v-link'),
      power: text('v-power'),
      motion: text('v-motion'),
      suction,
      log: text('log'),
      logRows: rows('log'),
      console: text('console'),
      consoleRows: rows('console'),
      banner: $('controller').hidden ? null : text('controller-text'),
      bannerCommands: text('controller-commands'),
      bannerConsole: text('controller-console'),
      attention: $('power-on').classList.contains('attention'),
      mark: mark.hidden ? null : mark.getBoundingClientRect().toJSON(),
      stage: stage.getBoundingClientRect().toJSON(),
      rate: text('v-rate'),
      notice: text('notice'),
      status: text('log-status'),
      robot,
      disk,
      expected,
    };
  });
}

async function until(page, what, holds, timeout = DEADLINE) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await look(page);
    if (holds(last)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`timed out waiting for ${what}; the page showed ${JSON.stringify(
    { ...last, log: last && last.log.slice(-300), logRows: undefined, consoleRows: undefined })}`);
}

// Presses `button` as a person would: once more if nothing happened within two seconds, since a
// press can fall in the moment the controller is reconnecting and reach nobody.
async function press(page, button, what, holds) {
  for (let attempt = 1; ; ++attempt) {
    await page.click(button);
    try {
      return await until(page, what, holds, 2 * SECOND);
    } catch (e) {
      if (attempt === 5) throw e;
      console.log(`note: ${button} pressed again, nothing happened (${e.message.slice(0, 120)})`);
    }
  }
}

const sameColour = (a, b) => a && b && a.every((v, i) => Math.abs(v - b[i]) <= 10);
const moved = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);

const { check, fail, finish } = testChecks();

// The server's state, as the test reads it beside the page.
async function serverState(url) {
  return (await fetch(new URL('api/state', url))).json();
}

// The time from when `serverHolds(state)` first held on the server to when `pageHolds(look)` held
// on the page, in ms; the page's look at that moment is `look`.
async function lag(page, url, what, serverHolds, pageHolds) {
  const deadline = Date.now() + DEADLINE;
  while (!serverHolds(await serverState(url))) {
    if (Date.now() > deadline) throw new Error(`the server never reached ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const since = Date.now();
  const seen = await until(page, what, pageHolds);
  return { ms: Date.now() - since, look: seen };
}

// The wire log's rows while `query` is typed into its search.
async function search(page, query) {
  await page.fill('#search', query);
  const seen = await look(page);
  await page.fill('#search', '');
  return seen.logRows;
}

// Rows of both panes cut short: a row whose text overflows its box, or whose text is not one of
// the lines the server holds, whole.
async function cutRows(page, url) {
  const rows = await page.evaluate(() => [...document.querySelectorAll('#log li, #console li')].map((li) => {
    const body = li.querySelector('.body');
    return { text: li.querySelector('.text').textContent, overflows: body.scrollHeight > li.clientHeight + 1
      || body.scrollWidth > body.clientWidth + 1, rows: Math.round(li.clientHeight / 17) };
  }));
  // Asked after the rows were read: the server then holds every line they show.
  const lines = (await (await fetch(new URL('api/wire', url))).json()).lines.map((l) => l.text);
  const whole = new Set(lines);
  return { rows, cut: rows.filter((r) => r.overflows || (!r.text.startsWith('room ') && !whole.has(r.text))) };
}

// Where `selectors` lie in the window: those not wholly in it, by name.
async function outOfView(page, selectors) {
  return page.evaluate((selectors) => selectors.filter((sel) => {
    const b = document.querySelector(sel).getBoundingClientRect();
    return !(b.width > 0 && b.height > 0 && b.left >= 0 && b.top >= 0
      && b.right <= window.innerWidth && b.bottom <= window.innerHeight);
  }), selectors);
}

// The chart drawn wholly inside its panel, which does not scroll it away.
async function chartInPanel(page) {
  return page.evaluate(() => {
    const chart = document.getElementById('chart').getBoundingClientRect();
    const panel = document.querySelector('.panel').getBoundingClientRect();
    return chart.top >= panel.top && chart.bottom <= panel.bottom;
  });
}

// The room's view as the page reports it (window.lumoView): its transform from centimetres to
// CSS pixels of the stage, where the stage is, the robot as drawn (data-robot) and the robot's
// sprite's box, all in the window's CSS pixels but the transform's.
async function viewOf(page) {
  return page.evaluate(() => {
    const stage = document.getElementById('room');
    const box = stage.getBoundingClientRect();
    const sprite = document.getElementById('robot');
    return {
      view: window.lumoView.state(),
      stage: { x: box.x, y: box.y, width: box.width, height: box.height },
      robot: stage.dataset.robot ? stage.dataset.robot.split(',').map(Number) : null,
      sprite: sprite.hidden ? null : sprite.getBoundingClientRect().toJSON(),
    };
  });
}

// The centimetres under a point of the stage, by the view's transform.
const cmAt = (v, [x, y]) => [(x - v.left) / v.scale, (y - v.top) / v.scale];
const pxAt = (v, [x, y]) => [v.left + x * v.scale, v.top + y * v.scale];

// The colour of the CSS property `name` and what the page's canvases show at a point of the stage
// (CSS pixels): the room's tile there, and the robot's sprite if it covers the point.
async function colours(page, name, [x, y]) {
  return page.evaluate(([name, x, y]) => {
    const hex = getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim();
    const dpr = window.devicePixelRatio || 1;
    const stage = document.getElementById('room').getBoundingClientRect();
    // The pixel of `canvas` at the stage's (x, y), or null when the canvas does not cover it.
    const at = (canvas) => {
      const box = canvas.getBoundingClientRect();
      const cx = Math.floor((stage.x + x - box.x) * dpr);
      const cy = Math.floor((stage.y + y - box.y) * dpr);
      if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height) return null;
      return [...canvas.getContext('2d').getImageData(cx, cy, 1, 1).data.slice(0, 3)];
    };
    const sprite = document.getElementById('robot');
    return {
      expected: [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)),
      room: [...document.querySelectorAll('#room-base canvas')].map(at).find((c) => c) || null,
      sprite: sprite.hidden ? null : at(sprite),
    };
  }, [name, x, y]);
}

async function viewUntil(page, what, holds) {
  const deadline = Date.now() + DEADLINE;
  let last;
  while (Date.now() < deadline) {
    last = await viewOf(page);
    if (holds(last)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`timed out waiting for ${what}; the view was ${JSON.stringify(last)}`);
}

// Zoom and pan with the robot standing still: the wheel zooms about the pointer and the robot
// stays drawn where the server has it, the keys zoom, pan and fit, a drag pans, Fit shows the
// whole room, and the walls stay where the transform puts them.
async function zoomAndPan(page, url, args) {
  const near = (a, b, tol) => Math.abs(a - b) <= tol;
  const fitted = await viewOf(page);
  const v0 = fitted.view;
  check(v0.fitted && near(v0.scale, v0.fitScale, 1e-9), `the view starts fitted to the room (scale ${v0.scale.toFixed(3)} px/cm)`);
  const { pose } = await serverState(url);
  const robotAt = pxAt(v0, [pose.x_cm, pose.y_cm]);
  // Mouse events carry whole client pixels: aim at one, so the page zooms about the very point
  // the test measures from.
  const client = [Math.round(fitted.stage.x + robotAt[0] + 15), Math.round(fitted.stage.y + robotAt[1] + 10)];
  const pointer = [client[0] - fitted.stage.x, client[1] - fitted.stage.y];
  await page.mouse.move(client[0], client[1]);
  await page.mouse.wheel(0, -300);
  const zoomed = await viewUntil(page, 'the wheel to zoom in', (s) => s.view.scale > v0.scale * 1.3 && s.robot
    && Math.hypot(s.robot[0] - pxAt(s.view, [pose.x_cm, pose.y_cm])[0], s.robot[1] - pxAt(s.view, [pose.x_cm, pose.y_cm])[1]) < 1);
  const v1 = zoomed.view;
  const [cx0, cy0] = cmAt(v0, pointer);
  const [cx1, cy1] = cmAt(v1, pointer);
  check(Math.hypot(cx1 - cx0, cy1 - cy0) < 0.5,
    `the wheel zooms in (${v0.scale.toFixed(3)} to ${v1.scale.toFixed(3)} px/cm) about the pointer `
    + `(${cx0.toFixed(1)}, ${cy0.toFixed(1)}) cm stays under it: (${cx1.toFixed(1)}, ${cy1.toFixed(1)})`);
  // The robot where the server has it, by the page's transform: inside the sprite drawn over
  // the room, in the suction-off colour just beside its centre (the heading mark points away).
  const [rx, ry] = pxAt(v1, [pose.x_cm, pose.y_cm]);
  const a = (pose.heading_deg * Math.PI) / 180 + Math.PI;
  const r = zoomed.robot[2];
  const inside = [rx + Math.cos(a) * r * 0.5, ry - Math.sin(a) * r * 0.5];
  const sprite = zoomed.sprite;
  const spriteHas = sprite && rx + zoomed.stage.x > sprite.left && rx + zoomed.stage.x < sprite.right
    && ry + zoomed.stage.y > sprite.top && ry + zoomed.stage.y < sprite.bottom;
  const disk = await colours(page, 'robot-off', inside);
  check(spriteHas && sameColour(disk.sprite, disk.expected) && near(r, 17 * v1.scale, 0.2),
    `zoomed, the robot is drawn at its pose (${pose.x_cm.toFixed(0)}, ${pose.y_cm.toFixed(0)}) cm, at (${rx.toFixed(0)}, `
    + `${ry.toFixed(0)}) px, radius ${r} px, in its colour (${disk.sprite})`);

  // The keys, with the room focused as a click leaves it.
  await page.mouse.click(fitted.stage.x + pointer[0], fitted.stage.y + pointer[1]);
  await page.keyboard.press('+');
  const plus = await viewUntil(page, '+ to zoom in', (s) => s.view.scale > v1.scale * 1.1);
  await page.keyboard.press('-');
  const minus = await viewUntil(page, '- to zoom out', (s) => s.view.scale < plus.view.scale * 0.9);
  check(near(minus.view.scale, v1.scale, 1e-6), `+ and - zoom in and back (${v1.scale.toFixed(3)}, `
    + `${plus.view.scale.toFixed(3)}, ${minus.view.scale.toFixed(3)} px/cm)`);
  await page.keyboard.press('ArrowRight');
  const right = await viewUntil(page, 'ArrowRight to pan', (s) => s.view.left !== minus.view.left);
  check(right.view.left < minus.view.left && near(right.view.top, minus.view.top, 1e-6),
    `ArrowRight shows more of the room's right (left edge ${minus.view.left.toFixed(0)} to ${right.view.left.toFixed(0)} px)`);

  // A drag pans by as much as the mouse moved.
  const from = [right.stage.x + right.stage.width / 2, right.stage.y + right.stage.height / 2];
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(from[0] - 50, from[1] - 20, { steps: 4 });
  await page.mouse.move(from[0] - 90, from[1] - 40, { steps: 4 });
  await page.mouse.up();
  const dragged = await viewUntil(page, 'the drag to pan', (s) => near(s.view.left, right.view.left - 90, 1));
  check(near(dragged.view.top, right.view.top - 40, 1) && near(dragged.view.scale, right.view.scale, 1e-9),
    `a drag pans the view by the mouse's move (${(dragged.view.left - right.view.left).toFixed(0)}, `
    + `${(dragged.view.top - right.view.top).toFixed(0)}) px`);

  // f fits, the Fit button too, and the whole room is in the view.
  await page.keyboard.press('f');
  const fit = await viewUntil(page, 'f to fit the room', (s) => s.view.fitted);
  const wholeRoom = (v) => v.left >= -0.5 && v.top >= -0.5 && v.left + v.widthCm * v.scale <= v.cssWidth + 0.5
    && v.top + v.heightCm * v.scale <= v.cssHeight + 0.5 && near(v.scale, v.fitScale, 1e-9);
  check(wholeRoom(fit.view) && near(fit.view.left, v0.left, 0.5) && near(fit.view.top, v0.top, 0.5),
    'f fits the whole room as at first');
  await page.click('#zoom-in');
  await viewUntil(page, 'the + button to zoom in', (s) => s.view.scale > fit.view.scale * 1.1);
  await page.click('#fit');
  const button = await viewUntil(page, 'the Fit button to fit the room', (s) => s.view.fitted);
  check(wholeRoom(button.view), 'the + button zooms in and Fit shows the whole room again');

  // Zoomed about the room's top-left cell, a wall, its colour is drawn right up to the edge of the
  // floor cell beside it, which is not drawn as wall (the maps have floor inside their border).
  const cell = 5;
  const corner = pxAt(button.view, [cell / 2, cell / 2]);
  await page.mouse.move(button.stage.x + corner[0], button.stage.y + corner[1]);
  await page.mouse.wheel(0, -600);
  await viewUntil(page, 'the wheel to zoom in at the corner', (s) => s.view.scale > button.view.scale * 1.5);
  await page.mouse.wheel(0, -600);
  const close = await viewUntil(page, 'the wheel to zoom in further', (s) => s.view.scale * cell > 12 && s.robot);
  const wall = await colours(page, 'wall', pxAt(close.view, [cell * 0.9, cell * 0.9]));
  const floor = await colours(page, 'wall', pxAt(close.view, [cell * 1.1, cell * 1.1]));
  check(sameColour(wall.room, wall.expected) && !sameColour(floor.room, wall.expected),
    `zoomed in at the corner (${(close.view.scale * cell).toFixed(0)} px a cell) the wall is drawn in its cell `
    + `(${wall.room}) and not in the floor's beside it (${floor.room})`);
  await page.screenshot({ path: path.join(args.artifacts, 'web_view_zoomed.png') });
  await page.keyboard.press('0');
  await viewUntil(page, '0 to fit the room', (s) => s.view.fitted);
}

async function openPage(browser, url, pageErrors) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
  await page.goto(url);
  return page;
}

// lumo_sim runs lumo_app; POWER ON, the console, the wire log's tools, POWER OFF.
async function withLumoApp(args, browser, pageErrors) {
  const trace = path.join(args.artifacts, 'web_view_live_trace.jsonl');
  const sim = start('web_view_lumo_sim', args.sim,
    ['--app', args.app, '--port', '12345', '--http-port', '0', '--seed', '1', '--trace', trace], args.artifacts);
  try {
    const [, url] = await sim.waitFor(/web view on (http:\/\/127\.0\.0\.1:\d+\/)/, STARTUP);
    check(sim.output().includes(`recording the run to ${trace}`), 'lumo_sim says where it records the run');
    const page = await openPage(browser, url, pageErrors);

    const before = await until(page, 'the controller to connect and the robot to be drawn',
      (s) => s.link === 'controller connected' && s.robot && s.disk);
    check(before.power === 'off' && before.suction === 'OFF' && before.motion === 'STOP',
      `before POWER ON the robot is off and still (${before.power}, ${before.suction}, ${before.motion})`);
    check(sameColour(before.disk, before.expected), `the robot is drawn in the suction-off colour (${before.disk})`);
    check(before.banner === null && !before.attention, 'no banner and no highlight before POWER ON');
    const facts = await page.textContent('#run-facts');
    check(/Living room/.test(facts) && /seed 1\b/.test(facts) && /lumo_app/.test(facts),
      `the run's facts are shown (${facts})`);
    const maps = await page.$$eval('#map option', (os) => os.map((o) => o.textContent));
    check(maps.includes('L hall') && maps.includes('Living room'), `maps are named as titles (${maps})`);
    const reaction = await page.getAttribute('#v-reaction', 'title');
    check(/interrupt to the controller's STOP/.test(reaction || ''), `the reaction times say what they time (${reaction})`);

    const cleaning = await press(page, '#power-on', 'suction on and the robot moving',
      (s) => s.power === 'on' && s.suction !== 'OFF' && s.motion !== 'STOP');
    check(true, `the panel reports power on, suction ${cleaning.suction}, motion ${cleaning.motion}`);
    const said = await until(page, 'the console to show the controller powering on',
      (s) => s.console.includes('[System] POWER ON'));
    const powerOnLine = said.consoleRows.find((r) => r.text.includes('[System] POWER ON'));
    check(powerOnLine.dir === 'stdout', 'the console pane shows "[System] POWER ON" from its standard output');
    const travelled = await until(page, 'the robot to move on the canvas',
      (s) => s.robot && moved(s.robot, before.robot) > 10);
    check(true, `the robot moved ${moved(travelled.robot, before.robot).toFixed(0)} px on the canvas`);
    // Sampled until it holds: a frame may fall between the canvas being laid out and redrawn.
    const coloured = await until(page, 'the robot drawn in the colour of its suction',
      (s) => s.robot && s.suction !== 'OFF' && sameColour(s.disk, s.expected), 5 * SECOND)
      .catch((e) => ({ error: e.message }));
    check(!coloured.error, `the robot is drawn in the colour of suction ${coloured.suction} ` +
      `(${coloured.disk || coloured.error})`);

    // The first view is the controller's commands and the simulator's events: no sensor request
    // or report, however many pass.
    const sensorReport = (r) => r.dir === 'out' && r.text.includes('"SENSORS"');
    const sensorRequest = (r) => r.dir === 'in' && r.text.includes('GET_SENSORS');
    const commands = await until(page, 'a command and the BUTTON_ON event in the log',
      (s) => s.logRows.some((r) => r.text.includes('SET_CONTROL')) && s.logRows.some((r) => r.text.includes('BUTTON_ON')));
    check(!commands.logRows.some(sensorReport) && !commands.logRows.some(sensorRequest),
      `the commands view shows SET_CONTROL and BUTTON_ON but no GET_SENSORS or SENSORS (${commands.logRows.length} rows)`);
    // The controller asks for its sensors 16 times a second; they no longer push the commands on.
    await page.waitForTimeout(2 * SECOND);
    check((await look(page)).logRows.some((r) => r.text.includes('BUTTON_ON')),
      'two seconds on, the BUTTON_ON event is still in the commands view');
    await page.selectOption('#wire-view', 'requests');
    const requests = await until(page, 'the sensor requests to show', (s) => s.logRows.some(sensorRequest));
    check(!requests.logRows.some(sensorReport), 'the view without reports shows the requests and no SENSORS report');
    await page.selectOption('#wire-view', 'all');
    const unfiltered = await until(page, 'the sensor reports to show', (s) => s.logRows.some(sensorReport));
    check(unfiltered.logRows.some(sensorReport), 'every line: the SENSORS reports show');
    await page.selectOption('#wire-view', 'commands');

    await page.fill('#search', 'button_on');
    const searched = await look(page);
    await page.fill('#search', '');
    const found = searched.logRows;
    check(found.length >= 1 && found.every((r) => r.text.includes('BUTTON_ON')),
      `a search finds the BUTTON_ON event and only it (${found.length} rows)`);
    check(searched.status === (found.length === 1 ? '1 line matches' : `${found.length} lines match`),
      `the search tells how many lines match (${searched.status})`);
    // One clock for both panes: the controller says it is on just after the event reached it.
    const gap = found.length ? powerOnLine.t - found[found.length - 1].t : NaN;
    check(gap >= -0.05 && gap < 1, `the console and the wire log share a clock (${gap.toFixed(3)} s apart)`);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    const savedText = readFileSync(await download.path(), 'utf8');
    const saved = savedText.trim().split('\n').map((l) => JSON.parse(l));
    check(/^living_room-s1-\d{8}-\d{6}\.trace\.jsonl$/.test(download.suggestedFilename())
      && saved[0].lumo_trace >= 1
      && saved.some((l) => l.dir === 'stdout' && l.line.includes('[System] POWER ON'))
      && saved.some((l) => l.dir === 'out' && l.line.includes('BUTTON_ON'))
      && saved.some((l) => l.dir === 'in'),
    `Download saves the run's trace so far, wire and console (${download.suggestedFilename()}, ${saved.length} lines)`);
    const downloaded = path.join(args.artifacts, 'web_view_download.trace.jsonl');
    const replayedSummary = path.join(args.artifacts, 'web_view_download.summary.json');
    writeFileSync(downloaded, savedText);
    const replayed = spawnSync(args.sim, ['replay', downloaded, '--summary', replayedSummary],
      { encoding: 'utf8', timeout: 60 * SECOND });
    const summary = replayed.status === 0 ? JSON.parse(readFileSync(replayedSummary, 'utf8')) : null;
    check(summary && summary.map === 'living_room' && summary.seed === 1 && summary.wire.power_on_presses >= 1,
      `lumo_sim replay plays the downloaded trace (exit ${replayed.status}${replayed.stderr ? `: ${replayed.stderr.trim()}` : ''})`);

    // At the smallest window the layout serves: every line whole, the panel's chart in sight.
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.waitForFunction(() => Number(document.getElementById('v-interrupts').textContent) >= 1,
      null, { timeout: 30 * SECOND }).catch(() => console.log('note: no interrupt within 30 s'));
    await page.selectOption('#wire-view', 'all');
    await page.waitForTimeout(700);
    const shown = await cutRows(page, url);
    check(shown.rows.length > 10 && shown.cut.length === 0 && shown.rows.some((r) => r.rows > 1),
      `at 1280x720 every wire and console line shows whole, the long ones wrapped (${shown.rows.length} rows, `
      + `${shown.rows.filter((r) => r.rows > 1).length} wrapped, cut: ${JSON.stringify(shown.cut.slice(0, 3))})`);
    await page.selectOption('#wire-view', 'commands');
    const hidden = await outOfView(page, ['#room', '.view-tools', '.panel', '#chart', '#log', '#console']);
    check(hidden.length === 0 && await chartInPanel(page), `at 1280x720 the room, the panel, its chart and the logs are in sight (not: ${hidden})`);
    await page.screenshot({ path: path.join(args.artifacts, 'web_view_cleaning_1280x720.png') });
    await page.setViewportSize({ width: 1400, height: 900 });

    // Something to see in the screenshot: the drive up to the first obstacle and the turn.
    await page.waitForFunction(() => Number(document.getElementById('v-interrupts').textContent) >= 1,
      null, { timeout: 30 * SECOND }).catch(() => console.log('note: no interrupt within 30 s'));
    await page.screenshot({ path: path.join(args.artifacts, 'web_view_cleaning.png') });

    const off = await press(page, '#power-off', 'the robot to stop',
      (s) => s.robot && s.power === 'off' && s.suction === 'OFF' && s.motion === 'STOP');
    check(true, 'after POWER OFF the panel reports power off, suction OFF, motion STOP');
    // The wire log comes by its own requests: it may show the press a moment after the panel.
    const isOff = (r) => r.dir === 'out' && r.text.includes('BUTTON_OFF');
    let offEvent = [];
    for (const until = Date.now() + DEADLINE; !offEvent.some(isOff) && Date.now() < until;) {
      offEvent = await search(page, 'BUTTON_OFF');
      if (!offEvent.some(isOff)) await page.waitForTimeout(200);
    }
    check(offEvent.some(isOff), 'the wire log shows the BUTTON_OFF event');
    // Still after a further simulated second, with frames still arriving.
    const t0 = Number((await page.textContent('#v-time')).split(' ')[0]);
    await page.waitForFunction((t) => Number(document.getElementById('v-time').textContent.split(' ')[0]) >= t + 1,
      t0, { timeout: DEADLINE });
    const still = await until(page, 'the robot drawn', (s) => s.robot);
    check(moved(still.robot, off.robot) < 1 && still.motion === 'STOP',
      `the robot stays where it stopped (${moved(still.robot, off.robot).toFixed(1)} px)`);
    check(sameColour(still.disk, still.expected), 'the stopped robot is drawn in the suction-off colour');
    await page.screenshot({ path: path.join(args.artifacts, 'web_view_stopped.png') });
    console.log(`update rate seen by the page: ${still.rate}`);
    await zoomAndPan(page, url, args);
    await page.close();
  } finally {
    // With the browser gone, lumo_sim must end cleanly and at once on SIGTERM, and its
    // controller with it.
    const ended = await sim.stop();
    check(ended.code === 0, `lumo_sim ended with status ${ended.code} (signal ${ended.signal})`);
    check(/% of the reachable floor/.test(sim.output()), 'lumo_sim printed its summary');
  }
}

// lumo_sim runs the mini controller, which switches the robot off by itself.
async function withSwitchOff(args, browser, pageErrors) {
  const sim = start('web_view_switch_off_lumo_sim', args.sim,
    ['--app', args.mini, '--app-arg', '12345', '--app-arg=--switch-off-after', '--app-arg', '2',
      '--port', '12345', '--http-port', '0', '--map', 'empty_room'], args.artifacts);
  try {
    const [, url] = await sim.waitFor(/web view on (http:\/\/127\.0\.0\.1:\d+\/)/, STARTUP);
    const page = await openPage(browser, url, pageErrors);
    await page.setViewportSize({ width: 1280, height: 720 });
    await until(page, 'the controller to connect', (s) => s.link === 'controller connected' && s.robot);
    const cleaning = await press(page, '#power-on', 'the robot to clean', (s) => s.power === 'on' && s.motion !== 'STOP');

    const off = await lag(page, url, 'the controller switching itself off',
      (s) => s.controller.state === 'switched_off' && s.controller.self_power_off,
      (s) => s.banner !== null && s.attention && s.mark && s.robot);
    const { t } = (await serverState(url)).controller.self_power_off;
    const shown = off.look;
    check(off.ms < 1500, `the banner came ${off.ms} ms after the server's state`);
    check(shown.banner.includes(`The controller switched the robot off at ${t.toFixed(1)} s`),
      `the banner says when (${shown.banner})`);
    check(shown.power === 'switched itself off', `Power says "${shown.power}"`);
    check(shown.attention, 'POWER ON is highlighted');
    check(/"mode": "OFF"/.test(shown.bannerCommands) && /"move": false/.test(shown.bannerCommands),
      `the banner lists the last commands (${shown.bannerCommands})`);
    check(shown.bannerConsole.includes('[System] POWER OFF'), `and the last console lines (${shown.bannerConsole})`);
    // The mark is where the robot stopped.
    const [x, y] = shown.robot;
    const m = shown.mark;
    const cx = x + shown.stage.x;
    const cy = y + shown.stage.y;
    check(m && cx > m.x && cx < m.x + m.width && cy > m.y && cy < m.y + m.height,
      'the map marks where the robot was switched off');
    // The banner takes nothing from the room, and everything that tells of the run is in sight.
    await page.waitForTimeout(300);
    const withBanner = await look(page);
    check(withBanner.stage.width === cleaning.stage.width && withBanner.stage.height === cleaning.stage.height,
      `the room keeps its size when the banner comes (${cleaning.stage.width}x${cleaning.stage.height} px, `
      + `then ${withBanner.stage.width}x${withBanner.stage.height})`);
    for (const [width, height] of [[1280, 720], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      const hidden = await outOfView(page, ['#room', '.panel', '#chart', '#controller', '#log', '#console']);
      check(hidden.length === 0 && await chartInPanel(page),
        `at ${width}x${height} the room, the panel, its chart, the banner and the logs are in sight (not: ${hidden})`);
      await page.screenshot({ path: path.join(args.artifacts, `web_view_switched_off_${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 720 });

    // No trace is recorded here: Download saves the wire log, says so, and replay tells it apart.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    const log = path.join(args.artifacts, 'web_view_wire_log.jsonl');
    writeFileSync(log, readFileSync(await download.path()));
    const told = await until(page, 'the notice on the download', (s) => s.notice.includes('--trace'));
    const refused = spawnSync(args.sim, ['replay', log, '--summary', path.join(args.artifacts, 'web_view_wire_log.summary.json')],
      { encoding: 'utf8', timeout: 60 * SECOND });
    check(download.suggestedFilename() === 'lumo_sim_log.jsonl' && refused.status !== 0
      && /is a wire log/.test(refused.stderr) && !/format/.test(refused.stderr),
    `without a trace, Download saves the wire log (${told.notice}); replay refuses it as one (${refused.stderr.trim()})`);

    const before = (await serverState(url)).epoch;
    await page.click('#reset');
    const reset = await lag(page, url, 'the new room',
      (s) => s.epoch > before,
      (s) => s.banner !== null && !s.banner.includes('switched the robot off at') && !s.mark);
    check(reset.ms < 1500, `after Reset the banner changed ${reset.ms} ms after the server's state`);
    check(reset.look.banner.includes('POWER ON starts the robot') && reset.look.attention
      && reset.look.power === 'switched itself off',
    `after Reset the banner says that POWER ON starts the robot (${reset.look.banner})`);
    await page.screenshot({ path: path.join(args.artifacts, 'web_view_after_reset.png') });

    const again = await press(page, '#power-on', 'the robot to clean again',
      (s) => s.power === 'on' && s.motion !== 'STOP' && s.banner === null);
    check(!again.attention, 'once it cleans again, the banner and the highlight are gone');
    await page.close();
  } finally {
    const ended = await sim.stop();
    check(ended.code === 0, `lumo_sim ended with status ${ended.code} (signal ${ended.signal})`);
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2), ['sim', 'app', 'mini', 'artifacts']);
  mkdirSync(args.artifacts, { recursive: true });
  let browser = null;
  // Uncaught exceptions and console errors, among them files the page failed to load.
  const pageErrors = [];
  try {
    browser = await launchChromium(args.chromium);
    await withLumoApp(args, browser, pageErrors);
    await withSwitchOff(args, browser, pageErrors);
  } finally {
    // Also when a step above failed: a broken page usually shows up here first.
    check(pageErrors.length === 0, `no errors on the page ${JSON.stringify(pageErrors)}`);
    if (browser) await browser.close();
  }
}
try {
  await main();
} catch (e) {
  fail(e);
}
finish();
