// A long run of the bridge under steady use, for memory and CPU over time
// (not a test; scripts/soak.sh runs it):
//  - the demo page in headless Chromium captures without pause from a
//    virtual serial tablet that signs again as soon as the page has every
//    sample of its last signature (encrypted: each block is decrypted in the page);
//  - a second page of the same user makes calls without pause: DataStore
//    round trips of 0 bytes to 1 MiB, checked, and Protocol gets on a
//    second virtual tablet.
// Every minute it prints the RSS and CPU share (over that minute, 100% = one
// core) of the service and of each of its servers, the pen events the demo
// page received and the calls done; at the end each process's RSS at the
// start and at the end.
//
//   node test/web/soak.mjs BUILD_DIR [MINUTES]
//
// Environment: SOAK_RATE (pen reports a second, default 200),
// SOAK_CALL_PAUSE_MS (pause between the load page's call rounds, default 0),
// CHROMIUM (default /usr/bin/chromium).

import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { openDemo, waitFor, processStat, bridgeServers } from './harness.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const minutes = Number(process.argv[3] ?? 60);
const rate = Number(process.env.SOAK_RATE ?? 200);
const callPauseMs = Number(process.env.SOAK_CALL_PAUSE_MS ?? 0);
if (!(minutes > 0) || !(rate > 0) || !(callPauseMs >= 0)) {
  console.error('usage: node test/web/soak.mjs BUILD_DIR [MINUTES]  (SOAK_RATE > 0, SOAK_CALL_PAUSE_MS >= 0)');
  process.exit(2);
}
const programs = {
  service: path.join(build, 'bridge/service/inkoraSkrib_Service'),
  server: path.join(build, 'bridge/server/inkoraSkrib_Server'),
  virtualTablet: path.join(build, 'tools/inkoraSkrib_VirtualTablet'),
};
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const PAGE = Number(execFileSync('getconf', ['PAGESIZE'], { encoding: 'utf8' }));

// One signature: three strokes across the pad, 600 samples with pressure.
const STROKES = [0.25, 0.5, 0.75].map((row) => Array.from({ length: 200 }, (_, i) =>
  [0.05 + 0.9 * i / 199, row + 0.1 * Math.sin(i / 8), 0.3 + 0.6 * (i % 50) / 49]));
const PER_SIGNATURE = STROKES.flat().length;

let demo = null;
let loadTablet = null;
let running = true;
let cleaning = null;
const cleanUp = () => {
  running = false;
  cleaning ??= (async () => {
    const tabletGone = loadTablet && loadTablet.exitCode === null && loadTablet.signalCode === null
      ? new Promise((resolve) => loadTablet.once('close', resolve)) : null;
    loadTablet?.kill('SIGTERM');
    await demo?.close();
    await tabletGone;
  })();
  return cleaning;
};
const stopOn = (why, code) => {
  if (cleaning) return;
  console.log(`\n${why}: stopping`);
  cleanUp().finally(() => process.exit(code));
};
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => stopOn(signal, 130));
process.on('unhandledRejection', (e) => stopOn(`unexpected: ${e?.message ?? e}`, 1));

const mb = (pages) => (pages * PAGE / (1 << 20)).toFixed(1);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

