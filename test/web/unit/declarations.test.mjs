import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as skrib from '../../../bridge/web/inkoraSkrib.mjs';

// The declarations are written by hand; the classes come from the method
// table. Catch the two drifting apart.
test('the type declarations name every class and method of the table, and every export', () => {
  const dts = readFileSync(new URL('../../../bridge/web/inkoraSkrib.d.ts', import.meta.url), 'utf8');
  const declared = (name) => new RegExp(`\\b${name}\\(`).test(dts);
  const missing = [];
  for (const [className, { methods }] of Object.entries(skrib.API)) {
    assert.match(dts, new RegExp(`export class ${className}\\b`), className);
    for (const method of Object.keys(methods)) {
      const jsName = method === 'Constructor' ? 'create' : method;
      if (!declared(jsName)) missing.push(`${className}.${method}`);
      // The generated class really has it, statically or on instances.
      const Class = skrib[className];
      assert.ok(typeof Class[jsName] === 'function' || typeof Class.prototype[jsName] === 'function',
        `${className}.${jsName} exists`);
    }
  }
  for (const name of Object.keys(skrib))
    if (!new RegExp(`export (class|const|function|type|interface) ${name}\\b`).test(dts)) missing.push(name);
  assert.deepEqual(missing, []);
});
