import { act } from '@testing-library/preact';
import { vi } from 'vitest';

// Moves fake time on and lets every answer that became due settle and render.
export const advance = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

// A promise the test settles when it chooses.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const never = <T>() => new Promise<T>(() => {});

// Hides or shows the page as hiding and showing the window does: the new state, then its event.
// The setup's cleanup puts the page's own state back.
export function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}
