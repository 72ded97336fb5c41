import { useState } from 'preact/hooks';
import { getStatus, logout, pickFolder, setAutostart, setWatchFolder, type StatusResponse } from '../api';
import { ExternalLink } from '../components/ExternalLink';
import { VantoraFolderPicker } from '../components/VantoraFolderPicker';
import { useAlive, usePoll } from '../hooks';

const POLL_PERIOD_MS = 3000;

const STATE_RU = new Map([
  ['idle', 'Ожидает'],
  ['scanning', 'Сканирует папку'],
  ['watching', 'Следит за новыми файлами'],
  ['uploading', 'Загружает'],
  ['error', 'Ошибка'],
]);

// Friendlier texts for the watcher's known failures, first match wins. "os error 2" is error number
// 2 only, not 20 to 29.
const KNOWN_ERRORS: [RegExp, string][] = [
  [
    /os error 2(?!\d)|no such file or directory/i,
    'Файл или папка не найдены. Проверьте что выбранная папка существует и доступна.',
  ],
  [/permission denied|access denied|os error 13/i, 'Нет доступа к папке. Проверьте права на чтение этой папки.'],
  [/network|timeout|etimedout|connection/i, 'Проблемы с сетью. Загрузка возобновится сама когда интернет вернётся.'],
  [/401|invalid|expired/i, 'Сессия истекла. Выйдите и войдите снова.'],
];

export function humanError(text: string): string {
  return KNOWN_ERRORS.find(([pattern]) => pattern.test(text))?.[1] ?? text;
}

type Shown = StatusResponse | { failure: string } | null;

// The agent's settings and live status, asked for at once, every 3 s and after each change.
export function Settings({ onLogout }: { onLogout: () => void }) {
  const [status, setStatus] = useState<Shown>(null);
  const [busy, setBusy] = useState(false);
  const alive = useAlive();

  const refresh = async () => {
    try {
      const answer = await getStatus();
      if (alive.current) setStatus(answer);
    } catch (e) {
      if (alive.current) setStatus({ failure: String(e) });
    }
  };
  usePoll(refresh, POLL_PERIOD_MS);

  // Failures of the dialog, the commands and the extra refresh they skip are not shown: the regular
  // poll goes on.
  const whileBusy = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch {
      // not shown
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const chooseFolder = () =>
    whileBusy(async () => {
      const path = await pickFolder();
      if (!path) return;
      await setWatchFolder(path);
      await refresh();
    });

  const toggleAutostart = (enabled: boolean) =>
    whileBusy(async () => {
      await setAutostart(!enabled);
      await refresh();
    });

  const doLogout = async () => {
    if (!confirm('Выйти и стереть JWT?')) return;
    try {
      await logout();
    } catch {
      return; // not shown; the screen stays
    }
    // Also when the tab was left meanwhile: the native side has signed out either way.
    onLogout();
  };

  if (status === null) return <p class="muted">Загрузка…</p>;
  if ('failure' in status) return <p class="error">{status.failure}</p>;

  const s = status;
  const autostart = s.autostart_enabled === true;
  let line = STATE_RU.get(s.watcher_state) ?? (s.watcher_state || 'Ожидает');
  if (s.current_file) line += ` — ${s.current_file}`;
  if (typeof s.progress_pct === 'number') line += ` (${s.progress_pct}%)`;

  return (
    <>
      <div class="card">
        <p>
          👤 <code>{s.email ?? ''}</code>
        </p>
        <p class="muted" style={{ marginBottom: '8px' }}>
          Папка Vantora:
          <br />
          {s.vantora_parent_name ? (
            <span style={{ color: '#1a1a1a' }}>{s.vantora_parent_name}</span>
          ) : (
            <code>{s.vantora_parent_id || 'не выбрана'}</code>
          )}
        </p>
        <VantoraFolderPicker current={s.vantora_parent_id} onChanged={refresh} />
      </div>

      <div class="card">
        <p>📁 Локальная папка для записей</p>
        <p style={{ fontSize: '13px', wordBreak: 'break-all' }}>
          {s.watch_folder ? s.watch_folder : <span class="muted">не выбрана</span>}
        </p>
        <button disabled={busy} onClick={() => void chooseFolder()}>
          {s.watch_folder ? 'Изменить папку' : 'Выбрать папку'}
        </button>
      </div>

      <div class="card">
        <label class="row" style={{ justifyContent: 'space-between' }}>
          <span>🚀 Запускать при входе в систему</span>
          <input
            type="checkbox"
            checked={autostart}
            disabled={busy}
            // The box shows the status, never the click alone: a re-render puts the shown value back.
            onClick={() => void toggleAutostart(autostart)}
          />
        </label>
      </div>

      <div class="card">
        <p>📡 Статус</p>
        <p class="muted">{line}</p>
        {s.last_uploaded && (
          <p class="ok" style={{ fontSize: '13px' }}>
            ✅ Последняя загрузка: {s.last_uploaded.title}
            <br />
            <ExternalLink href={s.last_uploaded.play_link} style={{ fontSize: '12px' }} />
          </p>
        )}
        {s.last_error ? <p class="error">{humanError(s.last_error)}</p> : null}
      </div>

      <button class="secondary" onClick={() => void doLogout()}>
        Выйти
      </button>
    </>
  );
}
