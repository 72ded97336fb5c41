import { afterEach, beforeEach, expect, it } from 'vitest';
import { loadUpdater, type DownloadEvent } from './updaterPiece';

// Stands in for the shell's bridge: answers the updater's two calls and, during the install, sends
// the progress events down the channel the call carried.
const sent: { cmd: string; args: Record<string, unknown> }[] = [];
const events: DownloadEvent[] = [
  { event: 'Started', data: { contentLength: 5 } },
  { event: 'Progress', data: { chunkLength: 5 } },
  { event: 'Finished' },
];

function onCall(event: Event) {
  const { id, cmd, args } = JSON.parse((event as CustomEvent<string>).detail);
  event.preventDefault();
  sent.push({ cmd, args });
  let value: unknown = null;
  if (cmd === 'plugin:updater|check') value = { id: 7, version: '0.4.0', body: 'Заметки', date: null };
  if (cmd === 'plugin:updater|download_and_install') {
    const channel = Number(String(args.on_event).replace('__CHANNEL__:', ''));
    for (const message of events) {
      const detail = JSON.stringify({ kind: 'channel', id: channel, message });
      document.dispatchEvent(new CustomEvent('qv:message', { detail }));
    }
  }
  const detail = JSON.stringify({ id, ok: true, value: JSON.stringify(value) });
  document.dispatchEvent(new CustomEvent('qv:answer', { detail }));
}

beforeEach(() => document.addEventListener('qv:call', onCall));
afterEach(() => document.removeEventListener('qv:call', onCall));

it('passes the offer on and installs exactly the offered update, with its events over a channel', async () => {
  const offer = await (await loadUpdater()).check();
  expect(offer).toMatchObject({ version: '0.4.0', notes: 'Заметки' });

  const received: DownloadEvent[] = [];
  await offer!.downloadAndInstall((e) => received.push(e));
  expect(received).toEqual(events);
  expect(sent.map((s) => s.cmd)).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install']);
  expect(sent[1].args).toEqual({ id: 7, on_event: expect.stringMatching(/^__CHANNEL__:\d+$/) });
});
