import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from '../api';
import type { StatusResponse, VantoraFolder } from '../api';
import { advance, deferred, never, setVisibility } from '../test/helpers';
import { humanError, Settings } from './Settings';

vi.mock('../api');
const getStatus = vi.mocked(api.getStatus);

const base: StatusResponse = {
  email: 'ann@example.com',
  vantora_parent_id: 'f-1',
  vantora_parent_name: 'Клиенты/Весна',
  watch_folder: '/home/ann/Видео',
  watcher_state: 'watching',
  current_file: null,
  progress_pct: null,
  last_uploaded: null,
  last_error: null,
  autostart_enabled: false,
};
const record = {
  path: '/home/ann/Видео/demo.mp4',
  size: 1,
  mtime_ms: 0,
  video_id: 'v',
  play_link: 'https://vantora.app/v/abc',
  title: 'Демо 11.03',
  uploaded_at_ms: 0,
};
const status = (changes: Partial<StatusResponse> = {}): StatusResponse => ({ ...base, ...changes });

const folders: VantoraFolder[] = [
  { id: 'f-1', name: 'Весна', path: 'Клиенты/Весна', project_id: 'p', project_name: 'P' },
  { id: 'f-2', name: 'demo', path: 'Marketing/Demo Day', project_id: 'p', project_name: 'P' },
  { id: 'f-3', name: 'old', path: 'Archive/marketing-2019', project_id: 'p', project_name: 'P' },
];

async function show(answer: StatusResponse = status(), onLogout = () => {}) {
  getStatus.mockResolvedValue(answer);
  const view = render(<Settings onLogout={onLogout} />);
  await advance();
  return view;
}
const card = (heading: string) => screen.getByText(heading).closest('.card') as HTMLElement;
const statusLine = () => card('📡 Статус').querySelector('.muted')!.textContent;
const checkbox = () => screen.getByRole<HTMLInputElement>('checkbox');
const button = (name: string) => screen.getByRole<HTMLButtonElement>('button', { name });
const rows = () => [...document.querySelectorAll('.folder-item')].map((r) => r.getAttribute('data-path'));

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(api.setWatchFolder).mockResolvedValue(null);
  vi.mocked(api.setAutostart).mockResolvedValue(null);
  vi.mocked(api.logout).mockResolvedValue(null);
  vi.mocked(api.setVantoraFolder).mockResolvedValue(null);
  vi.mocked(api.openExternal).mockResolvedValue();
  vi.mocked(api.listVantoraFolders).mockResolvedValue(folders);
});

describe('humanError', () => {
  const notFound = 'Файл или папка не найдены. Проверьте что выбранная папка существует и доступна.';
  const noAccess = 'Нет доступа к папке. Проверьте права на чтение этой папки.';
  const network = 'Проблемы с сетью. Загрузка возобновится сама когда интернет вернётся.';
  const session = 'Сессия истекла. Выйдите и войдите снова.';
  it.each([
    ['scan failed: /home/ann/Видео: No such file or directory (os error 2)', notFound],
    ['open: no such file or directory', notFound],
    ['read failed (OS ERROR 2)', notFound],
    ['write failed: No space left on device (os error 28)', 'write failed: No space left on device (os error 28)'],
    ['Too many open files (os error 24) during scan', 'Too many open files (os error 24) during scan'],
    ['Permission denied (os error 13)', noAccess],
    ['ACCESS DENIED by policy', noAccess],
    ['os error 13', noAccess],
    // the first matching kind decides: not found before no access, network before session
    ['Permission denied while stat: No such file or directory', notFound],
    ['request timeout after 401 retries', network],
    ['curl: ETIMEDOUT', network],
    ['Connection reset by peer', network],
    ['Network is unreachable', network],
    ['backend said 401', session],
    ['Invalid token', session],
    ['jwt EXPIRED', session],
    ['upload failed: 500 Internal Server Error', 'upload failed: 500 Internal Server Error'],
    ['', ''],
  ])('%j → %j', (text, shown) => {
    expect(humanError(text)).toBe(shown);
  });
});

