// End-to-end tests of the agent's commands: each is called through the page's bridge protocol in the
// real window of the agent's test build (driven through WebKitWebDriver, as in window.test.mjs),
// against the test backend and its real tus server, with the real Secret Service as the token store.
// The page's own calls as it loads (a check of the stored sign-in, a check for updates) are allowed
// for: each test is laid out so that they change nothing it looks at; every other call is the test's.
//
// Run by CTest inside tests/support/with-desktop-bus.sh --keyring --xembed-tray, which provides the
// private bus with an unlocked keyring, the display with a tray and a throw-away HOME. CTest passes
// QV_AGENT, QV_WEBDRIVER and QV_E2E_ARTIFACTS (see window.test.mjs).
//
// The agent reaches the backend through a relay (relay.mjs), which notes when each exchange ended
// and holds chosen requests until a test lets them go. The backend's address and a short interval
// between two looks at a growing file go to the agent through the driver's environment.
// Everything started here is stopped by PID.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, renameSync, rmSync, statSync,
  writeFileSync,
} from 'node:fs';
import { basename, dirname, join } from 'node:path';
import {
  AGENT, DATA_DIR, Suite, agentLauncher, agentPid, header, keyring, need, quitFromTray, rawCall, threads, trayIcons,
  visibleWindows, waitFor,
} from './harness.mjs';
import { folders, uploads } from '../support/backend/account.mjs';

const ARTIFACTS = need('QV_E2E_ARTIFACTS');
const STATE_FILE = join(DATA_DIR, 'state.json');
const AUTOSTART_ENTRY = join(need('XDG_CONFIG_HOME'), 'autostart', 'qorv-vantora.desktop');
const TOKEN = 'e2e.session-token.0123456789';

// The account as the agent gives it to the page, of what the test backend answers for it.
const ME = { email: 'user@test.invalid', parentId: 'folder-1', parentName: 'Recordings', activatedAt: 1700000000000 };

// ---------------------------------------------------------------------------------------------
// Set-up: the backend, the relay in front of it, and the driver whose agents reach the relay.

const suite = new Suite('commands');
before(() => suite.start({ backend: 'relay', env: { QV_E2E_LOOK_INTERVAL_MS: '100' } }));
after(() => suite.stop());

// Every test starts signed out, with no state file, no start-at-login entry, no rule and nothing
// recorded.
beforeEach(async () => {
  await suite.reset();
  rmSync(AUTOSTART_ENTRY, { force: true });
});

// ---------------------------------------------------------------------------------------------
// The backend, the keyring, the agent's process and its files

const control = (method, path, body) => suite.backend.control(method, path, body);
const addRules = (rules) => control('POST', '/_control/rules', rules);
const backendRequests = () => control('GET', '/_control/requests');
// What the backend was asked, apart from the checks for updates that the page makes on its own.
const accountRequests = async () => (await backendRequests()).filter((r) => !r.path.startsWith('/api/updater/'));



async function call(session, cmd, args) {
  const answer = await rawCall(session, cmd, args);
  assert.ok(answer.ok, `${cmd}: ${answer.error}`);
  return answer.value;
}
const status = (session) => call(session, 'get_status');
const statusWhen = (session, what, check) =>
  waitFor(what, async () => { const s = await status(session); return check(s) && s; }, 30_000);

const readState = () => JSON.parse(readFileSync(STATE_FILE, 'utf8'));

// Launches the agent (by default the test build itself) and keeps track of its watchers: `nextWatch()`
// waits for a watcher that is new since the last one seen to be watching, and for it to be the only one.
async function start(t, executable = AGENT) {
  const launchIt = executable === AGENT ? suite.launch
    : agentLauncher({ driver: suite.driver, agent: executable, work: mkdtempSync(join(suite.work, 'launches-')) });
  const agent = await launchIt(t);
  const pid = agentPid(agent.procs, executable);
  agent.pid = pid;
  const seen = new Set();
  agent.threads = (name) => threads(pid, name);
  agent.nextWatch = () => waitFor('a new watcher, alone, watching', () => {
    const now = agent.threads('qv-inotify');
    if (now.length !== 1 || seen.has(now[0]) || agent.threads('qv-watcher').length !== 1) return false;
    seen.add(now[0]);
    return true;
  }, 30_000);
  return agent;
}

