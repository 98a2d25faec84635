// Child processes for the browser programs: lumo_sim and the controllers it runs, a network of
// their own, and the CPU time a process tree has spent.
import { spawn, spawnSync } from 'node:child_process';
import { createWriteStream, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

export const SECOND = 1000;

// A child process whose output goes to ARTIFACTS/NAME.log; `waitFor` waits for what it prints.
export function start(name, command, argv, artifacts) {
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

// lumo_app dials 127.0.0.1:12345, which other programs on this machine may be using. A program
// runs itself again in a network namespace of its own, where the port is free: as root a network
// namespace alone, otherwise inside a user namespace. Where neither can be made, it runs again
// holding the lock that the C++ test programs without a namespace take as well
// (tests/support/own_network.cpp), so that those take turns. The variable below marks the second
// run. Returns true when this process should go on.
const HOST_PORT_LOCK = '/tmp/lumo-port-12345.lock';

export function inOwnNetwork(script) {
  if (process.env.LUMO_OWN_NETWORK === '1') return true;
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  const unshare = ['unshare', ...(root ? [] : ['--map-root-user']), '--net'];
  let wrapper = [...unshare, 'sh', '-c', 'ip link set lo up && exec "$0" "$@"'];
  if (spawnSync(unshare[0], [...unshare.slice(1), 'ip', 'link', 'set', 'lo', 'up']).status !== 0) {
    console.log(`note: cannot run '${unshare.join(' ')}': this test uses this machine's `
      + `127.0.0.1:12345 and waits for ${HOST_PORT_LOCK}`);
    wrapper = ['flock', HOST_PORT_LOCK];
  }
  const inner = spawnSync(wrapper[0], [...wrapper.slice(1), process.execPath, script, ...process.argv.slice(2)],
    { stdio: 'inherit', env: { ...process.env, LUMO_OWN_NETWORK: '1' } });
  process.exit(inner.status ?? 1);
}

function processStats() {
  const stats = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let text;
    try {
      text = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;  // ended meanwhile
    }
    // The command name, in parentheses, may hold spaces; the fields follow its last ')'.
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    stats.set(Number(name), {
      ppid: Number(fields[1]),
      ticks: Number(fields[11]) + Number(fields[12]),  // utime + stime
      started: Number(fields[19]),
    });
  }
  return stats;
}

// CPU time of `pid`'s descendants, and of `pid` itself `withRoot`, per process (key "pid/start",
// so that a reused pid is not mistaken for one seen before), leaving out the subtrees of `skip`.
export function treeTicks(pid, skip = [], withRoot = false) {
  const stats = processStats();
  const children = new Map();
  for (const [p, s] of stats) {
    if (!children.has(s.ppid)) children.set(s.ppid, []);
    children.get(s.ppid).push(p);
  }
  const ticks = new Map();
  const walk = [pid];
  while (walk.length) {
    const p = walk.pop();
    const s = stats.get(p);
    if (!s || skip.includes(p)) continue;
    if (p !== pid || withRoot) ticks.set(`${p}/${s.started}`, s.ticks);
    walk.push(...(children.get(p) || []));
  }
  return ticks;
}

// Seconds of CPU spent between two treeTicks() readings by the processes alive at the second;
// one that ended in between is not counted.
export function cpuSecondsBetween(before, after) {
  const hz = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout) || 100;
  let ticks = 0;
  for (const [key, t] of after) ticks += t - (before.get(key) || 0);
  return ticks / hz;
}
