// The demo page in headless Chromium against the real bridge, once per
// transport: the virtual tablet writes known strokes when the page starts
// its encrypted capture; the page must receive every sample, decrypt in the
// page, draw the ink where the strokes are, and report the unplug.
//
// Environment: INKORA_SERVICE, INKORA_SERVER, INKORA_VIRTUAL_TABLET (programs),
// INKORA_ARTIFACTS (folder for screenshots), INKORA_TRANSPORTS (default
// "serial usb tls"), CHROMIUM (default /usr/bin/chromium).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openDemo, waitFor, expectedSamples, STROKES } from './harness.mjs';

const SERVICE = process.env.INKORA_SERVICE;
const SERVER = process.env.INKORA_SERVER;
const VIRTUAL_TABLET = process.env.INKORA_VIRTUAL_TABLET;
const ARTIFACTS = process.env.INKORA_ARTIFACTS ?? os.tmpdir();
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const TRANSPORTS = (process.env.INKORA_TRANSPORTS ?? 'serial usb tls').split(/\s+/).filter(Boolean);

// Known gaps of the bridge's report forwarder, reported while the check
// runs: it ends without the removal event when a serial port hangs up (the
// transport throws std::system_error with errc::io_error, not
// Interface::io_error) or a TLS tablet leaves the bus (the carrier's libusb
// LIBUSB_ERROR_NO_DEVICE, not device_removed_error). Delete an entry once the
// forwarder counts that error as a removal.
const REMOVAL_PENDING = {};

// Ink near each stroke point, none in the top-left corner (away from both
// strokes), and the canvas at the tablet's aspect ratio.
function inspectCanvas(points) {
  const canvas = document.getElementById('ink');
  const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  const dark = (x, y) => {
    for (let dy = -2; dy <= 2; ++dy) {
      for (let dx = -2; dx <= 2; ++dx) {
        const px = Math.round(x) + dx;
        const py = Math.round(y) + dy;
        if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height) continue;
        const i = 4 * (py * canvas.width + px);
        if (data[i] + data[i + 1] + data[i + 2] < 600) return true;
      }
    }
    return false;
  };
  const inked = points.filter(([x, y]) => dark(x * canvas.width, y * canvas.height)).length;
  let corner = 0;
  for (let y = 0; y < canvas.height * 0.1; y += 3)
    for (let x = 0; x < canvas.width * 0.05; x += 3) if (dark(x, y)) ++corner;
  return { inked, corner, aspect: canvas.width / canvas.height };
}

for (const transport of TRANSPORTS) {
  test(`the demo page signs on a virtual ${transport} tablet through the bridge`, { timeout: 240000 }, async (t) => {
    assert.ok(SERVICE && existsSync(SERVICE), 'INKORA_SERVICE names the service program');
    assert.ok(SERVER && existsSync(SERVER), 'INKORA_SERVER names the server program');
    assert.ok(VIRTUAL_TABLET && existsSync(VIRTUAL_TABLET), 'INKORA_VIRTUAL_TABLET names the virtual tablet');
    assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is installed (scripts/install-web-deps.sh)`);
    const demo = await openDemo({ transport, service: SERVICE, server: SERVER, virtualTablet: VIRTUAL_TABLET, chromium: CHROMIUM });
    const { page, capability } = demo;
    try {
      const expected = expectedSamples(capability);
      const downCount = () => page.evaluate(() => window.skribDemo.samples.filter((s) => s.pressure > 0).length);
      await waitFor('the signature', async () => (await downCount()) >= expected.length, 30000);
      // What follows the last stroke point (lift, out of proximity) too.
      await page.waitForTimeout(500);
      const seen = await page.evaluate(() => ({
        samples: window.skribDemo.samples, handlerOutputs: window.skribDemo.handlerOutputs,
        decryptedEvents: window.skribDemo.decryptedEvents, drawn: window.skribDemo.drawnSegments,
      }));
      const down = seen.samples.filter((s) => s.pressure > 0);
      t.diagnostic(`${transport}: ${seen.samples.length} pen samples, ${down.length} with pressure, ` +
        `${seen.handlerOutputs.length} blocks decrypted in the page, ${seen.drawn} segments drawn`);

      // Every written point arrives in order with its pressure (the tablet
      // rounds to its own units).
      assert.equal(down.length, expected.length, 'pen-down samples');
      const off = down.map((s, i) => [s, expected[i]]).filter(([s, e]) =>
        Math.abs(s.x - e.x) > 1 || Math.abs(s.y - e.y) > 1 || Math.abs(s.pressure - e.pressure) > 1);
      assert.deepEqual(off, [], 'samples match the strokes');

      // Encrypted tablets (the TLS model sends plain samples inside its TLS
      // session): the page's handler decrypted every block, and the bridge's
      // decrypted-block events carry exactly what the page answered.
      if (transport !== 'tls') {
        assert.ok(seen.handlerOutputs.length >= Math.ceil(seen.samples.length / 2), 'blocks decrypted in the page');
        assert.deepEqual(seen.decryptedEvents, seen.handlerOutputs);
      }

      const ink = await page.evaluate(inspectCanvas, STROKES.flat().map(([x, y]) => [x, y]));
      assert.ok(ink.inked >= STROKES.flat().length * 0.95, `inked points ${ink.inked} of ${STROKES.flat().length}`);
      assert.equal(ink.corner, 0, 'no ink away from the strokes');
      assert.ok(Math.abs(ink.aspect - capability.tabletMaxX / capability.tabletMaxY) < 0.01, 'canvas at the tablet\'s aspect');
      await demo.screenshot(path.join(ARTIFACTS, `demo-page-${transport}.png`));

      // Unplugged: the page hears of it once and says so.
      await t.test(`the page reports the ${transport} tablet's unplug once`, { todo: REMOVAL_PENDING[transport] }, async () => {
        try {
          demo.unplug();
          await waitFor('the removal event', () => page.evaluate(() => window.skribDemo.removed), 15000);
          await page.waitForTimeout(500);
          assert.equal(await page.evaluate(() => window.skribDemo.removals), 1, 'one removal event');
          assert.equal(await page.evaluate(() => window.skribDemo.state), 'removed');
          assert.match(await page.evaluate(() => document.getElementById('status').textContent), /unplugged/);
          await demo.screenshot(path.join(ARTIFACTS, `demo-page-${transport}-removed.png`));
        } catch (e) {
          await demo.screenshot(path.join(ARTIFACTS, `demo-page-${transport}-removal-failed.png`)).catch(() => {});
          if (!REMOVAL_PENDING[transport]) e.message += `\n--- output ---\n${demo.logs()}`;
          throw e;
        }
      });
    } catch (e) {
      await demo.screenshot(path.join(ARTIFACTS, `demo-page-${transport}-failed.png`)).catch(() => {});
      e.message += `\n--- output ---\n${demo.logs()}`;
      throw e;
    } finally {
      await demo.close();
    }
  });
}