// The agent, signed in by link, watching `folder`. Nothing is stored before it starts, so the check
// of a stored sign-in that the page may make as it loads finds none and changes nothing.
async function startSignedIn(t, folder, executable = AGENT) {
  const agent = await start(t, executable);
  await addRules({ method: 'GET', path: '/api/auth/check', status: 200,
                   body: { status: 'ready', jwt: TOKEN, email: ME.email } });
  assert.equal(await call(agent.session, 'request_login_link', { email: ME.email }), null);
  assert.deepEqual(await call(agent.session, 'poll_login'), { status: 'ready' });
  if (folder) {
    assert.equal(await call(agent.session, 'set_watch_folder', { path: folder }), null);
    await agent.nextWatch();
  }
  return agent;
}

function newFolder() {
  return mkdtempSync(join(suite.work, 'watched-'));
}

// A video of random content; its folder is made first when missing.
function writeVideo(path, size = 24 * 1024) {
  mkdirSync(dirname(path), { recursive: true });
  const bytes = randomBytes(size);
  writeFileSync(path, bytes);
  const mtimeMs = Number(statSync(path, { bigint: true }).mtimeNs / 1_000_000n);
  return { path, name: basename(path), size, mtimeMs, sha256: createHash('sha256').update(bytes).digest('hex') };
}

// Everything the relay passed on about one file's uploads: their openings (named by the file's
// name), the tus requests on their upload addresses, and their closings (named by the video id).
function sendsOf(name) {
  const inits = suite.relay.exchanges
    .filter((x) => x.path === '/api/upload/init' && JSON.parse(x.body).filename === name);
  const answers = inits.filter((x) => x.answer).map((x) => JSON.parse(x.answer));
  const paths = new Set(answers.map((a) => new URL(a.endpoint).pathname));
  const videos = new Set(answers.map((a) => a.videoId));
  return suite.relay.exchanges.filter((x) => inits.includes(x) || paths.has(x.path) ||
    (x.path === '/api/upload/done' && videos.has(JSON.parse(x.body).videoId)));
}

// One file's sends never overlap: each begins after the one before it ended.
function assertOneAtATime(name) {
  const sends = sendsOf(name);
  for (let i = 1; i < sends.length; i++) {
    const [a, b] = [sends[i - 1], sends[i]];
    assert.ok(a.end !== null && b.start >= a.end,
      `${name}: ${b.method} ${b.path} began while ${a.method} ${a.path} was still out`);
  }
  return sends;
}

// The tus server's copy of one file's upload: {size, offset, sha256}.
function storedCopy(name) {
  const [init] = sendsOf(name).filter((x) => x.path === '/api/upload/init');
  const id = new URL(JSON.parse(init.answer).endpoint).pathname.split('/').pop();
  return control('GET', `/_control/uploads/${id}`);
}

// ---------------------------------------------------------------------------------------------
// Tests

