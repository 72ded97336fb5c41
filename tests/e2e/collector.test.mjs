// End-to-end test of the test build under a garbage collector that never rests: JavaScriptCore runs
// in the agent's own process (the command channel's script values), and its collector stops the
// main thread with a signal of its own. The test build's close request must not take that signal
// away, or the first collection that stops the main thread waits forever and the window freezes.
//
// Run by CTest inside tests/support/with-desktop-bus.sh --display (an X display without a tray
// host), with QV_AGENT and QV_WEBDRIVER. Everything started here is stopped by PID.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Suite, launchAgain, rawCall, requestClose, waitFor } from './harness.mjs';

const ROUNDS = 20;

const suite = new Suite('collector');
// Inherited by the agent (and its web processes) from the driver.
before(() => suite.start({ env: { JSC_collectContinuously: '1' } }));
after(() => suite.stop());

const visibility = (session) => session.execute(() => document.visibilityState);

test('with the collector running all the time, commands and close requests are answered round after round', async (t) => {
  const { session, exitStatus } = await suite.launch(t);
  for (let round = 0; round < ROUNDS; round++) {
    for (let call = 0; call < 5; call++) {
      const status = await rawCall(session, 'get_status');
      assert.equal(status.ok, true, `round ${round}: ${JSON.stringify(status)}`);
    }
    await requestClose();
    await waitFor(`round ${round}: the window to be hidden`, async () => (await visibility(session)) === 'hidden');
    // Without a tray host, a second launch is the way back to the window.
    const again = await launchAgain(suite.work);
    assert.equal(again.code, 0, again.stderr);
    await waitFor(`round ${round}: the window to be shown`, async () => (await visibility(session)) === 'visible');
  }
  assert.deepEqual(await rawCall(session, 'no_such_command'), { ok: false, error: 'Command no_such_command not found' });
  assert.equal(exitStatus(), null);
});
