import { useState } from 'preact/hooks';
import { getUploads, type UploadHistoryItem } from '../api';
import { ExternalLink } from '../components/ExternalLink';
import { useAlive, usePoll } from '../hooks';

const POLL_PERIOD_MS = 5000;

const STATUS_RU = new Map([
  ['pending', { label: 'идёт', class: undefined }],
  ['uploaded', { label: 'загружено', class: 'ok' }],
  ['failed', { label: 'ошибка', class: 'error' }],
]);

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

// "YYYY-MM-DD HH:MM" in UTC, whatever the user's zone.
export function formatDate(item: Pick<UploadHistoryItem, 'completedAt' | 'createdAt'>): string {
  const ms = item.completedAt || item.createdAt;
  if (!ms) return '—';
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return '—'; // beyond what a date can hold
  return date.toISOString().slice(0, 16).replace('T', ' ');
}

// Binary units; toFixed takes the nearest value and the larger one on a tie, and n / 1024^k is
// exact in binary, so there is no near-tie to misjudge.
export function formatSize(n: number | null | undefined): string {
  if (!n) return '—';
  if (n < MB) return `${(n / KB).toFixed(0)} КБ`;
  if (n < GB) return `${(n / MB).toFixed(1)} МБ`;
  return `${(n / GB).toFixed(2)} ГБ`;
}

// The backend's upload history, asked for at once and every 5 s while the window is shown.
export function History() {
  const [uploads, setUploads] = useState<UploadHistoryItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const alive = useAlive();

  usePoll(async () => {
    try {
      const list = await getUploads();
      if (!alive.current) return;
      setUploads(list);
      setError(null);
    } catch (e) {
      if (alive.current) setError(String(e));
    }
  }, POLL_PERIOD_MS, { pauseWhileHidden: true });

  if (error !== null) return <p class="error">{error}</p>;
  if (uploads.length === 0) return <p class="muted">Загрузок ещё не было.</p>;
  return (
    <>
      {uploads.map((item) => (
        <UploadCard key={item.id} item={item} />
      ))}
    </>
  );
}

function UploadCard({ item }: { item: UploadHistoryItem }) {
  const status = STATUS_RU.get(item.status) ?? { label: item.status, class: undefined };
  const link = item.playLink;
  return (
    <div class="card" style={{ padding: '12px', marginBottom: '8px' }}>
      <div style={{ fontWeight: 500, fontSize: '13px' }}>{item.title || '—'}</div>
      <div class="muted" style={{ fontSize: '12px', marginTop: '4px' }}>
        {formatDate(item)} · {formatSize(item.sizeBytes)} · <span class={status.class}>{status.label}</span>
      </div>
      {link ? (
        <div class="row" style={{ marginTop: '8px', gap: '4px' }}>
          <ExternalLink href={link} style={{ fontSize: '12px', flex: 1, wordBreak: 'break-all' }} />
          <button
            class="secondary"
            style={{ width: 'auto', padding: '4px 10px', fontSize: '12px', marginTop: 0 }}
            onClick={() => copyText(link)}
          >
            Копир.
          </button>
        </div>
      ) : null}
    </div>
  );
}

// A failure to copy (no clipboard access) is not shown.
function copyText(text: string) {
  Promise.resolve()
    .then(() => navigator.clipboard.writeText(text))
    .catch(() => {});
}