describe('screen', () => {
  it('shows only "Загрузка…" until the first answer', async () => {
    getStatus.mockReturnValue(never());
    const { container } = render(<Settings onLogout={() => {}} />);
    await advance(10_000);
    expect(container.textContent).toBe('Загрузка…');
  });

  it('shows the four cards and the sign-out button of a full status', async () => {
    await show(
      status({
        watcher_state: 'uploading',
        current_file: 'Демо 12.03',
        progress_pct: 42,
        autostart_enabled: true,
        last_uploaded: record,
        last_error: 'Permission denied (os error 13)',
      }),
    );
    expect(card('👤').textContent).toBe('👤 ann@example.comПапка Vantora:Клиенты/ВеснаИзменить');
    expect(card('👤').querySelector('code')!.textContent).toBe('ann@example.com');
    expect(card('📁 Локальная папка для записей').textContent).toBe(
      '📁 Локальная папка для записей/home/ann/ВидеоИзменить папку',
    );
    expect(checkbox().checked).toBe(true);
    expect(checkbox().closest('.card')!.textContent).toBe('🚀 Запускать при входе в систему');
    expect(statusLine()).toBe('Загружает — Демо 12.03 (42%)');
    expect(card('📡 Статус').querySelector('.ok')!.textContent).toBe(
      '✅ Последняя загрузка: Демо 11.03https://vantora.app/v/abc',
    );
    expect(card('📡 Статус').querySelector('.error')!.textContent).toBe(
      'Нет доступа к папке. Проверьте права на чтение этой папки.',
    );
    expect(button('Выйти').classList.contains('secondary')).toBe(true);
  });

  it.each([
    [{ watcher_state: 'idle' }, 'Ожидает'],
    [{ watcher_state: 'scanning' }, 'Сканирует папку'],
    [{ watcher_state: 'watching' }, 'Следит за новыми файлами'],
    [{ watcher_state: 'uploading' }, 'Загружает'],
    [{ watcher_state: 'error' }, 'Ошибка'],
    [{ watcher_state: 'paused' }, 'paused'],
    [{ watcher_state: 'toString' }, 'toString'],
    [{ watcher_state: '' }, 'Ожидает'],
    [{ watcher_state: undefined as unknown as string }, 'Ожидает'],
    [{ current_file: 'a.mp4', progress_pct: 0 }, 'Следит за новыми файлами — a.mp4 (0%)'],
    [{ current_file: '', progress_pct: 100 }, 'Следит за новыми файлами (100%)'],
    [{ current_file: 'a.mp4', progress_pct: null }, 'Следит за новыми файлами — a.mp4'],
  ])('status line of %j: %j', async (changes, line) => {
    await show(status(changes));
    expect(statusLine()).toBe(line);
  });

  it.each([
    [{}, 'Клиенты/Весна', null, 'Изменить'],
    [{ vantora_parent_name: '' }, 'f-1', 'f-1', 'Изменить'],
    [{ vantora_parent_name: null, vantora_parent_id: '' }, 'не выбрана', 'не выбрана', 'Выбрать папку'],
    [{ vantora_parent_name: null, vantora_parent_id: null }, 'не выбрана', 'не выбрана', 'Выбрать папку'],
  ])('destination folder of %j: %j', async (changes, shown, inCode, chooser) => {
    await show(status(changes));
    const line = screen.getByText(/Папка Vantora:/);
    expect(line.textContent).toBe(`Папка Vantora:${shown}`);
    expect(line.querySelector('code')?.textContent ?? null).toBe(inCode);
    button(chooser);
  });

  it('a watch folder that is not set reads "не выбрана" and offers "Выбрать папку"', async () => {
    await show(status({ watch_folder: null }));
    const text = card('📁 Локальная папка для записей').querySelector('.muted')!;
    expect(text.textContent).toBe('не выбрана');
    button('Выбрать папку');
  });

  it('shows no last upload or error paragraph without them', async () => {
    await show(status({ last_error: '' }));
    expect(card('📡 Статус').querySelectorAll('.ok, .error')).toHaveLength(0);
  });

  it('opens the last upload\'s web link outside the window, and shows any other address as text', async () => {
    await show(status({ last_uploaded: record }));
    expect(fireEvent.click(screen.getByRole('link', { name: 'https://vantora.app/v/abc' }))).toBe(false);
    expect(api.openExternal).toHaveBeenCalledWith('https://vantora.app/v/abc');

    getStatus.mockResolvedValue(status({ last_uploaded: { ...record, play_link: 'javascript:alert(1)' } }));
    await advance(3000);
    screen.getByText('javascript:alert(1)');
    expect(screen.queryByRole('link', { name: /javascript/ })).toBeNull();
  });
});

