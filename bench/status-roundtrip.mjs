// get_status from the page while an upload runs at full speed, for bench/status-roundtrip.sh; it runs
// inside tests/support/with-desktop-bus.sh (--keyring --notifications --display), which gives it the
// private bus, the keyring, the display and a throw-away HOME.
//
//   node bench/status-roundtrip.mjs AGENT ROUNDS SIZE_MIB INTERVAL_MS
//
// AGENT is a test build (QV_AUTOMATION) driven through WebKitWebDriver like tests/e2e, with the
// test backend (tests/support/backend) as its backend. Signed in with a token put in the keyring
// and watching a folder on tmpfs, it uploads one SIZE_MIB file of random bytes per run; the file is
// hard-linked into the folder under a new name: a link is a new file there, complete at once, so
// only the stability wait stands before the upload (a file renamed in would not be taken: the
// watcher acts on created files only). Each round has one run with the page quiet (none
// of the calls below; the front end's own stay as they are) and one with the page calling get_status,
// in turns; one untimed run of each comes first.
//
// Round trips are timed in the page with performance.now() around each call, through the bridge's
// DOM-event protocol as the front end's invoke() sends it, one call in flight at a time: back to
// back (INTERVAL_MS 0) or one started every INTERVAL_MS. Throughput is timed at the backend's store:
// from the first to the last write into the upload's file, seen through inotify by this process,
// which does nothing else meanwhile. Before each round the page also makes a batch of calls with no
// upload going on, for comparison on the machine as it is then.
//
// Everything it starts is stopped by PID at the end, and every process it started must be gone.

import { spawn, execFileSync } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import { createServer } from 'node:net';
import { cpus } from 'node:os';
import { closeSync, linkSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, statSync,
  unlinkSync, watch, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { Session, driverReady } from '../tests/e2e/webdriver.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const [AGENT, ROUNDS, SIZE_MIB, INTERVAL_MS] = process.argv.slice(2);
const rounds = Number(ROUNDS);
const sizeMib = Number(SIZE_MIB);
const intervalMs = Number(INTERVAL_MS);
const size = sizeMib * 1024 * 1024;
const LOOK_INTERVAL_MS = 50;  // six unchanged looks: 300 ms from the link to the upload
const AT_REST_CALLS = 1000;
// A generous bound on any one WebDriver command, an upload seen from the page included: a failed
// upload sends no "upload:done", and the run ends with this.
const COMMAND_LIMIT_MS = 300_000;

const work = mkdtempSync('/dev/shm/qv-bench-status-');
const started = [];  // {pid, start} of every process started here
let driver;
let backend;
let session;

// ---------------------------------------------------------------------------------------------
// Processes

function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return f[0] === 'Z' ? null : f[19];
  } catch {
    return null;
  }
}

// Every live descendant of this process (the driver's launcher, the agent, WebKit's processes).
function descendants() {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const out = [];
  const queue = [process.pid];
  while (queue.length) {
    const parent = queue.shift();
    for (const [pid, ppid] of parents) {
      if (ppid !== parent) continue;
      const start = startTime(pid);
      if (start) out.push({ pid, start });
      queue.push(pid);
    }
  }
  return out;
}

const alive = ({ pid, start }) => startTime(pid) === start;

function track(child) {
  started.push({ pid: child.pid, start: startTime(child.pid) });
  return child;
}

