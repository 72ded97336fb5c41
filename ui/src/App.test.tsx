import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from './api';
import type { UpdateDescription, UpdateProgress } from './api';
import { App } from './App';
import { advance, never } from './test/helpers';

vi.mock('./api');
// The screens have tests of their own; here they only report sign-in and sign-out.
vi.mock('./screens/Login', async () => {
  const { h } = await import('preact');
  return { Login: ({ onAuthed }: { onAuthed: () => void }) => h('button', { onClick: onAuthed }, 'войти (заглушка)') };
});
vi.mock('./screens/Settings', async () => {
  const { h } = await import('preact');
  return { Settings: ({ onLogout }: { onLogout: () => void }) => h('button', { onClick: onLogout }, 'выйти (заглушка)') };
});
vi.mock('./screens/History', async () => {
  const { h } = await import('preact');
  return { History: () => h('p', null, 'история (заглушка)') };
});

const SIX_HOURS = 21_600_000;
const offer = (version: string, notes?: string): UpdateDescription => ({
  available: true,
  version,
  notes,
  install: vi.fn(never<void>),
});
const checks = vi.mocked(api.checkAndInstallUpdate);

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(api.hasJwt).mockReturnValue(never());
  checks.mockResolvedValue({ available: false });
  vi.mocked(api.openExternal).mockResolvedValue();
});

describe('frame', () => {
  it('shows an update found while the sign-in is still unknown above "Загрузка…"', async () => {
    checks.mockResolvedValue(offer('0.4.0'));
    render(<App />);
    await advance();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Ostrel × Vantora');
    const banner = screen.getByText('🆕 Доступно обновление 0.4.0');
    const loading = screen.getByText('Загрузка…');
    expect(banner.compareDocumentPosition(loading) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(screen.getByText(/Возникли вопросы — напишите/)).toBeTruthy();
  });

  it('stays loading, without a message, when the sign-in check fails', async () => {
    vi.mocked(api.hasJwt).mockRejectedValue('native bridge unavailable');
    render(<App />);
    await advance(60_000);
    expect(screen.getByText('Загрузка…')).toBeTruthy();
    expect(screen.queryByText(/bridge/)).toBeNull();
  });

  it.each([
    [true, 'выйти (заглушка)'],
    [false, 'войти (заглушка)'],
  ])('with a stored sign-in %s shows %s', async (signedIn, shown) => {
    vi.mocked(api.hasJwt).mockResolvedValue(signedIn);
    render(<App />);
    await advance();
    expect(screen.queryByText('Загрузка…')).toBeNull();
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.queryAllByRole('tab').length).toBe(signedIn ? 2 : 0);
  });

  it('moves between sign-in, the two tabs and sign-out, and keeps the tab', async () => {
    vi.mocked(api.hasJwt).mockResolvedValue(false);
    render(<App />);
    await advance();
    const selected = () => screen.getAllByRole('tab').filter((t) => t.classList.contains('active')).map((t) => t.textContent);

    fireEvent.click(screen.getByText('войти (заглушка)'));
    await advance();
    expect(selected()).toEqual(['Настройки']);
    expect(screen.getByText('выйти (заглушка)')).toBeTruthy();

    fireEvent.click(screen.getByRole('tab', { name: 'История' }));
    await advance();
    expect(selected()).toEqual(['История']);
    expect(screen.getByText('история (заглушка)')).toBeTruthy();
    expect(screen.queryByText('выйти (заглушка)')).toBeNull();

    fireEvent.click(screen.getByRole('tab', { name: 'Настройки' }));
    await advance();
    expect(screen.queryByText('история (заглушка)')).toBeNull();

    fireEvent.click(screen.getByText('выйти (заглушка)'));
    await advance();
    expect(screen.queryAllByRole('tab')).toHaveLength(0);
    fireEvent.click(screen.getByText('войти (заглушка)'));
    await advance();
    expect(selected()).toEqual(['Настройки']);
  });

  it('opens the support contact outside the window and ignores a failure', async () => {
    vi.mocked(api.openExternal).mockRejectedValue('Failed to open url');
    render(<App />);
    const link = screen.getByRole('link', { name: 'support@qorv.app' });
    expect(link.closest('p')!.textContent).toBe('Возникли вопросы — напишите support@qorv.app');
    expect(fireEvent.click(link)).toBe(false); // the window does not navigate
    await advance();
    expect(api.openExternal).toHaveBeenCalledWith('mailto:support@qorv.app');
  });
});

