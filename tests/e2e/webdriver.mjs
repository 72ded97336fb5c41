// A small WebDriver (W3C, classic) client over fetch: what the end-to-end tests need of
// WebKitWebDriver and nothing more.

export class WebDriverError extends Error {
  constructor(error, message) {
    super(`${error}: ${message}`);
    this.error = error;
  }
}

async function request(base, method, path, body, timeoutMs) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const { value } = await res.json();
  if (!res.ok) throw new WebDriverError(value?.error ?? `HTTP ${res.status}`, value?.message ?? '');
  return value;
}

export class Session {
  constructor(base, id, timeoutMs) {
    this.base = base;
    this.id = id;
    this.timeoutMs = timeoutMs;
  }

  // Launches the browser (`binary` with `args`) through the driver at `base` and opens a session.
  static async start(base, { binary, args = [], timeoutMs = 20_000, capabilities = {} }) {
    const value = await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args }, ...capabilities } },
    }, timeoutMs);
    return new Session(base, value.sessionId, timeoutMs);
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body, this.timeoutMs);
  }

  // Runs `fn` (its source) in the page's main world with `args`; gives its result.
  execute(fn, ...args) {
    return this.cmd('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments)`, args });
  }
  // The same for a function that gives a promise: {ok: true, value} or {ok: false, error: text}.
  executeAsync(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`;
    return this.cmd('POST', '/execute/async', { script, args });
  }

  url() { return this.cmd('GET', '/url'); }
  // Loads the page again; answers once the new document has loaded, so no script meets the old
  // one as it unloads.
  refresh() { return this.cmd('POST', '/refresh', {}); }
  screenshot() { return this.cmd('GET', '/screenshot'); }  // Base64 PNG
  // The first element `selector` finds: a CSS selector, or with `using` 'xpath' an XPath.
  async findElement(selector, using = 'css selector') {
    const value = await this.cmd('POST', '/element', { using, value: selector });
    return Object.values(value)[0];
  }
  click(element) { return this.cmd('POST', `/element/${element}/click`, {}); }
  // Types `text` into the element as key presses, after focusing it.
  type(element, text) { return this.cmd('POST', `/element/${element}/value`, { text }); }
  enabled(element) { return this.cmd('GET', `/element/${element}/enabled`); }
  // The page's open alert or confirmation: its text, and the answer to it.
  alertText() { return this.cmd('GET', '/alert/text'); }
  acceptAlert() { return this.cmd('POST', '/alert/accept', {}); }
  dismissAlert() { return this.cmd('POST', '/alert/dismiss', {}); }
  switchToFrame(element) {
    return this.cmd('POST', '/frame', { id: element === null ? null : { 'element-6066-11e4-a52e-4f735466cecf': element } });
  }
  delete() { return this.cmd('DELETE', ''); }
}

export async function driverReady(base, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await request(base, 'GET', '/status', undefined, 1000);
      if (value.ready) return;
    } catch (e) {
      if (Date.now() > deadline) throw e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}
