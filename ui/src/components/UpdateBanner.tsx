import type { UpdateProgress } from '../api';

interface Props {
  version: string;
  notes?: string;
  progress: UpdateProgress | null;
  onInstall: () => void;
  onDismiss: () => void;
}

// Whole percent of a download, halves rounded up. downloaded * 100 / total keeps an exact half
// exact (23 of 40 is 57.5), where downloaded / total * 100 can land just below it.
export function downloadPercent(downloaded: number, total: number): number {
  return total === 0 ? 0 : Math.round((downloaded * 100) / total);
}

export function UpdateBanner({ version, notes, progress, onInstall, onDismiss }: Props) {
  return (
    <div class="update-banner">
      <div>
        <strong>🆕 Доступно обновление {version}</strong>
      </div>
      {notes ? <p class="update-notes">{notes}</p> : null}
      {progress?.phase === 'download' && (
        <p class="update-progress">{`Скачиваю… ${downloadPercent(progress.downloaded, progress.total)}%`}</p>
      )}
      {progress?.phase === 'finished' && <p class="update-progress">Готово, перезапускаюсь…</p>}
      {!progress && (
        <div class="row update-buttons">
          <button onClick={onInstall}>Обновить и перезапустить</button>
          <button class="secondary" onClick={onDismiss}>
            Позже
          </button>
        </div>
      )}
    </div>
  );
}
