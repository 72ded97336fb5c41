// End-to-end tests of the window's screens as a user meets them: typing, clicking and answering the
// page's questions through WebDriver's element and alert commands in the real window of the agent's
// test build, against the test backend behind the relay (relay.mjs), with the private bus's keyring
// as the token store. What the user would see is read from the page; what the agent did, from the
// backend, the relay, the keyring, the agent's own processes and its log. The page is also seen
// coming back after its web process is killed.
//
// Run by CTest inside tests/support/with-desktop-bus.sh --keyring --xembed-tray. CTest passes:
//   QV_AGENT           the agent's test build
//   QV_UPDATE_AGENT    a test build (0.3.0) that trusts the tests' update key
//   QV_NEXT_AGENT      the same built as 0.4.0: the update it is offered
//   QV_WEBDRIVER       WebKitWebDriver
//   QV_MINISIGN        minisign, and QV_UPDATE_KEY, the tests' secret update key
//   QV_E2E_ARTIFACTS   where the screenshots of each screen go
// The folder dialog of the test build answers the folder in QV_E2E_CHOSEN_FOLDER, set here; the
// system's web browser is a script that records the links it is given. The agents run in a zone
// far from UTC, so that a date shown in UTC cannot pass for a local one. Everything started here is
// stopped by PID.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, statSync,
  writeFileSync,
} from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { gzipSync } from 'node:zlib';
import {
  AGENT, PAGE, Suite, agentLauncher, agentPid, allGone, attachSession, descendants, header, installRecordingBrowser,
  keyring, need, procTable, quitFromTray, rawCall, threads, visibleWindows, waitFor,
} from './harness.mjs';

const UPDATE_AGENT = need('QV_UPDATE_AGENT');
const NEXT_AGENT = need('QV_NEXT_AGENT');
const MINISIGN = need('QV_MINISIGN');
const UPDATE_KEY = need('QV_UPDATE_KEY');
const ARTIFACTS = need('QV_E2E_ARTIFACTS');
const TOKEN = 'e2e.session-token.frontend';
const EMAIL = 'user.name@test.invalid';
const SIGN_IN = 'Введите рабочую почту, на неё придёт magic-link для входа.';  // the form's first line
const SLOW = 30_000;  // the page polls every 3 s (sign-in, settings) and 5 s (history): a generous bound

// ---------------------------------------------------------------------------------------------
// Set-up: the backend, the relay in front of it, a stand-in for the web browser, and the driver
// whose agents reach the relay and get `chosenFolder` from their folder dialog.

const suite = new Suite('frontend');
const chosenFolder = join(suite.work, 'Мои записи');
const openedUrls = join(suite.work, 'opened-urls.txt');

before(async () => {
  mkdirSync(chosenFolder);
  installRecordingBrowser(openedUrls);
  await suite.start({
    backend: 'relay',
    env: { QV_E2E_LOOK_INTERVAL_MS: '100', QV_E2E_CHOSEN_FOLDER: chosenFolder, TZ: 'Asia/Vladivostok' },
  });
});
after(() => suite.stop());

// Every test starts signed out, with no state, no rule and nothing recorded.
beforeEach(() => suite.reset());

// ---------------------------------------------------------------------------------------------
// The backend and the keyring

const control = (method, path, body) => suite.backend.control(method, path, body);
const addRules = (rules) => control('POST', '/_control/rules', rules);
const requestsTo = async (path) => (await control('GET', '/_control/requests')).filter((r) => r.path === path);


// ---------------------------------------------------------------------------------------------
// The page as the user sees it

// The frame's content between its heading and the support footer: one entry per block shown, the
// lines of its text as rendered, blank ones left out (the update banner, when shown, is the first).
const content = (session) => session.execute(() => {
  const app = document.querySelector('.app');
  return app && [...app.children].slice(1, -1).map((e) => e.innerText.split('\n').map((l) => l.trim()).filter(Boolean));
});
const contentWhen = (session, what, check, timeoutMs = SLOW) =>
  waitFor(what, async () => { const c = await content(session); return c && check(c) && c; }, timeoutMs);
const shows = (session, line, timeoutMs) =>
  contentWhen(session, `the window to show "${line}"`, (c) => c.flat().includes(line), timeoutMs);

