// What a replay of a long run costs the browser: a synthetic trace of MINUTES (the real run's
// line rates, made faster than real time by lumo_sim_make_trace, or TRACE when given) served by
// `lumo_sim replay`, opened in headless Chromium, then sought to many places. It prints the
// trace's and the document's size, how long the page took to show the run, and how long the
// seeks took: their own work, and until the browser had painted them.
//
//   node replay_cost.mjs --sim LUMO_SIM (--make-trace MAKE_TRACE [--minutes 10] | --trace TRACE)
//                        [--chromium CHROMIUM] [--seeks 60] [--artifacts DIR]
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchChromium, parseArgs } from './harness.mjs';
import { SECOND, start } from './processes.mjs';

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const ms = (v) => `${v.toFixed(1)} ms`;

async function main() {
  const args = parseArgs(process.argv.slice(2), ['sim'], { minutes: '10', seeks: '60' });
  if (!(args.trace || args['make-trace'])) throw new Error('either --trace or --make-trace is required');
  args.artifacts ||= mkdtempSync(path.join(tmpdir(), 'lumo_replay_cost-'));
  mkdirSync(args.artifacts, { recursive: true });
  let trace = args.trace;
  if (!trace) {
    trace = path.join(args.artifacts, `synthetic-${args.minutes}min.jsonl`);
    const made = spawnSync(args['make-trace'], [trace, args.minutes], { encoding: 'utf8' });
    if (made.status !== 0) throw new Error(`lumo_sim_make_trace failed: ${made.stderr}`);
  }
  const server = start('replay', args.sim, ['replay', trace, '--http-port', '0'], args.artifacts);
  const browser = await launchChromium(args.chromium);
  try {
    const [, port] = await server.waitFor(/player is on http:\/\/127\.0\.0\.1:(\d+)\//, 30 * SECOND);
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    let documentBytes = 0;
    page.on('response', async (r) => {
      if (r.url().includes('/api/replay')) documentBytes = (await r.body()).length;
    });
    const began = Date.now();
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForFunction(() => window.lumoReplay && window.lumoReplay.loadMs !== null, null,
      { timeout: 120 * SECOND });
    const shownAfter = Date.now() - began;
    const endS = await page.evaluate(() => window.lumoReplay.state().at_s === 0
      && document.getElementById('replay-time').textContent);
    const times = await page.evaluate(async (count) => {
      const hook = window.lumoReplay;
      const end = Number(document.getElementById('replay-time').textContent.split('/')[1].trim().split(' ')[0]);
      const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      // The same places every time: a fixed sequence spread over the whole run.
      let x = 0.5;
      const work = [];
      const toPaint = [];
      for (let k = 0; k < count; ++k) {
        x = (x * 9301 + 0.49297) % 1;
        const t0 = performance.now();
        work.push(hook.seek(x * end));
        await painted();
        toPaint.push(performance.now() - t0);
      }
      return { work, toPaint, end };
    }, Number(args.seeks));
    await page.screenshot({ path: path.join(args.artifacts, 'replay-cost.png') });
    const work = [...times.work].sort((a, b) => a - b);
    const toPaint = [...times.toPaint].sort((a, b) => a - b);
    const result = {
      run_s: times.end,
      trace_mb: statSync(trace).size / 1e6,
      document_mb: documentBytes / 1e6,
      shown_after_ms: shownAfter,
      seeks: work.length,
      seek_ms: { p50: quantile(work, 0.5), p90: quantile(work, 0.9), max: work[work.length - 1] },
      seek_to_paint_ms: { p50: quantile(toPaint, 0.5), p90: quantile(toPaint, 0.9), max: toPaint[toPaint.length - 1] },
    };
    console.log(`replay of a ${result.run_s.toFixed(0)} s run (${endS}): trace ${result.trace_mb.toFixed(1)} MB, `
      + `document ${result.document_mb.toFixed(1)} MB, shown ${(result.shown_after_ms / 1000).toFixed(2)} s after opening`);
    console.log(`${result.seeks} seeks: ${ms(result.seek_ms.p50)} median, ${ms(result.seek_ms.p90)} p90, `
      + `${ms(result.seek_ms.max)} at most; to the next paint ${ms(result.seek_to_paint_ms.p50)} median, `
      + `${ms(result.seek_to_paint_ms.max)} at most`);
    console.log(JSON.stringify(result));
  } finally {
    await browser.close();
    await server.stop();
  }
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
