// End to end, the self-update: in the real window the page checks for an update, downloads and
// installs it, and the agent restarts into the new executable; a signed update that is no program of
// this machine is refused.
//
// Run by CTest inside tests/support/with-desktop-bus.sh --xembed-tray, like e2e.window. CTest passes:
//   QV_AGENT           a test build of the agent (0.3.0) that trusts the tests' update key
//   QV_NEXT_AGENT      the same agent configured as 0.4.0: the update
//   QV_WEBDRIVER       WebKitWebDriver
//   QV_UI_DIST         the front end's build output (for the names of its script pieces)
//   QV_MINISIGN        minisign, and QV_UPDATE_KEY, the tests' secret update key
// Each test runs the agent from a copy in a folder of its own, which the update replaces. Everything
// started here is stopped by PID.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync,
  statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { AGENT, Suite, header, need, waitFor } from './harness.mjs';
import { Session } from './webdriver.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const NEXT_AGENT = need('QV_NEXT_AGENT');
const UI_DIST = need('QV_UI_DIST');
const MINISIGN = need('QV_MINISIGN');
const UPDATE_KEY = need('QV_UPDATE_KEY');
const LAUNCHER = join(HERE, 'run-app.sh');
// A start of the agent, and its restart, under a loaded CI machine.
const SLOW = 30_000;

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

const suite = new Suite('update');
before(() => suite.start({ backend: 'direct' }));
after(() => suite.stop());

// `bytes` gzip-compressed and signed with minisign as the release `version`, offered by the backend
// for every check (the page itself may check at start too): {size}, the file's size.
async function offerUpdate(name, bytes, version) {
  const file = join(suite.work, `${name}.gz`);
  writeFileSync(file, gzipSync(bytes, { level: 1 }));
  execFileSync(MINISIGN, ['-S', '-s', UPDATE_KEY, '-m', file, '-x', `${file}.minisig`, '-t', `qorv-vantora ${version}`],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  const signature = readFileSync(`${file}.minisig`).toString('base64');
  await suite.backend.control('POST', '/_control/reset');
  await suite.backend.control('POST', '/_control/rules', [
    { method: 'GET', path: '/api/updater/linux/0.3.0', status: 200, times: 1000,
      body: { version, notes: 'Test release', pub_date: '2024-05-01T12:00:00Z',
        url: `${suite.backend.http}/updates/${name}.gz`, signature } },
    { method: 'GET', path: `/updates/${name}.gz`, status: 200, file },
  ]);
  return { size: statSync(file).size };
}

const exe = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;  // ended, or not yet the agent
  }
};

// Runs a copy of the 0.3.0 build from a folder of its own that it may write, as a user's own copy
// would run: {session, appDir, installed, agent, output, exitFile}. The test's end ends it.
async function launchCopy(t) {
  const dir = mkdtempSync(join(suite.work, 'launch-'));
  const appDir = join(dir, 'app');
  const installed = join(appDir, 'qorv-vantora');
  const outFile = join(dir, 'out');
  const exitFile = join(dir, 'exit');
  mkdirSync(appDir);
  copyFileSync(AGENT, installed);
  chmodSync(installed, 0o755);

  const session = await Session.start(suite.driver.base, {
    binary: LAUNCHER,
    args: [exitFile, outFile, installed],
    timeoutMs: 120_000,
    capabilities: { timeouts: { script: 120_000 } },
  });
  const [launcher] = children(suite.driver.child.pid);
  const launched = { session, appDir, installed, exitFile, agent: null,
    output: () => (existsSync(outFile) ? readFileSync(outFile, 'utf8') : '') };
  t.after(async () => {
    await endProcess(launched.agent);
    try {
      await session.delete();
    } catch {
      // the session went with the first process image
    }
    await endProcess(launcher);
  });
  await waitFor('the page to load', async () => (await session.execute(() => document.readyState)) === 'complete', SLOW);
  launched.agent = await waitFor('the agent', () => children(launcher.pid).find((p) => exe(p.pid) === installed), SLOW);
  await waitFor('the agent to say its version', () => /running version 0\.3\.0 on linux-/.test(launched.output()), SLOW);
  return launched;
}

// The front end's own updater piece (ui/src/shell/updater.ts) through the window's channel: the
// offer, and the events of its download and install.
function checkAndInstall(session) {
  return session.executeAsync(async (updaterPiece) => {
    const updater = await import(updaterPiece);
    const offer = await updater.check();
    const events = [];
    await updater.downloadAndInstall(offer.id, (e) => events.push(e));
    return { offer, events };
  }, piece('updater'));
}

test('the page checks and installs a signed update, and the agent restarts into the new build', async (t) => {
  // The update: the 0.4.0 build.
  const next = readFileSync(NEXT_AGENT);
  const { size } = await offerUpdate('next', next, '0.4.0');
  const { session, appDir, installed, agent, output, exitFile } = await launchCopy(t);

  const result = await checkAndInstall(session);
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
  const checkOf = async (version) => (await suite.backend.control('GET', '/_control/requests'))
    .find((r) => r.path === `/api/updater/linux/${version}`);
  const newCheck = await waitFor('the new build to check for updates', () => checkOf('0.4.0'), SLOW);
  assert.equal(header(newCheck, 'user-agent'), 'qorv-vantora/0.4.0');
  assert.equal(header(await checkOf('0.3.0'), 'user-agent'), 'qorv-vantora/0.3.0');
});

test('a signed update that is no program of this machine is refused and the executable stays as it was', async (t) => {
  await offerUpdate('script', Buffer.from('#!/bin/sh\necho a script, not a program\n'), '0.4.0');
  const { session, appDir, installed, agent } = await launchCopy(t);
  const before = sha256(readFileSync(installed));

  const result = await checkAndInstall(session);
  assert.deepEqual(result, { ok: false, error: 'the update is not a program for this machine: it is not an ELF file' });
  assert.equal(sha256(readFileSync(installed)), before, 'the executable byte for byte');
  assert.deepEqual(readdirSync(appDir), ['qorv-vantora'], 'nothing beside it');
  assert.equal(exe(agent.pid), installed, 'the file the agent runs from is still there');
});
