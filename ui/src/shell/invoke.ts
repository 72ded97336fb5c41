// The page's one way to the native side. Inside the agent's window a bridge script of the shell
// listens for "qv:call" events on the document: it takes a call by cancelling the event and answers
// it with a "qv:answer" event; events and channel messages from the native side arrive as
// "qv:message". Anywhere else (a plain browser, the development server, a frame) no bridge takes
// the call and it fails at once.

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

interface Answer {
  id: number;
  ok: boolean;
  value?: string; // the answer's JSON text
  error?: string;
}

interface NativeMessage {
  kind: 'event' | 'channel';
  event?: string;
  payload?: unknown;
  id?: number;
  message?: unknown;
}

const pending = new Map<number, { resolve: (value: unknown) => void; reject: (reason: string) => void }>();
let lastCall = 0;

document.addEventListener('qv:answer', (event) => {
  const answer = JSON.parse((event as CustomEvent<string>).detail) as Answer;
  const call = pending.get(answer.id);
  if (!call) return;
  pending.delete(answer.id);
  if (!answer.ok) {
    call.reject(answer.error ?? '');
    return;
  }
  try {
    call.resolve(JSON.parse(answer.value ?? 'null'));
  } catch (e) {
    call.reject(String(e));
  }
});

// Sends one command with its argument object and resolves with the answer as the native side gave
// it; a failed command rejects with its error text. Bytes instead of an object travel as a byte
// payload, which no command takes: the native side refuses it with its argument error.
export function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const id = ++lastCall;
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const detail = JSON.stringify(bytes ? { id, cmd, bytes: true } : { id, cmd, args });
    const call = new CustomEvent('qv:call', { detail, cancelable: true });
    const taken = !document.dispatchEvent(call);
    if (!taken) {
      pending.delete(id);
      reject('native bridge unavailable');
    }
  });
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();
const channels = new Map<number, Channel<unknown>>();
let lastChannel = 0;

// Calls `handler` with the payload of every `event` the native side emits; the returned function
// stops that.
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler as Listener);
  return () => set.delete(handler as Listener);
}

// A channel on which the native side sends messages to the page. Passed among a command's
// arguments, it travels as its reference.
export class Channel<T> {
  readonly id = ++lastChannel;
  onmessage: (message: T) => void = () => {};

  constructor() {
    channels.set(this.id, this as Channel<unknown>);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

document.addEventListener('qv:message', (event) => {
  const message = JSON.parse((event as CustomEvent<string>).detail) as NativeMessage;
  if (message.kind === 'event' && message.event !== undefined) {
    listeners.get(message.event)?.forEach((handler) => handler(message.payload));
  } else if (message.kind === 'channel' && message.id !== undefined) {
    channels.get(message.id)?.onmessage(message.message);
  }
});
