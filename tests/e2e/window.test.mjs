// End-to-end tests of the agent's window: the real executable (its test build, which WebDriver may
// drive) in a real WebKitGTK window under Xvfb, driven through WebKitWebDriver.
//
// Run by CTest inside tests/support/with-desktop-bus.sh --display --xembed-tray, which provides the
// private bus, the display and a throw-away HOME. CTest passes:
//   QV_AGENT          the agent's test build
//   QV_WEBDRIVER      WebKitWebDriver
//   QV_WM_CLOSE       the helper that closes a window like a window manager's close button
//   QV_UI_DIST        the front end's build output, the files the agent stores
//   QV_VERSION        the version the agent was built with
//   QV_E2E_ARTIFACTS  where screenshots go
// Everything started here is stopped by PID, and every process of a session must be gone after it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join, relative } from 'node:path';
import {
  AGENT, DATA_DIR, PAGE, TEST_BUILD_LINE, Suite, installRecordingBrowser, need, procTable, quitFromTray, rawCall, sh,
  trayIcon, visibleWindows, waitFor,
} from './harness.mjs';

const WM_CLOSE = need('QV_WM_CLOSE');
const UI_DIST = need('QV_UI_DIST');
const VERSION = need('QV_VERSION');
const ARTIFACTS = need('QV_E2E_ARTIFACTS');

// ---------------------------------------------------------------------------------------------
// Set-up: the driver, a server of another origin, and a stand-in for the system's web browser.

const suite = new Suite('window');
const openedUrls = join(suite.work, 'opened-urls.txt');
const foreign = { server: null, base: '', requests: [] };

before(async () => {
  foreign.server = createServer((req, res) => {
    foreign.requests.push(req.url);
    res.setHeader('content-type', 'text/html');
    res.end('<!doctype html><title>foreign</title><p>another origin</p>');
  });
  await new Promise((resolve) => foreign.server.listen(0, '127.0.0.1', resolve));
  foreign.base = `http://127.0.0.1:${foreign.server.address().port}`;

  installRecordingBrowser(openedUrls);
  await suite.start();
});

after(async () => {
  await suite.stop();
  await new Promise((resolve) => foreign.server?.close(resolve));
});

// The front end's own opener piece (ui/src/shell/opener.ts through invoke.ts), loaded into the page.
const openerPiece = `/assets/${readdirSync(join(UI_DIST, 'assets')).find((f) => /^opener-.*\.js$/.test(f))}`;
function openUrlThroughFrontEnd(session, url) {
  return session.executeAsync((piece, url) => import(piece).then((m) => m.openUrl(url)), openerPiece, url);
}

const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const refusedLine = (url) => `refused to load ${url} in the window`;

function storedFiles(dir = UI_DIST) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? storedFiles(join(dir, e.name)) : [`/${relative(UI_DIST, join(dir, e.name))}`]);
}

// ---------------------------------------------------------------------------------------------
// Tests

test('the window opens 480 × 720, titled, showing the stored page, and the data folder stays untouched', async (t) => {
  const { session, procs, exitStatus } = await suite.launch(t);
  assert.ok(procs.length >= 3, `the launcher, the agent and WebKit's processes: ${procs.length}`);

  const [window] = await waitFor('the window to be shown', () => visibleWindows().length === 1 && visibleWindows());
  const geometry = sh('xdotool', ['getwindowgeometry', '--shell', window]);
  assert.match(geometry, /^WIDTH=480$/m);
  assert.match(geometry, /^HEIGHT=720$/m);
  // Both parts of the class name the desktop entry, which is how a dock or a launcher finds it.
  assert.equal(sh('xprop', ['-id', window, 'WM_CLASS']), 'WM_CLASS(STRING) = "org.qorv.vantora", "org.qorv.vantora"');
  assert.equal(await session.url(), PAGE);
  // The page's script ran and drew into the page's root.
  assert.ok(await session.execute(() => document.getElementById('root')?.childElementCount > 0));

  // Every stored file comes with the content type of its kind; anything else is a plain 404.
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.map': 'application/json' };
  const expected = storedFiles().map((path) => {
    const type = types[path.slice(path.lastIndexOf('.'))];
    assert.ok(type, `a stored file of an unexpected kind: ${path}`);
    return { path, status: 200, type, sha256: sha256(readFileSync(join(UI_DIST, path))) };
  });
  for (const path of ['/missing.js', '/INDEX.HTML', '/assets/']) {
    expected.push({ path, status: 404, type: 'text/plain', sha256: sha256('Not Found') });
  }
  const served = await session.executeAsync((paths) => Promise.all(paths.map(async (path) => {
    const res = await fetch(path);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await res.arrayBuffer()));
    const sha256 = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
    return { path, status: res.status, type: res.headers.get('content-type'), sha256 };
  })), expected.map((e) => e.path));
  assert.deepEqual(served.value, expected);

  // Start-up made the data folder private to the user and put nothing in it but the instance lock,
  // and WebKit keeps its own storage under the state folder, not beside it.
  assert.deepEqual(readdirSync(DATA_DIR), ['instance.lock']);
  assert.equal(statSync(DATA_DIR).mode & 0o777, 0o700);
  assert.equal(existsSync(join(need('XDG_STATE_HOME'), 'org.qorv.vantora', 'webkit')), true);

  // The first screenshot after a change can show the frame before it: let two frames pass.
  await session.executeAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const png = Buffer.from(await session.screenshot(), 'base64');
  writeFileSync(join(ARTIFACTS, 'window.png'), png);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [480, 720]);

  // The session's end closes the window, which ends the test build like "quit".
  await session.delete();
  await waitFor('the agent to end', () => exitStatus() !== null);
  assert.equal(exitStatus(), 0);
});

