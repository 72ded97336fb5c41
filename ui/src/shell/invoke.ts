// The page's one way to the native side. Inside the agent's window the shell's bridge answers
// window.webkit.messageHandlers.invoke.postMessage() with a promise of the command's answer;
// anywhere else (a plain browser, the development server) there is no bridge and every call fails.

export type InvokeArgs = Record<string, unknown>;

interface Bridge {
  postMessage(message: { cmd: string; args: InvokeArgs }): Promise<unknown>;
}

function bridge(): Bridge | undefined {
  return (window as { webkit?: { messageHandlers?: { invoke?: Bridge } } }).webkit?.messageHandlers?.invoke;
}

// Sends one command with its argument object and resolves with the answer as the native side gave
// it; a failed command rejects with its error text.
export async function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const b = bridge();
  if (!b) throw 'native bridge unavailable';
  return (await b.postMessage({ cmd, args })) as T;
}
