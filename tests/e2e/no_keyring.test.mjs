// End-to-end test of sign-in on a desktop without a credential store: the real window of the agent's
// test build, driven through WebKitWebDriver as in frontend.test.mjs, against the test backend.
//
// Run by CTest inside tests/support/with-desktop-bus.sh --xembed-tray: the private bus has no Secret
// Service on it and can start none. CTest passes QV_AGENT, QV_WEBDRIVER and QV_E2E_ARTIFACTS (see
// window.test.mjs). Everything started here is stopped by PID.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DATA_DIR, Suite, need, waitFor } from './harness.mjs';

const ARTIFACTS = need('QV_E2E_ARTIFACTS');
const NO_STORE = 'no credential store: the Secret Service is not available on this desktop (nothing on the ' +
  'session bus owns or can start org.freedesktop.secrets); start or install a keyring such as GNOME Keyring or ' +
  'KWallet and try again';

const suite = new Suite('no-keyring');
before(() => suite.start({ backend: 'direct' }));
after(() => suite.stop());

test('sign-in without a Secret Service: the form says why and what to do, and no link is asked for', async (t) => {
  const { session } = await suite.launch(t);
  const field = await waitFor('the sign-in form', () => session.findElement('input[type=email]').catch(() => null));
  await session.type(field, 'user@test.invalid');
  const send = await session.findElement('//button[normalize-space()="Прислать ссылку"]', 'xpath');
  await waitFor('the button to be enabled', () => session.enabled(send));
  await session.click(send);

  // The refusal stands in the form's error paragraph, as any refused request does.
  const shown = await waitFor('the error paragraph', () =>
    session.execute(() => document.querySelector('form .error')?.innerText ?? null));
  assert.equal(shown, NO_STORE);
  assert.equal(await session.execute(() => document.querySelector('input[type=email]').value), 'user@test.invalid');

  // The backend was never asked for a link; and no token found its way to a file either.
  const requests = await suite.backend.control('GET', '/_control/requests');
  assert.deepEqual(requests.filter((r) => r.path.startsWith('/api/auth/')), []);
  assert.ok(!existsSync(join(DATA_DIR, 'jwt.txt')));

  await session.executeAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  writeFileSync(join(ARTIFACTS, 'no-keyring-sign-in.png'), Buffer.from(await session.screenshot(), 'base64'));
});
