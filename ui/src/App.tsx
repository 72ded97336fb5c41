import { useEffect, useState } from 'preact/hooks';
import { checkAndInstallUpdate, hasJwt, type UpdateDescription, type UpdateProgress } from './api';
import { SupportFooter } from './components/SupportFooter';
import { UpdateBanner } from './components/UpdateBanner';
import { History } from './screens/History';
import { Login } from './screens/Login';
import { Settings } from './screens/Settings';

const UPDATE_CHECK_PERIOD_MS = 6 * 60 * 60 * 1000;

type Tab = 'settings' | 'history';
type Offer = Extract<UpdateDescription, { available: true }>;

// The window's frame: loading until the stored sign-in is known, then the sign-in screen or the two
// tabs; the update banner and the support footer around every state.
export function App() {
  const [ready, setReady] = useState(false);
  const [authed, setAuthed] = useState(false);
  const [tab, setTab] = useState<Tab>('settings');
  const [update, setUpdate] = useState<Offer | null>(null);
  const [updateProgress, setUpdateProgress] = useState<UpdateProgress | null>(null);
  const [updateDismissed, setUpdateDismissed] = useState(false);

  useEffect(() => {
    // A failed call leaves the frame loading: hasJwt answers false for every problem it knows.
    hasJwt().then(
      (signedIn) => {
        setAuthed(signedIn);
        setReady(true);
      },
      () => {},
    );
    const check = () => {
      checkAndInstallUpdate().then(
        (found) => {
          if (found.available) setUpdate(found);
        },
        () => {},
      );
    };
    check();
    const timer = setInterval(check, UPDATE_CHECK_PERIOD_MS);
    return () => clearInterval(timer);
  }, []);

  // The first check had no progress callback, so install from a fresh check that has one.
  const installUpdate = async () => {
    setUpdateProgress({ phase: 'download', downloaded: 0, total: 0 });
    try {
      const found = await checkAndInstallUpdate(setUpdateProgress);
      if (found.available) {
        await found.install();
      } else {
        // The offer has gone meanwhile: give the buttons back rather than a download that never moves.
        setUpdateProgress(null);
      }
    } catch (e) {
      setUpdateProgress(null);
      alert('Не удалось обновить: ' + String(e));
    }
  };

  let content;
  if (!ready) {
    content = <p class="muted">Загрузка…</p>;
  } else if (!authed) {
    content = <Login onAuthed={() => setAuthed(true)} />;
  } else {
    content = (
      <>
        <div class="tabs" role="tablist">
          <TabButton label="Настройки" active={tab === 'settings'} onClick={() => setTab('settings')} />
          <TabButton label="История" active={tab === 'history'} onClick={() => setTab('history')} />
        </div>
        {tab === 'settings' ? <Settings onLogout={() => setAuthed(false)} /> : <History />}
      </>
    );
  }

  return (
    <div class="app">
      <h1>Ostrel × Vantora</h1>
      {update && !updateDismissed && (
        <UpdateBanner
          version={update.version}
          notes={update.notes}
          progress={updateProgress}
          onInstall={installUpdate}
          onDismiss={() => setUpdateDismissed(true)}
        />
      )}
      {content}
      <SupportFooter />
    </div>
  );
}

function TabButton({ label, active, onClick }: { label: string; active: boolean; onClick: () => void }) {
  return (
    <button class={active ? 'tab active' : 'tab'} role="tab" aria-selected={active} onClick={onClick}>
      {label}
    </button>
  );
}
