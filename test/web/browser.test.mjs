// The demo page in headless Chromium against the real bridge: the service in
// console mode with a certificate of its own making, the server it starts,
// and a virtual tablet behind them (serial, USB and TLS). The page signs,
// decrypts in the page and draws; the test checks what the page received
// against the strokes the virtual tablet wrote.
//
// Environment: INKORA_SERVICE, INKORA_VIRTUAL_TABLET (programs),
// INKORA_ARTIFACTS (folder for screenshots and logs), INKORA_TRANSPORTS
// (default "serial usb tls"), CHROMIUM (default /usr/bin/chromium).

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, mkdirSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const WEB = path.resolve(HERE, '../../bridge/web');
const require = createRequire(path.join(WEB, 'package.json'));
const { chromium } = require('playwright-core');
const { serve } = await import(path.join(WEB, 'serve.mjs'));

const SERVICE = process.env.INKORA_SERVICE;
const VIRTUAL_TABLET = process.env.INKORA_VIRTUAL_TABLET;
const ARTIFACTS = process.env.INKORA_ARTIFACTS ?? os.tmpdir();
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const TRANSPORTS = (process.env.INKORA_TRANSPORTS ?? 'serial usb tls').split(/\s+/).filter(Boolean);

// Two strokes the virtual tablet writes: a wave across the pad and a
// slanted line, dense enough to make lines on the canvas.
const STROKES = [
  Array.from({ length: 80 }, (_, i) => [0.1 + 0.8 * i / 79, 0.45 + 0.15 * Math.sin(i / 6), 0.3 + 0.5 * i / 79]),
  Array.from({ length: 40 }, (_, i) => [0.2 + 0.5 * i / 39, 0.8 - 0.1 * i / 39, 0.6]),
];

const children = new Set();
after(() => { for (const child of children) child.kill('SIGKILL'); });

function start(command, args, { env, log }) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  child.output = '';
  const keep = (chunk) => {
    child.output += chunk;
    if (child.output.length > 1 << 20) child.output = child.output.slice(-(1 << 19));
    if (log) log.push(String(chunk));
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => { children.delete(child); resolve({ code, signal }); }));
  return child;
}

async function waitFor(what, check, timeoutMs = 20000, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
}

const accepts = (port) => new Promise((resolve) => {
  const socket = net.connect(port, '127.0.0.1');
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});

async function stopChild(child, timeoutMs = 5000) {
  if (!children.has(child)) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  await child.exited;
  clearTimeout(timer);
}

/** The pen-down samples the virtual tablet sends for STROKES, in tablet units. */
function expectedSamples(capability) {
  return STROKES.flat().filter(([, , p]) => p > 0).map(([x, y, p]) => ({
    x: Math.round(x * capability.tabletMaxX), y: Math.round(y * capability.tabletMaxY),
    pressure: Math.round(p * capability.tabletMaxPressure),
  }));
}

