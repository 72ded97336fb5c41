import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from '../api';
import { advance, deferred, never, setVisibility } from '../test/helpers';
import { Login } from './Login';

vi.mock('../api');
const requestLink = vi.mocked(api.requestLink);
const pollLogin = vi.mocked(api.pollLogin);

const field = () => screen.getByRole<HTMLInputElement>('textbox');
const sendButton = () => screen.getByRole<HTMLButtonElement>('button', { name: /Прислать ссылку|Отправляем…/ });
const type = (text: string) => fireEvent.input(field(), { target: { value: text } });

// Renders the form and has the link sent for `address`.
async function sendLink(address = 'ann@example.com') {
  const onAuthed = vi.fn();
  render(<Login onAuthed={onAuthed} />);
  type(address);
  fireEvent.click(sendButton());
  await advance();
  return onAuthed;
}

beforeEach(() => {
  vi.useFakeTimers();
  requestLink.mockResolvedValue(null);
  pollLogin.mockResolvedValue({ status: 'pending' });
});

describe('form', () => {
  it('shows its texts, takes the focus and wants an "@" before it sends', async () => {
    const { container } = render(<Login onAuthed={() => {}} />);
    await advance();
    expect(container.textContent).toBe(
      'Введите рабочую почту, на неё придёт magic-link для входа.' +
        'Прислать ссылку' +
        'Доступ выдаёт админ. Если вашей почты нет в системе — попросите его выдать /grant.',
    );
    expect(document.activeElement).toBe(field());
    expect(field().type).toBe('email');
    expect(field().required).toBe(true);
    for (const [text, disabled] of [
      ['', true],
      ['ann.example.com', true],
      ['ann@', false],
    ] as const) {
      type(text);
      await advance();
      expect(sendButton().disabled).toBe(disabled);
    }
  });

  it('sends the address in small letters and shows it as the field holds it', async () => {
    await sendLink('  Ann.Lee@Example.COM ');
    expect(requestLink).toHaveBeenCalledWith('ann.lee@example.com');
    const card = screen.getByText(/Проверьте почту/);
    // The field itself drops the blanks around an e-mail address.
    expect(card.textContent).toBe('📬 Проверьте почту Ann.Lee@Example.COM — кликните по ссылке.');
    expect(card.querySelector('code')!.textContent).toBe('Ann.Lee@Example.COM');
    screen.getByText('Жду ответа… вы можете оставить это окно открытым.');
  });

  it.each(['ann@', 'ann@exa mple.com', '@example.com'])('the web view\'s own check stops %j', async (address) => {
    await sendLink(address);
    expect(requestLink).not.toHaveBeenCalled();
    expect(field().validity.valid).toBe(false);
  });

  it('reads "Отправляем…" and sends nothing more while a request is under way', async () => {
    const request = deferred<null>();
    requestLink.mockReturnValue(request.promise);
    render(<Login onAuthed={() => {}} />);
    type('ann@example.com');
    fireEvent.click(sendButton());
    fireEvent.submit(field().form!); // Enter in the field
    await advance();
    expect(sendButton().textContent).toBe('Отправляем…');
    expect(sendButton().disabled).toBe(true);
    fireEvent.submit(field().form!);
    await advance();
    expect(requestLink).toHaveBeenCalledTimes(1);
    request.resolve(null);
    await advance();
    screen.getByText(/Проверьте почту/);
  });

  it('shows a failed request\'s text unchanged and starts no polling', async () => {
    const text = 'request-link failed: 403 {"error":"email not allowed"}';
    requestLink.mockRejectedValue(text);
    await sendLink();
    expect(document.querySelector('.error')!.textContent).toBe(text);
    expect(sendButton().textContent).toBe('Прислать ссылку');
    await advance(30_000);
    expect(pollLogin).not.toHaveBeenCalled();

    // The user corrects the address and sends again: the text goes.
    requestLink.mockResolvedValue(null);
    type('ann@example.org');
    fireEvent.click(sendButton());
    await advance();
    expect(document.querySelector('.error')).toBeNull();
    screen.getByText(/Проверьте почту/);
  });
});