// The element that the user would find by its text: a button, a link, a tab.
const byText = (session, tag, text) => session.findElement(`//${tag}[normalize-space()="${text}"]`, 'xpath');
const clickText = async (session, tag, text) => session.click(await byText(session, tag, text));

// The lines of the card whose first line begins with `first`, as `content` gives them.
const card = (session, first) => session.execute((first) => [...document.querySelectorAll('.card')]
  .map((e) => e.innerText.split('\n').map((l) => l.trim()).filter(Boolean))
  .find((lines) => lines[0]?.startsWith(first)) ?? null, first);
const statusLine = (session) => session.execute(() =>
  [...document.querySelectorAll('.card')].find((c) => c.innerText.includes('📡 Статус'))?.querySelector('.muted')
    ?.innerText);

// A screenshot of the window into the build's artifacts. The first one after a change can show
// the frame before it: two frames are let pass first.
async function screenshot(session, name) {
  await session.executeAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const png = Buffer.from(await session.screenshot(), 'base64');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [480, 720]);
  writeFileSync(join(ARTIFACTS, `frontend-${name}.png`), png);
}

// The page's answer to a question it put with a dialog: the question's text.
async function answerDialog(session, accept) {
  const text = await waitFor('the question to be put', () => session.alertText().catch(() => null));
  await (accept ? session.acceptAlert() : session.dismissAlert());
  return text;
}

// A video of random content in a folder of its own, made when missing.
function writeVideo(path, size) {
  mkdirSync(dirname(path), { recursive: true });
  const bytes = randomBytes(size);
  writeFileSync(path, bytes);
  return { path, size, sha256: createHash('sha256').update(bytes).digest('hex') };
}

// ---------------------------------------------------------------------------------------------
// Tests

