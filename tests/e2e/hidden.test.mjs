// End to end: the window hidden to the tray asks the backend nothing. The agent's test build, signed
// in from the keyring, shows its upload history (which the page polls from the backend every 5 s);
// the window is closed as a user would close it, which hides it, and stays hidden for a minute; then
// the tray icon brings it back, and the history is asked for at once.
//
// Run by CTest inside tests/support/with-desktop-bus.sh --keyring --xembed-tray. CTest passes:
//   QV_AGENT      the agent's test build
//   QV_WEBDRIVER  WebKitWebDriver
//   QV_WM_CLOSE   the helper that closes a window like a window manager's close button
// Everything started here is stopped by PID.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { Suite, keyring, need, trayIcon, visibleWindows, waitFor } from './harness.mjs';

const WM_CLOSE = need('QV_WM_CLOSE');
const HISTORY_PERIOD_MS = 5000;
const HIDDEN_MS = 60_000;

const suite = new Suite('hidden');
before(() => suite.start({ backend: 'direct' }));
after(() => suite.stop());

const uploadRequests = async () =>
  (await suite.backend.control('GET', '/_control/requests')).filter((r) => r.path === '/api/uploads').length;

// From here on the page notes each command it calls, with the page's visibility at that moment, and
// each change of its visibility. The note of a change comes before the page's own handlers run.
const noteCalls = (session) => session.execute(() => {
  window.qvNotes = [];
  document.addEventListener('qv:call', (event) => {
    const { cmd } = JSON.parse(event.detail);
    window.qvNotes.push({ cmd, visibility: document.visibilityState, at: performance.now() });
  });
  window.addEventListener('visibilitychange', () => {
    window.qvNotes.push({ became: document.visibilityState, at: performance.now() });
  }, true);
});
const notes = (session) => session.execute(() => window.qvNotes);
const historyCalls = async (session) => (await notes(session)).filter((n) => n.cmd === 'get_uploads');

test('a minute hidden on the history tab asks the backend nothing; shown again, the history is asked for at once',
     async (t) => {
  keyring.store('e2e.session-token.hidden');
  const { session, exitStatus } = await suite.launch(t);
  const [window] = await waitFor('the window to be shown', () => visibleWindows().length === 1 && visibleWindows());
  await noteCalls(session);

  // Signed in, on the history tab: the backend's list is shown.
  const historyTab = await waitFor('the tabs', () =>
    session.findElement('//button[normalize-space()="История"]', 'xpath').catch(() => null));
  await session.click(historyTab);
  await waitFor('the history', () =>
    session.execute(() => [...document.querySelectorAll('.card')].some((c) => c.innerText.includes('Demo'))));
  assert.ok(await uploadRequests() >= 1);

  // Closed: hidden, and the page knows it.
  execFileSync(WM_CLOSE, [window]);
  await waitFor('the window to be hidden', async () =>
    visibleWindows().length === 0 && (await session.execute(() => document.visibilityState)) === 'hidden');
  // A poll made just before the window went may still be on its way: the backend gets every call the
  // page made while shown, and nothing more for the minute.
  const shownCalls = (await historyCalls(session)).length;
  await waitFor('the polls made while shown to reach the backend', async () => (await uploadRequests()) >= shownCalls);
  assert.equal(await uploadRequests(), shownCalls);
  await sleep(HIDDEN_MS);
  assert.equal(await uploadRequests(), shownCalls, 'no /api/uploads request while hidden');
  assert.deepEqual((await historyCalls(session)).filter((c) => c.visibility !== 'visible'), []);
  assert.equal(exitStatus(), null, 'the agent goes on');

  // A left click on the tray icon shows the window again, and the history is asked for at once, not
  // a period later.
  execFileSync('xdotool', ['mousemove', '--window', trayIcon(), '4', '4', 'click', '1']);
  await waitFor('the window to be shown again', async () =>
    visibleWindows().length === 1 && (await session.execute(() => document.visibilityState)) === 'visible');
  await waitFor('an /api/uploads request', async () => (await uploadRequests()) > shownCalls);
  const log = await notes(session);
  const shown = log.findLast((n) => n.became === 'visible');
  const next = log.slice(log.indexOf(shown)).find((n) => n.cmd === 'get_uploads');
  assert.ok(next.at - shown.at < HISTORY_PERIOD_MS / 2, `asked ${next.at - shown.at} ms after being shown`);
});