test('signing in by link: the address goes out as given, the token into the keyring, the account into the status', async (t) => {
  const folder = newFolder();
  const { session } = await start(t);

  // A folder chosen before signing in is kept, but nothing watches it without a token.
  assert.equal(await call(session, 'set_watch_folder', { path: folder }), null);
  assert.deepEqual(await call(session, 'poll_login'), { status: 'no_nonce' });

  // A refused address answers with the backend's status and text, and leaves nothing pending.
  await addRules({ method: 'POST', path: '/api/auth/request-link', status: 422, body: 'unknown address' });
  assert.deepEqual(await rawCall(session, 'request_login_link', { email: 'nobody@test.invalid' }),
                   { ok: false, error: 'request-link failed: 422 Unprocessable Content unknown address' });
  assert.deepEqual(await call(session, 'poll_login'), { status: 'no_nonce' });

  const email = 'Zoë "O\'Neil"\\+📼@почта.test';
  const linkRequests = async () => (await backendRequests()).filter((r) => r.path === '/api/auth/request-link');
  const checks = async () => (await backendRequests()).filter((r) => r.path === '/api/auth/check');
  const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  assert.equal(await call(session, 'request_login_link', { email }), null);
  const first = JSON.parse((await linkRequests()).at(-1).body);
  assert.deepEqual(Object.keys(first), ['email', 'nonce']);
  assert.equal(first.email, email);
  assert.match(first.nonce, uuid);
  assert.deepEqual(await call(session, 'poll_login'), { status: 'pending' });
  assert.equal((await checks()).at(-1).target, `/api/auth/check?nonce=${first.nonce}`);

  // The link expired: the window asks for a new one, under a new nonce.
  await addRules({ method: 'GET', path: '/api/auth/check', status: 410 });
  assert.deepEqual(await call(session, 'poll_login'), { status: 'expired' });
  assert.equal(await call(session, 'request_login_link', { email }), null);
  const second = JSON.parse((await linkRequests()).at(-1).body);
  assert.equal(second.email, email);
  assert.match(second.nonce, uuid);
  assert.notEqual(second.nonce, first.nonce);

  await addRules({ method: 'GET', path: '/api/auth/check', status: 200,
                   body: { status: 'ready', jwt: TOKEN, email: ME.email } });
  assert.deepEqual(await call(session, 'poll_login'), { status: 'ready' });
  assert.equal((await checks()).at(-1).target, `/api/auth/check?nonce=${second.nonce}`);
  // The sign-in is complete: nothing is pending any more.
  assert.deepEqual(await call(session, 'poll_login'), { status: 'no_nonce' });

  assert.equal(keyring.lookup(), TOKEN);
  const [me] = (await backendRequests()).filter((r) => r.path === '/api/me');
  assert.equal(header(me, 'authorization'), `Bearer ${TOKEN}`);
  assert.equal(readState().activated_at_ms, ME.activatedAt);
  assert.equal(readState().watch_folder, folder);

  // The watcher starts on the folder chosen before.
  const signedIn = await statusWhen(session, 'the watcher to watch', (s) => s.watcher_state === 'watching');
  assert.deepEqual(signedIn, {
    email: ME.email, vantora_parent_id: ME.parentId, vantora_parent_name: ME.parentName, watch_folder: folder,
    watcher_state: 'watching', current_file: null, progress_pct: null, last_uploaded: null, last_error: null,
    autostart_enabled: false,
  });

  // The page learns of a sign-in it did not make itself when it loads again.
  await session.refresh();
  await waitFor('the page to show the account', () => session.execute((email) =>
    document.readyState === 'complete' && document.body.innerText.includes(email), ME.email));
  // The first screenshot after a change can show the frame before it: let two frames pass.
  await session.executeAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const png = Buffer.from(await session.screenshot(), 'base64');
  writeFileSync(join(ARTIFACTS, 'signed-in.png'), png);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
});

test('start-up leaves a stored sign-in alone: has_jwt confirms it, a refused token stays stored', async (t) => {
  const folder = newFolder();
  const video = writeVideo(join(folder, 'before-start.mp4'));
  mkdirSync(DATA_DIR, { recursive: true });
  writeFileSync(STATE_FILE, JSON.stringify({ watch_folder: folder, uploaded: {}, activated_at_ms: null }));
  keyring.store(TOKEN);
  // Every check of the token is refused until the rule goes, whoever asks: the page may check the
  // stored sign-in as it loads, and must not be what starts the watcher here.
  await addRules({ method: 'GET', path: '/api/me', status: 401, times: 1000 });
  const agent = await start(t);
  const { session } = agent;

  // The window is up: start-up started no watcher for the stored folder and token.
  const idle = await status(session);
  assert.deepEqual([idle.watcher_state, idle.watch_folder, idle.email], ['idle', folder, null]);
  assert.deepEqual(agent.threads('qv-watcher'), []);

  // The backend refuses the token: not signed in, but the token stays for the next start.
  assert.equal(await call(session, 'has_jwt'), false);
  assert.equal(keyring.lookup(), TOKEN);
  assert.equal((await status(session)).watcher_state, 'idle');
  assert.deepEqual(agent.threads('qv-watcher'), []);
  // Nothing but those checks reached the backend.
  const asked = await accountRequests();
  assert.ok(asked.length > 0);
  for (const r of asked) assert.deepEqual([r.method, r.path, header(r, 'authorization')], ['GET', '/api/me', `Bearer ${TOKEN}`]);

  // Accepted: signed in, and the watcher starts on the stored folder and sends what it holds.
  await control('POST', '/_control/reset');
  assert.equal(await call(session, 'has_jwt'), true);
  const sent = await statusWhen(session, 'the stored video to be sent', (s) => s.last_uploaded?.path === video.path);
  assert.deepEqual([sent.email, sent.vantora_parent_id, sent.vantora_parent_name], [ME.email, ME.parentId, ME.parentName]);
  assert.deepEqual(await storedCopy(video.name), { size: video.size, offset: video.size, sha256: video.sha256 });

  // Once signed in, the check needs the backend no more.
  const checks = async () => (await accountRequests()).filter((r) => r.path === '/api/me').length;
  const before = await checks();
  assert.equal(await call(session, 'has_jwt'), true);
  assert.equal(await checks(), before);
});

