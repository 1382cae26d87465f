// A small S3 stand-in for the storage tests: path-style buckets in memory,
// every request's SigV4 signature checked with the independent `aws4`
// package, and faults the real servers cannot produce, switched on through
// POST /__fault (JSON) and observed through GET /__state.
//
//   node fault_server.js PORT ACCESS_KEY SECRET
'use strict';
const http = require('http');
const crypto = require('crypto');
const aws4 = require('aws4');

const [port, accessKeyId, secretAccessKey] = process.argv.slice(2);
const buckets = new Map();  // name -> Map(key -> {body, type})
const uploads = new Map();  // id -> {bucket, key, parts: Map(n -> Buffer)}
let faults = {};
let state = { aborted: [], completed: [], signatureFailures: 0, requests: [], partAttempts: {}, maxInFlight: 0 };
let inFlight = 0;
const inBucket = {};
let nextUpload = 1;

function bucket(name) {
  if (!buckets.has(name)) buckets.set(name, new Map());
  return buckets.get(name);
}

function xml(res, status, body, extra = {}) {
  const text = '<?xml version="1.0" encoding="UTF-8"?>\n' + body;
  res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(text), ...extra });
  res.end(text);
}

function error(res, status, code, message) {
  xml(res, status, `<Error><Code>${code}</Code><Message>${message}</Message></Error>`);
}

// `okBody: {list|delete|create|complete: text}` answers that operation with
// 200 and the given body instead of its document, `okBodyTimes` times (every
// time when absent); `state.okBodyServed[op]` counts them.
function okBodyFault(res, op) {
  const bodies = faults.okBody || {};
  if (bodies[op] === undefined) return false;
  state.okBodyServed = state.okBodyServed || {};
  const served = state.okBodyServed[op] || 0;
  if (faults.okBodyTimes !== undefined && served >= faults.okBodyTimes) return false;
  state.okBodyServed[op] = served + 1;
  const text = Buffer.from(bodies[op]);
  res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Length': text.length });
  res.end(text);
  return true;
}

function esc(s) {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// The request's signature, recomputed by aws4 from the signed headers.
function signatureValid(req) {
  const auth = req.headers.authorization || '';
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]*)\/(\d{8})\/([^/]*)\/([^/]*)\/aws4_request, SignedHeaders=([^,]*), Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m || m[1] !== accessKeyId) return false;
  const headers = {};
  for (const h of m[5].split(';')) headers[h] = req.headers[h];
  const signer = new aws4.RequestSigner(
    { method: req.method, path: req.url, headers, service: m[4], region: m[3] || 'unused' },
    { accessKeyId, secretAccessKey });
  signer.region = m[3];  // the scope's region, empty included
  signer.prepareRequest();
  return signer.signature() === m[6];
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
  });
}

// Hostile listings (each a fault key):
//   ignorePrefix: true   every key of the bucket, whatever the prefix asked
//   listExtra: [keys]    these keys added to every page
//   endlessTokens: true  a fresh continuation token on every page
//   pageKeys: n          n keys under the prefix in one page
//   longKey: n           one key of n bytes under the prefix
//   hugeList: n          a 200 answer of n bytes, streamed (one giant key)
// `state.listPages` counts the pages served, `state.hugeSent` the bytes of
// the huge answer written before the client hung up.
function hugeListing(res, size) {
  const head = Buffer.from('<?xml version="1.0"?>\n<ListBucketResult><Contents><Key>');
  const chunk = Buffer.alloc(64 * 1024, 'a');
  res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Length': size });
  state.hugeSent = 0;
  let left = size;
  const write = () => {
    while (left > 0) {
      const piece = state.hugeSent === 0 ? head : chunk.subarray(0, Math.min(chunk.length, left));
      left -= piece.length;
      state.hugeSent += piece.length;
      if (!res.write(piece)) { res.once('drain', write); return; }
    }
    res.end();
  };
  res.on('close', () => { left = 0; });
  write();
}

function listObjects(res, name, q) {
  if (okBodyFault(res, 'list')) return;
  state.listPages = (state.listPages || 0) + 1;
  if (faults.hugeList) return hugeListing(res, faults.hugeList);
  const prefix = q.get('prefix') || '';
  const pageSize = faults.pageSize || 1000;
  const keys = [...bucket(name).keys()].filter((k) => faults.ignorePrefix || k.startsWith(prefix)).sort();
  const token = q.get('continuation-token');
  let start = 0;
  if (token && !faults.endlessTokens) start = keys.indexOf(Buffer.from(token, 'base64').toString()) + 1;
  let page = keys.slice(start, start + pageSize).map((k) => [k, bucket(name).get(k).body.length]);
  for (const k of faults.listExtra || []) page.push([k, 1]);
  for (let i = 0; i < (faults.pageKeys || 0); i++) page.push([`${prefix}k${i}`, 1]);
  if (faults.longKey) page.push([prefix + 'l'.repeat(faults.longKey - prefix.length), 1]);
  let next = '';
  if (faults.repeatToken) next = 'same-token';
  else if (faults.endlessTokens) next = `token-${state.listPages}`;
  else if (start + pageSize < keys.length) next = Buffer.from(page[page.length - 1][0]).toString('base64');
  const body = `<ListBucketResult><Name>${name}</Name><Prefix>${esc(prefix)}</Prefix><KeyCount>${page.length}</KeyCount>` +
    page.map(([k, size]) => `<Contents><Key>${esc(k)}</Key><Size>${size}</Size></Contents>`).join('') +
    `<IsTruncated>${next ? 'true' : 'false'}</IsTruncated>` +
    (next ? `<NextContinuationToken>${next}</NextContinuationToken>` : '') + '</ListBucketResult>';
  if (faults.cutBody === 'list') {
    const text = Buffer.from('<?xml version="1.0"?>\n' + body);
    res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Length': text.length });
    res.write(text.subarray(0, text.length >> 1));
    res.socket.destroy();
    return;
  }
  xml(res, 200, body);
}