async function waitFor(what, check, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function cleanUp() {
  const ours = [...started, ...descendants()];
  try {
    await session?.delete();
  } catch {
    // the agent may be gone already
  }
  await stop(driver);
  if (backend) {
    backend.stdin.end();  // the backend ends when its standard input closes
    await stop(backend);
  }
  try {
    await waitFor('every process started here to end', () => !ours.some(alive), 10_000);
  } finally {
    for (const p of ours.filter(alive)) process.kill(p.pid, 'SIGKILL');
    rmSync(work, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------------------------
// Page scripts: they run in the page's main world, as the front end does, and call through the
// bridge's protocol ("qv:call" out, "qv:answer" back) with one listener for every answer.

function installCaller() {
  return session.execute(() => {
    const pending = new Map();
    let lastId = 1e9;
    document.addEventListener('qv:answer', (event) => {
      const answer = JSON.parse(event.detail);
      const done = pending.get(answer.id);
      if (!done) return;
      pending.delete(answer.id);
      done(answer);
    });
    window.__benchCall = (cmd, args = {}) => new Promise((resolve, reject) => {
      const id = ++lastId;
      pending.set(id, (a) => (a.ok ? resolve(JSON.parse(a.value)) : reject(new Error(a.error))));
      const detail = JSON.stringify({ id, cmd, args });
      if (document.dispatchEvent(new CustomEvent('qv:call', { detail, cancelable: true }))) {
        pending.delete(id);
        reject(new Error('no bridge took the call'));
      }
    });
    return true;
  });
}

async function call(cmd, args = {}) {
  const r = await session.executeAsync((cmd, args) => window.__benchCall(cmd, args), cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
  return r.value;
}

// Back-to-back get_status calls with no upload going on: {rtts, span}.
function atRest(calls) {
  return session.executeAsync(async (calls) => {
    const rtts = [];
    const begin = performance.now();
    for (let i = 0; i < calls; i++) {
      const t0 = performance.now();
      await window.__benchCall('get_status');
      rtts.push(performance.now() - t0);
    }
    return { rtts, span: performance.now() - begin };
  }, calls);
}

// One upload, seen from the page: waits for "upload:done"; with `poll`, calls get_status meanwhile
// (back to back, or one call started every `interval` ms) and keeps the start, the round trip and
// the state of each answer. Also the smallest step of performance.now() seen, its resolution here.
function pageDuringUpload(poll, interval) {
  return session.executeAsync((poll, interval) => new Promise((resolve, reject) => {
    const rtts = [];
    const starts = [];
    const states = [];
    let done = false;
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      document.removeEventListener('qv:message', onMessage);
      let step = Infinity;
      for (let i = 0, last = performance.now(); i < 20000; i++) {
        const now = performance.now();
        if (now > last) step = Math.min(step, now - last);
        last = now;
      }
      resolve({ rtts, starts, states, step });
    };
    const onMessage = (event) => {
      const message = JSON.parse(event.detail);
      if (message.kind !== 'event' || message.event !== 'upload:done') return;
      done = true;
      if (!poll) finish();
    };
    document.addEventListener('qv:message', onMessage);
    if (!poll) return;
    (async () => {
      let next = performance.now();
      while (!done) {
        if (interval > 0) {
          const wait = next - performance.now();
          if (wait > 0) await new Promise((r) => setTimeout(r, wait));
          next += interval;
        }
        const t0 = performance.now();
        const status = await window.__benchCall('get_status');
        rtts.push(performance.now() - t0);
        starts.push(t0);
        states.push(status.watcher_state);
      }
      finish();
    })().catch(reject);
  }), poll, interval);
}

// ---------------------------------------------------------------------------------------------
// Figures

const sorted = (values) => Float64Array.from(values).sort();
// Nearest rank.
const percentile = (s, p) => s[Math.max(0, Math.ceil((p / 100) * s.length) - 1)];
const median = (values) => {
  const s = sorted(values);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => (v < 10 ? v.toFixed(2) : v.toFixed(1));
// performance.now() is floored to a step (1 ms in WebKitGTK), so each round trip reads a whole number
// of steps; their mean stays right (the calls start at any phase of the step), the rest are coarse.
function spread(rtts) {
  const s = sorted(rtts);
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return `median ${ms(median(s))} ms, p99 ${ms(percentile(s, 99))} ms, worst ${ms(s[s.length - 1])} ms, ` +
    `mean ${ms(mean)} ms`;
}
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
const perSecond = (calls, spanMs) => `${Math.round((calls * 1000) / spanMs)} calls/s`;

// ---------------------------------------------------------------------------------------------
// Set-up

async function startBackend() {
  const script = join(ROOT, 'tests/support/backend/server.mjs');
  backend = track(spawn(process.execPath, [script, '--store', join(work, 'store')], {
    stdio: ['pipe', 'pipe', 'inherit'],
  }));
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: backend.stdout });
    lines.once('line', resolve);
    backend.once('exit', () => reject(new Error('the test backend ended before it listened')));
  });
  backend.stdout.resume();
  return JSON.parse(line);
}

// Writes SIZE random bytes to `path`; gives their SHA-256.
function writeSource(path) {
  const fd = openSync(path, 'w');
  const hash = createHash('sha256');
  const block = Buffer.alloc(8 << 20);
  for (let left = size; left > 0; left -= block.length) {
    randomFillSync(block);
    const part = block.subarray(0, Math.min(left, block.length));
    writeSync(fd, part);
    hash.update(part);
  }
  closeSync(fd);
  return hash.digest('hex');
}

async function main() {
  const source = join(work, 'source.mp4');
  const folder = join(work, 'watched');
  mkdirSync(folder);
  const sourceSha256 = writeSource(source);

  const server = await startBackend();
  const control = server.http;
  execFileSync('secret-tool', ['store', '--label=bench', 'service', 'qorv-vantora', 'account', 'session-token'],
    { input: 'bench-token' });

  // Writes into the store's files, by file: the first and last time seen.
  const writes = new Map();
  const storeWatch = watch(server.store, (type, name) => {
    if (type !== 'change' || !name || name.endsWith('.json')) return;
    const now = performance.now();
    const w = writes.get(name);
    if (w) w.last = now;
    else writes.set(name, { first: now, last: now });
  });

  const port = await freePort();
  const driverBase = `http://127.0.0.1:${port}`;
  driver = track(spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, GDK_BACKEND: 'x11', QV_E2E_API_BASE: server.http,
           QV_E2E_LOOK_INTERVAL_MS: String(LOOK_INTERVAL_MS) },
    stdio: ['ignore', 'ignore', 'inherit'],
  }));
  await driverReady(driverBase, 10_000);
  session = await Session.start(driverBase, {
    binary: join(ROOT, 'tests/e2e/run-app.sh'),
    args: [join(work, 'agent-exit'), join(work, 'agent-output'), AGENT],
    timeoutMs: COMMAND_LIMIT_MS,
  });
  await session.cmd('POST', '/timeouts', { script: COMMAND_LIMIT_MS });
  await waitFor('the page to load', async () => (await session.execute(() => document.readyState)) === 'complete');
  await installCaller();

  if ((await call('has_jwt')) !== true) throw new Error('the token in the keyring was not taken');
  await call('set_watch_folder', { path: folder });
  await waitFor('the watcher', async () => (await call('get_status')).watcher_state === 'watching');

  let runs = 0;
  const results = { quiet: [], polling: [] };
  const polled = [];
  let polledSpan = 0;
  const rest = [];
  let restSpan = 0;
  let step = Infinity;
  const pace = intervalMs > 0 ? `one call started every ${intervalMs} ms` : 'back to back';

  async function run(mode, round) {
    const name = `run-${++runs}.mp4`;
    writes.clear();
    await fetch(`${control}/_control/reset`, { method: 'POST' });
    const page = pageDuringUpload(mode === 'polling', intervalMs);
    page.catch(() => {});  // awaited below; a failure before that must not end the process unhandled
    linkSync(source, join(folder, name));
    const seen = await page;
    if (!seen.ok) throw new Error(`${mode}: the page failed: ${seen.error}`);
    step = Math.min(step, seen.value.step);

    if (writes.size !== 1) throw new Error(`${mode}: ${writes.size} files written in the store, not one`);
    const [[id, w]] = writes;
    const stored = statSync(join(server.store, id)).size;
    if (stored !== size) throw new Error(`${mode}: the store holds ${stored} of ${size} bytes`);
    if (runs === 1) {
      // The backend hashes the whole upload for this: once is enough.
      const info = await (await fetch(`${control}/_control/uploads/${id}`)).json();
      if (info.sha256 !== sourceSha256) throw new Error('the stored bytes differ from the file');
    }
    await fetch(`${control}/_control/uploads/${id}`, { method: 'DELETE' });
    unlinkSync(join(folder, name));
    const status = await call('get_status');
    if (status.watcher_state !== 'watching' || status.last_error) {
      throw new Error(`${mode}: the watcher is ${status.watcher_state} (${status.last_error})`);
    }

    const seconds = (w.last - w.first) / 1000;
    const rate = sizeMib / seconds;
    let line = `${round ? `round ${round}` : 'warm-up'}  ${mode.padEnd(7)}  ${seconds.toFixed(3)} s  ` +
      `${rate.toFixed(1).padStart(6)} MiB/s`;
    if (mode === 'polling') {
      const { rtts, starts, states } = seen.value;
      // The first answers must come before the upload, or part of it went unpolled.
      if (states[0] === 'uploading') throw new Error('polling began after the upload had started');
      const during = rtts.filter((_, i) => states[i] === 'uploading');
      const first = states.indexOf('uploading');
      const last = states.lastIndexOf('uploading');
      const span = starts[last] + rtts[last] - starts[first];
      line += `  get_status: ${during.length} calls, ${perSecond(during.length, span)}, ${spread(during)}`;
      if (round) {
        polled.push(during);
        polledSpan += span;
      }
    }
    console.log(line);
    if (round) results[mode][round - 1] = rate;
  }

  // Calls at rest, with no upload, before each round: the same calls on the machine as it is then.
  async function runAtRest(round) {
    const r = await atRest(AT_REST_CALLS);
    if (!r.ok) throw new Error(`the calls at rest failed: ${r.error}`);
    if (!round) return;
    rest.push(...r.value.rtts);
    restSpan += r.value.span;
  }

  const loadBefore = loadAverage();
  console.log(`${sizeMib} MiB over http loopback into the test tus server (store on tmpfs); get_status ${pace}, ` +
    'one call in flight');
  for (let round = 0; round <= rounds; round++) {
    await runAtRest(round);
    for (const mode of round % 2 ? ['quiet', 'polling'] : ['polling', 'quiet']) await run(mode, round);
  }
  storeWatch.close();

  const all = polled.flat();
  const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
  const range = (values) => `[${Math.min(...values).toFixed(1)}, ${Math.max(...values).toFixed(1)}]`;
  const qm = median(results.quiet);
  const pm = median(results.polling);
  // The two runs of a round follow each other, so their ratio is the least touched by the machine's
  // load changing over the minutes: the verdict goes by the median of those.
  const paired = results.polling.map((rate, i) => rate / results.quiet[i]);
  const pairedMedian = median(paired);
  console.log('');
  console.log(`get_status round trip, page → native → page, timed in the page (performance.now() steps by ` +
    `${ms(step)} ms or less):`);
  console.log(`  during the uploads (${rounds} runs, ${all.length} calls answered while uploading, ` +
    `${perSecond(all.length, polledSpan)}): ${spread(all)}`);
  console.log(`  per run: means ${polled.map((r) => ms(mean(r))).join(' ')} ms; ` +
    `p99 ${polled.map((r) => ms(percentile(sorted(r), 99))).join(' ')} ms`);
  console.log(`  at rest, no upload (${AT_REST_CALLS} calls back to back before each round, ` +
    `${perSecond(rest.length, restSpan)}): ${spread(rest)}`);
  console.log(`throughput, ${rounds} runs each (MiB/s: median [min, max]):`);
  console.log(`  page quiet             ${qm.toFixed(1).padStart(6)} ${range(results.quiet)}`);
  console.log(`  page polling get_status ${pm.toFixed(1).padStart(5)} ${range(results.polling)}`);
  console.log(`  ratio polling / quiet: ${(pm / qm).toFixed(3)} of the medians; within each round ` +
    `${paired.map((r) => r.toFixed(2)).join(' ')}, median ${pairedMedian.toFixed(3)}: ` +
    `${pairedMedian >= 0.95 ? 'within' : 'more than'} a 5% drop`);
  console.log(`machine's load (1-minute average, ${cpus().length} CPUs): ${loadBefore} at the start, ` +
    `${loadAverage()} at the end`);
}

let failed = false;
const interrupted = new Promise((resolve) => {
  for (const sig of ['SIGINT', 'SIGTERM']) process.once(sig, () => resolve(sig));
});
try {
  const sig = await Promise.race([main().then(() => null), interrupted]);
  if (sig) {
    console.error(`stopped by ${sig}`);
    failed = true;
  }
} catch (e) {
  console.error(e?.stack ?? String(e));
  try {
    console.error(`the agent's output:\n${readFileSync(join(work, 'agent-output'), 'utf8')}`);
  } catch {
    // it did not start
  }
  failed = true;
} finally {
  await cleanUp();
}
process.exit(failed ? 1 : 0);