describe('polling', () => {
  it('asks at once and every 3000 ms without waiting, shows each answer, and stops when the screen goes', async () => {
    const first = deferred<StatusResponse>();
    getStatus.mockReturnValueOnce(first.promise);
    const { unmount } = render(<Settings onLogout={() => {}} />);
    expect(getStatus).toHaveBeenCalledTimes(1);
    getStatus.mockResolvedValue(status({ watcher_state: 'scanning' }));
    await advance(2999);
    expect(getStatus).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(getStatus).toHaveBeenCalledTimes(2);
    expect(statusLine()).toBe('Сканирует папку');

    // A slow answer replaces the status when it arrives.
    first.resolve(status({ watcher_state: 'idle' }));
    await advance();
    expect(statusLine()).toBe('Ожидает');

    // Gone a moment before the next tick: that tick does not come.
    await advance(2999);
    unmount();
    await advance(30_000);
    expect(getStatus).toHaveBeenCalledTimes(2);
  });

  // The status is the native side's own: asking for it reaches no server.
  it('goes on while the window is hidden', async () => {
    getStatus.mockReturnValue(never());
    render(<Settings onLogout={() => {}} />);
    setVisibility('hidden');
    await advance(3000 * 4);
    expect(getStatus).toHaveBeenCalledTimes(5);
  });

  it('a failed poll replaces the screen by its text; the next answer brings it back with a folded chooser', async () => {
    const { container } = await show();
    fireEvent.click(button('Изменить'));
    await advance();
    expect(rows()).toHaveLength(3);

    getStatus.mockRejectedValueOnce('native bridge unavailable');
    await advance(3000);
    expect(container.innerHTML).toBe('<p class="error">native bridge unavailable</p>');

    await advance(3000);
    expect(rows()).toHaveLength(0);
    fireEvent.click(button('Изменить'));
    await advance();
    expect(api.listVantoraFolders).toHaveBeenCalledTimes(2);
  });
});

