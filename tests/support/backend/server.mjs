// Test backend: a fake of the eight backend endpoints and of the update endpoint in front of a real
// tus 1.0.0 server (@tus/server with @tus/file-store), served over HTTP and HTTPS on 127.0.0.1.
//
//   node server.mjs [--store DIR]
//
// At start it makes a throw-away CA and a server certificate for 127.0.0.1 (openssl), listens on two
// free ports and prints one JSON line: {"http": URL, "https": URL, "ca": PEM path, "store": DIR}.
// It exits when its standard input closes (the test that started it is gone) or on SIGTERM.
//
// Control endpoints (tests only):
//   POST /_control/reset            forget rules and recorded requests
//   POST /_control/rules            add one rule or an array of rules (see takeRule)
//   GET  /_control/requests         every request since the last reset, in arrival order
//   GET  /_control/uploads/ID       {"size", "offset", "sha256"} of a stored upload (the hash of
//                                   its first "offset" bytes)
//   DELETE /_control/uploads/ID     remove a stored upload
//
// Every other request is recorded: method, target (path and query as sent), raw headers in order,
// the body as text for /api requests and the body length for uploads, and the client's port (the
// same port means the same connection).

import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import stream from 'node:stream';
import streamP from 'node:stream/promises';

import { FileStore } from '@tus/file-store';
import { ERRORS, Server, Upload } from '@tus/server';

import { folders, me, uploads } from './account.mjs';

const args = process.argv.slice(2);
const storeArg = args.indexOf('--store') >= 0 ? args[args.indexOf('--store') + 1] : null;
const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-backend-'));
const storeDir = storeArg ?? path.join(workDir, 'store');
fs.mkdirSync(storeDir, { recursive: true });

function cleanup() {
  fs.rmSync(workDir, { recursive: true, force: true });
}
for (const sig of ['SIGTERM', 'SIGINT']) {
  process.on(sig, () => {
    cleanup();
    process.exit(0);
  });
}
process.stdin.on('end', () => {
  cleanup();
  process.exit(0);
});
process.stdin.resume();

// ---------------------------------------------------------------------------------------------
// Certificates

