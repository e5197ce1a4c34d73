import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { AesDecryptor } from '../../../bridge/web/inkoraSkrib.mjs';

const hex = (s) => Uint8Array.from(Buffer.from(s, 'hex'));
const counting = (n) => Uint8Array.from({ length: n }, (_, i) => i);

test('AES decryption matches the FIPS-197 example vectors', () => {
  const plain = '00112233445566778899aabbccddeeff';
  const cases = [
    [16, '69c4e0d86a7b0430d8cdb78070b4c55a'],
    [24, 'dda97ca4864cdfe06eaf70a0ec0d7191'],
    [32, '8ea2b7ca516745bfeafc49904b496089'],
  ];
  for (const [keyLength, cipher] of cases) {
    const aes = new AesDecryptor(counting(keyLength));
    assert.equal(Buffer.from(aes.decryptBlock(hex(cipher))).toString('hex'), plain, `AES-${keyLength * 8}`);
  }
  // FIPS-197 appendix B: the cipher example with its own key.
  const b = new AesDecryptor(hex('2b7e151628aed2a6abf7158809cf4f3c'));
  assert.equal(Buffer.from(b.decryptBlock(hex('3925841d02dc09fbdc118597196a0b32'))).toString('hex'),
    '3243f6a8885a308d313198a2e0370734');
});

test('AES decryption undoes Node\'s AES-ECB for random keys and blocks', () => {
  for (const keyLength of [16, 24, 32]) {
    for (let round = 0; round < 50; ++round) {
      const key = crypto.randomBytes(keyLength);
      const block = crypto.randomBytes(16);
      const cipher = crypto.createCipheriv(`aes-${keyLength * 8}-ecb`, key, null).setAutoPadding(false);
      const encrypted = Buffer.concat([cipher.update(block), cipher.final()]);
      assert.deepEqual(Buffer.from(new AesDecryptor(key).decryptBlock(encrypted)), block);
    }
  }
});

test('AES refuses keys and blocks of the wrong size', () => {
  assert.throws(() => new AesDecryptor(new Uint8Array(15)), /16, 24 or 32 bytes/);
  const aes = new AesDecryptor(new Uint8Array(16));
  assert.throws(() => aes.decryptBlock(new Uint8Array(15)), /expected 16 bytes/);
  assert.throws(() => aes.decryptBlock(Array(16).fill(256)), /byte values/);
});
