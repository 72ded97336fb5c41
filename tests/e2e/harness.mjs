// What the end-to-end tests of the agent's window share: process bookkeeping, waiting for events,
// WebKitWebDriver and one agent per test launched through it, the page's bridge protocol, the
// agent's windows and tray on the X display, the test backend, the keyring, a stand-in for the
// desktop's web browser, and the set-up a suite's before and after hooks start and stop.

import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createServer as createNetServer } from 'node:net';
import { createInterface } from 'node:readline';
import {
  existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Relay } from './relay.mjs';
import { Session, driverReady } from './webdriver.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const LAUNCHER = join(HERE, 'run-app.sh');
export const TITLE = 'Ostrel × Vantora';
// The page the agent's window loads.
export const PAGE = 'qorv://main/index.html';
// The first line every test build writes on standard error, so that nobody takes it for the product.
export const TEST_BUILD_LINE =
  'this is a test build (QV_AUTOMATION): it takes settings from QV_E2E_* variables and lets WebDriver drive its window';

export const need = (name) => {
  const value = process.env[name];
  assert.ok(value, `${name} is not set: run this through CTest`);
  return value;
};

// The agent's build that the suite runs.
export const AGENT = need('QV_AGENT');
// The agent's data folder (its state file, and its token where there is no keyring) in the
// throw-away HOME of tests/support/with-desktop-bus.sh.
export const DATA_DIR = join(need('XDG_DATA_HOME'), 'org.qorv.vantora');

// ---------------------------------------------------------------------------------------------
// Processes

export function procTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(name), { ppid: Number(f[1]), state: f[0], start: f[19] });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

// Every live descendant of `root`, with its start time, so that a reused PID is never mistaken.
export function descendants(root) {
  const table = procTable();
  const out = [];
  const queue = [root];
  while (queue.length) {
    const parent = queue.shift();
    for (const [pid, p] of table) {
      if (p.ppid === parent) {
        out.push({ pid, start: p.start });
        queue.push(pid);
      }
    }
  }
  return out;
}

export function alive({ pid, start }) {
  const p = procTable().get(pid);
  return !!p && p.start === start && p.state !== 'Z';
}

// The agent's own process among `procs`, told by its executable.
export function agentPid(procs, executable) {
  const agent = realpathSync(executable);
  const found = procs.find(({ pid }) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === agent;
    } catch {
      return false;
    }
  });
  assert.ok(found, 'the agent among the launched processes');
  return found.pid;
}

// The ids of the threads of `pid` named `name`. The watcher runs as "qv-watcher", and its
// file-system notifier as "qv-inotify", which comes up only once the watcher has looked through
// what the folder already held and starts watching for more.
export function threads(pid, name) {
  return readdirSync(`/proc/${pid}/task`).filter((tid) => {
    try {
      return readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() === name;
    } catch {
      return false;  // ended meanwhile
    }
  });
}