test('a dropped video is sent while the status shows it; signing out stops the watcher and forgets the token', async (t) => {
  const folder = newFolder();
  const agent = await startSignedIn(t, folder);
  const { session } = agent;

  // Two tus requests: the second is held while the status is looked at.
  const held = suite.relay.hold({ method: 'PATCH', path: '/files/*', skip: 1 });
  const video = writeVideo(join(folder, '2024-05-17 09-30-00 Demo', 'clip.mp4'), 10 * 1024 * 1024 + 4096);
  const title = '2024-05-17 09:30 Demo';
  await held.arrived;
  const during = await status(session);
  assert.deepEqual([during.watcher_state, during.current_file, during.progress_pct], ['uploading', title, 99]);
  assert.equal((await storedCopy(video.name)).offset, 10 * 1024 * 1024);

  const releasedAt = Date.now();
  held.release();
  const done = await statusWhen(session, 'the video to be sent', (s) => s.last_uploaded?.path === video.path);
  assert.deepEqual([done.watcher_state, done.current_file, done.progress_pct], ['watching', null, null]);
  const record = done.last_uploaded;
  assert.match(record.video_id, /^video-[0-9a-f]{32}$/);
  assert.deepEqual(record, {
    path: video.path, size: video.size, mtime_ms: video.mtimeMs, video_id: record.video_id,
    play_link: `${suite.relay.base}/play/${record.video_id}`, title, uploaded_at_ms: record.uploaded_at_ms,
  });
  assert.ok(record.uploaded_at_ms >= releasedAt && record.uploaded_at_ms <= Date.now());
  assert.deepEqual(await storedCopy(video.name), { size: video.size, offset: video.size, sha256: video.sha256 });
  assert.deepEqual(Object.values(readState().uploaded), [record]);

  // Signing out takes the token from the keyring and from its old file as well.
  writeFileSync(join(DATA_DIR, 'jwt.txt'), 'an older token\n');
  assert.equal(await call(session, 'logout'), null);
  assert.equal(keyring.lookup(), null);
  assert.equal(existsSync(join(DATA_DIR, 'jwt.txt')), false);
  assert.deepEqual(await status(session), {
    email: null, vantora_parent_id: null, vantora_parent_name: null, watch_folder: folder, watcher_state: 'idle',
    current_file: null, progress_pct: null, last_uploaded: null, last_error: null, autostart_enabled: false,
  });
  await waitFor('the watcher to end', () => agent.threads('qv-watcher').length + agent.threads('qv-inotify').length === 0);
  assert.deepEqual(await rawCall(session, 'list_vantora_folders'), { ok: false, error: 'not_authed' });
  assert.equal(await call(session, 'has_jwt'), false);
});

test('the watched folder: a new choice replaces the watcher, and a version is sent once', async (t) => {
  const [first, second] = [newFolder(), newFolder()];
  const agent = await startSignedIn(t, first);
  const { session } = agent;

  // The backend's answer to the end of an upload is held. A watcher started meanwhile on the same
  // folder finds the version still being sent and leaves it to the one that sends it.
  const held = suite.relay.hold({ method: 'POST', path: '/api/upload/done' });
  const a = writeVideo(join(first, 'a.mp4'));
  await held.arrived;
  assert.equal(await call(session, 'set_watch_folder', { path: first }), null);
  const skipped = `skip duplicate (already uploading): ${a.path}`;
  await waitFor('the new watcher to pass it over', () => agent.output().includes(skipped) || sendsOf(a.name).length > 4);
  assertOneAtATime(a.name);
  held.release();
  await waitFor('the version in the history', () => Object.values(readState().uploaded).some((r) => r.path === a.path));
  await agent.nextWatch();

  // Another folder: its watcher alone runs, and sends what that folder holds.
  const b = writeVideo(join(second, 'b.mp4'));
  assert.equal(await call(session, 'set_watch_folder', { path: second }), null);
  await statusWhen(session, 'b to be sent', (s) => s.last_uploaded?.path === b.path);
  await agent.nextWatch();
  assert.equal(readState().watch_folder, second);

  // Back to the first folder: its version is in the history and goes out no more.
  assert.equal(await call(session, 'set_watch_folder', { path: first }), null);
  await agent.nextWatch();
  assert.equal((await status(session)).watch_folder, first);

  for (const v of [a, b]) {
    const sends = assertOneAtATime(v.name);
    assert.deepEqual(sends.map((x) => `${x.method} ${x.path.replace(/[0-9a-f]{32}$/, 'ID')}`),
                     ['POST /api/upload/init', 'HEAD /files/ID', 'PATCH /files/ID', 'POST /api/upload/done'], v.name);
    assert.deepEqual(await storedCopy(v.name), { size: v.size, offset: v.size, sha256: v.sha256 });
  }
});

