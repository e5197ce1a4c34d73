// The end of `./run demo`: the service and a virtual tablet, the demo page in
// headless Chromium, one signature, and a screenshot of the page with the
// live ink.
//
//   node test/web/demo-page.mjs BUILD_DIR [serial|usb|tls]
//
// Writes BUILD_DIR/demo-page.png.

import path from 'node:path';
import { openDemo, waitFor, expectedSamples } from './harness.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const transport = process.argv[3] ?? 'usb';
const output = path.join(build, 'demo-page.png');

const demo = await openDemo({
  transport,
  service: path.join(build, 'bridge/service/inkoraSkrib_Service'),
  server: path.join(build, 'bridge/server/inkoraSkrib_Server'),
  virtualTablet: path.join(build, 'tools/inkoraSkrib_VirtualTablet'),
});
try {
  const wanted = expectedSamples(demo.capability).length;
  await waitFor('the signature', async () =>
    (await demo.page.evaluate(() => window.skribDemo.samples.filter((s) => s.pressure > 0).length)) >= wanted, 30000);
  await demo.page.waitForTimeout(500);
  const seen = await demo.page.evaluate(() => ({
    device: window.skribDemo.device.label, samples: window.skribDemo.samples.length,
    decrypted: window.skribDemo.handlerOutputs.length }));
  await demo.screenshot(output);
  console.log(`the page signed on ${transport} tablet ${seen.device}: ${seen.samples} pen samples, ` +
    `${seen.decrypted} blocks decrypted in the page`);
  console.log(`the page with the live ink: ${output}`);
} catch (e) {
  console.error(e.message);
  console.error(demo.logs());
  process.exitCode = 1;
} finally {
  await demo.close();
}