describe('waiting for the link', () => {
  it('polls 3000 ms after the request answered, then every 3000 ms without waiting for answers', async () => {
    await sendLink();
    await advance(2999);
    expect(pollLogin).not.toHaveBeenCalled();
    pollLogin.mockReturnValue(never()); // the native side never answers
    await advance(1);
    expect(pollLogin).toHaveBeenCalledTimes(1);
    await advance(3000 * 5);
    expect(pollLogin).toHaveBeenCalledTimes(6);
  });

  it.each([
    { status: 'pending' },
    { status: 'no_nonce' },
    { status: 'denied' },
    {},
  ])('an answer %j keeps polling', async (answer) => {
    pollLogin.mockResolvedValue(answer);
    const onAuthed = await sendLink();
    await advance(3000 * 3);
    expect(pollLogin).toHaveBeenCalledTimes(3);
    expect(onAuthed).not.toHaveBeenCalled();
    screen.getByText(/Проверьте почту/);
  });

  it('a failed poll is silent and polling goes on', async () => {
    pollLogin.mockRejectedValueOnce('offline');
    await sendLink();
    await advance(3000 * 2);
    expect(pollLogin).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.error')).toBeNull();
  });

  it('"ready" completes the sign-in and stops polling', async () => {
    pollLogin.mockResolvedValue({ status: 'ready' });
    const onAuthed = await sendLink();
    await advance(3000);
    expect(onAuthed).toHaveBeenCalledTimes(1);
    await advance(30_000);
    expect(pollLogin).toHaveBeenCalledTimes(1);
  });

  it.each(['expired', 'not_found'])('"%s" ends the wait with the link-expired text', async (status) => {
    pollLogin.mockResolvedValue({ status });
    await sendLink('ann@example.com');
    await advance(3000);
    expect(document.querySelector('.error')!.textContent).toBe('Срок действия ссылки истёк, попробуйте снова');
    expect(field().value).toBe('ann@example.com');
    await advance(30_000);
    expect(pollLogin).toHaveBeenCalledTimes(1);
  });

  it('"Изменить email" stops polling and keeps the address; a new request waits afresh', async () => {
    const late = deferred<{ status: string }>();
    pollLogin.mockReturnValueOnce(late.promise);
    const onAuthed = await sendLink('ann@example.com');
    await advance(3000);
    fireEvent.click(screen.getByRole('button', { name: 'Изменить email' }));
    await advance(30_000);
    expect(pollLogin).toHaveBeenCalledTimes(1);
    expect(field().value).toBe('ann@example.com');
    expect(document.activeElement).toBe(field());

    type('bob@example.com');
    fireEvent.click(sendButton());
    await advance();
    screen.getByText(/bob@example\.com/);
    await advance(2999);
    expect(pollLogin).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(pollLogin).toHaveBeenCalledTimes(2);

    // An answer to a poll from before still counts when it comes.
    late.resolve({ status: 'ready' });
    await advance();
    expect(onAuthed).toHaveBeenCalledTimes(1);
  });

  it.each(['expired', 'not_found'])('a late "%s" for an earlier link leaves the new wait alone', async (status) => {
    const late = deferred<{ status: string }>();
    pollLogin.mockReturnValueOnce(late.promise);
    await sendLink('ann@example.com');
    await advance(3000);
    fireEvent.click(screen.getByRole('button', { name: 'Изменить email' }));
    await advance();
    type('bob@example.com');
    fireEvent.click(sendButton());
    await advance();

    late.resolve({ status });
    await advance();
    screen.getByText(/bob@example\.com/);
    expect(document.querySelector('.error')).toBeNull();
    await advance(3000 * 2);
    expect(pollLogin).toHaveBeenCalledTimes(3);

    // The same answer for the new link ends its wait.
    pollLogin.mockResolvedValue({ status });
    await advance(3000);
    expect(document.querySelector('.error')!.textContent).toBe('Срок действия ссылки истёк, попробуйте снова');
    expect(field().value).toBe('bob@example.com');
  });

  it('goes on asking while the window is hidden, so a link followed meanwhile signs in', async () => {
    pollLogin.mockResolvedValue({ status: 'pending' });
    const onAuthed = vi.fn();
    render(<Login onAuthed={onAuthed} />);
    type('ann@example.com');
    fireEvent.click(sendButton());
    await advance();
    setVisibility('hidden');
    await advance(3000 * 3);
    expect(pollLogin).toHaveBeenCalledTimes(3);
    pollLogin.mockResolvedValue({ status: 'ready' });
    await advance(3000);
    expect(onAuthed).toHaveBeenCalledTimes(1);
  });

  it('stops polling when the screen goes, and a late answer changes nothing', async () => {
    const late = deferred<{ status: string }>();
    pollLogin.mockReturnValueOnce(late.promise);
    const onAuthed = vi.fn();
    const { unmount } = render(<Login onAuthed={onAuthed} />);
    type('ann@example.com');
    fireEvent.click(sendButton());
    await advance(); // the waiting card, whose polling starts as it renders
    await advance(3000 + 2999);
    unmount();
    await advance(30_000);
    expect(pollLogin).toHaveBeenCalledTimes(1);
    late.resolve({ status: 'ready' });
    await advance();
    expect(onAuthed).not.toHaveBeenCalled();
  });
});
