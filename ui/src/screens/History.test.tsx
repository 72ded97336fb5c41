import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from '../api';
import type { UploadHistoryItem } from '../api';
import { advance, deferred, never, setVisibility } from '../test/helpers';
import { formatDate, formatSize, History } from './History';

vi.mock('../api');
const getUploads = vi.mocked(api.getUploads);

const item = (changes: Partial<UploadHistoryItem> = {}): UploadHistoryItem => ({
  id: 1,
  title: 'Демо 12.03',
  sizeBytes: 5 * 1024 * 1024,
  vantoraVideoId: 'v-1',
  playLink: 'https://vantora.app/v/1',
  status: 'uploaded',
  createdAt: Date.UTC(2024, 2, 12, 9, 0),
  completedAt: Date.UTC(2024, 2, 12, 9, 5),
  ...changes,
});

const cards = () => [...document.querySelectorAll('.card')] as HTMLElement[];
const infoLine = (card: HTMLElement) => card.querySelector('.muted')!;

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(api.openExternal).mockResolvedValue();
});

describe('formatDate', () => {
  it('runs in a zone far from UTC', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Asia/Kamchatka');
  });

  it.each([
    ['completed late in the UTC day', { completedAt: Date.UTC(2024, 2, 12, 23, 30), createdAt: 1 }, '2024-03-12 23:30'],
    ['completed, created another day', { completedAt: Date.UTC(2024, 0, 1, 0, 0, 59), createdAt: Date.UTC(2023, 11, 31) }, '2024-01-01 00:00'],
    ['not completed', { completedAt: null, createdAt: Date.UTC(2023, 11, 31, 12, 1, 30) }, '2023-12-31 12:01'],
    ['completed at 0', { completedAt: 0, createdAt: Date.UTC(2009, 8, 9, 9, 9) }, '2009-09-09 09:09'],
    ['completed absent', { createdAt: Date.UTC(1999, 11, 31, 23, 59, 59, 999) }, '1999-12-31 23:59'],
    ['before the epoch', { completedAt: -60_000, createdAt: 0 }, '1969-12-31 23:59'],
    ['neither time', { completedAt: null, createdAt: 0 }, '—'],
    ['beyond what a date holds', { completedAt: 8.64e15 + 1, createdAt: 0 }, '—'],
  ])('%s: %j → %j', (_case, times, shown) => {
    expect(formatDate(times)).toBe(shown);
  });
});

describe('formatSize', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [0, '—'],
    [1, '0 КБ'],
    [500, '0 КБ'],
    [511, '0 КБ'],
    [512, '1 КБ'],
    [1535, '1 КБ'],
    [1536, '2 КБ'],
    [2560, '3 КБ'],
    [1024 * 1024 - 1, '1024 КБ'],
    [1024 * 1024, '1.0 МБ'],
    [1.25 * 1024 * 1024 - 1, '1.2 МБ'],
    [1.25 * 1024 * 1024, '1.3 МБ'],
    [1024 * 1024 * 1024 - 1, '1024.0 МБ'],
    [1024 * 1024 * 1024, '1.00 ГБ'],
    [1.125 * 1024 ** 3 - 1, '1.12 ГБ'],
    [1.125 * 1024 ** 3, '1.13 ГБ'],
    [12345 * 1024 ** 3, '12345.00 ГБ'],
  ])('%j bytes → %j', (n, shown) => {
    expect(formatSize(n)).toBe(shown);
  });
});

