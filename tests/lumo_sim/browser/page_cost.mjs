// What lumo_sim's web view costs the browser while the robot cleans: lumo_sim runs lumo_app and
// presses POWER ON itself, headless Chromium shows the page, and after a warm-up this measures
// the CPU time of all of Chromium's processes while the robot drives. Nothing is attached to the
// browser while it is measured (a DevTools client costs it time of its own); afterwards one is,
// to count the frames the page draws and take a screenshot.
//
//   node page_cost.mjs --sim LUMO_SIM --app LUMO_APP [--chromium CHROMIUM] [--seconds 20]
//                      [--seed 4] [--map MAP] [--size 1400x900] [--artifacts DIR]
//
// MAP is what lumo_sim's --map takes: a built-in map's name, a generated home (home-N) or a map
// file, such as the largest home `lumo_sim map generate --area 300` writes. With seed 4 the real
// controller cleans the default map well past the window. The page should cost at most TARGET_PERCENT of a core.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_FLAGS, parseArgs, playwrightChromium } from './harness.mjs';
import { SECOND, cpuSecondsBetween, inOwnNetwork, start, treeTicks } from './processes.mjs';

const WARM_UP = 4 * SECOND;
const TARGET_PERCENT = 10;
const COUNT_FRAMES = 4 * SECOND;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function state(url) {
  return (await fetch(new URL('api/state', url))).json();
}

// The robot cleaning: lumo_sim's own press can come before the controller listens for it, so
// the button is pressed again, as a person would, until the robot drives.
async function cleaning(url) {
  const deadline = Date.now() + 30 * SECOND;
  let last = null;
  while (Date.now() < deadline) {
    const s = await state(url);
    if (last && s.power_on && s.figures.distance_m > last.figures.distance_m) return;
    if (last && (!s.power_on || s.controller.state !== 'on' || s.motion === 'STOP')) {
      await fetch(new URL('api/button', url), {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"button": "power_on"}',
      });
    }
    last = s;
    await sleep(1500);
  }
  throw new Error('the robot did not start cleaning');
}

async function main() {
  const args = parseArgs(process.argv.slice(2), ['sim', 'app'], { seconds: '20', seed: '4', size: '1400x900' });
  args.artifacts ||= mkdtempSync(path.join(tmpdir(), 'lumo_page_cost-'));
  const chromium = await playwrightChromium();
  mkdirSync(args.artifacts, { recursive: true });
  const simArgs = ['--app', args.app, '--autostart', '--http-port', '0', '--seed', args.seed];
  if (args.map) simArgs.push('--map', args.map);
  const sim = start('page_cost_lumo_sim', args.sim, simArgs, args.artifacts);
  const profile = mkdtempSync(path.join(tmpdir(), 'lumo_page_cost_chromium-'));
  let browser = null;
  let page = null;
  try {
    const [, url] = await sim.waitFor(/web view on (http:\/\/127\.0\.0\.1:\d+\/)/, 30 * SECOND);
    await cleaning(url);
    const [width, height] = args.size.split('x').map(Number);
    browser = start('page_cost_chromium', args.chromium, ['--headless', ...CHROMIUM_FLAGS,
      `--window-size=${width},${height}`, '--remote-debugging-port=0', `--user-data-dir=${profile}`, url],
    args.artifacts);
    const [, endpoint] = await browser.waitFor(/DevTools listening on (ws:\/\/\S+)/, 30 * SECOND);
    await sleep(WARM_UP);

    // Chromium's processes: the one this program started and all below it.
    const before = treeTicks(browser.child.pid, [], true);
    const s0 = await state(url);
    const t0 = performance.now();
    await sleep(Number(args.seconds) * SECOND);
    const after = treeTicks(browser.child.pid, [], true);
    const seconds = (performance.now() - t0) / SECOND;
    const s1 = await state(url);
    const cpu = (100 * cpuSecondsBetween(before, after)) / seconds;

    const connection = await chromium.connectOverCDP(endpoint);
    page = connection.contexts()[0].pages()[0];
    const rates = await page.evaluate(async (ms) => {
      let frames = 0;
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => request((t) => { frames += 1; callback(t); });
      await new Promise((resolve) => setTimeout(resolve, ms));
      return { frames: (frames * 1000) / ms, updates: document.getElementById('v-rate').textContent };
    }, COUNT_FRAMES);
    await page.screenshot({ path: path.join(args.artifacts, 'page_cost.png') });
    await connection.close();

    const drove = s1.figures.distance_m - s0.figures.distance_m;
    console.log(`page cost: Chromium ${cpu.toFixed(1)} % of a core over ${seconds.toFixed(1)} s of cleaning `
      + `(the robot drove ${drove.toFixed(1)} m); the page received ${rates.updates}, drew `
      + `${rates.frames.toFixed(1)} frames/s (${args.map || 'default map'}, seed ${args.seed}, ${args.size})`);
    console.log(cpu <= TARGET_PERCENT ? `within the target of ${TARGET_PERCENT} % of a core`
      : `OVER the target of ${TARGET_PERCENT} % of a core`);
    if (drove < 1) console.log('note: the robot hardly moved: the figure is of a page with little to draw');
    console.log(`screenshot: ${path.join(args.artifacts, 'page_cost.png')}`);
  } finally {
    if (browser) await browser.stop();
    await sim.stop();
    rmSync(profile, { recursive: true, force: true });
  }
}

if (inOwnNetwork(fileURLToPath(import.meta.url))) {
  try {
    await main();
  } catch (e) {
    console.error(e.stack || String(e));
    process.exit(1);
  }
}
