// Runs the demo page against the real bridge: the service in console mode
// with a certificate of its own making (it starts the server), a virtual
// tablet behind it, the page served from the loopback address and opened in
// headless Chromium through playwright-core. Used by the browser test and by
// `./run demo`.

import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, mkdirSync, rmSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const WEB = path.resolve(HERE, '../../bridge/web');
const require = createRequire(path.join(WEB, 'package.json'));

// Two strokes the virtual tablet writes: a wave across the pad and a
// slanted line, dense enough to make lines on the canvas.
export const STROKES = [
  Array.from({ length: 80 }, (_, i) => [0.1 + 0.8 * i / 79, 0.45 + 0.15 * Math.sin(i / 6), 0.3 + 0.5 * i / 79]),
  Array.from({ length: 40 }, (_, i) => [0.2 + 0.5 * i / 39, 0.8 - 0.1 * i / 39, 0.6]),
];

/** The pen-down samples the virtual tablet sends for STROKES, in tablet units. */
export function expectedSamples(capability) {
  return STROKES.flat().filter(([, , p]) => p > 0).map(([x, y, p]) => ({
    x: Math.round(x * capability.tabletMaxX), y: Math.round(y * capability.tabletMaxY),
    pressure: Math.round(p * capability.tabletMaxPressure),
  }));
}

export async function waitFor(what, check, timeoutMs = 20000, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

/**
 * From /proc/PID/stat: the state letter, the parent, the CPU time (user and
 * system, in clock ticks) and the resident pages; null once the process is gone.
 */
export function processStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The name in parentheses may hold spaces: the fields follow the last ')'.
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state: f[0], ppid: Number(f[1]), cpuTicks: Number(f[11]) + Number(f[12]), rssPages: Number(f[21]) };
  } catch {
    return null;
  }
}

