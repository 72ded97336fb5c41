import { beforeEach, describe, expect, it, vi } from 'vitest';
import { restart } from '../shell/process';
import * as updater from '../shell/updater';
import type { DownloadEvent, UpdateOffer } from '../shell/updater';
import type { UpdateProgress } from './types';
import { checkAndInstallUpdate } from './update';

vi.mock('../shell/updater', () => ({ check: vi.fn(), downloadAndInstall: vi.fn() }));
vi.mock('../shell/process', () => ({ restart: vi.fn() }));

const check = vi.mocked(updater.check);
const download = vi.mocked(updater.downloadAndInstall);

const offered = (body: string | null = null): UpdateOffer => ({ id: 7, version: '0.4.0', body, date: null });

// An offer whose download sends `events` and then completes.
function offer(events: DownloadEvent[], body?: string | null): UpdateOffer {
  download.mockImplementation(async (_id, onEvent) => events.forEach((e) => onEvent?.(e)));
  return offered(body);
}

beforeEach(() => {
  vi.mocked(restart).mockResolvedValue(undefined);
});

describe('checkAndInstallUpdate', () => {
  it('answers exactly {available: false} when nothing is offered, and downloads nothing', async () => {
    check.mockResolvedValue(null);
    expect(await checkAndInstallUpdate(() => {})).toStrictEqual({ available: false });
    expect(download).not.toHaveBeenCalled();
    expect(restart).not.toHaveBeenCalled();
  });

  it('describes the offer and installs it with reports, then restarts', async () => {
    check.mockResolvedValue(
      offer([
        { event: 'Started', data: { contentLength: 100 } },
        { event: 'Progress', data: { chunkLength: 30 } },
        { event: 'Paused', data: {} } as unknown as DownloadEvent,
        { event: 'Progress', data: { chunkLength: 70 } },
        { event: 'Finished' },
      ], 'Исправления'),
    );
    const reports: UpdateProgress[] = [];
    const found = await checkAndInstallUpdate((p) => reports.push(p));
    expect(found).toMatchObject({ available: true, version: '0.4.0', notes: 'Исправления' });

    await (found.available && found.install());
    expect(reports).toStrictEqual([
      { phase: 'download', downloaded: 0, total: 100 },
      { phase: 'download', downloaded: 30, total: 100 },
      { phase: 'download', downloaded: 100, total: 100 },
      { phase: 'finished' },
    ]);
    expect(download).toHaveBeenCalledWith(7, expect.any(Function));
    expect(restart).toHaveBeenCalledTimes(1);
  });

  it('restarts only once the download has completed', async () => {
    let complete = () => {};
    download.mockReturnValue(new Promise<void>((resolve) => (complete = resolve)));
    check.mockResolvedValue(offered());
    const found = await checkAndInstallUpdate();
    const installing = found.available && found.install();
    await Promise.resolve();
    expect(restart).not.toHaveBeenCalled();
    complete();
    await installing;
    expect(restart).toHaveBeenCalledTimes(1);
  });

  it.each([{}, { contentLength: null }])('a download that announces no length (%j) reports total 0', async (data) => {
    check.mockResolvedValue(
      offer([
        { event: 'Started', data },
        { event: 'Progress', data: { chunkLength: 5 } },
      ]),
    );
    const reports: UpdateProgress[] = [];
    const found = await checkAndInstallUpdate((p) => reports.push(p));
    await (found.available && found.install());
    expect(reports).toStrictEqual([
      { phase: 'download', downloaded: 0, total: 0 },
      { phase: 'download', downloaded: 5, total: 0 },
    ]);
  });

  it('installs without reports when the check had no callback', async () => {
    check.mockResolvedValue(offer([{ event: 'Started', data: { contentLength: 1 } }, { event: 'Finished' }]));
    const found = await checkAndInstallUpdate();
    await expect(found.available && found.install()).resolves.toBeUndefined();
    expect(restart).toHaveBeenCalledTimes(1);
  });

  it('fails with the failure of the check', async () => {
    check.mockRejectedValue('Could not fetch a valid release JSON from the remote');
    await expect(checkAndInstallUpdate()).rejects.toBe('Could not fetch a valid release JSON from the remote');
  });

  it('install fails with the download\'s failure and does not restart', async () => {
    check.mockResolvedValue(offered());
    download.mockRejectedValue('signature verification failed');
    const found = await checkAndInstallUpdate();
    await expect(found.available && found.install()).rejects.toBe('signature verification failed');
    expect(restart).not.toHaveBeenCalled();
  });

  it('install fails with the restart\'s failure', async () => {
    check.mockResolvedValue(offer([]));
    vi.mocked(restart).mockRejectedValue('Command plugin:process|restart not allowed by ACL');
    const found = await checkAndInstallUpdate();
    await expect(found.available && found.install()).rejects.toBe('Command plugin:process|restart not allowed by ACL');
  });
});