test('calls are answered: core commands, refused outside the grant, "not found" for unknown names', async (t) => {
  const { session } = await suite.launch(t);
  // The core commands the grant admits: the window's title as it shows it, the application's facts
  // from its configuration, and "not supported" for the rest.
  const answered = [
    ['plugin:window|title', 'Ostrel × Vantora'],
    ['plugin:app|name', 'qorv-vantora'],
    ['plugin:app|version', VERSION],
    ['plugin:app|identifier', 'org.qorv.vantora'],
    ['plugin:app|shell_version', VERSION],
  ];
  for (const [cmd, value] of answered) {
    assert.deepEqual(await rawCall(session, cmd), { ok: true, value }, cmd);
  }
  for (const cmd of ['plugin:window|is_visible', 'plugin:app|bundle_type', 'plugin:event|listen', 'plugin:path|join']) {
    assert.deepEqual(await rawCall(session, cmd), { ok: false, error: `Command ${cmd} is not supported` }, cmd);
  }
  const cases = [
    // Core commands outside the grant stay refused.
    ['plugin:window|set_title', { value: 'x' }, 'Command plugin:window|set_title not allowed by ACL'],
    // Granted to no page: only the native side starts the agent at login.
    ['plugin:autostart|enable', {}, 'Command plugin:autostart|enable not allowed by ACL'],
    ['plugin:no_module|command', {}, 'Command plugin:no_module|command not allowed by ACL'],
    ['no_such_command', {}, 'Command no_such_command not found'],
    ['Get_status', {}, 'Command Get_status not found'],
  ];
  for (const [cmd, args, error] of cases) {
    assert.deepEqual(await rawCall(session, cmd, args), { ok: false, error }, cmd);
  }
  // Through the front end's own module wrapper: the opener's scope admits web, mail and telephone
  // links only, and the wrapper fails with the plain text.
  assert.deepEqual(await openUrlThroughFrontEnd(session, 'file:///etc/passwd'),
                   { ok: false, error: 'Not allowed to open url file:///etc/passwd' });
});

test('a page of another origin never loads in the window, so it cannot reach the channel', async (t) => {
  const { session, output } = await suite.launch(t);
  const url = `${foreign.base}/top`;
  await session.execute((url) => { location.href = url; }, url);
  await waitFor('the refusal', () => output().includes(refusedLine(url)));
  assert.equal(await session.url(), PAGE);
  assert.deepEqual(foreign.requests, []);
  assert.deepEqual(await rawCall(session, 'no_such_command'), { ok: false, error: 'Command no_such_command not found' });
});

test('a frame inside the page cannot reach the channel', async (t) => {
  const { session, output } = await suite.launch(t);
  const addFrame = (src) => session.execute((src) => {
    const frame = Object.assign(document.createElement('iframe'), { id: `frame-${document.querySelectorAll('iframe').length}` });
    frame.src = src;
    document.body.append(frame);
    return frame.id;
  }, src);

  // A frame of another origin is refused before it loads.
  const url = `${foreign.base}/frame`;
  await addFrame(url);
  await waitFor('the refusal', () => output().includes(refusedLine(url)));
  assert.deepEqual(foreign.requests, []);

  // A frame of our own page loads, but gets no bridge: no call of its page is taken.
  // Watched from the page: a script run inside the frame could meet its first document unloading.
  const id = await addFrame(PAGE);
  await waitFor('the frame to load', async () => (await session.execute((id) => {
    const frame = document.getElementById(id).contentWindow;
    return [frame.location.href, frame.document.readyState].join(' ');
  }, id)) === `${PAGE} complete`);
  await session.switchToFrame(await session.findElement(`#${id}`));
  assert.equal(await session.execute(() => typeof window.webkit), 'undefined');
  assert.deepEqual(await rawCall(session, 'no_such_command'), { taken: false });
  assert.deepEqual(await openUrlThroughFrontEnd(session, 'https://example.invalid/'),
                   { ok: false, error: 'native bridge unavailable' });
  await session.switchToFrame(null);
  assert.deepEqual(await rawCall(session, 'no_such_command'), { ok: false, error: 'Command no_such_command not found' });
});

