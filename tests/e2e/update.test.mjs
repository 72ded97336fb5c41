// End to end, the self-update: in the real window the page checks for an update, downloads and
// installs it, and the agent restarts into the new executable.
//
// Run by CTest inside tests/support/with-desktop-bus.sh --xembed-tray, like e2e.window. CTest passes:
//   QV_AGENT           a test build of the agent (0.3.0) that trusts the tests' update key
//   QV_NEXT_AGENT      the same agent configured as 0.4.0: the update
//   QV_WEBDRIVER       WebKitWebDriver
//   QV_UI_DIST         the front end's build output (for the names of its script pieces)
//   QV_MINISIGN        minisign, and QV_UPDATE_KEY, the tests' secret update key
// The agent runs from a copy in a folder of this test, which the update replaces. Everything started
// here is stopped by PID.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync,
  statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { header, need, startBackend, startDriver, stop, stopDriver, waitFor } from './harness.mjs';
import { Session } from './webdriver.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const AGENT = need('QV_AGENT');
const NEXT_AGENT = need('QV_NEXT_AGENT');
const WEBDRIVER = need('QV_WEBDRIVER');
const UI_DIST = need('QV_UI_DIST');
const MINISIGN = need('QV_MINISIGN');
const UPDATE_KEY = need('QV_UPDATE_KEY');
const LAUNCHER = join(HERE, 'run-app.sh');
// A start of the agent, and its restart, under a loaded CI machine.
const SLOW = 30_000;

const work = mkdtempSync(join(tmpdir(), 'qv-e2e-update-'));
const appDir = join(work, 'app');
const installed = join(appDir, 'qorv-vantora');
const outFile = join(work, 'out');
const exitFile = join(work, 'exit');
let driver;
let backend;

const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const piece = (name) => `/assets/${readdirSync(join(UI_DIST, 'assets')).find((f) => new RegExp(`^${name}-.*\\.js$`).test(f))}`;

// The live children of `parent`, with their start times (a reused PID is never mistaken).
function children(parent) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(f[1]) === parent && f[0] !== 'Z') out.push({ pid: Number(name), start: f[19] });
    } catch {
      // ended meanwhile
    }
  }
  return out;
}
const startOf = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
  } catch {
    return null;
  }
};

async function endProcess(p) {
  if (!p || startOf(p.pid) !== p.start) return;
  process.kill(p.pid, 'SIGTERM');
  await waitFor(`process ${p.pid} to end`, () => startOf(p.pid) !== p.start, 10_000).catch(() => {
    if (startOf(p.pid) === p.start) process.kill(p.pid, 'SIGKILL');
  });
}

// ---------------------------------------------------------------------------------------------

before(async () => {
  backend = await startBackend();
  driver = await startDriver(WEBDRIVER);
});

after(async () => {
  await stopDriver(driver?.child);
  await stop(backend?.child);
  rmSync(work, { recursive: true, force: true });
});

test('the page checks and installs a signed update, and the agent restarts into the new build', async (t) => {
  // The agent runs from a folder it may write, as a user's own copy would.
  mkdirSync(appDir);
  copyFileSync(AGENT, installed);
  chmodSync(installed, 0o755);

  // The update: the 0.4.0 build, gzip-compressed and signed with minisign.
  const next = readFileSync(NEXT_AGENT);
  const file = join(work, 'next.gz');
  writeFileSync(file, gzipSync(next, { level: 1 }));
  const size = statSync(file).size;
  execFileSync(MINISIGN, ['-S', '-s', UPDATE_KEY, '-m', file, '-x', `${file}.minisig`, '-t', 'qorv-vantora 0.4.0'],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  const signature = readFileSync(`${file}.minisig`).toString('base64');
  // The page itself may check at start too: the offer stands for every check.
  await backend.control('POST', '/_control/rules', [
    { method: 'GET', path: '/api/updater/linux/0.3.0', status: 200, times: 1000,
      body: { version: '0.4.0', notes: 'Test release', pub_date: '2024-05-01T12:00:00Z',
        url: `${backend.http}/updates/next.gz`, signature } },
    { method: 'GET', path: '/updates/next.gz', status: 200, file },
  ]);

  const session = await Session.start(driver.base, {
    binary: LAUNCHER,
    args: [exitFile, outFile, 'env', `QV_E2E_API_BASE=${backend.http}`, installed],
    timeoutMs: 120_000,
    capabilities: { timeouts: { script: 120_000 } },
  });
  const [launcher] = children(driver.child.pid);
  let agent;
  t.after(async () => {
    await endProcess(agent);
    try {
      await session.delete();
    } catch {
      // the session went with the first process image
    }
    await endProcess(launcher);
  });
  await waitFor('the page to load', async () => (await session.execute(() => document.readyState)) === 'complete', SLOW);
  const exe = (pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`);
    } catch {
      return null;  // ended, or not yet the agent
    }
  };
  agent = await waitFor('the agent', () => children(launcher.pid).find((p) => exe(p.pid) === installed), SLOW);
  const output = () => (existsSync(outFile) ? readFileSync(outFile, 'utf8') : '');
  await waitFor('the agent to say its version', () => /running version 0\.3\.0 on linux-/.test(output()), SLOW);

  // The front end's own updater piece (ui/src/shell/updater.ts) through the window's channel.
  const result = await session.executeAsync(async (updaterPiece) => {
    const updater = await import(updaterPiece);
    const offer = await updater.check();
    const events = [];
    await updater.downloadAndInstall(offer.id, (e) => events.push(e));
    return { offer, events };
  }, piece('updater'));
  assert.equal(result.ok, true, result.error);
  const { offer, events } = result.value;
  assert.deepEqual({ ...offer, id: typeof offer.id },
    { id: 'number', version: '0.4.0', body: 'Test release', date: '2024-05-01T12:00:00Z' });
  assert.deepEqual(events[0], { event: 'Started', data: { contentLength: size } });
  assert.deepEqual(events.at(-1), { event: 'Finished' });
  const progress = events.slice(1, -1);
  assert.ok(progress.every((e) => e.event === 'Progress'));
  assert.equal(progress.reduce((sum, e) => sum + e.data.chunkLength, 0), size);

  // Installed over the executable, which the running agent still runs from its old image.
  assert.equal(sha256(readFileSync(installed)), sha256(next));
  assert.equal(statSync(installed).mode & 0o777, 0o755);
  assert.deepEqual(readdirSync(appDir), ['qorv-vantora']);
  assert.equal(exe(agent.pid), `${installed} (deleted)`);

  // The process module's restart: the same process runs the new executable, which says its version.
  // The driver's answer to this script may be lost with the old image: the new build's own word decides.
  await session.execute((processPiece) => { import(processPiece).then((m) => m.restart()); }, piece('process'))
    .catch(() => {});
  await waitFor('the new build to start', () => /running version 0\.4\.0 on linux-/.test(output()), SLOW);
  assert.equal(startOf(agent.pid), agent.start, 'the same process, restarted in place');
  assert.equal(exe(agent.pid), installed);
  assert.equal(existsSync(exitFile), false, 'the agent never ended');

  // Each build gives its own version as its user agent; the new one at its page's first update check.
  const checkOf = async (version) => (await backend.control('GET', '/_control/requests'))
    .find((r) => r.path === `/api/updater/linux/${version}`);
  const newCheck = await waitFor('the new build to check for updates', () => checkOf('0.4.0'), SLOW);
  assert.equal(header(newCheck, 'user-agent'), 'qorv-vantora/0.4.0');
  assert.equal(header(await checkOf('0.3.0'), 'user-agent'), 'qorv-vantora/0.3.0');
});