test('the destination folder and the upload history come from the backend', async (t) => {
  const { session } = await startSignedIn(t);
  const sentWithToken = async (path) => {
    const rec = (await backendRequests()).filter((r) => r.path === path).at(-1);
    assert.equal(header(rec, 'authorization'), `Bearer ${TOKEN}`, path);
    return rec;
  };

  assert.deepEqual(await call(session, 'list_vantora_folders'), folders);
  await sentWithToken('/api/folders');
  assert.equal(await call(session, 'set_vantora_folder', { parentId: 'folder-2', parentName: 'Drafts' }), null);
  assert.deepEqual(JSON.parse((await sentWithToken('/api/me/folder')).body), { parentId: 'folder-2', parentName: 'Drafts' });
  const chosen = await status(session);
  assert.deepEqual([chosen.vantora_parent_id, chosen.vantora_parent_name], ['folder-2', 'Drafts']);
  assert.deepEqual(await call(session, 'get_uploads'), uploads);
  assert.equal((await sentWithToken('/api/uploads')).target, '/api/uploads?limit=100');

  // Refusals answer with the backend's status; a refused choice changes nothing.
  const refusals = [
    ['list_vantora_folders', {}, '/api/folders', 500, 'folders failed: 500 Internal Server Error'],
    ['set_vantora_folder', { parentId: 'folder-1', parentName: 'Recordings' }, '/api/me/folder', 403,
     'set folder failed: 403 Forbidden'],
    ['get_uploads', {}, '/api/uploads', 401, 'uploads failed: 401 Unauthorized'],
  ];
  for (const [cmd, args, path, code, error] of refusals) {
    await addRules({ path, status: code });
    assert.deepEqual(await rawCall(session, cmd, args), { ok: false, error }, cmd);
  }
  const after = await status(session);
  assert.deepEqual([after.vantora_parent_id, after.vantora_parent_name], ['folder-2', 'Drafts']);
});

test('the tray menu\'s "quit" ends the agent with exit status 0 while a video is being sent', async (t) => {
  const folder = newFolder();
  const agent = await startSignedIn(t, folder);
  const held = suite.relay.hold({ method: 'PATCH', path: '/files/*' });
  writeVideo(join(folder, 'quit.mp4'));
  await held.arrived;
  assert.equal((await status(agent.session)).watcher_state, 'uploading');

  await quitFromTray();
  await waitFor('the agent to end', () => agent.exitStatus() !== null);
  assert.equal(agent.exitStatus(), 0);
  // The send was stopped within the grace for quitting, not given up on while still running.
  assert.doesNotMatch(agent.output(), /quitting while a background task is still running/);
});

// A session's end (logout, a service manager) asks with SIGTERM, and is answered as the tray's "quit".
for (const [how, quit] of [
  ['"quit"', () => quitFromTray()],
  ['SIGTERM', (agent) => process.kill(agent.pid, 'SIGTERM')],
]) {
  test(`${how} while the end of an upload is held hides the window and the tray icon at once and still records it`, async (t) => {
    const folder = newFolder();
    const agent = await startSignedIn(t, folder);
    const held = suite.relay.hold({ method: 'POST', path: '/api/upload/done' });
    const video = writeVideo(join(folder, 'finishing.mp4'));
    await held.arrived;

    await quit(agent);
    // Gone while the agent still waits for the answer it must record.
    await waitFor('the window to be unmapped', () => visibleWindows().length === 0);
    await waitFor('the tray icon to go', () => trayIcons().length === 0);
    assert.equal(agent.exitStatus(), null, 'the agent waits for the held request');

    held.release();
    await waitFor('the agent to end', () => agent.exitStatus() !== null, 40_000);
    assert.equal(agent.exitStatus(), 0);
    assert.doesNotMatch(agent.output(), /quitting while a background task is still running/);
    const [record] = Object.values(readState().uploaded).filter((r) => r.path === video.path);
    assert.ok(record, 'the upload is in the history');
    assert.deepEqual(await storedCopy(video.name), { size: video.size, offset: video.size, sha256: video.sha256 });
  });
}