test('outside links: a qualifying click opens the system handler, a handled click nothing, a plain one is refused', async (t) => {
  const { session, output } = await suite.launch(t);
  const links = [
    { id: 'handled', href: `${foreign.base}/handled`, target: '_blank', handled: true },
    { id: 'plain', href: `${foreign.base}/plain` },
    { id: 'opened', href: `${foreign.base}/opened`, target: '_blank' },
  ];
  await session.execute((links) => {
    for (const { id, href, target, handled } of links) {
      const a = Object.assign(document.createElement('a'), { id, href, textContent: id });
      if (target) a.target = target;
      if (handled) a.addEventListener('click', (event) => event.preventDefault());
      a.style.display = 'block';
      document.body.prepend(a);
    }
  }, links);

  await session.click(await session.findElement('#handled'));
  await session.click(await session.findElement('#plain'));
  await waitFor('the plain link to be refused', () => output().includes(refusedLine(`${foreign.base}/plain`)));
  await session.click(await session.findElement('#opened'));
  // The handled click came first: had it been handed over, its launch would have started before.
  // The file is made before its line is written: wait for the line.
  await waitFor('the system handler to be started', () => existsSync(openedUrls) && readFileSync(openedUrls, 'utf8'));
  assert.deepEqual(readFileSync(openedUrls, 'utf8').split('\n').filter(Boolean), [`${foreign.base}/opened`]);
  assert.equal(await session.url(), PAGE);
  assert.deepEqual(foreign.requests, []);
});

test('closing the window hides it, the agent goes on, and a left click on the tray icon brings it back', async (t) => {
  const { session, exitStatus } = await suite.launch(t);
  const [window] = await waitFor('the window to be shown', () => visibleWindows().length === 1 && visibleWindows());
  await session.execute(() => { document.body.dataset.mark = 'before closing'; });
  execFileSync(WM_CLOSE, [window]);
  await waitFor('the window to be hidden', async () =>
    visibleWindows().length === 0 && (await session.execute(() => document.visibilityState)) === 'hidden');
  // The page is still loaded and its calls are still answered.
  assert.equal(await session.url(), PAGE);
  assert.deepEqual(await rawCall(session, 'no_such_command'), { ok: false, error: 'Command no_such_command not found' });
  assert.equal(exitStatus(), null);

  execFileSync('xdotool', ['mousemove', '--window', trayIcon(), '4', '4', 'click', '1']);
  await waitFor('the window to be shown again', async () =>
    visibleWindows().length === 1 && (await session.execute(() => document.visibilityState)) === 'visible');
  assert.equal(await session.execute(() => document.body.dataset.mark), 'before closing');
});

// ---------------------------------------------------------------------------------------------
// Start-up, without WebDriver

// Runs the agent directly until it ends: its exit status and standard error. It runs in the test's
// own folder, where whatever a relative HOME gets written stays.
function runAgent(env) {
  return new Promise((resolve) => {
    const child = spawn(AGENT, [], { env, cwd: suite.work, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (code, signal) => resolve({ code, signal, stderr }));
  });
}

// WebKit's processes started for this test's HOME, the driver aside: they end with the agent
// that started them.
function webkitProcessesOfThisHome() {
  const mine = `HOME=${process.env.HOME}`;
  return [...procTable().keys()].filter((pid) => {
    if (pid === suite.driver.child.pid) return false;
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKit') &&
             readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mine);
    } catch {
      return false;
    }
  });
}

test('start-up failures end with their text on standard error and exit status 101', async () => {
  const { DISPLAY, WAYLAND_DISPLAY, XDG_DATA_HOME, ...rest } = process.env;
  const cases = [
    { what: 'no display', env: { ...rest, XDG_DATA_HOME },
      line: 'error while running the application: cannot open display: ' },
    { what: 'no data folder', env: { ...rest, DISPLAY, HOME: 'relative-home' },
      line: 'qorv_vantora: cannot make sure that no other instance runs: cannot find the folder for XDG_DATA_HOME: ' +
        'neither it nor HOME is an absolute path' },
  ];
  for (const { what, env, line } of cases) {
    const { code, signal, stderr } = await runAgent(env);
    assert.equal(signal, null, what);
    assert.equal(code, 101, `${what}: ${stderr}`);
    assert.ok(stderr.split('\n').includes(line), `${what}: ${stderr}`);
    assert.equal(stderr.split('\n')[0], TEST_BUILD_LINE, what);
  }
  await waitFor("WebKit's processes to end with the agent", () => webkitProcessesOfThisHome().length === 0);
});

test('a second launch ends at once and leaves the first running', async (t) => {
  const { session, exitStatus } = await suite.launch(t);
  const second = await runAgent(process.env);
  assert.equal(second.code, 0, second.stderr);
  assert.match(second.stderr, /already running/);
  assert.deepEqual(await rawCall(session, 'no_such_command'), { ok: false, error: 'Command no_such_command not found' });
  assert.equal(exitStatus(), null);
});

test('the tray menu\'s "quit" ends the agent with exit status 0', async (t) => {
  const { exitStatus } = await suite.launch(t);
  await quitFromTray();
  await waitFor('the agent to end', () => exitStatus() !== null);
  assert.equal(exitStatus(), 0);
});