describe('update check', () => {
  it('checks at start and every 6 hours; a later find replaces the offer, nothing found or a failure keeps it', async () => {
    checks.mockResolvedValueOnce(offer('0.4.0'));
    render(<App />);
    await advance();
    expect(checks).toHaveBeenCalledTimes(1);
    expect(checks).toHaveBeenLastCalledWith();
    screen.getByText('🆕 Доступно обновление 0.4.0');

    const answers: (() => Promise<UpdateDescription>)[] = [
      async () => ({ available: false }),
      () => Promise.reject('offline'),
      async () => offer('0.5.0'),
    ];
    const shown = ['0.4.0', '0.4.0', '0.5.0'];
    for (const [i, answer] of answers.entries()) {
      checks.mockImplementationOnce(answer);
      await advance(SIX_HOURS - 1);
      expect(checks).toHaveBeenCalledTimes(i + 1);
      await advance(1);
      expect(checks).toHaveBeenCalledTimes(i + 2);
      expect(screen.getByText(/Доступно обновление/).textContent).toBe(`🆕 Доступно обновление ${shown[i]}`);
    }
  });

  it('"Позже" hides the banner, also for a newer version found later', async () => {
    checks.mockResolvedValueOnce(offer('0.4.0')).mockResolvedValue(offer('0.5.0'));
    render(<App />);
    await advance();
    fireEvent.click(screen.getByRole('button', { name: 'Позже' }));
    await advance(SIX_HOURS);
    expect(checks).toHaveBeenCalledTimes(2);
    expect(screen.queryByText(/Доступно обновление/)).toBeNull();
  });

  it.each([
    ['Исправлены ошибки загрузки', 1],
    ['', 0],
    [undefined, 0],
  ])('notes %j give %i notes paragraphs', async (notes, count) => {
    checks.mockResolvedValue(offer('0.4.0', notes));
    const { container } = render(<App />);
    await advance();
    const paragraphs = container.querySelectorAll('.update-notes');
    expect(paragraphs).toHaveLength(count);
    if (count) expect(paragraphs[0].textContent).toBe(notes);
  });
});

describe('update install', () => {
  // Renders an offer, presses install and hands back the progress callback of the second check.
  async function startInstall(second: () => Promise<UpdateDescription> = async () => offer('0.4.0')) {
    checks.mockResolvedValueOnce(offer('0.4.0'));
    render(<App />);
    await advance();
    let report: (p: UpdateProgress) => void = () => {};
    checks.mockImplementationOnce(async (onProgress) => {
      report = onProgress!;
      return second();
    });
    fireEvent.click(screen.getByRole('button', { name: 'Обновить и перезапустить' }));
    await advance();
    return async (p: UpdateProgress) => {
      report(p);
      await advance();
    };
  }

  it('follows the download in percent, then shows the restart', async () => {
    const second = offer('0.4.0');
    const report = await startInstall(async () => second);
    expect(checks).toHaveBeenCalledTimes(2);
    expect(second.available && second.install).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Позже' })).toBeNull();
    screen.getByText('Скачиваю… 0%');

    await report({ phase: 'download', downloaded: 40, total: 100 });
    // A scheduled check that finds something meanwhile changes the offer, not the download line.
    checks.mockResolvedValueOnce(offer('0.5.0'));
    await advance(SIX_HOURS);
    screen.getByText('🆕 Доступно обновление 0.5.0');
    screen.getByText('Скачиваю… 40%');

    await report({ phase: 'finished' });
    screen.getByText('Готово, перезапускаюсь…');
    expect(screen.queryByText(/Скачиваю/)).toBeNull();
  });

  it.each([
    [0, 0, 0],
    [7, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [1, 8, 13],
    [23, 40, 58],
    [1, 200, 1],
    [1, 201, 0],
    [100, 100, 100],
  ])('downloaded %i of %i shows %i%%', async (downloaded, total, pct) => {
    const report = await startInstall();
    await report({ phase: 'download', downloaded, total });
    expect(screen.getByText(/Скачиваю/).textContent).toBe(`Скачиваю… ${pct}%`);
  });

  it.each([
    ['the second check', () => Promise.reject('Could not fetch a valid release JSON'), 'Could not fetch a valid release JSON'],
    [
      'the install',
      async () => ({ ...offer('0.4.0'), install: () => Promise.reject('signature verification failed') }),
      'signature verification failed',
    ],
  ])('a failure of %s gives the buttons back and tells the user', async (_where, second, text) => {
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    await startInstall(second);
    expect(alert).toHaveBeenCalledWith(`Не удалось обновить: ${text}`);
    screen.getByRole('button', { name: 'Обновить и перезапустить' });
    expect(screen.queryByText(/Скачиваю/)).toBeNull();
  });

  it('gives the buttons back when the second check finds nothing', async () => {
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    await startInstall(async () => ({ available: false }));
    screen.getByRole('button', { name: 'Обновить и перезапустить' });
    expect(alert).not.toHaveBeenCalled();
  });
});