test('from "Загрузка…" to a sent video: sign-in by link, both folders chosen, the upload followed, ' +
     'the history, sign-out', async (t) => {
  // A sign-in of an earlier run is stored, and the backend no longer accepts it. The window shows
  // "Загрузка…" for as long as the check of it is out: here, until the relay lets it go.
  keyring.store('an expired token');
  const check = suite.relay.hold({ method: 'GET', path: '/api/me' });
  const agent = await suite.launch(t);
  const { session } = agent;
  await check.arrived;
  assert.deepEqual(await contentWhen(session, '"Загрузка…"', (c) => c.length > 0), [['Загрузка…']]);
  await screenshot(session, 'loading');
  await addRules({ method: 'GET', path: '/api/me', status: 401 });
  check.release();

  // The sign-in form, its field ready for typing.
  await shows(session, SIGN_IN);
  await waitFor('the field to have the focus', () => session.execute(() => document.activeElement?.type === 'email'));
  await screenshot(session, 'sign-in');
  const field = await session.findElement('input[type=email]');
  const send = await byText(session, 'button', 'Прислать ссылку');
  const typed = (value) => waitFor(`"${value}" in the field`, () =>
    session.execute(() => document.querySelector('input[type=email]').value).then((v) => v === value));
  await session.type(field, 'User.Name');
  await typed('User.Name');
  assert.equal(await session.enabled(send), false, 'no "@" yet');
  await session.type(field, '@Test.Invalid');
  await typed('User.Name@Test.Invalid');
  await waitFor('the button to be enabled', () => session.enabled(send));
  await session.click(send);

  // The address goes out in small letters, and the waiting card shows it as typed.
  const waiting = await shows(session, 'Жду ответа… вы можете оставить это окно открытым.');
  assert.deepEqual(waiting, [[
    '📬 Проверьте почту User.Name@Test.Invalid — кликните по ссылке.',
    'Жду ответа… вы можете оставить это окно открытым.',
    'Изменить email',
  ]]);
  const [linkRequest] = await requestsTo('/api/auth/request-link');
  assert.equal(JSON.parse(linkRequest.body).email, EMAIL);
  await screenshot(session, 'waiting-for-link');

  // The backend is asked whether the link was followed; until it is, the card stays.
  await waitFor('the first check of the link', async () => (await requestsTo('/api/auth/check')).length > 0, SLOW);
  assert.deepEqual(await content(session), waiting);
  // The link is followed.
  await addRules([
    { method: 'GET', path: '/api/auth/check', status: 200, body: { status: 'ready', jwt: TOKEN, email: EMAIL } },
    { method: 'GET', path: '/api/me', status: 200, times: 1000,
      body: { email: EMAIL, status: 'active', vantoraParentId: 'folder-1', vantoraParentName: 'Recordings',
              activatedAt: 1700000000000 } },
  ]);

  // The settings tab, with the account's address and destination folder from the backend.
  await waitFor('the account card', async () => (await card(session, '👤'))?.[0] === `👤 ${EMAIL}`, SLOW);
  const tabs = () => [...document.querySelectorAll('.tab')].map((b) => [b.innerText, b.className]);
  assert.deepEqual(await session.execute(tabs), [['Настройки', 'tab active'], ['История', 'tab']]);
  assert.deepEqual(await card(session, '👤'), [`👤 ${EMAIL}`, 'Папка Vantora:', 'Recordings', 'Изменить']);
  assert.deepEqual(await card(session, '📁'), ['📁 Локальная папка для записей', 'не выбрана', 'Выбрать папку']);
  assert.equal(await statusLine(session), 'Ожидает');
  assert.equal(keyring.lookup(), TOKEN);

  // The destination folder: the chooser lists the backend's folders, the search narrows them, a
  // click chooses one, under its path.
  await clickText(session, 'button', 'Изменить');
  const rows = () => session.execute(() => [...document.querySelectorAll('.folder-item')].map((r) => r.innerText));
  await waitFor('the folder list', async () => (await rows()).length > 0);
  assert.deepEqual(await rows(), ['/Recordings', '/Main/Drafts']);
  await session.type(await session.findElement('input[placeholder="поиск по имени"]'), 'DRAFTS');
  await waitFor('the search to narrow the list', async () => (await rows()).length === 1);
  assert.deepEqual(await rows(), ['/Main/Drafts']);
  await session.click(await session.findElement('.folder-item[data-path="/Main/Drafts"]'));
  await waitFor('the chosen folder under the account', async () =>
    (await card(session, '👤'))?.join('\n') === `👤 ${EMAIL}\nПапка Vantora:\n/Main/Drafts\nИзменить`);
  const [chosen] = await requestsTo('/api/me/folder');
  assert.deepEqual(JSON.parse(chosen.body), { parentId: 'folder-2', parentName: '/Main/Drafts' });
  assert.equal(header(chosen, 'authorization'), `Bearer ${TOKEN}`);

  // The local folder: the dialog's choice is shown and watched.
  await session.click(await session.findElement(
    '//p[normalize-space()="📁 Локальная папка для записей"]/following-sibling::button', 'xpath'));
  await waitFor('the chosen local folder', async () => (await card(session, '📁'))?.[1] === chosenFolder, SLOW);
  assert.deepEqual(await card(session, '📁'), ['📁 Локальная папка для записей', chosenFolder, 'Изменить папку']);
  await waitFor('the watcher to be shown watching',
    async () => (await statusLine(session)) === 'Следит за новыми файлами', SLOW);
  // The notifier comes up only after the status says so: a video dropped before it would be missed.
  const pid = agentPid(agent.procs, AGENT);
  await waitFor('the folder to be watched', () => threads(pid, 'qv-inotify').length === 1, SLOW);

  // A video is dropped in: of its two tus requests the second is held, and the status shows the
  // upload under the title its folder gives it, with how far it got.
  const held = suite.relay.hold({ method: 'PATCH', path: '/files/*', skip: 1 });
  const video = writeVideo(join(chosenFolder, '2024-05-17 09-30-00 Demo', 'clip.mp4'), 10 * 1024 * 1024 + 4096);
  const title = '2024-05-17 09:30 Demo';
  await held.arrived;
  await waitFor('the upload in the status',
    async () => (await statusLine(session)) === `Загружает — ${title} (99%)`, SLOW);
  await screenshot(session, 'settings-uploading');
  held.release();
  const playLink = await waitFor('the last upload in the status', async () => {
    const lines = await card(session, '📡');
    return lines?.[1] === 'Следит за новыми файлами' && lines[2] === `✅ Последняя загрузка: ${title}` && lines[3];
  }, SLOW);
  assert.match(playLink, new RegExp(`^${suite.relay.base}/play/video-[0-9a-f]{32}$`));
  // The tus server holds all of it.
  const [init] = suite.relay.exchanges.filter((x) => x.path === '/api/upload/init');
  const upload = new URL(JSON.parse(init.answer).endpoint).pathname.split('/').pop();
  assert.deepEqual(await control('GET', `/_control/uploads/${upload}`),
                   { size: video.size, offset: video.size, sha256: video.sha256 });

  // The history: the backend's record, one card per upload, newest first.
  const day = (iso) => Date.parse(iso);
  await addRules({ method: 'GET', path: '/api/uploads', status: 200, times: 1000, body: { uploads: [
    { id: 12, title, sizeBytes: video.size, vantoraVideoId: 'v-12', playLink, status: 'uploaded',
      createdAt: day('2024-05-17T09:30:40Z'), completedAt: day('2024-05-17T09:31:05Z') },
    { id: 11, title: 'Планёрка', sizeBytes: 700 * 1024 * 1024, vantoraVideoId: 'v-11', playLink: null,
      status: 'pending', createdAt: day('2024-05-16T23:30:00Z'), completedAt: null },
    { id: 10, title: null, sizeBytes: 1.5 * 1024 ** 3, vantoraVideoId: 'v-10', playLink: null, status: 'failed',
      createdAt: day('2024-05-15T08:00:00Z'), completedAt: 0 },
    { id: 7, title: 'Demo', sizeBytes: 1024, vantoraVideoId: 'video-7', playLink: `${suite.relay.base}/play/video-7`,
      status: 'uploaded', createdAt: 1700000000000, completedAt: 1700000001000 },
  ] } });
  // The agents run far from UTC: a date shown in the local zone would differ.
  assert.equal(await session.execute(() => new Date().getTimezoneOffset()), -600);
  await clickText(session, 'button', 'История');
  const cards = await contentWhen(session, 'the history', (c) => c.length === 5, SLOW);
  assert.deepEqual(cards.slice(1), [
    [title, '2024-05-17 09:31 · 10.0 МБ · загружено', playLink, 'Копир.'],
    ['Планёрка', '2024-05-16 23:30 · 700.0 МБ · идёт'],  // in UTC: the 17th where the agent runs
    ['—', '2024-05-15 08:00 · 1.50 ГБ · ошибка'],
    ['Demo', '2023-11-14 22:13 · 1 КБ · загружено', `${suite.relay.base}/play/video-7`, 'Копир.'],
  ]);
  const labels = () => [...document.querySelectorAll('.card .muted span')].map((s) => s.className);
  assert.deepEqual(await session.execute(labels), ['ok', '', 'error', 'ok']);
  const [listed] = await requestsTo('/api/uploads');
  assert.equal(listed.target, '/api/uploads?limit=100');
  await screenshot(session, 'history');

  // The play link opens in the web browser, not in the window.
  await session.click(await byText(session, 'a', playLink));
  // The file is made before its line is written: wait for the line.
  await waitFor('the web browser to be started',
    () => existsSync(openedUrls) && readFileSync(openedUrls, 'utf8'), SLOW);
  assert.deepEqual(readFileSync(openedUrls, 'utf8').split('\n').filter(Boolean), [playLink]);
  assert.equal(await session.url(), PAGE);

  // Sign-out asks first: declined, nothing changes; confirmed, the token goes and the watcher ends.
  await clickText(session, 'button', 'Настройки');
  await shows(session, '📡 Статус');
  await clickText(session, 'button', 'Выйти');
  assert.equal(await answerDialog(session, false), 'Выйти и стереть JWT?');
  assert.equal((await card(session, '👤'))?.[0], `👤 ${EMAIL}`);
  assert.equal(keyring.lookup(), TOKEN);
  await clickText(session, 'button', 'Выйти');
  assert.equal(await answerDialog(session, true), 'Выйти и стереть JWT?');
  await shows(session, SIGN_IN);
  assert.equal(await session.execute(() => document.querySelector('input[type=email]').value), '');
  assert.equal(keyring.lookup(), null);
  await waitFor('the watcher to end', () => ['qv-watcher', 'qv-inotify'].every((name) => !threads(pid, name).length));
});

