import { useLayoutEffect, useRef } from 'preact/hooks';

// Cleanups here are layout cleanups because those run as the component is removed; passive
// (useEffect) cleanups wait until after the next paint, and a timer could fire once more meanwhile.

// False once the component is gone: answers that arrive later must change nothing.
export function useAlive() {
  const alive = useRef(true);
  useLayoutEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export interface PollOptions {
  // Polls only while true; each start begins afresh.
  active?: boolean;
  // The first call at the start (the default) or one period after it.
  atStart?: boolean;
  // For polls that reach the backend: none while the page is hidden (the window hidden to the
  // tray), and one at once when it is shown again, the period counted from there.
  pauseWhileHidden?: boolean;
}

// Runs `poll` at the start and then every `periodMs` for as long as the component lives and the
// options allow. A tick never waits for the previous call to answer: an async `poll` settles its own
// failures.
export function usePoll(
  poll: () => void | Promise<void>,
  periodMs: number,
  { active = true, atStart = true, pauseWhileHidden = false }: PollOptions = {},
) {
  const latest = useRef(poll);
  latest.current = poll;
  useLayoutEffect(() => {
    if (!active) return;
    let timer: ReturnType<typeof setInterval> | null = null;
    const start = (callNow: boolean) => {
      if (callNow) void latest.current();
      timer = setInterval(() => void latest.current(), periodMs);
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const paused = () => pauseWhileHidden && document.visibilityState === 'hidden';

    if (!paused()) start(atStart);
    if (!pauseWhileHidden) return stop;
    const onVisibility = () => {
      if (paused()) stop();
      else if (timer === null) start(true);
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      stop();
    };
  }, [active, atStart, pauseWhileHidden, periodMs]);
}
