import { useState } from 'preact/hooks';
import { listVantoraFolders, setVantoraFolder, type VantoraFolder } from '../api';
import { useAlive } from '../hooks';

interface Props {
  current: string | null; // the destination folder's id in the shown status
  onChanged: () => Promise<void>;
}

const small = { width: 'auto', fontSize: '12px', padding: '6px 10px' };

// Chooser of the destination folder on the video platform. The list is asked for once and kept
// while the chooser exists; a failed request keeps nothing, so the next unfolding asks again.
export function VantoraFolderPicker({ current, onChanged }: Props) {
  const [open, setOpen] = useState(false);
  const [folders, setFolders] = useState<VantoraFolder[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const alive = useAlive();

  const load = async () => {
    setLoading(true);
    setError(null);
    try {
      const list = await listVantoraFolders();
      if (alive.current) setFolders(list);
    } catch (e) {
      if (alive.current) setError(String(e));
    } finally {
      if (alive.current) setLoading(false);
    }
  };

  const unfold = () => {
    setOpen(true);
    if (folders === null) void load();
  };

  const fold = () => {
    setOpen(false);
    setSearch('');
  };

  // The path, not the folder's name, becomes the name shown under the account.
  const pick = async (folder: VantoraFolder) => {
    setLoading(true);
    setError(null);
    try {
      await setVantoraFolder(folder.id, folder.path);
      await onChanged();
      if (alive.current) fold();
    } catch (e) {
      if (alive.current) setError(String(e));
    } finally {
      if (alive.current) setLoading(false);
    }
  };

  if (!open) {
    return (
      <button class="secondary" style={small} onClick={unfold}>
        {current ? 'Изменить' : 'Выбрать папку'}
      </button>
    );
  }

  const needle = search.toLowerCase();
  return (
    <div style={{ marginTop: '8px' }}>
      {loading && <p class="muted">Загрузка папок…</p>}
      {error !== null && <p class="error">{error}</p>}
      {folders !== null && (
        <>
          <input
            type="text"
            placeholder="поиск по имени"
            value={search}
            onInput={(e) => setSearch(e.currentTarget.value)}
          />
          <div class="folder-list">
            {folders
              .filter((f) => f.path.toLowerCase().includes(needle))
              .map((f) => (
                <div
                  key={f.id}
                  class={f.id === current ? 'folder-item current' : 'folder-item'}
                  data-path={f.path}
                  onClick={() => void pick(f)}
                >
                  {f.path}
                </div>
              ))}
          </div>
        </>
      )}
      <div class="row" style={{ marginTop: '8px', gap: '4px' }}>
        <button class="secondary" style={{ ...small, marginTop: 0 }} onClick={fold}>
          Отмена
        </button>
      </div>
    </div>
  );
}