// ---------------------------------------------------------------------------------------------
// A page whose web process dies

// The agent's WebKitWebProcess children that were not killed yet: {pid, start} of each.
const webProcesses = (agent, killed) => descendants(agent).filter(({ pid, start }) => {
  if (killed.some((k) => k.pid === pid && k.start === start)) return false;
  try {
    return basename(readlinkSync(`/proc/${pid}/exe`)) === 'WebKitWebProcess';
  } catch {
    return false;  // ended meanwhile
  }
});

// SIGKILLs the agent's one web process, once there is one, and gives it.
async function killWebProcess(agent, killed) {
  const [web] = await waitFor('the web process', () => {
    const found = webProcesses(agent, killed);
    return found.length === 1 && found;
  });
  process.kill(web.pid, 'SIGKILL');
  killed.push(web);
  return web;
}

// The agent's log lines of that level and text.
const logged = (output, level, text) => output.split('\n').filter((l) => l.endsWith(`[${level}] ${text}`));
const reloaded = 'the web process of window "main" ended (it crashed); loading its page again';
const gaveUp = 'the web process of window "main" ended (it crashed), the third time within a minute; ' +
  'its page is not loaded again';

test('a page whose web process is killed is loaded again: it answers calls and takes typing', async (t) => {
  const agent = await suite.launch(t);
  await shows(agent.session, SIGN_IN);
  const pid = agentPid(agent.procs, AGENT);
  const killed = [];

  // WebDriver's session ends with the page's process; the agent lives on, and a new session
  // reaches the page that it loaded again.
  await killWebProcess(pid, killed);
  await waitFor('the warning', () => logged(agent.output(), 'warning', reloaded).length === 1);
  const session = await attachSession(t, pid);
  await shows(session, SIGN_IN);
  assert.equal(webProcesses(pid, killed).length, 1);

  // A command goes through the page's bridge and back.
  assert.deepEqual(await rawCall(session, 'poll_login'), { ok: true, value: { status: 'no_nonce' } });
  // The user can type into the form again.
  await waitFor('the field to have the focus', () => session.execute(() => document.activeElement?.type === 'email'));
  await session.type(await session.findElement('input[type=email]'), EMAIL);
  await waitFor('the typed address in the field', async () =>
    (await session.execute(() => document.querySelector('input[type=email]').value)) === EMAIL);
  const send = await byText(session, 'button', 'Прислать ссылку');
  await waitFor('the button to be enabled', () => session.enabled(send));
  await screenshot(session, 'after-web-process-killed');

  await session.delete();
  const running = descendants(pid);
  await quitFromTray();
  await waitFor('the agent to end', () => agent.exitStatus() !== null);
  assert.equal(agent.exitStatus(), 0);
  await allGone(running, 'the agent after the reload');
});

