// lumo_sim's web view in headless Chromium, with the real lumo_app on the wire: POWER ON on the
// page sets the robot cleaning (the panel, the robot on the canvas and the wire log all show it),
// POWER OFF stops it. Screenshots of both go to the artifacts directory.
//
//   node web_view_test.mjs --sim LUMO_SIM --app LUMO_APP --chromium CHROMIUM --artifacts DIR
//
// lumo_app always connects to 127.0.0.1:12345, so this holds that port for its whole run.
import { spawn } from 'node:child_process';
import { createWriteStream, mkdirSync } from 'node:fs';
import path from 'node:path';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.error('playwright-core is missing: run `npm ci` in tests/lumo_sim/browser');
  process.exit(1);
}

const SECOND = 1000;
// Generous, for sanitizer builds on a busy two-core machine.
const STARTUP = 30 * SECOND;
const DEADLINE = 20 * SECOND;

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length) throw new Error(`bad argument ${argv[i]}`);
    args[argv[i].slice(2)] = argv[i + 1];
  }
  for (const name of ['sim', 'app', 'chromium', 'artifacts']) {
    if (!args[name]) throw new Error(`--${name} is required`);
  }
  return args;
}

// A child process whose output goes to a log file; `lines` lets a test wait for what it prints.
function start(name, command, argv, artifacts) {
  const log = createWriteStream(path.join(artifacts, `${name}.log`));
  const child = spawn(command, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const waiters = [];
  const take = (chunk) => {
    log.write(chunk);
    output += chunk;
    for (const w of [...waiters]) {
      const m = output.match(w.pattern);
      if (m) { waiters.splice(waiters.indexOf(w), 1); clearTimeout(w.timer); w.resolve(m); }
    }
  };
  child.stdout.setEncoding('utf8').on('data', take);
  child.stderr.setEncoding('utf8').on('data', take);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    log.end();
    resolve({ code, signal });
  }));
  return {
    child,
    exited,
    output: () => output,
    waitFor(pattern, timeout) {
      const m = output.match(pattern);
      if (m) return Promise.resolve(m);
      return new Promise((resolve, reject) => {
        const w = { pattern, resolve };
        w.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`${name} did not print ${pattern} within ${timeout} ms:\n${output}`));
        }, timeout);
        waiters.push(w);
        exited.then(() => {
          if (waiters.includes(w)) {
            waiters.splice(waiters.indexOf(w), 1);
            clearTimeout(w.timer);
            reject(new Error(`${name} ended before printing ${pattern}:\n${output}`));
          }
        });
      });
    },
    // SIGTERM, then SIGKILL if it has not ended within `grace`; returns how it ended.
    async stop(grace = 10 * SECOND) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), grace);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}

