import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { resolvePath, serve } from '../../../bridge/web/serve.mjs';

test('the demo server serves only the page files of its folder', () => {
  const cases = [
    ['/', 'demo.html'],
    ['/demo.html?port=9000', 'demo.html'],
    ['/inkoraSkrib.mjs', 'inkoraSkrib.mjs'],
    ['/../CMakeLists.txt', null],
    ['/%2e%2e/%2e%2e/etc/passwd', null],
    ['/..%2f..%2fREADME.md', null],
    ['/node_modules/playwright-core/index.mjs', null],
    ['/.gitignore', null],
    ['/package.json', null], // not a page file type
    ['/%E0%A4%A', null], // malformed escape
  ];
  for (const [url, want] of cases) {
    const got = resolvePath(url);
    assert.equal(got === null ? null : path.basename(got), want, url);
  }
});

test('the demo server answers on the loopback address with the right types', async () => {
  const { server, port } = await serve(0);
  try {
    const page = await fetch(`http://127.0.0.1:${port}/`);
    assert.equal(page.status, 200);
    assert.match(page.headers.get('content-type'), /text\/html/);
    const module = await fetch(`http://127.0.0.1:${port}/inkoraSkrib.mjs`);
    assert.match(module.headers.get('content-type'), /text\/javascript/);
    assert.equal((await fetch(`http://127.0.0.1:${port}/../run`)).status, 404);
    assert.equal((await fetch(`http://127.0.0.1:${port}/demo.html`, { method: 'POST' })).status, 405);
    assert.equal(server.address().address, '127.0.0.1');
  } finally {
    server.close();
  }
});