test('a second SIGTERM or SIGINT while the agent waits to quit ends it at once', async (t) => {
  const folder = newFolder();
  const agent = await startSignedIn(t, folder);
  const held = suite.relay.hold({ method: 'POST', path: '/api/upload/done' });
  writeVideo(join(folder, 'cut-short.mp4'));
  await held.arrived;

  process.kill(agent.pid, 'SIGINT');
  await waitFor('the window to be unmapped', () => visibleWindows().length === 0);
  process.kill(agent.pid, 'SIGTERM');
  // run-app.sh gives 128 + the signal's number for an end by signal.
  await waitFor('the agent to end', () => agent.exitStatus() !== null);
  assert.equal(agent.exitStatus(), 128 + 15);
  held.release();
});

test('a restart whose program cannot run gives the window, the tray icon and the watcher back', async (t) => {
  // A copy of the agent in a folder of its own, as an update installs it.
  const appDir = mkdtempSync(join(suite.work, 'app-'));
  const installed = join(appDir, 'qorv-vantora');
  copyFileSync(AGENT, installed);
  chmodSync(installed, 0o755);
  const folder = newFolder();
  const agent = await startSignedIn(t, folder, installed);
  const { session } = agent;
  // Then its file is replaced by one that may be run but is no program: the exec fails only after
  // the tasks were stopped.
  writeFileSync(join(appDir, 'broken'), 'not a program\n', { mode: 0o755 });
  renameSync(join(appDir, 'broken'), installed);

  // The restart waits for the end of an upload, with the window and the tray icon gone meanwhile.
  const held = suite.relay.hold({ method: 'POST', path: '/api/upload/done' });
  const before = writeVideo(join(folder, 'before.mp4'));
  await held.arrived;
  const restart = rawCall(session, 'plugin:process|restart');
  await waitFor('the window to be unmapped', () => visibleWindows().length === 0);
  await waitFor('the tray icon to go', () => trayIcons().length === 0);
  held.release();

  assert.deepEqual(await restart, { ok: false, error: `Failed to restart ${installed}: Exec format error (os error 8)` });
  await waitFor('the window to be shown again', () => visibleWindows().length === 1);
  await waitFor('the tray icon to be back', () => trayIcons().length === 1);
  await agent.nextWatch();
  await statusWhen(session, 'the watcher to watch again', (s) => s.watcher_state === 'watching');
  assert.ok(Object.values(readState().uploaded).some((r) => r.path === before.path), 'the held upload is recorded');

  const after = writeVideo(join(folder, 'after.mp4'));
  await statusWhen(session, 'a new video to be sent', (s) => s.last_uploaded?.path === after.path);
  assert.deepEqual(await storedCopy(after.name), { size: after.size, offset: after.size, sha256: after.sha256 });
  assert.equal(agent.exitStatus(), null, 'the agent goes on');
});

test('the start-at-login switch writes the session\'s entry; arguments of the wrong kind are refused', async (t) => {
  const { session } = await start(t);
  assert.equal(await call(session, 'set_autostart', { enabled: true }), null);
  assert.ok(readFileSync(AUTOSTART_ENTRY, 'utf8').split('\n').includes(`Exec="${realpathSync(AGENT)}"`));
  assert.equal((await status(session)).autostart_enabled, true);
  assert.equal(await call(session, 'set_autostart', { enabled: false }), null);
  assert.equal(existsSync(AUTOSTART_ENTRY), false);
  assert.equal((await status(session)).autostart_enabled, false);

  const refusals = [
    ['set_autostart', { enabled: 'yes' }, 'enabled', 'invalid type: string "yes", expected a boolean'],
    ['set_watch_folder', { path: 5 }, 'path', 'invalid type: integer `5`, expected a string'],
    ['request_login_link', { address: 'a@test.invalid' }, 'email',
     'command request_login_link missing required key email'],
    ['set_vantora_folder', { parentId: 'folder-2' }, 'parentName',
     'command set_vantora_folder missing required key parentName'],
  ];
  for (const [cmd, args, key, reason] of refusals) {
    assert.deepEqual(await rawCall(session, cmd, args),
                     { ok: false, error: `invalid args \`${key}\` for command \`${cmd}\`: ${reason}` }, cmd);
  }
  assert.equal(existsSync(STATE_FILE), false);
  assert.deepEqual(await accountRequests(), []);
});