describe('local folder and start at login', () => {
  it('stores a chosen folder and asks for the status again; both controls wait meanwhile', async () => {
    const chosen = deferred<string | null>();
    vi.mocked(api.pickFolder).mockReturnValue(chosen.promise);
    await show();
    fireEvent.click(button('Изменить папку'));
    await advance();
    expect(button('Изменить папку').disabled).toBe(true);
    expect(checkbox().disabled).toBe(true);

    const answer = deferred<StatusResponse>();
    getStatus.mockReturnValue(answer.promise);
    chosen.resolve('/home/ann/Записи');
    await advance();
    expect(api.setWatchFolder).toHaveBeenCalledWith('/home/ann/Записи');
    expect(getStatus).toHaveBeenCalledTimes(2);
    expect(button('Изменить папку').disabled).toBe(true);

    answer.resolve(status({ watch_folder: '/home/ann/Записи' }));
    await advance();
    expect(button('Изменить папку').disabled).toBe(false);
    expect(checkbox().disabled).toBe(false);
  });

  it.each([
    ['a cancelled dialog', () => vi.mocked(api.pickFolder).mockResolvedValue(null), 0],
    ['a failed dialog', () => vi.mocked(api.pickFolder).mockRejectedValue('dialog failed'), 0],
    [
      'a failed command',
      () => {
        vi.mocked(api.pickFolder).mockResolvedValue('/x');
        vi.mocked(api.setWatchFolder).mockRejectedValue('not allowed');
      },
      1,
    ],
  ])('%s ends quietly without an extra status request', async (_case, arrange, commands) => {
    arrange();
    const { container } = await show();
    const before = container.innerHTML;
    fireEvent.click(button('Изменить папку'));
    await advance();
    expect(api.setWatchFolder).toHaveBeenCalledTimes(commands);
    expect(getStatus).toHaveBeenCalledTimes(1);
    expect(container.innerHTML).toBe(before);
  });

  it.each([
    [true, false],
    [false, true],
    [null, true],
  ])('start at login shown as %j sends %j; the box follows the status, not the click', async (shown, sent) => {
    await show(status({ autostart_enabled: shown as boolean }));
    const answer = deferred<StatusResponse>();
    getStatus.mockReturnValue(answer.promise);
    fireEvent.click(checkbox());
    await advance();
    expect(api.setAutostart).toHaveBeenCalledWith(sent);
    expect(getStatus).toHaveBeenCalledTimes(2);
    expect(checkbox().checked).toBe(shown === true);
    expect(checkbox().disabled).toBe(true);

    answer.resolve(status({ autostart_enabled: sent }));
    await advance();
    expect(checkbox().checked).toBe(sent);
    expect(checkbox().disabled).toBe(false);
  });

  it('a failed switch ends quietly without an extra status request', async () => {
    vi.mocked(api.setAutostart).mockRejectedValue('autostart failed');
    await show();
    fireEvent.click(checkbox());
    await advance();
    expect(getStatus).toHaveBeenCalledTimes(1);
    expect(checkbox().checked).toBe(false);
    expect(checkbox().disabled).toBe(false);
    expect(screen.queryByText(/autostart failed/)).toBeNull();
  });
});

describe('sign-out', () => {
  it.each([
    [false, 'confirm declined', 0, 0],
    [true, null, 1, 1],
    [true, 'logout failed', 1, 0],
  ])('confirmed %j, logout failing with %j: %i logout calls, %i sign-outs', async (yes, failure, calls, signOuts) => {
    const confirm = vi.fn(() => yes);
    vi.stubGlobal('confirm', confirm);
    if (failure) vi.mocked(api.logout).mockRejectedValue(failure);
    const onLogout = vi.fn();
    await show(status(), onLogout);
    fireEvent.click(button('Выйти'));
    await advance();
    expect(confirm).toHaveBeenCalledWith('Выйти и стереть JWT?');
    expect(api.logout).toHaveBeenCalledTimes(calls);
    expect(onLogout).toHaveBeenCalledTimes(signOuts);
    button('Выйти');
  });
});

