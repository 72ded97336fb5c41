import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { pollLogin, requestLink } from '../api';
import { useAlive } from '../hooks';

const POLL_PERIOD_MS = 3000;
const LINK_EXPIRED = 'Срок действия ссылки истёк, попробуйте снова';

type Stage = 'input' | 'sent' | 'error';

// Sign-in by e-mailed link: ask for the link, then wait for it to be followed.
export function Login({ onAuthed }: { onAuthed: () => void }) {
  const [email, setEmail] = useState('');
  const [stage, setStage] = useState<Stage>('input');
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const sendingNow = useRef(false); // a second Enter may come before the re-render disables the button
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const alive = useAlive();

  const stopPolling = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };
  useLayoutEffect(() => stopPolling, []);

  useEffect(() => {
    if (stage !== 'sent') field.current?.focus();
  }, [stage]);

  // Polls overlap when the native side is slow; every answer counts when it comes, even one that
  // arrives after the timer stopped.
  const poll = async () => {
    let answer;
    try {
      answer = await pollLogin();
    } catch {
      return; // retried at the next tick
    }
    if (!alive.current) return;
    if (answer?.status === 'ready') {
      stopPolling();
      onAuthed();
    } else if (answer?.status === 'expired' || answer?.status === 'not_found') {
      stopPolling();
      setStage('input');
      setError(LINK_EXPIRED);
    }
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    if (sendingNow.current || !email.includes('@')) return;
    sendingNow.current = true;
    setError(null);
    setSending(true);
    try {
      await requestLink(email.trim().toLowerCase());
      if (!alive.current) return;
      setStage('sent');
      stopPolling();
      timer.current = setInterval(poll, POLL_PERIOD_MS);
    } catch (err) {
      if (!alive.current) return;
      setError(String(err));
      setStage('error');
    } finally {
      sendingNow.current = false;
      if (alive.current) setSending(false);
    }
  };

  const changeEmail = () => {
    stopPolling();
    setStage('input');
  };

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
