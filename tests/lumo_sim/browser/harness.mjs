// What every browser program shares: its --name value arguments, headless Chromium driven by
// playwright-core, and the ok/FAIL lines of a test with its exit status.

export const CHROMIUM = '/usr/bin/chromium';

export const CHROMIUM_FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

// `--name value` pairs over `defaults`; throws on a stray argument or a missing `required` one.
export function parseArgs(argv, required, defaults = {}) {
  const args = { chromium: CHROMIUM, ...defaults };
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length) throw new Error(`bad argument ${argv[i]}`);
    args[argv[i].slice(2)] = argv[i + 1];
  }
  for (const name of required) {
    if (!args[name]) throw new Error(`--${name} is required`);
  }
  return args;
}

// playwright-core's Chromium driver, or a sentence on how to install it.
export async function playwrightChromium() {
  try {
    return (await import('playwright-core')).chromium;
  } catch {
    throw new Error('playwright-core is missing: run `npm ci` in tests/lumo_sim/browser');
  }
}

export async function launchChromium(executablePath) {
  const chromium = await playwrightChromium();
  return chromium.launch({ executablePath, headless: true, args: CHROMIUM_FLAGS });
}

// A test's checks: each prints one line; `finish` prints the tally and ends the process.
export function testChecks() {
  let failures = 0;
  return {
    check(ok, what) {
      console.log(`${ok ? 'ok' : 'FAIL'}: ${what}`);
      if (!ok) failures += 1;
    },
    // An error that ended the test early counts as a failure.
    fail(error) {
      console.error(error.stack || String(error));
      failures += 1;
    },
    finish() {
      console.log(failures === 0 ? 'all passed' : `${failures} failure(s)`);
      process.exit(failures === 0 ? 0 : 1);
    },
  };
}