describe('destination folder chooser', () => {
  async function unfold(answer = status()) {
    await show(answer);
    fireEvent.click(button(answer.vantora_parent_id ? 'Изменить' : 'Выбрать папку'));
    await advance();
  }

  it('loads the list once, shows it with the current folder marked, and filters it by path in any case', async () => {
    const list = deferred<VantoraFolder[]>();
    vi.mocked(api.listVantoraFolders).mockReturnValue(list.promise);
    await unfold();
    screen.getByText('Загрузка папок…');
    list.resolve(folders);
    await advance();
    expect(screen.queryByText('Загрузка папок…')).toBeNull();
    expect(rows()).toEqual(['Клиенты/Весна', 'Marketing/Demo Day', 'Archive/marketing-2019']);
    expect(document.querySelector('.folder-item.current')!.getAttribute('data-path')).toBe('Клиенты/Весна');

    const search = screen.getByPlaceholderText('поиск по имени');
    for (const [text, shown] of [
      ['MARKETING', ['Marketing/Demo Day', 'Archive/marketing-2019']],
      ['весна', ['Клиенты/Весна']],
      ['nothing', []],
      ['', ['Клиенты/Весна', 'Marketing/Demo Day', 'Archive/marketing-2019']],
    ] as const) {
      fireEvent.input(search, { target: { value: text } });
      await advance();
      expect(rows()).toEqual(shown);
    }
    expect(api.listVantoraFolders).toHaveBeenCalledTimes(1);
  });

  it('folding drops the search; unfolding again shows the held list without a new request', async () => {
    await unfold();
    fireEvent.input(screen.getByPlaceholderText('поиск по имени'), { target: { value: 'demo' } });
    fireEvent.click(button('Отмена'));
    await advance();
    expect(rows()).toEqual([]);
    fireEvent.click(button('Изменить'));
    await advance();
    expect(screen.getByPlaceholderText<HTMLInputElement>('поиск по имени').value).toBe('');
    expect(rows()).toHaveLength(3);
    expect(api.listVantoraFolders).toHaveBeenCalledTimes(1);
  });

  it('an empty list shows the search field and an empty box, and is kept too', async () => {
    vi.mocked(api.listVantoraFolders).mockResolvedValue([]);
    await unfold(status({ vantora_parent_id: null, vantora_parent_name: null }));
    screen.getByPlaceholderText('поиск по имени');
    expect(document.querySelector('.folder-list')!.children).toHaveLength(0);
    fireEvent.click(button('Отмена'));
    fireEvent.click(button('Выбрать папку'));
    await advance();
    expect(api.listVantoraFolders).toHaveBeenCalledTimes(1);
  });

  it('a failed list shows its text; the next unfolding asks again', async () => {
    vi.mocked(api.listVantoraFolders).mockRejectedValueOnce('not_authed');
    await unfold();
    expect(document.querySelector('.error')!.textContent).toBe('not_authed');
    expect(screen.queryByPlaceholderText('поиск по имени')).toBeNull();
    fireEvent.click(button('Отмена'));
    fireEvent.click(button('Изменить'));
    await advance();
    expect(document.querySelector('.error')).toBeNull();
    expect(rows()).toHaveLength(3);
  });

  it('a click on a row stores the folder by its path, asks for the status and folds', async () => {
    await unfold();
    const stored = deferred<null>();
    vi.mocked(api.setVantoraFolder).mockReturnValue(stored.promise);
    fireEvent.click(screen.getByText('Marketing/Demo Day'));
    await advance();
    screen.getByText('Загрузка папок…');
    expect(api.setVantoraFolder).toHaveBeenCalledWith('f-2', 'Marketing/Demo Day');

    getStatus.mockResolvedValue(status({ vantora_parent_id: 'f-2', vantora_parent_name: 'Marketing/Demo Day' }));
    stored.resolve(null);
    await advance();
    expect(getStatus).toHaveBeenCalledTimes(2);
    expect(rows()).toEqual([]);
    expect(screen.getByText(/Папка Vantora:/).textContent).toBe('Папка Vantora:Marketing/Demo Day');
  });

  it('a failed choice shows its text and leaves the chooser open with its list', async () => {
    vi.mocked(api.setVantoraFolder).mockRejectedValue('set-folder failed: 404 Not Found');
    await unfold();
    fireEvent.click(screen.getByText('Marketing/Demo Day'));
    await advance();
    expect(document.querySelector('.error')!.textContent).toBe('set-folder failed: 404 Not Found');
    expect(rows()).toHaveLength(3);
    expect(screen.queryByText('Загрузка папок…')).toBeNull();
    expect(getStatus).toHaveBeenCalledTimes(1);
  });
});
