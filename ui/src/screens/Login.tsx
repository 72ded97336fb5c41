import { useEffect, useRef, useState } from 'preact/hooks';
import { pollLogin, requestLink } from '../api';
import { useAlive, usePoll } from '../hooks';

const POLL_PERIOD_MS = 3000;
const LINK_EXPIRED = 'Срок действия ссылки истёк, попробуйте снова';

type Stage = 'input' | 'sent' | 'error';

// Sign-in by e-mailed link: ask for the link, then wait for it to be followed.
export function Login({ onAuthed }: { onAuthed: () => void }) {
  const [email, setEmail] = useState('');
  const [stage, setStage] = useState<Stage>('input');
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [signedIn, setSignedIn] = useState(false);
  const sendingNow = useRef(false); // a second Enter may come before the re-render disables the button
  const linkRequests = useRef(0); // each poll answers for the link asked for last when it was sent
  const field = useRef<HTMLInputElement>(null);
  const alive = useAlive();

  useEffect(() => {
    if (stage !== 'sent') field.current?.focus();
  }, [stage]);

  // Polls overlap when the native side is slow, and an answer may come after its wait ended. A
  // "ready" counts whenever it comes: the native side has signed in by then. An expired or unknown
  // link ends the wait only while no newer link has been asked for.
  const poll = async () => {
    const link = linkRequests.current;
    let answer;
    try {
      answer = await pollLogin();
    } catch {
      return; // retried at the next tick
    }
    if (!alive.current) return;
    if (answer?.status === 'ready') {
      setSignedIn(true);
      onAuthed();
    } else if ((answer?.status === 'expired' || answer?.status === 'not_found') && link === linkRequests.current) {
      setStage('input');
      setError(LINK_EXPIRED);
    }
  };
  // Goes on while the window is hidden: a link followed with the window in the tray still signs in, and
  // the wait lasts only until the link is followed or expires.
  usePoll(poll, POLL_PERIOD_MS, { active: stage === 'sent' && !signedIn, atStart: false });

  const submit = async (e: Event) => {
    e.preventDefault();
    if (sendingNow.current || !email.includes('@')) return;
    sendingNow.current = true;
    setError(null);
    setSending(true);
    linkRequests.current++;
    try {
      await requestLink(email.trim().toLowerCase());
      if (!alive.current) return;
      setStage('sent');
    } catch (err) {
      if (!alive.current) return;
      setError(String(err));
      setStage('error');
    } finally {
      sendingNow.current = false;
      if (alive.current) setSending(false);
    }
  };

  const changeEmail = () => setStage('input');

  if (stage === 'sent') {
    return (
      <div class="card">
        <p>
          📬 Проверьте почту <code>{email}</code> — кликните по ссылке.
        </p>
        <p class="muted">Жду ответа… вы можете оставить это окно открытым.</p>
        <button class="secondary" onClick={changeEmail}>
          Изменить email
        </button>
      </div>
    );
  }

  return (
    <form class="card" onSubmit={submit}>
      <p>Введите рабочую почту, на неё придёт magic-link для входа.</p>
      <input
        ref={field}
        type="email"
        required
        placeholder="name@company.com"
        value={email}
        onInput={(e) => setEmail(e.currentTarget.value)}
      />
      <button type="submit" disabled={sending || !email.includes('@')}>
        {sending ? 'Отправляем…' : 'Прислать ссылку'}
      </button>
      {error !== null && <p class="error">{error}</p>}
      <p class="muted">Доступ выдаёт админ. Если вашей почты нет в системе — попросите его выдать /grant.</p>
    </form>
  );
}
