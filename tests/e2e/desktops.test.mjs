// End-to-end tests of the agent on the desktops its users have: with and without a tray host on X11,
// and on Wayland. The window is hidden as a user closes it, and a second launch of the program must
// bring it back wherever no tray icon is the way back, end with status 0 and leave one agent.
//
// CTest runs this file once per desktop, each inside tests/support/with-desktop-bus.sh, and says
// which in QV_E2E_DESKTOP:
//   x11-no-tray    --display: an X display without a tray host (no XEmbed tray, no StatusNotifierWatcher)
//   x11-tray       --xembed-tray: an X display with an XEmbed tray (trayer)
//   wayland        --wayland: a headless Wayland compositor (weston), no tray host
// CTest also passes QV_AGENT, QV_WEBDRIVER and QV_WM_CLOSE (see window.test.mjs). Everything started
// here is stopped by PID, and every process of a session must be gone after it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import {
  AGENT, DATA_DIR, TEST_BUILD_LINE, Suite, agentPid, allGone, descendants, launchAgain as launchAgainIn, need,
  procTable, rawCall, requestClose, sh, threads, trayIcon, visibleWindows, waitFor,
} from './harness.mjs';

const DESKTOP = need('QV_E2E_DESKTOP');
const ALREADY_RUNNING = `${TEST_BUILD_LINE}\nqorv_vantora: already running for this user; this launch ends\n`;
const NO_TRAY_HOST = 'no tray host on this desktop';
const NO_HOST_X11 = `${NO_TRAY_HOST} (no StatusNotifierWatcher on the session bus, no X11 system tray):`;
const NO_HOST_WAYLAND = `${NO_TRAY_HOST} (no StatusNotifierWatcher on the session bus):`;
const SHOWN_AGAIN = 'another launch asked for the agent: the window is shown';
const TRAY_STAYS = 'another launch asked for the agent: the tray icon stays the way to the window';

const suite = new Suite('desktops');
before(() => suite.start());
after(() => suite.stop());

// ---------------------------------------------------------------------------------------------
// Helpers

const launchAgain = (extraEnv) => launchAgainIn(suite.work, extraEnv);

// Every live process of this test's user (its HOME) that runs the agent's executable: other tests
// may run agents beside this one.
function agents() {
  const agent = realpathSync(AGENT);
  const mine = `HOME=${process.env.HOME}`;
  return [...procTable()].filter(([pid, p]) => {
    try {
      return p.state !== 'Z' && readlinkSync(`/proc/${pid}/exe`) === agent &&
             readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mine);
    } catch {
      return false;  // ended meanwhile
    }
  }).map(([pid]) => pid);
}

const visibility = (session) => session.execute(() => document.visibilityState);