export async function waitFor(what, check, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

export async function allGone(procs, what) {
  try {
    await waitFor(`${what}: every process to end`, () => !procs.some(alive), 10_000);
  } finally {
    for (const p of procs.filter(alive)) process.kill(p.pid, 'SIGKILL');
  }
}

export async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

export function freePort() {
  return new Promise((resolve) => {
    const s = createNetServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// ---------------------------------------------------------------------------------------------
// The driver and the agents it launches

// WebKitWebDriver on a free port of 127.0.0.1, given `args` besides. The agents it launches inherit
// `env`, and use the X display unless there is only a Wayland one.
export async function startDriver(webdriver, env = process.env, args = []) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const backend = env.WAYLAND_DISPLAY && !env.DISPLAY ? 'wayland' : 'x11';
  const child = spawn(webdriver, [`--port=${port}`, '--host=127.0.0.1', ...args], {
    env: { ...env, GDK_BACKEND: backend },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  await driverReady(base, 10_000);
  return { child, base };
}

export async function stopDriver(child) {
  if (!child) return;
  const ours = [{ pid: child.pid, start: procTable().get(child.pid)?.start }].filter((p) => p.start);
  await stop(child);
  await allGone(ours, 'the driver');
}

// A launcher of one agent per test through the driver: `launch(t)` opens a session, whose end (and
// that of every process it started) the test's own end awaits. Its output and exit status go to
// files in `work`, numbered per launch.
export function agentLauncher({ driver, agent, work }) {
  let sessions = 0;
  return async function launch(t) {
    const n = ++sessions;
    const exitFile = join(work, `exit-${n}`);
    const outFile = join(work, `out-${n}`);
    const session = await Session.start(driver.base, { binary: LAUNCHER, args: [exitFile, outFile, agent] });
    const procs = descendants(driver.child.pid);  // the launcher, the agent and WebKit's processes
    t.after(async () => {
      try {
        await session.delete();
      } catch {
        // the session may be gone with the agent already
      }
      await allGone(procs, t.name);
    });
    await waitFor('the page to load', async () => (await session.execute(() => document.readyState)) === 'complete');
    const output = () => (existsSync(outFile) ? readFileSync(outFile, 'utf8') : '');
    const exitStatus = () => (existsSync(exitFile) ? Number(readFileSync(exitFile, 'utf8')) : null);
    return { session, procs, output, exitStatus };
  };
}

// Runs the agent directly until it ends, as a desktop's launcher does: its exit status, the signal
// that ended it, if any, and its standard error.
export function launchAgain(cwd, extraEnv = {}) {
  return new Promise((resolve) => {
    const child = spawn(AGENT, [], { env: { ...process.env, ...extraEnv }, cwd, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (code, signal) => resolve({ code, signal, stderr }));
  });
}

// A new session with an agent that is running already, through a driver (QV_WEBDRIVER) of its own
// that attaches to the inspector address the launching driver gave the agent. A driver's session
// ends with its page's web process, while the agent lives on: this reaches the agent's page again.
// The driver is stopped at the test's end; the session leaves the agent running when it is deleted.
export async function attachSession(t, pid) {
  const variable = 'WEBKIT_INSPECTOR_SERVER=';
  const target = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((v) => v.startsWith(variable));
  assert.ok(target, "the agent's inspector address");
  const driver = await startDriver(need('QV_WEBDRIVER'), process.env, [`--target=${target.slice(variable.length)}`]);
  t.after(() => stopDriver(driver.child));
  return Session.start(driver.base, {});
}

// A call through the page's bridge protocol, from the page's main world (where WebDriver runs
// scripts): {ok, value} or {ok: false, error}, or {taken: false} when no bridge took it.
export function rawCall(session, cmd, args = {}) {
  return session.executeAsync((cmd, args) => new Promise((resolve) => {
    const id = 1e9 + Math.floor(Math.random() * 1e9);
    const onAnswer = (event) => {
      const answer = JSON.parse(event.detail);
      if (answer.id !== id) return;
      document.removeEventListener('qv:answer', onAnswer);
      resolve(answer.ok ? { ok: true, value: JSON.parse(answer.value) } : { ok: false, error: answer.error });
    };
    document.addEventListener('qv:answer', onAnswer);
    const detail = JSON.stringify({ id, cmd, args });
    if (document.dispatchEvent(new CustomEvent('qv:call', { detail, cancelable: true }))) {
      document.removeEventListener('qv:answer', onAnswer);
      resolve({ taken: false });
    }
  }), cmd, args).then((r) => r.value);
}

// ---------------------------------------------------------------------------------------------
// Windows and the tray

export const sh = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' }).trim();

// The agent's windows that are shown, all of them (its tray menu is one when open).
function shownAgentWindows() {
  try {
    return sh('xdotool', ['search', '--onlyvisible', '--classname', '^org\\.qorv\\.vantora$']).split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

// The agent's visible windows titled TITLE. The tray's icon is a window too, named after its
// tooltip: the agent's windows are told by their class.
export const visibleWindows = () => shownAgentWindows().filter((id) => {
  try {
    return sh('xdotool', ['getwindowname', id]) === TITLE;
  } catch {
    return false;  // gone meanwhile, with an agent that ended
  }
});

// A close request on the agent's window, as a window manager's close button makes one, through the
// test build's application action on the session bus: a Wayland compositor offers clients no way to
// close another's window. Asked again until the agent has registered on the bus.
export const requestClose = () => waitFor('the agent to take a close request', () => {
  try {
    execFileSync('gdbus', ['call', '--session', '--dest', 'org.qorv.vantora', '--object-path', '/org/qorv/vantora',
      '--method', 'org.freedesktop.Application.ActivateAction', 'close-window', '[]', '{}'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
});

// The XEmbed tray icon (in trayer) is a window of its own, classed by the icon's id.
export const trayIcon = () => sh('xdotool', ['search', '--onlyvisible', '--classname', '^main$']).split('\n')[0];

// The XEmbed tray icons shown, none or more.
export function trayIcons() {
  try {
    return sh('xdotool', ['search', '--onlyvisible', '--classname', '^main$']).split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

// Opens the tray icon's menu and clicks its "quit" item.
export async function quitFromTray() {
  await waitFor('the window to be shown', () => visibleWindows().length === 1);
  const icon = trayIcon();
  // The window may stand over the tray (there is no window manager to keep them apart).
  const [shown] = visibleWindows();
  execFileSync('xdotool', ['windowmove', '--sync', shown, '600', '200']);
  const before = new Set(shownAgentWindows());
  execFileSync('xdotool', ['mousemove', '--window', icon, '4', '4', 'click', '3']);
  let menu;
  await waitFor('the tray menu to open', () => {
    menu = shownAgentWindows().find((w) => !before.has(w));
    return menu !== undefined;
  });
  // Two items of equal height: "quit" is the lower one.
  const geometry = Object.fromEntries(sh('xdotool', ['getwindowgeometry', '--shell', menu]).split('\n')
    .map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
  execFileSync('xdotool', ['mousemove', String(geometry.X + Math.floor(geometry.WIDTH / 2)),
    String(geometry.Y + Math.floor(geometry.HEIGHT * 3 / 4)), 'click', '1']);
}

// ---------------------------------------------------------------------------------------------
// The test backend, the keyring and the desktop's web browser

// Starts the test backend (tests/support/backend/server.mjs): {child, http, control}, where
// control(method, path, body) calls one of its endpoints and gives the JSON answer, if any.
export async function startBackend() {
  const child = spawn(process.execPath, [join(HERE, '..', 'support', 'backend', 'server.mjs')], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const [line] = await once(createInterface({ input: child.stdout }), 'line');
  const { http } = JSON.parse(line);
  const control = async (method, path, body) => {
    const res = await fetch(http + path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    assert.ok(res.ok, `${method} ${path}: ${res.status}`);
    return res.status === 200 ? res.json() : null;
  };
  return { child, http, control };
}

// The value of a recorded request's first header of that (lower-case) name.
export const header = (rec, name) =>
  rec.headers.find((_, i, all) => i % 2 === 1 && all[i - 1].toLowerCase() === name);

// The one Secret Service item of the session token, through secret-tool.
export const keyring = (() => {
  const attributes = ['service', 'qorv-vantora', 'account', 'session-token'];
  const noneAsNull = (fn) => {
    try {
      return fn();
    } catch (e) {
      if (e.status === 1) return null;  // nothing found, nothing to clear
      throw e;
    }
  };
  return {
    store: (token) => execFileSync('secret-tool', ['store', '--label=e2e token', ...attributes], { input: token }),
    lookup: () => noneAsNull(() => execFileSync('secret-tool', ['lookup', ...attributes], { encoding: 'utf8' })),
    clear: () => noneAsNull(() => execFileSync('secret-tool', ['clear', ...attributes])),
  };
})();

// The opener hands web links to the desktop's default handler: here, a script that appends each
// link it is given to `openedUrls`, one per line.
export function installRecordingBrowser(openedUrls) {
  const apps = join(need('XDG_DATA_HOME'), 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'qv-test-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test browser', 'NoDisplay=true',
    `Exec=${join(HERE, 'record-url.sh')} ${openedUrls} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', '',
  ].join('\n'));
  mkdirSync(need('XDG_CONFIG_HOME'), { recursive: true });
  writeFileSync(join(need('XDG_CONFIG_HOME'), 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=qv-test-browser.desktop',
    'x-scheme-handler/https=qv-test-browser.desktop', '',
  ].join('\n'));
}

// ---------------------------------------------------------------------------------------------
// A suite's set-up

// What the tests of one suite share: a work folder, there at once so that the suite may name files
// in it, and what its `before` hook starts and its `after` hook stops.
export class Suite {
  work;
  backend = null;  // startBackend()'s, with start({ backend })
  relay = null;    // the relay in front of the backend, with start({ backend: 'relay' })
  driver = null;   // startDriver()'s
  launch = null;   // one AGENT per test through the driver: agentLauncher()'s

  constructor(name) {
    this.work = mkdtempSync(join(tmpdir(), `qv-e2e-${name}-`));
  }

  // Makes the artifacts folder, if the suite has one (QV_E2E_ARTIFACTS); starts the test backend
  // when `backend` is 'direct' or 'relay' (then behind a relay); and starts WebKitWebDriver
  // (QV_WEBDRIVER), whose agents inherit `env` and reach the backend (or the relay) through
  // QV_E2E_API_BASE.
  async start({ backend = null, env = {} } = {}) {
    const artifacts = process.env.QV_E2E_ARTIFACTS;
    if (artifacts) mkdirSync(artifacts, { recursive: true });
    const agentEnv = { ...process.env };
    if (backend) {
      this.backend = await startBackend();
      if (backend === 'relay') this.relay = await Relay.start(this.backend.http);
      agentEnv.QV_E2E_API_BASE = this.relay?.base ?? this.backend.http;
    }
    this.driver = await startDriver(need('QV_WEBDRIVER'), { ...agentEnv, ...env });
    this.launch = agentLauncher({ driver: this.driver, agent: AGENT, work: this.work });
  }

  // Sets a test with a backend and a keyring to start signed out, with no state, no rule and nothing
  // recorded.
  async reset() {
    this.relay?.reset();
    await this.backend.control('POST', '/_control/reset');
    rmSync(DATA_DIR, { recursive: true, force: true });
    keyring.clear();
  }

  // Ends the driver (with every agent it launched), the relay and the backend, each by PID, and
  // removes the work folder. What start() did not get to is passed over.
  async stop() {
    await stopDriver(this.driver?.child);
    await this.relay?.close();
    await stop(this.backend?.child);
    rmSync(this.work, { recursive: true, force: true });
  }
}
