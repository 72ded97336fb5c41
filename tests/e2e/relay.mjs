// A pass-through on 127.0.0.1 between the agent and the test backend. The backend notes when each
// request arrived; the relay also notes when its exchange ended, so that a test can tell whether two
// sends overlapped, and it holds a request back until the test lets it go on, so that a test can
// look at the agent while the request is out without guessing how long that takes.

import { createServer, request } from 'node:http';
import { pipeline } from 'node:stream';
import { performance } from 'node:perf_hooks';

// Headers about one connection, not the exchange: each side of the relay has its own.
const HOP_BY_HOP = new Set(['connection', 'keep-alive', 'transfer-encoding', 'proxy-connection', 'upgrade']);
const endToEnd = (raw) => raw.flatMap((v, i, all) =>
  (i % 2 === 0 && !HOP_BY_HOP.has(v.toLowerCase()) ? [v, all[i + 1]] : []));

const matches = (pattern, path) => (pattern.endsWith('*') ? path.startsWith(pattern.slice(0, -1)) : path === pattern);

// Passes the first `hold.answerBytes` bytes on, then nothing more until the hold is released.
async function* holdBack(body, hold, x) {
  let left = hold.answerBytes;
  for await (const chunk of body) {
    if (left !== null && chunk.length >= left) {
      yield chunk.subarray(0, left);
      hold.arrive(x);
      await hold.released;
      yield chunk.subarray(left);
      left = null;
      continue;
    }
    if (left !== null) left -= chunk.length;
    yield chunk;
  }
}

export class Relay {
  // Every exchange since the last reset, in arrival order: method, path, start and end (in
  // performance.now() milliseconds; end is null while it lasts), and for /api requests the request
  // body and the answer as text.
  exchanges = [];
  #holds = [];
  #server;
  #target;

  static async start(target) {
    const relay = new Relay();
    relay.#target = new URL(target);
    relay.#server = createServer((req, res) => relay.#handle(req, res).catch(() => res.destroy()));
    // The agent keeps connections for reuse; the relay must not close them under it.
    relay.#server.keepAliveTimeout = 120_000;
    relay.#server.requestTimeout = 0;
    relay.#server.headersTimeout = 0;
    await new Promise((resolve) => relay.#server.listen(0, '127.0.0.1', resolve));
    relay.base = `http://127.0.0.1:${relay.#server.address().port}`;
    return relay;
  }

  // Holds the first request matching `method` (any if absent) and `path` (a prefix if it ends in
  // "*") after `skip` others. `arrived` resolves with its exchange once it is held; `release()` lets
  // it go on to the backend. With `answerBytes`, the request goes on at once and its answer is held
  // instead, once that many bytes of its body have been passed on to the agent.
  hold({ method, path, skip = 0, answerBytes }) {
    const h = { method, path, skip, answerBytes };
    const arrived = new Promise((resolve) => { h.arrive = resolve; });
    h.released = new Promise((resolve) => { h.release = resolve; });
    this.#holds.push(h);
    return { arrived, release: () => h.release() };
  }

  reset() {
    for (const h of this.#holds) h.release();
    this.#holds = [];
    this.exchanges = [];
  }

  close() {
    this.reset();
    this.#server.closeAllConnections();
    return new Promise((resolve) => this.#server.close(resolve));
  }

  #take(x) {
    const i = this.#holds.findIndex((h) => (!h.method || h.method === x.method) && matches(h.path, x.path));
    if (i < 0) return null;
    const h = this.#holds[i];
    if (h.skip > 0) {
      h.skip--;
      return null;
    }
    this.#holds.splice(i, 1);
    return h;
  }

  async #handle(req, res) {
    const x = { method: req.method, path: new URL(req.url, this.base).pathname, start: performance.now(), end: null };
    this.exchanges.push(x);
    const ended = () => { x.end ??= performance.now(); };
    res.on('close', ended);
    // The whole body is taken in first: so the relay goes on reading the connection, and sees the
    // agent close it even while the request is held.
    const chunks = [];
    try {
      for await (const c of req) chunks.push(c);
    } catch {
      return;  // the agent gave up while sending
    }
    const body = Buffer.concat(chunks);
    const api = x.path.startsWith('/api/');
    if (api) x.body = body.toString('utf8');
    const hold = this.#take(x);
    if (hold && hold.answerBytes === undefined) {
      hold.arrive(x);
      await hold.released;
    }
    if (res.destroyed) return;  // the agent gave up meanwhile

    const upstream = request({
      host: this.#target.hostname, port: this.#target.port, method: req.method, path: req.url,
      headers: endToEnd(req.rawHeaders), agent: false,
    }, (answer) => {
      x.status = answer.statusCode;
      const answerChunks = [];
      if (api) answer.on('data', (c) => answerChunks.push(c));
      answer.on('end', () => {
        if (api) x.answer = Buffer.concat(answerChunks).toString('utf8');
        ended();  // before the agent can see the end of the answer and send its next request
      });
      res.writeHead(answer.statusCode, endToEnd(answer.rawHeaders));
      if (hold?.answerBytes !== undefined) {
        pipeline(answer, (body) => holdBack(body, hold, x), res, () => {});
      } else {
        pipeline(answer, res, () => {});
      }
    });
    upstream.on('error', () => res.destroy());
    res.on('close', () => { if (!res.writableFinished) upstream.destroy(); });
    upstream.end(body);
  }
}
