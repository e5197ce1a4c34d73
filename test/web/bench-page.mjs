// Speed of the page side, measured in headless Chromium as ratios within one
// run:
//  - round trip of a small bridge call against a bare WebSocket echo (same
//    page, same TLS certificate, same loopback);
//  - pen events per second the page receives and draws while the virtual
//    TLS tablet writes plain samples at a high rate, against the rate the
//    tablet was asked for, and whether any sample was lost.
//
//   node test/web/bench-page.mjs BUILD_DIR [RATE]
//
// RATE defaults to 1000 reports a second, the virtual tablet's highest.

import https from 'node:https';
import crypto from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { openDemo, waitFor } from './harness.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const rate = Number(process.argv[3] ?? 1000);
const programs = {
  service: path.join(build, 'bridge/service/inkoraSkrib_Service'),
  server: path.join(build, 'bridge/server/inkoraSkrib_Server'),
  virtualTablet: path.join(build, 'tools/inkoraSkrib_VirtualTablet'),
};

// A bare secure WebSocket echo: handshake, then every text frame back.
function echoServer(pem) {
  const server = https.createServer({ key: pem, cert: pem }, (_, response) => response.writeHead(404).end());
  server.on('upgrade', (request, socket) => {
    const accept = crypto.createHash('sha1')
      .update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    let buffer = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (;;) {
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f;
        let offset = 2;
        if (length === 126) { if (buffer.length < 4) return; length = buffer.readUInt16BE(2); offset = 4; }
        else if (length === 127) { socket.destroy(); return; }
        const masked = buffer[1] & 0x80;
        const total = offset + (masked ? 4 : 0) + length;
        if (buffer.length < total) return;
        const mask = masked ? buffer.subarray(offset, offset + 4) : null;
        const payload = Buffer.from(buffer.subarray(total - length, total));
        if (mask) for (let i = 0; i < payload.length; ++i) payload[i] ^= mask[i & 3];
        const opcode = buffer[0] & 0x0f;
        buffer = buffer.subarray(total);
        if (opcode === 8) { socket.end(); return; }
        if (opcode !== 1) continue;
        const header = payload.length < 126 ? Buffer.from([0x81, payload.length])
          : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff]);
        socket.write(Buffer.concat([header, payload]));
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// 1. Round trips. The TLS tablet sends plain samples, so the second part
// measures event delivery rather than the page's decryption round trips.
const strokes = [Array.from({ length: Math.max(1000, rate) }, (_, i) => [0.05 + 0.9 * (i % 1000) / 999,
  0.2 + 0.6 * Math.floor(i / 1000) / Math.max(1, Math.ceil(rate / 1000)), 0.5])];
const demo = await openDemo({ transport: 'tls', ...programs, strokes, rate });
let echo = null;
try {
  echo = await echoServer(readFileSync(demo.certificate));
  const { page } = demo;
  const trips = await page.evaluate(async ({ echoPort, rounds }) => {
    const { GetUsbDevices } = await import('./inkoraSkrib.mjs');
    const bridge = window.skribDemo.bridge;
    const socket = new WebSocket(`wss://127.0.0.1:${echoPort}`);
    await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
    const echoOnce = (text) => new Promise((resolve) => { socket.onmessage = () => resolve(); socket.send(text); });
    const call = [];
    const bare = [];
    const message = '1' + JSON.stringify({ scope: 'Inkora.Skrib.GetUsbDevices', function: 'isSupportedUsbDevice',
      idVendor: 0xc1, idProduct: 0xa5, ticket: 1 });
    for (let i = 0; i < rounds; ++i) {
      // Interleaved, so that both see the same machine load.
      let t = performance.now();
      await GetUsbDevices.isSupportedUsbDevice(bridge, { idVendor: 0xc1, idProduct: 0xa5 });
      call.push(performance.now() - t);
      t = performance.now();
      await echoOnce(message);
      bare.push(performance.now() - t);
    }
    socket.close();
    return { call, bare };
  }, { echoPort: echo.address().port, rounds: 300 });
  const callMs = median(trips.call);
  const bareMs = median(trips.bare);
  console.log(`call round trip: median ${callMs.toFixed(3)} ms; bare echo ${bareMs.toFixed(3)} ms; ` +
    `ratio ${(callMs / bareMs).toFixed(2)} (aim: at most 2)`);

  // 2. Pen events at the tablet's rate: the tablet signed once when the
  // page was ready; let that finish, then time a second signature.
  const wanted = strokes[0].length;
  const downCount = () => page.evaluate(() => window.skribDemo.samples.filter((s) => s.pressure > 0).length);
  let last = -1;
  await waitFor('the first signature to end', async () => {
    const now = await downCount();
    const stable = now === last && now > 0;
    last = now;
    return stable;
  }, 60000, 500);
  const before = last;
  const t0 = Date.now();
  demo.sign();
  await waitFor('the samples', async () => (await downCount()) - before >= wanted || Date.now() - t0 > 20000, 30000, 20);
  const seconds = (Date.now() - t0) / 1000;
  await page.waitForTimeout(300);
  const { down, spanMs } = await page.evaluate((skip) => {
    const fresh = window.skribDemo.samples.filter((s) => s.pressure > 0).slice(skip);
    return { down: fresh.length, spanMs: fresh.length > 1 ? fresh[fresh.length - 1].at - fresh[0].at : 0 };
  }, before);
  const drawn = await page.evaluate(() => window.skribDemo.drawnSegments);
  // The page's rate from its first to its last sample of the signature; the
  // tablet paces its reports, so keeping up shows as a ratio of 1.
  const perSecond = spanMs > 0 ? (down - 1) / (spanMs / 1000) : 0;
  console.log(`pen events: ${down} of ${wanted} received (${down >= wanted ? 'none lost' : 'SOME LOST'}), ` +
    `${perSecond.toFixed(0)}/s in the page; ratio to the rate asked of the tablet ${(perSecond / rate).toFixed(2)} ` +
    `(aim: 1); ${seconds.toFixed(2)} s from the signal to the last sample; ${drawn} segments drawn in all`);
} finally {
  echo?.close();
  await demo.close();
}
