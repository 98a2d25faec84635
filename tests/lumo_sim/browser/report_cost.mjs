// What the report of a big sweep costs: a made-up sweep of --homes homes x 1 seed (runs of
// --seconds, maps of --cols x --rows cells, --reactions answered interrupts a run), `lumo_sim
// report` over it, timed, the size of what it wrote, then the page in headless Chromium: the time
// until its tables are filled and to sort the homes by a column.
//
//   node report_cost.mjs --sim LUMO_SIM --artifacts DIR [--homes 3200] [--seconds 600]
//     [--cols 200] [--rows 160] [--reactions 100]
import { spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, parseArgs } from './harness.mjs';
import { writeSyntheticSweep } from './synthetic_sweep.mjs';

const args = parseArgs(process.argv.slice(2), ['sim', 'artifacts'],
  { homes: '3200', seconds: '600', cols: '200', rows: '160', reactions: '100' });
const folder = path.join(args.artifacts, 'sweep');
rmSync(folder, { recursive: true, force: true });
mkdirSync(folder, { recursive: true });
const homes = Number(args.homes);
const started = Date.now();
writeSyntheticSweep(folder, {
  homes, durationS: Number(args.seconds), cols: Number(args.cols), rows: Number(args.rows), reactions: Number(args.reactions),
});
const written = Date.now() - started;
const mb = (file) => (statSync(path.join(folder, file)).size / 1e6).toFixed(1);

const before = Date.now();
const report = spawnSync('/usr/bin/time', ['-f', '%e s, %M kB', args.sim, 'report', folder], { encoding: 'utf8' });
const reportMs = Date.now() - before;
if (report.status !== 0) throw new Error(`lumo_sim report exited ${report.status}: ${report.stdout}${report.stderr}`);
const peak = report.stderr.trim().split('\n').at(-1);

const browser = await launchChromium(args.chromium);
const rows = [];
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const opened = Date.now();
  await page.goto(`file://${path.join(folder, 'report.html')}`, { timeout: 120000 });
  await page.waitForFunction(() => document.querySelectorAll('#runs-table tbody tr').length > 0, null, { timeout: 120000 });
  const loadMs = Date.now() - opened;
  const sorted = Date.now();
  await page.click('#homes-table thead th:nth-child(3)');
  const sortMs = Date.now() - sorted;
  rows.push(['page ready (from disk)', `${loadMs} ms`], ['sort the homes by a column', `${sortMs} ms`],
    ['page errors', errors.length ? errors.join('; ') : 'none']);
  await page.screenshot({ path: path.join(args.artifacts, 'report-cost.png') });
} finally {
  await browser.close();
}

console.log(`report of ${homes} homes x 1 seed, ${args.seconds} s runs, ${args.cols} x ${args.rows} cells (records written in ${written} ms):`);
for (const [what, value] of [
  ['runs.jsonl', `${mb('runs.jsonl')} MB`],
  ['lumo_sim report', `${reportMs} ms (${peak} peak)`],
  ['report.html', `${mb('report.html')} MB`],
  ['summary.json', `${mb('summary.json')} MB`],
  ...rows,
]) console.log(`  ${what.padEnd(28)} ${value}`);
