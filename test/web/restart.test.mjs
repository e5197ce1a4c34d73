// The service killed and started again, with the demo page in headless
// Chromium: the user's server ends by itself, the page's module reports the
// lost connection, and the page reconnects through the module once the
// service listens again; a call is then answered by a fresh server.
//
// Environment: INKORA_SERVICE, INKORA_SERVER, INKORA_VIRTUAL_TABLET (programs),
// CHROMIUM (default /usr/bin/chromium).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { openDemo, waitFor, processStat, bridgeServers } from './harness.mjs';

const SERVICE = process.env.INKORA_SERVICE;
const SERVER = process.env.INKORA_SERVER;
const VIRTUAL_TABLET = process.env.INKORA_VIRTUAL_TABLET;
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

// A zombie has ended; only its parent's wait is missing.
const ended = (pid) => { const s = processStat(pid); return s === null || s.state === 'Z'; };

// One DataStore round trip through the page's bridge: create, read back, remove.
async function roundTrip(page) {
  return page.evaluate(async () => {
    const { DataStore } = await import('./inkoraSkrib.mjs');
    const bridge = window.skribDemo.bridge;
    const text = btoa(`round trip ${Math.random()}`);
    const store = await DataStore.create(bridge, { b64Data: text });
    const back = await store.getRemove();
    return { sent: text, back };
  });
}

test('the service killed and started again: servers end, the page reconnects through the module', { timeout: 120000 }, async (t) => {
  assert.ok(SERVICE && existsSync(SERVICE), 'INKORA_SERVICE names the service program');
  assert.ok(SERVER && existsSync(SERVER), 'INKORA_SERVER names the server program');
  assert.ok(VIRTUAL_TABLET && existsSync(VIRTUAL_TABLET), 'INKORA_VIRTUAL_TABLET names the virtual tablet');
  assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is installed (scripts/install-web-deps.sh)`);
  // Serial: the service is then this test's own child, which it may kill.
  const demo = await openDemo({ transport: 'serial', service: SERVICE, server: SERVER, virtualTablet: VIRTUAL_TABLET, chromium: CHROMIUM });
  const { page } = demo;
  try {
    // Connected, capturing, and a call answered.
    const first = await roundTrip(page);
    assert.equal(first.back, first.sent, 'a call is answered before the kill');
    await page.evaluate(() => {
      window.bridgeCloses = [];
      window.skribDemo.bridge.on('close', (e) => window.bridgeCloses.push({ code: e.code, message: e.message }));
    });
    const oldService = demo.service;
    const oldServers = bridgeServers(oldService.pid);
    assert.ok(oldServers.length >= 1, 'the service runs a server for the page\'s user');

    // SIGKILL: the service gets no chance to stop its servers itself.
    const killedAt = Date.now();
    oldService.kill('SIGKILL');
    assert.equal((await oldService.exited).signal, 'SIGKILL');
    await waitFor('the servers to end', () => oldServers.every(ended), 5000, 20);
    const serversEndedMs = Date.now() - killedAt;

    // The module reports the drop once, as a "closed" BridgeError, and
    // refuses calls and reconnects while the service is away.
    await waitFor('the page to see the connection close',
      () => page.evaluate(() => window.bridgeCloses.length > 0), 5000, 20);
    const down = await page.evaluate(async () => {
      const { GetUsbDevices } = await import('./inkoraSkrib.mjs');
      const bridge = window.skribDemo.bridge;
      const failure = (p) => p.then(() => 'answered', (e) => e.code);
      return {
        closes: [...window.bridgeCloses], connected: bridge.connected, state: window.skribDemo.state,
        call: await failure(GetUsbDevices.isSupportedUsbDevice(bridge, { idVendor: 0xc1, idProduct: 0xa5 })),
        reconnect: await failure(bridge.reconnect()),
      };
    });
    assert.equal(down.closes.length, 1, 'one close event');
    assert.equal(down.closes[0].code, 'closed');
    assert.equal(down.connected, false);
    assert.equal(down.state, 'closed', 'the demo page shows the lost connection');
    assert.equal(down.call, 'closed', 'a call while the service is away fails at once');
    assert.equal(down.reconnect, 'unreachable', 'a reconnect while the service is away fails');

    // The page keeps trying to reconnect, as a page would, while the
    // service starts again; the clock runs from the restart.
    const retrying = page.evaluate(async () => {
      const { DataStore } = await import('./inkoraSkrib.mjs');
      const bridge = window.skribDemo.bridge;
      const deadline = Date.now() + 30000;
      let attempts = 0;
      for (;;) {
        ++attempts;
        try {
          await bridge.reconnect();
          break;
        } catch (e) {
          if (e.code !== 'unreachable' || Date.now() > deadline) throw e;
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      }
      const connectedAt = Date.now();
      const text = btoa('after the restart');
      const back = await (await DataStore.create(bridge, { b64Data: text })).getRemove();
      return { attempts, connectedAt, answeredAt: Date.now(), ok: back === text };
    });
    const restartedAt = Date.now();
    await demo.restartService();
    const listeningMs = Date.now() - restartedAt;
    const again = await retrying;
    assert.ok(again.ok, 'a call is answered after the reconnect');
    const answeredMs = again.answeredAt - restartedAt;
    t.diagnostic(`servers ended ${serversEndedMs} ms after the SIGKILL; after the restart: listening in ${listeningMs} ms, ` +
      `page reconnected in ${again.connectedAt - restartedAt} ms (${again.attempts} attempts), ` +
      `first call answered in ${answeredMs} ms`);

    // The answer came from a fresh server of the new service.
    const newServers = bridgeServers(demo.service.pid);
    assert.ok(newServers.length >= 1, 'the new service runs a server');
    assert.deepEqual(newServers.filter((pid) => oldServers.includes(pid)), [], 'no old server serves again');
    // Every failed attempt ends as "unreachable"; the working one stays open.
    const closes = await page.evaluate(() => window.bridgeCloses.map((c) => c.code));
    assert.deepEqual(closes, ['closed', ...Array(again.attempts).fill('unreachable')]);
  } catch (e) {
    e.message += `\n--- output ---\n${demo.logs()}`;
    throw e;
  } finally {
    await demo.close();
  }
});
