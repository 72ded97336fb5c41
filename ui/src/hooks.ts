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

// Runs `poll` at once and then every `periodMs` for as long as the component lives. A tick never
// waits for the previous call to answer.
export function usePoll(poll: () => void, periodMs: number) {
  const latest = useRef(poll);
  latest.current = poll;
  useLayoutEffect(() => {
    latest.current();
    const timer = setInterval(() => latest.current(), periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
}
