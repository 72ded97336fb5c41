import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import description from '../shell/commands.json';
import type { DownloadEvent } from '../shell/updater';
import * as api from '.';
import type { UpdateProgress } from './types';

// Stands in for the shell's bridge script: takes every call the page sends and answers it.
interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}
let sent: Sent[] = [];
let answer: (call: Sent) => unknown = () => null;

function onCall(event: Event) {
  const { id, cmd, args } = JSON.parse((event as CustomEvent<string>).detail) as Sent & { id: number };
  event.preventDefault();
  sent.push({ cmd, args });
  let reply;
  try {
    reply = { id, ok: true, value: JSON.stringify(answer({ cmd, args }) ?? null) };
  } catch (error) {
    reply = { id, ok: false, error: String(error) };
  }
  document.dispatchEvent(new CustomEvent('qv:answer', { detail: JSON.stringify(reply) }));
}

beforeEach(() => {
  sent = [];
  answer = () => null;
  document.addEventListener('qv:call', onCall);
});
afterEach(() => document.removeEventListener('qv:call', onCall));

// Each wrapper with sample arguments, the command it stands for, and the values it must send.
const wrappers: [string, () => Promise<unknown>, Record<string, unknown>][] = [
  ['has_jwt', () => api.hasJwt(), {}],
  ['request_login_link', () => api.requestLink(' Ann@Example.COM '), { email: ' Ann@Example.COM ' }],
  ['poll_login', () => api.pollLogin(), {}],
  ['logout', () => api.logout(), {}],
  ['get_status', () => api.getStatus(), {}],
  ['set_watch_folder', () => api.setWatchFolder('/home/ann/Видео'), { path: '/home/ann/Видео' }],
  ['set_autostart', () => api.setAutostart(false), { enabled: false }],
  ['get_uploads', () => api.getUploads(), {}],
  ['list_vantora_folders', () => api.listVantoraFolders(), {}],
  ['set_vantora_folder', () => api.setVantoraFolder('f-7', 'Клиенты / 2024'), { parentId: 'f-7', parentName: 'Клиенты / 2024' }],
];

describe('command wrappers', () => {
  it('cover the described commands one to one', () => {
    expect(wrappers.map(([name]) => name).sort()).toEqual(description.commands.map((c) => c.name).sort());
  });

  it.each(wrappers)('%s: sends the described name and keys, values unchanged', async (name, call, values) => {
    const described = description.commands.find((c) => c.name === name)!;
    answer = (c) => ({ answered: c.cmd, list: [1, null] });

    await expect(call()).resolves.toEqual({ answered: name, list: [1, null] });

    expect(sent).toHaveLength(1);
    expect(sent[0].cmd).toBe(name);
    expect(Object.keys(sent[0].args)).toEqual(described.args.map((a) => a.key));
    for (const arg of described.args) expect(typeof sent[0].args[arg.key]).toBe(arg.type);
    expect(sent[0].args).toEqual(values);
  });

  it.each(wrappers)('%s: fails with the command\'s error text unchanged', async (_name, call) => {
    answer = () => {
      throw 'request failed: 502 Bad Gateway: <html>…</html>';
    };
    await expect(call()).rejects.toBe('request failed: 502 Bad Gateway: <html>…</html>');
  });
});

describe('module wrappers', () => {
  it.each([
    ['/home/ann/Записи экрана', '/home/ann/Записи экрана'],
    [null, null],
  ])('pickFolder asks for one folder and answers %j as %j', async (chosen, expected) => {
    answer = () => chosen;
    await expect(api.pickFolder()).resolves.toBe(expected);
    expect(sent).toEqual([{ cmd: 'plugin:dialog|open', args: { options: { directory: true, multiple: false } } }]);
  });

  it('openExternal hands the link to the opener without naming a program', async () => {
    await api.openExternal('mailto:support@qorv.app');
    expect(sent).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'mailto:support@qorv.app' } }]);
  });

  it('openExternal fails with the opener\'s error', async () => {
    answer = () => {
      throw 'Not allowed to open url ftp://x';
    };
    await expect(api.openExternal('ftp://x')).rejects.toBe('Not allowed to open url ftp://x');
  });

  it('checkAndInstallUpdate installs exactly the offered update, with its events over a channel, then restarts', async () => {
    // The native side sends a channel's messages before it answers the call that carried it.
    const events: DownloadEvent[] = [
      { event: 'Started', data: { contentLength: 5 } },
      { event: 'Progress', data: { chunkLength: 5 } },
      { event: 'Finished' },
    ];
    answer = ({ cmd, args }) => {
      if (cmd === 'plugin:updater|check') return { id: 7, version: '0.4.0', body: 'Заметки', date: null };
      if (cmd === 'plugin:updater|download_and_install') {
        const channel = Number(String(args.on_event).replace('__CHANNEL__:', ''));
        for (const message of events) {
          const detail = JSON.stringify({ kind: 'channel', id: channel, message });
          document.dispatchEvent(new CustomEvent('qv:message', { detail }));
        }
      }
      return null;
    };

    const reports: UpdateProgress[] = [];
    const found = await api.checkAndInstallUpdate((p) => reports.push(p));
    expect(found).toMatchObject({ available: true, version: '0.4.0', notes: 'Заметки' });
    await (found.available && found.install());
    expect(reports).toEqual([
      { phase: 'download', downloaded: 0, total: 5 },
      { phase: 'download', downloaded: 5, total: 5 },
      { phase: 'finished' },
    ]);
    expect(sent).toEqual([
      { cmd: 'plugin:updater|check', args: {} },
      { cmd: 'plugin:updater|download_and_install', args: { id: 7, on_event: expect.stringMatching(/^__CHANNEL__:\d+$/) as unknown } },
      { cmd: 'plugin:process|restart', args: {} },
    ]);
  });
});