// `trickle: {op, everyMs, afterHeaders}`: the answer to that operation (list,
// delete, head, get, put or any) goes out one byte every `everyMs`, status
// line and headers included unless `afterHeaders`, so no byte-less stretch
// is ever long; `state.trickled` counts the answers trickled.
function operation(req, key, q) {
  if (!key) return req.method === 'GET' ? 'list' : req.method === 'POST' && q.has('delete') ? 'delete' : 'bucket';
  return req.method.toLowerCase();
}

function trickle(req, everyMs, afterHeaders) {
  const doc = '<?xml version="1.0"?>\n<ListBucketResult></ListBucketResult>';
  const head = `HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: ${doc.length}\r\n\r\n`;
  const text = Buffer.from(head + doc);
  state.trickled = (state.trickled || 0) + 1;
  const socket = req.socket;
  let at = 0;
  if (afterHeaders) {  // the status line and headers at once, then the body byte by byte
    socket.write(text.subarray(0, head.length));
    at = head.length;
  }
  const timer = setInterval(() => {
    if (socket.destroyed || at >= text.length) { clearInterval(timer); return; }
    socket.write(text.subarray(at, at + 1));
    at++;
  }, everyMs);
  socket.on('close', () => clearInterval(timer));
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://x');
  const q = url.searchParams;
  if (url.pathname === '/__fault') {
    faults = JSON.parse((await readBody(req)).toString() || '{}');
    state = { aborted: [], completed: [], signatureFailures: 0, requests: [], partAttempts: {}, maxInFlight: 0 };
    res.end('{}');
    return;
  }
  if (url.pathname === '/__state') {
    const open = [...uploads.entries()].map(([id, u]) => ({ id, key: u.key }));
    res.end(JSON.stringify({ ...state, open }));
    return;
  }
  const body = await readBody(req);
  const parts = url.pathname.split('/').slice(1);
  const name = decodeURIComponent(parts[0] || '');
  const key = parts.slice(1).map(decodeURIComponent).join('/');
  state.requests.push(`${req.method} ${url.pathname}${url.search}`);

  if (!signatureValid(req)) {
    state.signatureFailures++;
    return error(res, 403, 'SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided.');
  }
  if (faults.stall && (faults.stall === req.method || faults.stall === 'all')) return;  // never answer
  if (faults.trickle && [operation(req, key, q), 'any'].includes(faults.trickle.op)) {
    return trickle(req, faults.trickle.everyMs || 1000, faults.trickle.afterHeaders);
  }
  if (faults.holdPuts && req.method === 'PUT') {
    // Holds every upload of a bucket until `count` of them are held at once
    // or `maxMs` passed; nothing finishes meanwhile, so the most held at once
    // is exactly how many uploads the client runs at a time.
    inFlight++;
    inBucket[name] = (inBucket[name] || 0) + 1;
    state.maxInFlight = Math.max(state.maxInFlight, inFlight);
    state.maxPerBucket = state.maxPerBucket || {};
    state.maxPerBucket[name] = Math.max(state.maxPerBucket[name] || 0, inBucket[name]);
    const until = Date.now() + (faults.holdPuts.maxMs || 1000);
    while (inBucket[name] < faults.holdPuts.count && Date.now() < until) {
      await new Promise((r) => setTimeout(r, 10));
    }
    inFlight--;
    inBucket[name]--;
  }

  if (!key) {
    if (req.method === 'GET' && q.get('list-type') === '2') return listObjects(res, name, q);
    if (req.method === 'PUT') { bucket(name); res.end(); return; }
    if (req.method === 'POST' && q.has('delete')) {
      const md5 = crypto.createHash('md5').update(body).digest('base64');
      if (req.headers['content-md5'] !== md5) return error(res, 400, 'InvalidDigest', 'Content-MD5 mismatch');
      if (okBodyFault(res, 'delete')) return;
      const keys = [...body.toString().matchAll(/<Key>(.*?)<\/Key>/g)].map((m) => m[1]);
      (state.deleteBatches = state.deleteBatches || []).push(keys.length);
      const failing = faults.deleteErrors || [];
      let errs = '';
      for (const k of keys) {
        if (failing.includes(k)) errs += `<Error><Key>${k}</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>`;
        else bucket(name).delete(k);
      }
      return xml(res, 200, `<DeleteResult>${errs}</DeleteResult>`);
    }
    return error(res, 400, 'NotImplemented', 'not in the stand-in');
  }

  if (req.method === 'POST' && q.has('uploads')) {
    if (okBodyFault(res, 'create')) return;
    const id = `upload-${nextUpload++}`;
    uploads.set(id, { bucket: name, key, parts: new Map(), type: req.headers['content-type'] });
    return xml(res, 200, `<InitiateMultipartUploadResult><Bucket>${name}</Bucket><Key>${esc(key)}</Key><UploadId>${id}</UploadId></InitiateMultipartUploadResult>`);
  }
  if (req.method === 'PUT' && q.has('uploadId')) {
    const u = uploads.get(q.get('uploadId'));
    if (!u) return error(res, 404, 'NoSuchUpload', 'no such upload');
    const n = Number(q.get('partNumber'));
    state.partAttempts[n] = (state.partAttempts[n] || 0) + 1;
    if (faults.failPart === n) return error(res, 500, 'InternalError', 'part refused by the stand-in');
    u.parts.set(n, body);
    const etag = '"' + crypto.createHash('md5').update(body).digest('hex') + '"';
    res.writeHead(200, { ETag: etag });
    res.end();
    return;
  }
  if (req.method === 'POST' && q.has('uploadId')) {
    const id = q.get('uploadId');
    const u = uploads.get(id);
    if (!u) return error(res, 404, 'NoSuchUpload', 'no such upload');
    if (okBodyFault(res, 'complete')) return;
    if (faults.completeError) {
      res.writeHead(200, { 'Content-Type': 'application/xml' });
      res.write('<?xml version="1.0" encoding="UTF-8"?>\n');
      res.end('<Error><Code>InternalError</Code><Message>We encountered an internal error. Please try again.</Message></Error>');
      return;
    }
    const numbers = [...body.toString().matchAll(/<PartNumber>(\d+)<\/PartNumber>/g)].map((m) => Number(m[1]));
    const data = Buffer.concat(numbers.map((n) => u.parts.get(n)));
    bucket(name).set(key, { body: data, type: u.type });
    uploads.delete(id);
    state.completed.push(key);
    return xml(res, 200, `<CompleteMultipartUploadResult><Key>${esc(key)}</Key></CompleteMultipartUploadResult>`);
  }
  if (req.method === 'DELETE' && q.has('uploadId')) {
    uploads.delete(q.get('uploadId'));
    state.aborted.push(key);
    res.writeHead(204);
    res.end();
    return;
  }
  if (req.method === 'PUT' && (faults.rejectPut || []).includes(key)) return error(res, 403, 'AccessDenied', 'Access Denied');
  if (req.method === 'PUT') {
    bucket(name).set(key, { body, type: req.headers['content-type'] });
    res.writeHead(200, { ETag: '"' + crypto.createHash('md5').update(body).digest('hex') + '"' });
    res.end();
    return;
  }
  const obj = bucket(name).get(key);
  if (req.method === 'HEAD') {
    if (!obj) { res.writeHead(404); res.end(); return; }
    const size = faults.headSize !== undefined ? faults.headSize : obj.body.length;
    res.writeHead(200, { 'Content-Length': size, 'Content-Type': obj.type || 'application/octet-stream' });
    res.end();
    return;
  }
  if (req.method === 'GET' && faults.unsizedGet) {
    // `unsizedGet: n`: n bytes sent chunked, without a length.
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    const chunk = Buffer.alloc(1024 * 1024, 'u');
    let left = faults.unsizedGet;
    const write = () => {
      while (left > 0) {
        const piece = chunk.subarray(0, Math.min(chunk.length, left));
        left -= piece.length;
        if (!res.write(piece)) { res.once('drain', write); return; }
      }
      res.end();
    };
    res.on('close', () => { left = 0; });
    return write();
  }
  if (req.method === 'GET') {
    if (!obj) return error(res, 404, 'NoSuchKey', 'The specified key does not exist.');
    res.writeHead(200, { 'Content-Length': obj.body.length, 'Content-Type': obj.type || 'application/octet-stream' });
    if (faults.cutBody === 'get') {
      res.write(obj.body.subarray(0, obj.body.length >> 1));
      setTimeout(() => res.socket.destroy(), 20);
      return;
    }
    res.end(obj.body);
    return;
  }
  return error(res, 400, 'NotImplemented', 'not in the stand-in');
}

const server = http.createServer((req, res) => {
  handle(req, res).catch((e) => { res.writeHead(500); res.end(String(e)); });
});
server.keepAliveTimeout = 30000;
server.listen(Number(port), '127.0.0.1', () => console.log(`listening ${port}`));