/** Live bridge servers ("inkoraSkrib_Server --port NAME") started by the service with this pid. */
export function bridgeServers(servicePid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let argv;
    try {
      argv = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (!argv[0]?.endsWith('inkoraSkrib_Server') || argv[1] !== '--port') continue;
    if (processStat(entry)?.ppid === servicePid) found.push(Number(entry));
  }
  return found;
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

class Processes {
  constructor(log) { this.log = log; this.running = new Set(); }

  start(command, args, env) {
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.running.add(child);
    child.output = '';
    const keep = (chunk) => {
      child.output = (child.output + chunk).slice(-(1 << 19));
      // Only the tail is ever shown: keep the log bounded however long the run.
      this.log.push(String(chunk));
      if (this.log.length > 4000) this.log.splice(0, 2000);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    child.exited = new Promise((resolve) => child.on('close', (code, signal) => {
      this.running.delete(child);
      resolve({ code, signal });
    }));
    child.on('error', (e) => this.log.push(`cannot start ${command}: ${e.message}\n`));
    return child;
  }

  async stop(child, timeoutMs = 5000) {
    if (!this.running.has(child)) return child.exited;
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    const result = await child.exited;
    clearTimeout(timer);
    return result;
  }

  async stopAll() { await Promise.all([...this.running].map((c) => this.stop(c, 2000))); }
}

/**
 * Starts everything for one transport ("serial", "usb" or "tls") and opens
 * the demo page, which picks that tablet and starts an encrypted capture.
 * Resolves with { page, capability, unplug(), screenshot(file), close(), logs() }
 * once the page captures.
 */
export async function openDemo({ transport, service, server, virtualTablet, chromium = '/usr/bin/chromium',
                                 extraQuery = '', autoSign = false, strokes: strokeSet = STROKES, rate,
                                 logging = true }) {
  const { chromium: driver } = require('playwright-core');
  const { serve } = await import(path.join(WEB, 'serve.mjs'));
  const work = mkdtempSync(path.join(os.tmpdir(), `skrib-web-${transport}-`));
  const log = [];
  const processes = new Processes(log);
  let browser = null;
  let web = null;
  // With a serial tablet the service is a child of this process and can be
  // killed and started again; under the USB and TLS tools it is theirs.
  let serviceChild = null;
  let startService = null;
  const close = async () => {
    await browser?.close().catch(() => {});
    web?.close();
    await processes.stopAll();
    rmSync(work, { recursive: true, force: true });
  };
  const logs = () => {
    const serviceLog = path.join(work, 'service.log');
    return `${log.join('').slice(-6000)}${existsSync(serviceLog) ? `\n--- service log ---\n${readFileSync(serviceLog, 'utf8').slice(-4000)}` : ''}`;
  };
  try {
    const served = await serve(0);
    web = served.server;
    const servicePort = await freePort();
    const strokes = path.join(work, 'strokes.txt');
    writeFileSync(strokes, strokeSet.map((s) => s.map((p) => p.join(' ')).join('\n')).join('\n\n') + '\n');
    const certificate = path.join(work, 'servercert.pem');
    const created = processes.start(service, ['--create-certificate', certificate]);
    if ((await created.exited).code !== 0) throw new Error('the service could not create its certificate');
    const config = path.join(work, 'capturo.conf');
    writeFileSync(config, [
      // Logging off for long runs: every message is logged, and the file grows.
      `ServicePort=${servicePort}`, `Certificate=${certificate}`, `Logging=${logging ? 1 : 0}`,
      `Service=${path.join(work, 'service.log')}`, `Server=${server}`,
      `AllowedOrigins=http://127.0.0.1:${served.port}`, `RuntimeRoot=${work}`,
      // The server's lines go to the service's output, which is kept for failures.
      'ServerConsole=1', ''].join('\n'));
    const env = { INKORA_CAPTURO_CONFIG: config, TMPDIR: work };

    let query = `port=${servicePort}&auto=${transport}${extraQuery}`;
    const tabletArgs = [...(autoSign ? [] : ['--no-auto-sign']), '--strokes', strokes,
      ...(rate ? ['--rate', String(rate)] : [])];
    let tablet;
    if (transport === 'serial') {
      tablet = processes.start(virtualTablet, ['serial', ...tabletArgs], env);
      const port = await waitFor('the serial port', () => /serial port: (\S+)/.exec(tablet.output)?.[1]);
      query += `&serial=${encodeURIComponent(port)}`;
      serviceChild = processes.start(service, ['--console'], env);
      startService = async () => {
        serviceChild = processes.start(service, ['--console'], env);
        await waitFor('the service to listen again', async () => {
          if (!processes.running.has(serviceChild)) throw new Error('the service ended');
          return accepts(servicePort);
        }, 20000, 20);
      };
    } else {
      // The tool runs the service with the emulated USB tablet attached.
      tablet = processes.start(virtualTablet, [transport, ...tabletArgs, '--', service, '--console'], env);
    }
    await waitFor('the service to listen', async () => {
      if (processes.running.size === 0) throw new Error('the service ended');
      return accepts(servicePort);
    });

    // Chromium puts its singleton socket in TMPDIR; a Unix socket path holds
    // at most 108 bytes, so a deep TMPDIR (a build tree in a deep checkout)
    // would stop it: give it a short private one.
    const browserTmp = mkdtempSync('/tmp/skrib-chromium-');
    browser = await driver.launchPersistentContext(path.join(work, 'profile'), {
      executablePath: chromium,
      env: { ...process.env, TMPDIR: browserTmp },
      headless: true,
      ignoreHTTPSErrors: true,
      viewport: { width: 1200, height: 800 },
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    browser.on('close', () => rmSync(browserTmp, { recursive: true, force: true }));
    const page = await browser.newPage();
    page.on('console', (m) => log.push(`page ${m.type()}: ${m.text()}\n`));
    page.on('pageerror', (e) => log.push(`page error: ${e.message}\n`));
    await page.goto(`http://127.0.0.1:${served.port}/demo.html?${query}`);
    await waitFor('the capture to start', async () => {
      const state = await page.evaluate(() => window.skribDemo?.state);
      if (['error', 'unreachable', 'no-device', 'closed'].includes(state))
        throw new Error(`page: ${state}: ${await page.evaluate(() => window.skribDemo.error)}`);
      return state === 'capturing';
    }, 60000, 100);
    const capability = await page.evaluate(() => window.skribDemo.capability);
    // The other tablets sign when the page starts its capture; a TLS tablet
    // has no capture start, so its signature is asked for here.
    if (transport === 'tls' && !autoSign) tablet.kill('SIGUSR1');
    return {
      page,
      capability,
      certificate,
      tablet,
      /** Sign (again) with the strokes. */
      sign: () => tablet.kill('SIGUSR1'),
      /** Unplugs the tablet: the serial one hangs its port up, a USB or TLS one leaves the bus. */
      unplug: () => tablet.kill('SIGUSR2'),
      servicePort,
      /** The running service process (serial tablets only). */
      get service() { return serviceChild; },
      /** Starts the service again with the same settings and port; resolves once it listens (serial tablets only). */
      restartService: async () => {
        if (!startService) throw new Error(`the service cannot be restarted with a ${transport} tablet`);
        await startService();
      },
      screenshot: async (file) => {
        mkdirSync(path.dirname(file), { recursive: true });
        await page.screenshot({ path: file, fullPage: true });
      },
      close,
      logs,
    };
  } catch (e) {
    e.message += `\n--- output ---\n${logs()}`;
    await close();
    throw e;
  }
}