// The agent started directly, as a launcher starts it, with its output collected; ended by SIGTERM,
// as a session ends it, at the test's end, where it still runs, and every process of it awaited.
function startAgent(t, extraEnv = {}) {
  const child = spawn(AGENT, [], {
    env: { ...process.env, ...extraEnv }, cwd: suite.work, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const ended = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  t.after(async () => {
    const procs = [{ pid: child.pid, start: procTable().get(child.pid)?.start }, ...descendants(child.pid)];
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    assert.deepEqual(await ended, { code: 0, signal: null }, output);
    await allGone(procs.filter((p) => p.start), t.name);
  });
  return { child, output: () => output };
}

// Whether an agent holds the instance lock in the data folder.
function lockHeld() {
  try {
    execFileSync('flock', ['--nonblock', '--conflict-exit-code', '75', join(DATA_DIR, 'instance.lock'), 'true']);
    return false;
  } catch (e) {
    if (e.status === 75) return true;
    throw e;
  }
}

// The agent's shown windows that belong to the process `pid`.
const windowsOf = (pid) => visibleWindows().filter((id) => {
  try {
    return Number(sh('xdotool', ['getwindowpid', id])) === pid;
  } catch {
    return false;  // gone meanwhile
  }
});

// Closes the window as a user does: on X11 through the window manager's close request (QV_WM_CLOSE),
// on Wayland, where no client may close another's window, through the test build's stand-in for the
// compositor's close request. Either way the window hides and the agent runs on.
async function closeWindow(session) {
  if (DESKTOP === 'wayland') {
    await requestClose();
  } else {
    const [window] = await waitFor('the window to be shown', () => visibleWindows().length === 1 && visibleWindows());
    execFileSync(need('QV_WM_CLOSE'), [window]);
  }
  await waitFor('the window to be hidden', async () => (await visibility(session)) === 'hidden');
  if (DESKTOP !== 'wayland') assert.equal(visibleWindows().length, 0);
}

// ---------------------------------------------------------------------------------------------
// Tests

if (DESKTOP === 'x11-no-tray') {
  test('without a tray host a second launch brings back the hidden window and ends, leaving one agent', async (t) => {
    const { session, procs, output, exitStatus } = await suite.launch(t);
    await waitFor('the agent to say how the window is reached', () => output().includes(NO_HOST_X11));
    await closeWindow(session);

    // The launcher's startup id goes with the request, and the window is shown with the time of the
    // launch it holds, which the window manager's focus-stealing prevention goes by.
    const second = await launchAgain({ DESKTOP_STARTUP_ID: 'qv-e2e-launch_TIME4242' });
    assert.equal(second.signal, null);
    assert.equal(second.code, 0, second.stderr);
    assert.equal(second.stderr, ALREADY_RUNNING);

    await waitFor('the window to be shown again', async () =>
      (await visibility(session)) === 'visible' && visibleWindows().length === 1);
    assert.ok(output().includes(SHOWN_AGAIN), output());
    const [window] = visibleWindows();
    assert.match(sh('xprop', ['-id', window, '_NET_WM_USER_TIME']), /= 4242$/);
    assert.deepEqual(agents(), [agentPid(procs, AGENT)]);
    assert.equal(exitStatus(), null);
    assert.deepEqual(await rawCall(session, 'no_such_command'), { ok: false, error: 'Command no_such_command not found' });

    // A launch while the window is shown leaves it shown.
    assert.equal((await launchAgain()).code, 0);
    assert.equal(await visibility(session), 'visible');
    assert.deepEqual(agents(), [agentPid(procs, AGENT)]);
  });
}

if (DESKTOP === 'x11-no-tray') {
  test('a launch while the running agent answers nobody takes its place once that agent has ended', async (t) => {
    const { procs } = await suite.launch(t);
    const first = agentPid(procs, AGENT);
    // Stopped, it holds the lock and its name on the bus and answers nothing, as one that quits and
    // waits for its uploads does.
    process.kill(first, 'SIGSTOP');
    const second = startAgent(t);
    await waitFor('the second launch to wait', () => threads(second.child.pid, 'qv-launch-wait').length === 1);
    process.kill(first, 'SIGKILL');

    await waitFor('the second launch to show its window', () => windowsOf(second.child.pid).length === 1, 30_000);
    assert.deepEqual(agents(), [second.child.pid]);
    assert.ok(!second.output().includes('already running'), second.output());
  });

  test('a launch during the running agent\'s start-up is answered once its window exists', async (t) => {
    const first = startAgent(t);
    await waitFor('the first launch to take the lock', lockHeld);
    const second = await launchAgain();
    assert.equal(second.code, 0, second.stderr);
    assert.equal(second.stderr, ALREADY_RUNNING);
    await waitFor('the window to be shown', () => windowsOf(first.child.pid).length === 1);
    await waitFor('the request to be answered', () => first.output().includes(SHOWN_AGAIN));
    assert.deepEqual(agents(), [first.child.pid]);
  });
}

if (DESKTOP === 'x11-tray') {
  test('with a tray host a second launch ends with status 0, leaves one agent and the window hidden', async (t) => {
    const { session, procs, output, exitStatus } = await suite.launch(t);
    // The agent's own word that the tray shows its icon: the X server's alone may come first.
    await waitFor('the tray icon to be shown', () => output().includes('the tray icon is shown in the X11 tray'));
    assert.ok(trayIcon());
    await closeWindow(session);

    const second = await launchAgain();
    assert.equal(second.code, 0, second.stderr);
    assert.equal(second.stderr, ALREADY_RUNNING);
    // The running agent answered the request before the second launch ended.
    assert.ok(output().includes(TRAY_STAYS), output());
    assert.ok(!output().includes(NO_TRAY_HOST), output());
    assert.equal(await visibility(session), 'hidden');
    assert.equal(visibleWindows().length, 0);
    assert.deepEqual(agents(), [agentPid(procs, AGENT)]);
    assert.equal(exitStatus(), null);
  });
}

if (DESKTOP === 'wayland') {
  test('on Wayland the page loads, a command answers, and a second launch brings back the hidden window', async (t) => {
    const { session, procs, output, exitStatus } = await suite.launch(t);
    assert.equal(await session.url(), 'qorv://main/index.html');
    assert.ok(await session.execute(() => document.getElementById('root')?.childElementCount > 0));
    assert.equal(await visibility(session), 'visible');
    const status = await rawCall(session, 'get_status');
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.equal(status.value.watcher_state, 'idle');

    // Only the StatusNotifierItem exists here, and no watcher runs: no icon, and the agent says how
    // its window is reached.
    await waitFor('the agent to say how the window is reached', () => output().includes(NO_HOST_WAYLAND));
    await closeWindow(session);

    const second = await launchAgain({ XDG_ACTIVATION_TOKEN: 'qv-e2e-token' });
    assert.equal(second.code, 0, second.stderr);
    assert.equal(second.stderr, ALREADY_RUNNING);
    await waitFor('the window to be shown again', async () => (await visibility(session)) === 'visible');
    assert.ok(output().includes(SHOWN_AGAIN), output());
    assert.deepEqual(agents(), [agentPid(procs, AGENT)]);
    assert.equal(exitStatus(), null);
  });

  test('on Wayland the window gives the desktop entry as its application id', async (t) => {
    // The client's protocol log (WAYLAND_DEBUG) shows what the window tells the compositor.
    const agent = startAgent(t, { WAYLAND_DEBUG: 'client' });
    const appIds = () =>
      [...agent.output().matchAll(/ -> xdg_toplevel[@#]\d+\.set_app_id\("([^"]*)"\)/g)].map((m) => m[1]);
    await waitFor('the window to give its application id', () => appIds().length > 0);
    assert.deepEqual(appIds(), ['org.qorv.vantora']);
  });
}