test('a page whose web process dies three times within a minute is not loaded again', async (t) => {
  const agent = await suite.launch(t);
  await shows(agent.session, SIGN_IN);
  const pid = agentPid(agent.procs, AGENT);
  const killed = [];
  for (const n of [1, 2]) {
    await killWebProcess(pid, killed);
    await waitFor(`reload ${n}`, () => logged(agent.output(), 'warning', reloaded).length === n);
    // The next end comes once the page is up again: a web process killed while WebKit still starts
    // it takes the agent down with it, inside WebKit.
    await shows(await attachSession(t, pid), SIGN_IN);
  }
  await killWebProcess(pid, killed);
  await waitFor('the error', () => logged(agent.output(), 'error', gaveUp).length === 1);
  // The error is logged in place of the load: no web process was started for it.
  assert.deepEqual(webProcesses(pid, killed), []);
  assert.equal(logged(agent.output(), 'warning', reloaded).length, 2);

  // The agent goes on without a page, and quits as ever.
  await quitFromTray();
  await waitFor('the agent to end', () => agent.exitStatus() !== null);
  assert.equal(agent.exitStatus(), 0);
});

// ---------------------------------------------------------------------------------------------
// The update

// A writable copy of the 0.3.0 build to run, and the 0.4.0 build offered as its update: gzipped,
// signed, served by the backend through the relay.
async function offerUpdate() {
  const appDir = mkdtempSync(join(suite.work, 'app-'));
  const installed = join(appDir, 'qorv-vantora');
  copyFileSync(UPDATE_AGENT, installed);
  chmodSync(installed, 0o755);
  const next = readFileSync(NEXT_AGENT);
  const file = `${appDir}.gz`;
  writeFileSync(file, gzipSync(next, { level: 1 }));
  execFileSync(MINISIGN, ['-S', '-s', UPDATE_KEY, '-m', file, '-x', `${file}.minisig`, '-t', 'qorv-vantora 0.4.0'],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  await addRules([
    { method: 'GET', path: '/api/updater/linux/0.3.0', status: 200, times: 1000,
      body: { version: '0.4.0', notes: 'Быстрее загрузка больших файлов', pub_date: '2024-05-01T12:00:00Z',
        url: `${suite.relay.base}/updates/next.gz`, signature: readFileSync(`${file}.minisig`).toString('base64') } },
    { method: 'GET', path: '/updates/next.gz', status: 200, file },
  ]);
  return {
    installed, appDir, size: statSync(file).size,
    sha256: createHash('sha256').update(next).digest('hex'),
    launch: agentLauncher({ driver: suite.driver, agent: installed, work: appDir }),
  };
}

const BANNER = ['🆕 Доступно обновление 0.4.0', 'Быстрее загрузка больших файлов'];
const exe = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
};