// What the page shows: the panel's texts, the robot as drawn, and the colour of the robot's disk
// next to the colour the page's style gives the suction mode the panel reports.
async function look(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const canvas = document.getElementById('room');
    const robot = canvas.dataset.robot ? canvas.dataset.robot.split(',').map(Number) : null;
    const suction = text('v-suction').split(' ')[0];
    let disk = null;
    let expected = null;
    if (robot) {
      const [x, y, r, heading] = robot;
      // Between the sensor rays and away from the heading mark, well inside the rim.
      const a = heading + (3 * Math.PI) / 4;
      const dpr = window.devicePixelRatio || 1;
      const px = Math.round((x + Math.cos(a) * r * 0.55) * dpr);
      const py = Math.round((y - Math.sin(a) * r * 0.55) * dpr);
      disk = [...canvas.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3)];
      const name = { OFF: 'robot-off', ON: 'robot-on', UP: 'robot-up' }[suction];
      const hex = getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim();
      expected = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    }
    return {
      link: text('v-link'),
      power: text('v-power'),
      motion: text('v-motion'),
      suction,
      log: document.getElementById('log').textContent,
      rate: text('v-rate'),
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
    { ...last, log: last && last.log.slice(-300) })}`);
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

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
  if (!ok) failures += 1;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  mkdirSync(args.artifacts, { recursive: true });
  const sim = start('web_view_lumo_sim', args.sim, ['--port', '12345', '--http-port', '0', '--seed', '1'],
    args.artifacts);
  let app = null;
  let browser = null;
  // Uncaught exceptions and console errors, among them files the page failed to load.
  const pageErrors = [];
  try {
    const [, url] = await sim.waitFor(/web view on (http:\/\/127\.0\.0\.1:\d+\/)/, STARTUP);
    app = start('web_view_lumo_app', args.app, [], args.artifacts);

    browser = await chromium.launch({
      executablePath: args.chromium,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.on('pageerror', (e) => pageErrors.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
    await page.goto(url);

    const before = await until(page, 'the controller to connect and the robot to be drawn',
      (s) => s.link === 'controller connected' && s.robot);
    check(before.power === 'off' && before.suction === 'OFF' && before.motion === 'STOP',
      `before POWER ON the robot is off and still (${before.power}, ${before.suction}, ${before.motion})`);
    check(sameColour(before.disk, before.expected), `the robot is drawn in the suction-off colour (${before.disk})`);

    const cleaning = await press(page, '#power-on', 'suction on and the robot moving',
      (s) => s.power === 'on' && s.suction !== 'OFF' && s.motion !== 'STOP');
    check(true, `the panel reports power on, suction ${cleaning.suction}, motion ${cleaning.motion}`);
    const travelled = await until(page, 'the robot to move on the canvas',
      (s) => s.robot && moved(s.robot, before.robot) > 10);
    check(true, `the robot moved ${moved(travelled.robot, before.robot).toFixed(0)} px on the canvas`);
    // Sampled until it holds: a frame may fall between the canvas being laid out and redrawn.
    const coloured = await until(page, 'the robot drawn in the colour of its suction',
      (s) => s.robot && s.suction !== 'OFF' && sameColour(s.disk, s.expected), 5 * SECOND)
      .catch((e) => ({ error: e.message }));
    check(!coloured.error, `the robot is drawn in the colour of suction ${coloured.suction} ` +
      `(${coloured.disk || coloured.error})`);
    check(travelled.log.includes('BUTTON_ON'), 'the wire log shows the BUTTON_ON event');

    // Something to see in the screenshot: the drive up to the first obstacle and the turn.
    await page.waitForFunction(() => Number(document.getElementById('v-interrupts').textContent) >= 1,
      null, { timeout: 30 * SECOND }).catch(() => console.log('note: no interrupt within 30 s'));
    await page.screenshot({ path: path.join(args.artifacts, 'web_view_cleaning.png') });

    const off = await press(page, '#power-off', 'the robot to stop',
      (s) => s.robot && s.power === 'off' && s.suction === 'OFF' && s.motion === 'STOP' &&
        s.log.includes('BUTTON_OFF'));
    check(true, 'after POWER OFF the panel reports power off, suction OFF, motion STOP');
    check(off.log.includes('BUTTON_OFF'), 'the wire log shows the BUTTON_OFF event');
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
  } finally {
    // Also when a step above failed: a broken page usually shows up here first.
    check(pageErrors.length === 0, `no errors on the page ${JSON.stringify(pageErrors)}`);
    if (browser) await browser.close();
    if (app) await app.stop();
    // With the browser gone, lumo_sim must end cleanly and at once on SIGTERM.
    const ended = await sim.stop();
    check(ended.code === 0, `lumo_sim ended with status ${ended.code} (signal ${ended.signal})`);
    check(/"coverage_percent"/.test(sim.output()), 'lumo_sim printed its summary');
  }
}

try {
  await main();
} catch (e) {
  console.error(e.stack || String(e));
  failures += 1;
}
console.log(failures === 0 ? 'web view test passed' : `web view test: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