// One run: service (and for USB and TLS the virtual tablet around it), the
// page in Chromium, a signature, then the unplug where the tablet allows it.
async function runTransport(transport, t) {
  const work = mkdtempSync(path.join(os.tmpdir(), `skrib-web-${transport}-`));
  mkdirSync(ARTIFACTS, { recursive: true });
  const logs = [];
  let browser = null;
  let page = null;
  const { server: web, port: pagePort } = await serve(0);
  const servicePort = await freePort();
  try {
    const strokes = path.join(work, 'strokes.txt');
    writeFileSync(strokes, STROKES.map((s) => s.map((p) => p.join(' ')).join('\n')).join('\n\n') + '\n');
    const certificate = path.join(work, 'servercert.pem');
    const created = start(SERVICE, ['--create-certificate', certificate], { log: logs });
    assert.equal((await created.exited).code, 0, `certificate: ${created.output}`);
    const config = path.join(work, 'capturo.conf');
    writeFileSync(config, [
      `ServicePort=${servicePort}`, `Certificate=${certificate}`, 'Logging=1',
      `Service=${path.join(work, 'service.log')}`, `Server=${path.join(path.dirname(SERVICE), 'inkoraSkrib_Server')}`,
      `AllowedOrigins=http://127.0.0.1:${pagePort}`, `RuntimeRoot=${work}`, ''].join('\n'));
    const env = { INKORA_CAPTURO_CONFIG: config, TMPDIR: work };

    let tablet;
    let service;
    let pageQuery = `port=${servicePort}&auto=${transport}`;
    const tabletArgs = ['--no-auto-sign', '--strokes', strokes];
    if (transport === 'serial') {
      tablet = start(VIRTUAL_TABLET, ['serial', ...tabletArgs], { env, log: logs });
      const port = await waitFor('the serial port', () => /serial port: (\S+)/.exec(tablet.output)?.[1]);
      pageQuery += `&serial=${encodeURIComponent(port)}`;
      service = start(SERVICE, ['--console'], { env, log: logs });
    } else {
      // The tool runs the service with the emulated USB tablet attached.
      const model = transport === 'tls' ? ['tls'] : ['usb'];
      tablet = start(VIRTUAL_TABLET, [...model, ...tabletArgs, '--', SERVICE, '--console'], { env, log: logs });
      service = tablet;
    }
    await waitFor('the service to listen', () => accepts(servicePort));

    browser = await chromium.launchPersistentContext(path.join(work, 'profile'), {
      executablePath: CHROMIUM,
      headless: true,
      ignoreHTTPSErrors: true,
      viewport: { width: 1200, height: 800 },
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    page = await browser.newPage();
    page.on('console', (m) => logs.push(`page ${m.type()}: ${m.text()}\n`));
    page.on('pageerror', (e) => logs.push(`page error: ${e.message}\n`));
    await page.goto(`http://127.0.0.1:${pagePort}/demo.html?${pageQuery}`);

    const state = await waitFor('the capture to start', async () => {
      const s = await page.evaluate(() => window.skribDemo?.state);
      if (s === 'error' || s === 'unreachable' || s === 'no-device')
        throw new Error(`page: ${s}: ${await page.evaluate(() => window.skribDemo.error)}`);
      return s === 'capturing' ? s : null;
    }, 60000, 100);
    assert.equal(state, 'capturing');
    const capability = await page.evaluate(() => window.skribDemo.capability);
    const expected = expectedSamples(capability);

    // The tablet writes the strokes when the capture starts.
    await waitFor('the signature', async () =>
      (await page.evaluate(() => window.skribDemo.samples.filter((s) => s.pressure > 0).length)) >= expected.length, 30000);
    await page.waitForTimeout(300);
    const seen = await page.evaluate(() => ({
      samples: window.skribDemo.samples, handlerOutputs: window.skribDemo.handlerOutputs,
      decryptedEvents: window.skribDemo.decryptedEvents, drawn: window.skribDemo.drawnSegments,
    }));
    const down = seen.samples.filter((s) => s.pressure > 0);
    t.diagnostic(`${transport}: ${seen.samples.length} pen samples, ${down.length} with pressure, ` +
      `${seen.handlerOutputs.length} blocks decrypted in the page, ${seen.drawn} segments drawn`);

    // Every written point arrives, in order, with its pressure (the
    // tablet rounds to its units).
    assert.equal(down.length, expected.length, 'pen-down samples');
    const off = down.map((s, i) => [s, expected[i]]).filter(([s, e]) =>
      Math.abs(s.x - e.x) > 1 || Math.abs(s.y - e.y) > 1 || Math.abs(s.pressure - e.pressure) > 1);
    assert.deepEqual(off, [], 'samples match the strokes');

    // Encrypted tablets: the page's own handler decrypted every block, and
    // the bridge's "pd" events carry exactly what the page answered.
    if (transport !== 'tls') {
      assert.ok(seen.handlerOutputs.length >= Math.ceil(seen.samples.length / 2), 'blocks decrypted in the page');
      assert.deepEqual(seen.decryptedEvents, seen.handlerOutputs.slice(0, seen.decryptedEvents.length));
      assert.equal(seen.decryptedEvents.length, seen.handlerOutputs.length);
    }

    // Ink on the canvas where the strokes are, none in an empty corner.
    const ink = await page.evaluate((points) => {
      const canvas = document.getElementById('ink');
      const g = canvas.getContext('2d');
      const { data } = g.getImageData(0, 0, canvas.width, canvas.height);
      const dark = (x, y) => {
        for (let dy = -2; dy <= 2; ++dy) {
          for (let dx = -2; dx <= 2; ++dx) {
            const px = Math.round(x) + dx, py = Math.round(y) + dy;
            if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height) continue;
            const i = 4 * (py * canvas.width + px);
            if (data[i] + data[i + 1] + data[i + 2] < 600) return true;
          }
        }
        return false;
      };
      const inked = points.filter(([x, y]) => dark(x * canvas.width, y * canvas.height)).length;
      let corner = 0;
      for (let y = 0; y < canvas.height * 0.1; ++y)
        for (let x = 0; x < canvas.width * 0.05; ++x) if (dark(x, y)) ++corner;
      return { inked, corner, aspect: canvas.width / canvas.height };
    }, STROKES.flat().map(([x, y]) => [x, y]));
    assert.ok(ink.inked >= STROKES.flat().length * 0.95, `inked points ${ink.inked} of ${STROKES.flat().length}`);
    assert.equal(ink.corner, 0, 'no ink outside the strokes');
    assert.ok(Math.abs(ink.aspect - capability.tabletMaxX / capability.tabletMaxY) < 0.01, 'canvas at the tablet\'s aspect');

    await page.screenshot({ path: path.join(ARTIFACTS, `demo-page-${transport}.png`), fullPage: true });

    // Unplug: closing the serial tablet hangs its port up.
    if (transport === 'serial') {
      await stopChild(tablet);
      await waitFor('the removal event', () => page.evaluate(() => window.skribDemo.removed), 15000);
      assert.equal(await page.evaluate(() => window.skribDemo.state), 'removed');
      await page.screenshot({ path: path.join(ARTIFACTS, `demo-page-${transport}-removed.png`), fullPage: true });
    } else {
      t.diagnostic(`${transport}: the virtual tablet cannot be unplugged while its command runs; removal not checked`);
    }
    await stopChild(service);
    if (tablet !== service) await stopChild(tablet);
  } catch (e) {
    if (page) await page.screenshot({ path: path.join(ARTIFACTS, `demo-page-${transport}-failed.png`), fullPage: true }).catch(() => {});
    const serviceLog = path.join(work, 'service.log');
    const extra = existsSync(serviceLog) ? readFileSync(serviceLog, 'utf8').slice(-4000) : '';
    e.message += `\n--- output ---\n${logs.join('').slice(-6000)}\n--- service log ---\n${extra}`;
    throw e;
  } finally {
    await browser?.close().catch(() => {});
    web.close();
    for (const child of [...children]) await stopChild(child, 2000);
    rmSync(work, { recursive: true, force: true });
  }
}

for (const transport of TRANSPORTS) {
  test(`the demo page signs on a virtual ${transport} tablet through the bridge`, { timeout: 180000 }, async (t) => {
    assert.ok(SERVICE && existsSync(SERVICE), 'INKORA_SERVICE names the service program');
    assert.ok(VIRTUAL_TABLET && existsSync(VIRTUAL_TABLET), 'INKORA_VIRTUAL_TABLET names the virtual tablet');
    assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is installed (scripts/install-web-deps.sh)`);
    await runTransport(transport, t);
  });
}