describe('screen', () => {
  it('shows "Загрузок ещё не было." before the first answer and for an empty list', async () => {
    const list = deferred<UploadHistoryItem[]>();
    getUploads.mockReturnValue(list.promise);
    const { container } = render(<History />);
    expect(container.textContent).toBe('Загрузок ещё не было.');
    list.resolve([]);
    await advance();
    expect(container.innerHTML).toBe('<p class="muted">Загрузок ещё не было.</p>');
  });

  it('shows one card per entry in the list\'s order', async () => {
    getUploads.mockResolvedValue([
      item(),
      item({ id: 2, title: null, sizeBytes: null, status: 'pending', playLink: null, completedAt: null }),
      item({ id: 3, title: '', sizeBytes: 700, status: 'failed', playLink: '' }),
      item({ id: 4, title: 'Странный', status: 'queued', playLink: undefined }),
    ]);
    render(<History />);
    await advance();
    expect(cards().map((c) => c.textContent)).toEqual([
      'Демо 12.03' + '2024-03-12 09:05 · 5.0 МБ · загружено' + 'https://vantora.app/v/1Копир.',
      '—' + '2024-03-12 09:00 · — · идёт',
      '—' + '2024-03-12 09:05 · 1 КБ · ошибка',
      'Странный' + '2024-03-12 09:05 · 5.0 МБ · queued',
    ]);
    const labels = cards().map((c) => infoLine(c).querySelector('span')!.className);
    expect(labels).toEqual(['ok', '', 'error', '']);
  });

  it('opens a web play link outside the window and copies it', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    getUploads.mockResolvedValue([item()]);
    render(<History />);
    await advance();
    expect(fireEvent.click(screen.getByRole('link', { name: 'https://vantora.app/v/1' }))).toBe(false);
    expect(api.openExternal).toHaveBeenCalledWith('https://vantora.app/v/1');
    fireEvent.click(screen.getByRole('button', { name: 'Копир.' }));
    await advance();
    expect(writeText).toHaveBeenCalledWith('https://vantora.app/v/1');
  });

  it('ignores failures to open or copy', async () => {
    vi.mocked(api.openExternal).mockRejectedValue('Failed to open url');
    vi.stubGlobal('navigator', { clipboard: { writeText: () => Promise.reject(new Error('denied')) } });
    getUploads.mockResolvedValue([item()]);
    const { container } = render(<History />);
    await advance();
    const before = container.innerHTML;
    fireEvent.click(screen.getByRole('link'));
    fireEvent.click(screen.getByRole('button', { name: 'Копир.' }));
    await advance();
    expect(container.innerHTML).toBe(before);
  });

  it.each(['javascript:alert(document.cookie)', 'file:///etc/passwd', 'HTTPS://vantora.app/v/1', 'vantora.app/v/1'])(
    'shows the play link %j as text, not as a link',
    async (link) => {
      getUploads.mockResolvedValue([item({ playLink: link })]);
      render(<History />);
      await advance();
      expect(screen.queryByRole('link')).toBeNull();
      screen.getByText(link);
    },
  );
});

describe('polling', () => {
  it('asks at once and every 5000 ms without waiting, and stops when the screen goes', async () => {
    getUploads.mockReturnValue(never());
    const { unmount } = render(<History />);
    expect(getUploads).toHaveBeenCalledTimes(1);
    await advance(4999);
    expect(getUploads).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(getUploads).toHaveBeenCalledTimes(2);
    await advance(5000 * 3);
    expect(getUploads).toHaveBeenCalledTimes(5);
    // Gone a moment before the next tick: that tick does not come.
    await advance(4999);
    unmount();
    await advance(60_000);
    expect(getUploads).toHaveBeenCalledTimes(5);
  });

  // The list comes from the backend: the window hidden to the tray asks for nothing.
  it('asks nothing while the window is hidden, and asks at once when it is shown again', async () => {
    getUploads.mockReturnValue(never());
    render(<History />);
    setVisibility('hidden');
    await advance(5000 * 12);
    expect(getUploads).toHaveBeenCalledTimes(1);
    setVisibility('visible');
    expect(getUploads).toHaveBeenCalledTimes(2);
    await advance(5000);
    expect(getUploads).toHaveBeenCalledTimes(3);
  });

  it('a failure shows its text unchanged and polling goes on; the next answer brings the list back', async () => {
    getUploads.mockResolvedValueOnce([item()]);
    const { container } = render(<History />);
    await advance();
    expect(cards()).toHaveLength(1);

    getUploads.mockRejectedValueOnce('list-uploads failed: 500 {"error":"db"}');
    await advance(5000);
    expect(container.innerHTML).toBe('<p class="error">list-uploads failed: 500 {"error":"db"}</p>');

    getUploads.mockResolvedValueOnce([item(), item({ id: 2 })]);
    await advance(5000);
    expect(cards()).toHaveLength(2);
    expect(document.querySelector('.error')).toBeNull();
  });
});