test('an update on offer: "Позже" puts it off for the run; in the next run it is downloaded with progress ' +
     'and restarts the agent into it', async (t) => {
  const update = await offerUpdate();

  // The banner stands above the sign-in form (it may come before the form, above "Загрузка…");
  // "Позже" takes it away and downloads nothing.
  const first = await update.launch(t);
  const offered = await contentWhen(first.session, 'the banner above the sign-in form',
    (c) => c.length === 2 && c[0][0] === BANNER[0] && c[1][0] === SIGN_IN);
  assert.deepEqual(offered[0], [...BANNER, 'Обновить и перезапустить', 'Позже']);
  await clickText(first.session, 'button', 'Позже');
  await contentWhen(first.session, 'the banner to go', (c) => c.length === 1 && c[0][0] === SIGN_IN);
  assert.deepEqual(suite.relay.exchanges.filter((x) => x.path.startsWith('/updates/')), []);
  // The run ends with its window's session.
  await first.session.delete();
  await waitFor('the first run to end', () => first.exitStatus() !== null, SLOW);
  assert.equal(first.exitStatus(), 0);

  // The next run offers it again. The download is held once 37 % of it has reached the agent, so
  // that the banner can be seen at that point.
  const second = await update.launch(t);
  const { session } = second;
  await shows(session, BANNER[0]);
  const agent = agentPid(second.procs, update.installed);
  const start = procTable().get(agent).start;
  const held = suite.relay.hold({ method: 'GET', path: '/updates/next.gz',
                            answerBytes: Math.floor(update.size * 0.37) });
  // Every download line the banner shows, in order.
  await session.execute(() => {
    window.qvLines = [];
    new MutationObserver(() => {
      const line = document.querySelector('.update-progress')?.innerText;
      if (line && line !== window.qvLines.at(-1)) window.qvLines.push(line);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await clickText(session, 'button', 'Обновить и перезапустить');
  await held.arrived;
  await shows(session, 'Скачиваю… 37%');
  assert.deepEqual((await content(session))[0], [...BANNER, 'Скачиваю… 37%']);
  await screenshot(session, 'update-downloading');
  const lines = await session.execute(() => window.qvLines);
  assert.equal(lines[0], 'Скачиваю… 0%');
  assert.equal(lines.at(-1), 'Скачиваю… 37%');
  const percents = lines.map((l) => Number(/^Скачиваю… (\d+)%$/.exec(l)?.[1]));
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b), `in order: ${lines}`);

  // The rest of it: installed over the executable, and the same process restarts into it.
  held.release();
  await waitFor('the new build to start', () => /running version 0\.4\.0 on linux-/.test(second.output()), SLOW);
  assert.equal(procTable().get(agent)?.start, start, 'the same process, restarted in place');
  assert.equal(exe(agent), update.installed);
  assert.equal(createHash('sha256').update(readFileSync(update.installed)).digest('hex'), update.sha256);
  // Nothing is left beside it but the launcher's files.
  assert.deepEqual(readdirSync(update.appDir).filter((f) => !/^(exit|out)-\d+$/.test(f)), ['qorv-vantora']);
  await waitFor("the new build's window", () => visibleWindows().length === 1, SLOW);
  assert.equal(second.exitStatus(), null, 'the agent never ended');

  // The driver's session went with the old image: the new one, and what it started, end here.
  const running = descendants(suite.driver.child.pid);
  process.kill(agent, 'SIGTERM');
  await allGone(running, 'the new build');
});