function makeCertificates() {
  const dir = path.join(workDir, 'tls');
  fs.mkdirSync(dir);
  const f = (name) => path.join(dir, name);
  const ossl = (...a) => execFileSync('openssl', a, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  ossl('req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2', '-subj', '/CN=qorv-vantora test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  ossl('req', ...ec, '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(f('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' +
    'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n');
  ossl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-out', f('server.pem'), '-days', '2', '-extfile', f('ext.cnf'));
  return { ca: f('ca.pem'), key: fs.readFileSync(f('server.key')), cert: fs.readFileSync(f('server.pem')) };
}

// ---------------------------------------------------------------------------------------------
// tus server

// The stock store keeps one small write in flight; a deep write buffer lets the disk side keep up
// with loopback, so measurements show the client rather than the store.
class FastFileStore extends FileStore {
  async write(readable, id, offset) {
    const out = fs.createWriteStream(this.resolve(id), { flags: 'r+', start: offset, highWaterMark: 16 << 20 });
    let received = 0;
    const count = new stream.Transform({
      transform(chunk, _, done) {
        received += chunk.length;
        done(null, chunk);
      },
    });
    try {
      await streamP.pipeline(readable, count, out);
    } catch {
      throw ERRORS.FILE_WRITE_ERROR;
    }
    return offset + received;
  }
}

const store = new FastFileStore({ directory: storeDir });
const tus = new Server({ path: '/files', datastore: store });

// ---------------------------------------------------------------------------------------------
// State

const state = {
  rules: [],
  requests: [],
  uploadsByFile: new Map(), // "filename\0size\0mtime" -> upload id, so a file resumes its upload
};

// A rule answers matching requests in place of the backend or the tus server:
//   method, path        what it matches: method (any if absent) and path without query; a path
//                       ending in "*" matches by prefix
//   skip                let this many matching requests pass first (default 0)
//   times               how many requests it answers (default 1)
//   delay_ms            wait this long first (the body is not read meanwhile)
//   status, headers, body   the answer; without status, the request goes on to its normal handler
//                       (body_hex gives the body as bytes instead, file the content of that file)
//   break_body          announce more body than sent, send `body`, then drop the connection
//   chunked             send the body without a Content-Length (chunked transfer coding)
//   chunk_bytes, chunk_delay_ms   send the body in pieces of chunk_bytes, chunk_delay_ms apart
//   pause_after         send only the body's first N bytes, then nothing more until the client
//                       goes (a download that stalls)
//   endless             send `body` (default "e") over and over until the client goes, chunked
//                       unless `headers` give a Content-Length (a download without end)
//   drop_after          uploads only: store the first N bytes of the PATCH body in the upload, then
//                       drop the connection (a connection lost in the middle of a PATCH)
function takeRule(method, pathname) {
  const i = state.rules.findIndex((r) =>
    (!r.method || r.method === method) &&
    (r.path.endsWith('*') ? pathname.startsWith(r.path.slice(0, -1)) : pathname === r.path));
  if (i < 0) return null;
  const rule = state.rules[i];
  if (rule.skip > 0) {
    rule.skip--;
    return null;
  }
  if (--rule.times <= 0) state.rules.splice(i, 1);
  return rule;
}

// ---------------------------------------------------------------------------------------------
// Helpers

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks);
}

function send(res, status, body = '', headers = {}) {
  if (res.destroyed || res.headersSent) return;
  const text = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
  res.writeHead(status, { 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

// Until the answer can take more, or the client has gone.
const drained = (res) => new Promise((resolve) => {
  const done = () => {
    res.off('drain', done);
    res.off('close', done);
    resolve();
  };
  res.on('drain', done);
  res.on('close', done);
});

const sleep = (ms, res) => new Promise((resolve) => {
  const t = setTimeout(resolve, ms);
  res.on('close', () => {
    clearTimeout(t);
    resolve();
  });
});

// Of the first `length` bytes only: a PATCH still being written must not make the hash disagree
// with the offset reported beside it.
async function sha256Of(file, length) {
  const h = crypto.createHash('sha256');
  if (length > 0) await streamP.pipeline(fs.createReadStream(file, { start: 0, end: length - 1 }), h);
  return h.digest('hex');
}

// ---------------------------------------------------------------------------------------------
// Handlers

async function control(req, res, url) {
  const body = await readBody(req);
  if (req.method === 'POST' && url.pathname === '/_control/reset') {
    state.rules = [];
    state.requests = [];
    return send(res, 204);
  }
  if (req.method === 'POST' && url.pathname === '/_control/rules') {
    const parsed = JSON.parse(body.toString('utf8'));
    for (const r of Array.isArray(parsed) ? parsed : [parsed]) state.rules.push({ times: 1, ...r });
    return send(res, 204);
  }
  if (req.method === 'GET' && url.pathname === '/_control/requests') return send(res, 200, state.requests);
  const m = url.pathname.match(/^\/_control\/uploads\/([0-9a-f]+)$/);
  if (m) {
    try {
      if (req.method === 'DELETE') {
        await store.remove(m[1]);
        return send(res, 204);
      }
      const upload = await store.getUpload(m[1]);
      const sha256 = await sha256Of(store.resolve(m[1]), upload.offset);
      return send(res, 200, { size: upload.size, offset: upload.offset, sha256 });
    } catch {
      return send(res, 404, 'no such upload');
    }
  }
  return send(res, 404, 'unknown control endpoint');
}

async function applyRule(rule, req, res, rec) {
  if (rule.delay_ms) await sleep(rule.delay_ms, res);
  if (res.destroyed) return true;
  if (rule.drop_after !== undefined) {
    const id = rec.path.split('/').pop();
    const socket = req.socket; // detached from req once reading stops early
    const got = [];
    let n = 0;
    for await (const c of req) {
      got.push(c);
      n += c.length;
      if (n >= rule.drop_after) break;
    }
    const part = Buffer.concat(got).subarray(0, rule.drop_after);
    const upload = await store.getUpload(id);
    await store.write(stream.Readable.from([part]), id, upload.offset);
    socket.destroy();
    return true;
  }
  if (rule.status === undefined) return false;
  rec.bodyLength = (await readBody(req)).length;
  const body = rule.file !== undefined ? fs.readFileSync(rule.file)
    : rule.body_hex !== undefined ? Buffer.from(rule.body_hex, 'hex') : (rule.body ?? '');
  if (rule.endless) {
    res.writeHead(rule.status, rule.headers ?? {});
    const text = Buffer.from(body.length ? body : 'e');
    const block = Buffer.alloc(Math.max(1 << 20, text.length), text);
    while (!res.destroyed) {
      if (!res.write(block)) await drained(res);
    }
    return true;
  }
  if (rule.chunked || rule.chunk_bytes || rule.pause_after !== undefined) {
    const headers = { ...(rule.chunked ? {} : { 'content-length': Buffer.byteLength(body) }), ...(rule.headers ?? {}) };
    res.writeHead(rule.status, headers);
    const bytes = Buffer.from(body);
    const end = Math.min(rule.pause_after ?? bytes.length, bytes.length);
    const step = rule.chunk_bytes || end || 1;
    for (let at = 0; at < end && !res.destroyed; at += step) {
      if (at > 0 && rule.chunk_delay_ms) await sleep(rule.chunk_delay_ms, res);
      res.write(bytes.subarray(at, Math.min(at + step, end)));
    }
    if (rule.pause_after === undefined) res.end();
    return true;
  }
  if (rule.break_body) {
    res.writeHead(rule.status, { 'content-length': Buffer.byteLength(body) + 100, ...(rule.headers ?? {}) });
    res.write(body);
    setTimeout(() => res.socket?.destroy(), 50);
    return true;
  }
  send(res, rule.status, body, rule.headers ?? {});
  return true;
}

async function backend(req, res, url, body, origin) {
  const route = `${req.method} ${url.pathname}`;
  switch (route) {
    case 'POST /api/auth/request-link':
      return send(res, 200, { ok: true });
    case 'GET /api/auth/check':
      return send(res, 202, { status: 'pending' });
    case 'GET /api/me':
      return send(res, 200, me);
    case 'POST /api/me/folder':
      return send(res, 204);
    case 'GET /api/folders':
      return send(res, 200, { folders });
    case 'GET /api/uploads':
      return send(res, 200, { uploads });
    case 'POST /api/upload/init': {
      const { filename, size, mtime } = JSON.parse(body.toString('utf8'));
      const key = `${filename}\0${size}\0${mtime}`;
      let id = state.uploadsByFile.get(key);
      if (!id || !fs.existsSync(store.resolve(id))) {
        id = crypto.randomBytes(16).toString('hex');
        await store.create(new Upload({ id, size, offset: 0, metadata: { filename },
          creation_date: new Date().toISOString() }));
        state.uploadsByFile.set(key, id);
      }
      return send(res, 200, { endpoint: `${origin}/files/${id}`, videoId: `video-${id}` });
    }
    case 'POST /api/upload/done': {
      const { videoId } = JSON.parse(body.toString('utf8'));
      return send(res, 200, { playLink: `${origin}/play/${videoId}` });
    }
    default:
      // The update endpoint, /api/updater/{target}/{current_version}: no update unless a rule offers one.
      if (req.method === 'GET' && /^\/api\/updater\/[^/]+\/[^/]+$/.test(url.pathname)) return send(res, 204);
      return send(res, 404, 'not found');
  }
}

function handler(scheme) {
  return async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname.startsWith('/_control/')) return await control(req, res, url);
      const rec = {
        method: req.method,
        target: req.url,
        path: url.pathname,
        headers: req.rawHeaders,
        port: req.socket.remotePort,
        scheme,
      };
      state.requests.push(rec);
      const rule = takeRule(req.method, url.pathname);
      if (rule && await applyRule(rule, req, res, rec)) return;
      if (url.pathname.startsWith('/files/')) {
        rec.bodyLength = Number(req.headers['content-length'] ?? 0);
        return await tus.handle(req, res);
      }
      const body = await readBody(req);
      rec.body = body.toString('utf8');
      return await backend(req, res, url, body, `${scheme}://${req.headers.host}`);
    } catch (e) {
      send(res, 500, String(e?.stack ?? e));
    }
  };
}

// ---------------------------------------------------------------------------------------------
// Start

const tls = makeCertificates();
const plain = http.createServer(handler('http'));
const secure = https.createServer({ key: tls.key, cert: tls.cert }, handler('https'));
for (const s of [plain, secure]) {
  // The client's own 30-second limit is under test: the server must not cut in first.
  s.requestTimeout = 0;
  s.headersTimeout = 0;
  s.keepAliveTimeout = 120_000;
}
const listen = (s) => new Promise((resolve) => s.listen(0, '127.0.0.1', () => resolve(s.address().port)));
const [httpPort, httpsPort] = await Promise.all([listen(plain), listen(secure)]);
console.log(JSON.stringify({
  http: `http://127.0.0.1:${httpPort}`,
  https: `https://127.0.0.1:${httpsPort}`,
  ca: tls.ca,
  store: storeDir,
}));