try {
  // The load page's tablet: a second serial one, never signing.
  loadTablet = spawn(programs.virtualTablet, ['serial', '--no-auto-sign'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let loadOutput = '';
  loadTablet.stdout.on('data', (chunk) => { loadOutput = (loadOutput + chunk).slice(-4096); });
  const loadTabletPort = await waitFor('the load tablet\'s port', () => /serial port: (\S+)/.exec(loadOutput)?.[1], 10000);

  demo = await openDemo({ transport: 'serial', ...programs, strokes: STROKES, rate, logging: false,
    chromium: process.env.CHROMIUM ?? '/usr/bin/chromium' });
  const { page } = demo;
  const servicePid = demo.service.pid;
  const origin = new URL(page.url()).origin;

  // Counting in the demo page: its lists grow with every sample, so they
  // are emptied after each count (the page only shows their lengths).
  const pens = { events: 0, down: 0, signatures: 1, short: 0 };
  const countPens = async () => {
    const seen = await page.evaluate(() => {
      const d = window.skribDemo;
      const events = d.samples.length;
      const down = d.samples.filter((s) => s.pressure > 0).length;
      d.samples.splice(0);
      d.handlerOutputs.splice(0);
      d.decryptedEvents.splice(0);
      return { events, down, state: d.state, error: d.error };
    });
    pens.events += seen.events;
    pens.down += seen.down;
    pens.state = seen.state;
    pens.error = seen.error;
  };

  // The signer: signs again once the page holds every sample of the last
  // signature (or after twice its duration: then the signature counts as short).
  const signer = (async () => {
    const signatureMs = 1000 * PER_SIGNATURE / rate;
    while (running) {
      const wanted = pens.signatures * PER_SIGNATURE;
      const since = Date.now();
      while (running && pens.down < wanted && Date.now() - since < 2 * signatureMs + 5000) {
        await sleep(200);
        await countPens();
      }
      if (!running) break;
      if (pens.down < wanted) {
        ++pens.short;
        pens.down = wanted; // count each short signature once
      }
      ++pens.signatures;
      demo.sign();
    }
  })().catch((e) => { if (running) throw e; });

  // The call load, in a second page (its own WebSocket and page session).
  const loadPage = await page.context().newPage();
  loadPage.on('pageerror', (e) => console.log(`load page error: ${e.message}`));
  await loadPage.goto(`${origin}/demo.html?port=${demo.servicePort}`);
  await loadPage.evaluate(async ({ port, serialPort, pauseMs }) => {
    const { Bridge, DataStore, SerialInterface, Protocol } = await import('./inkoraSkrib.mjs');
    const load = { calls: 0, errors: 0, mismatches: 0, lastError: null, stop: false };
    window.soakLoad = load;
    const bridge = await Bridge.open({ port, callTimeout: 30000 });
    const intf = await SerialInterface.create(bridge);
    const connected = await intf.connect({ fileName: serialPort, baudRate: 128000, useCrc: true });
    if (connected.value !== 0) throw new Error(`the load tablet: ${connected.message}`);
    const protocol = await Protocol.create(bridge, { intf });
    const payload = (size) => {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; ++i) bytes[i] = (i * 31 + size) & 0xff;
      return bytes;
    };
    // Mostly small payloads, now and then a large one.
    const sizes = [0, 1, 100, 4096, 65536, 0, 3, 1000, 16384, 262144, 5, 77, 1 << 20];
    const texts = sizes.map((size) => {
      let binary = '';
      for (const b of payload(size)) binary += String.fromCharCode(b);
      return btoa(binary);
    });
    const count = async (call, check = () => true) => {
      try {
        const result = await call();
        ++load.calls;
        if (!check(result)) ++load.mismatches;
      } catch (e) {
        ++load.errors;
        load.lastError = e.message;
      }
    };
    (async () => {
      for (let round = 0; !load.stop; ++round) {
        const text = texts[round % texts.length];
        let store = null;
        await count(async () => { store = await DataStore.create(bridge, { b64Data: text }); });
        if (store) {
          await count(() => store.getData(), (back) => back === text);
          await count(() => store.remove());
        }
        await count(() => protocol.getStatus());
        await count(() => protocol.getCapability(), (c) => c.tabletMaxX > 0);
        await count(() => protocol.getInformation());
        if (pauseMs > 0) await new Promise((resolve) => setTimeout(resolve, pauseMs));
      }
    })();
  }, { port: demo.servicePort, serialPort: loadTabletPort, pauseMs: callPauseMs });
  const loadState = () => loadPage.evaluate(() => ({ ...window.soakLoad }));

  // Measuring.
  // pid -> { name, firstRss, warmRss (a minute in: buffers and pools have grown), lastRss, ticks, at }
  const seen = new Map();
  const measure = (pid, name, minute) => {
    const stat = processStat(pid);
    if (!stat || stat.state === 'Z') return null;
    const now = Date.now();
    let entry = seen.get(pid);
    let cpu = null;
    if (!entry) {
      entry = { name, firstRss: stat.rssPages, warmRss: null };
      seen.set(pid, entry);
    } else {
      cpu = 100 * (stat.cpuTicks - entry.ticks) / TICKS / ((now - entry.at) / 1000);
    }
    Object.assign(entry, { lastRss: stat.rssPages, ticks: stat.cpuTicks, at: now });
    if (minute >= 1 && entry.warmRss === null) entry.warmRss = stat.rssPages;
    return { rss: stat.rssPages, cpu };
  };
  const report = async (minute) => {
    await countPens();
    const load = await loadState();
    const parts = [];
    const service = measure(servicePid, 'service', minute);
    parts.push(service ? `service ${mb(service.rss)} MB ${service.cpu === null ? '  -  ' : `${service.cpu.toFixed(1)}%`}`
      : 'service GONE');
    for (const pid of bridgeServers(servicePid).sort((a, b) => a - b)) {
      const s = measure(pid, `server ${pid}`, minute);
      if (s) parts.push(`server ${pid} ${mb(s.rss)} MB ${s.cpu === null ? '  -  ' : `${s.cpu.toFixed(1)}%`}`);
    }
    const problems = [];
    if (pens.short) problems.push(`${pens.short} short signatures`);
    if (load.errors) problems.push(`${load.errors} failed calls (last: ${load.lastError})`);
    if (load.mismatches) problems.push(`${load.mismatches} wrong answers`);
    if (pens.state !== 'capturing') problems.push(`page ${pens.state}${pens.error ? `: ${pens.error}` : ''}`);
    console.log(`${String(minute).padStart(4)} min  ${parts.join('  ')}  pen events ${pens.events} ` +
      `(${pens.signatures} signatures)  calls ${load.calls}${problems.length ? `  !! ${problems.join('; ')}` : ''}`);
  };

  console.log(`soak: ${minutes} min; service ${servicePid}; demo page capturing at ${rate} reports/s, ` +
    `${PER_SIGNATURE} samples a signature; a second page calling${callPauseMs ? ` with ${callPauseMs} ms pauses` : ''}`);
  await waitFor('the load page\'s first calls', async () => (await loadState()).calls > 0, 30000, 100);
  await report(0);
  const start = Date.now();
  for (let minute = 1; minute <= Math.ceil(minutes); ++minute) {
    const due = start + Math.min(minute, minutes) * 60000;
    while (Date.now() < due) await sleep(Math.min(1000, due - Date.now()));
    await report(minute === Math.ceil(minutes) ? minutes : minute);
  }
  running = false;
  await loadPage.evaluate(() => { window.soakLoad.stop = true; });
  await signer;

  console.log('\nRSS at the start, after the first minute and at the end:');
  const signed = (pages) => `${pages >= 0 ? '+' : ''}${mb(pages)} MB`;
  for (const [pid, entry] of seen) {
    const warm = entry.warmRss === null ? '' : ` -> ${mb(entry.warmRss)} MB`;
    const sinceWarm = entry.warmRss === null ? '' : `, ${signed(entry.lastRss - entry.warmRss)} after the first minute`;
    console.log(`  ${entry.name.padEnd(14)}: ${mb(entry.firstRss)} MB${warm} -> ${mb(entry.lastRss)} MB ` +
      `(${signed(entry.lastRss - entry.firstRss)} in all${sinceWarm})`);
  }
  const load = await loadState();
  console.log(`pen events ${pens.events} in ${pens.signatures} signatures (${pens.short} short); ` +
    `calls ${load.calls} (${load.errors} failed, ${load.mismatches} wrong)`);
  if (pens.short || load.errors || load.mismatches) process.exitCode = 1;
} catch (e) {
  if (!cleaning) { // not stopped by a signal (which takes the page away under the run)
    console.error(`soak: ${e.message}`);
    if (demo) console.error(demo.logs());
    process.exitCode = 1;
  }
} finally {
  await cleanUp();
}
