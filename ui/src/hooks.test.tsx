import { render } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type PollOptions, usePoll } from './hooks';
import { advance, setVisibility } from './test/helpers';

const PERIOD = 1000;

function Poller({ poll, options }: { poll: () => void; options?: PollOptions }) {
  usePoll(poll, PERIOD, options);
  return null;
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe('usePoll while the page is hidden', () => {
  it('pauses, polls at once when shown again, and keeps its period from there', async () => {
    const poll = vi.fn();
    render(<Poller poll={poll} options={{ pauseWhileHidden: true }} />);
    expect(poll).toHaveBeenCalledTimes(1);
    await advance(PERIOD * 2);
    expect(poll).toHaveBeenCalledTimes(3);

    // Hidden a moment before a tick: neither that tick nor any later one comes.
    await advance(PERIOD - 1);
    setVisibility('hidden');
    await advance(PERIOD * 10);
    expect(poll).toHaveBeenCalledTimes(3);

    // Shown between two would-be ticks: a call at once, then one a full period later.
    await advance(PERIOD / 2);
    setVisibility('visible');
    expect(poll).toHaveBeenCalledTimes(4);
    setVisibility('visible'); // a repeated event starts no second timer
    await advance(PERIOD - 1);
    expect(poll).toHaveBeenCalledTimes(4);
    await advance(1);
    expect(poll).toHaveBeenCalledTimes(5);
    await advance(PERIOD * 3);
    expect(poll).toHaveBeenCalledTimes(8);
  });

  it('started while hidden, waits until the page is shown', async () => {
    setVisibility('hidden');
    const poll = vi.fn();
    render(<Poller poll={poll} options={{ pauseWhileHidden: true, atStart: false }} />);
    await advance(PERIOD * 5);
    expect(poll).not.toHaveBeenCalled();
    setVisibility('visible');
    expect(poll).toHaveBeenCalledTimes(1);
    await advance(PERIOD);
    expect(poll).toHaveBeenCalledTimes(2);
  });

  it('gone while hidden, calls nothing when the page is shown again', async () => {
    const poll = vi.fn();
    const { unmount } = render(<Poller poll={poll} options={{ pauseWhileHidden: true }} />);
    setVisibility('hidden');
    unmount();
    setVisibility('visible');
    await advance(PERIOD * 5);
    expect(poll).toHaveBeenCalledTimes(1);
  });

  it('goes on without the option', async () => {
    const poll = vi.fn();
    render(<Poller poll={poll} />);
    setVisibility('hidden');
    await advance(PERIOD * 5);
    expect(poll).toHaveBeenCalledTimes(6);
    setVisibility('visible');
    expect(poll).toHaveBeenCalledTimes(6);
  });
});
