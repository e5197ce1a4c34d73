import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import {
  RsaHandler, DiffieHellmanHandler, SymmetricKeyType, AsymmetricPaddingType, AsymmetricKeyType,
  bytesToBigInt, bigIntToBytes, modPow, unpadPkcs1v15,
} from '../../../bridge/web/inkoraSkrib.mjs';

const aesEncrypt = (key, block) => {
  const cipher = crypto.createCipheriv(`aes-${key.length * 8}-ecb`, key, null).setAutoPadding(false);
  return Buffer.concat([cipher.update(block), cipher.final()]);
};
const b64url = (bytes) => Buffer.from(bytes).toString('base64url');

// The tablet's side of the RSA exchange, done by Node's own RSA code: take
// the modulus the page made, encrypt an AES key to it with the padding.
function tabletEncrypt(modulus, exponent, aesKey, padding) {
  const publicKey = crypto.createPublicKey({ key: { kty: 'RSA', n: b64url(modulus), e: b64url(exponent) }, format: 'jwk' });
  if (padding === AsymmetricPaddingType.None) {
    const block = Buffer.alloc(modulus.length);
    aesKey.copy(block, block.length - aesKey.length);
    return crypto.publicEncrypt({ key: publicKey, padding: crypto.constants.RSA_NO_PADDING }, block);
  }
  if (padding === AsymmetricPaddingType.PKCS1)
    return crypto.publicEncrypt({ key: publicKey, padding: crypto.constants.RSA_PKCS1_PADDING }, aesKey);
  return crypto.publicEncrypt({ key: publicKey, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha1' }, aesKey);
}

test('RSA handler: every padding and key size takes the key Node encrypted and decrypts with it', async () => {
  const cases = [
    [AsymmetricPaddingType.OAEP, AsymmetricKeyType.RSA1024, SymmetricKeyType.AES128],
    [AsymmetricPaddingType.OAEP, AsymmetricKeyType.RSA2048, SymmetricKeyType.AES256],
    [AsymmetricPaddingType.PKCS1, AsymmetricKeyType.RSA1024, SymmetricKeyType.AES128],
    [AsymmetricPaddingType.PKCS1, AsymmetricKeyType.RSA1536, SymmetricKeyType.AES192],
    [AsymmetricPaddingType.None, AsymmetricKeyType.RSA1024, SymmetricKeyType.AES128],
    [AsymmetricPaddingType.None, AsymmetricKeyType.RSA2048, SymmetricKeyType.AES256],
  ];
  for (const [asymmetricPaddingType, asymmetricKeyType, symmetricKeyType] of cases) {
    const name = `padding ${asymmetricPaddingType}, key type ${asymmetricKeyType}`;
    const handler = new RsaHandler({ symmetricKeyType, asymmetricPaddingType, asymmetricKeyType });
    assert.deepEqual(handler.getParameters(), { symmetricKeyType, asymmetricPaddingType, asymmetricKeyType });
    const exponent = handler.getPublicExponent();
    const modulus = await handler.generatePublicKey();
    assert.equal(modulus.length, [128, 192, 256][asymmetricKeyType], name);
    assert.ok(modulus[0] & 0x80, `${name}: full-size modulus`);
    const aesKey = crypto.randomBytes([16, 24, 32][symmetricKeyType]);
    await handler.computeSessionKey(Array.from(tabletEncrypt(modulus, exponent, aesKey, asymmetricPaddingType)));
    const block = crypto.randomBytes(16);
    assert.deepEqual(Buffer.from(handler.decrypt(Array.from(aesEncrypt(aesKey, block)))), block, name);
    assert.equal(handler.decryptedBlocks, 1);
  }
});

test('RSA handler refuses what it cannot use', async () => {
  const handler = new RsaHandler({ asymmetricPaddingType: AsymmetricPaddingType.PKCS1,
    asymmetricKeyType: AsymmetricKeyType.RSA1024 });
  await assert.rejects(handler.computeSessionKey(new Array(128).fill(1)), /before generatePublicKey/);
  assert.throws(() => handler.decrypt(new Array(16).fill(0)), /no session key/);
  const modulus = await handler.generatePublicKey();
  await assert.rejects(handler.computeSessionKey(new Array(127).fill(1)), /expected 128 bytes/);
  // A block at or above the modulus is no ciphertext.
  await assert.rejects(handler.computeSessionKey(Array.from(modulus)), /out of range/);
  // Encrypted without padding, so the PKCS#1 check must fail.
  const raw = tabletEncrypt(modulus, Uint8Array.of(1, 0, 1), crypto.randomBytes(16), AsymmetricPaddingType.None);
  await assert.rejects(handler.computeSessionKey(Array.from(raw)), /bad padding/);
  assert.throws(() => new RsaHandler({ asymmetricKeyType: 7 }), /unknown key or padding/);
  // OAEP through WebCrypto: a corrupted block fails cleanly.
  const oaep = new RsaHandler({ asymmetricKeyType: AsymmetricKeyType.RSA1024 });
  const m2 = await oaep.generatePublicKey();
  const c = tabletEncrypt(m2, Uint8Array.of(1, 0, 1), crypto.randomBytes(16), AsymmetricPaddingType.OAEP);
  c[5] ^= 1;
  await assert.rejects(oaep.computeSessionKey(Array.from(c)), /RSA-OAEP decryption failed/);
});

test('PKCS#1 v1.5 unpadding', () => {
  const ps = new Array(8).fill(0x55);
  const cases = [
    { em: [0, 2, ...ps, 0, 9, 8, 7], want: [9, 8, 7] },
    { em: [0, 2, ...ps, 0], want: [] },
    { em: [0, 1, ...ps, 0, 9, 8, 7], error: true }, // block type 1 is for signatures
    { em: [1, 2, ...ps, 0, 9, 8, 7], error: true },
    { em: [0, 2, 1, 2, 3, 4, 5, 6, 7, 0, 9, 8, 7], error: true }, // padding shorter than 8 bytes
    { em: [0, 2, ...ps, 1, 2, 3], error: true }, // no separator
  ];
  for (const { em, want, error } of cases) {
    if (error) assert.throws(() => unpadPkcs1v15(em), /bad padding/, JSON.stringify(em));
    else assert.deepEqual(Array.from(unpadPkcs1v15(em)), want);
  }
});

test('Diffie-Hellman handler agrees the key the tablet computes and decrypts with it', () => {
  // 2^127 - 1 is prime.
  const prime = (1n << 127n) - 1n;
  const base = 5n;
  const handler = new DiffieHellmanHandler();
  assert.equal(handler.requireDH(), true);
  handler.setDH({ dhPrime: Array.from(bigIntToBytes(prime, 16)), dhBase: [0, 5] });
  const hostPublic = handler.generateHostPublicKey();
  assert.equal(hostPublic.length, 16);
  const deviceSecret = bytesToBigInt(crypto.randomBytes(15)) + 2n;
  const devicePublic = modPow(base, deviceSecret, prime);
  handler.computeSharedKey({ devicePublicKey: Array.from(bigIntToBytes(devicePublic, 16)) });
  const key = Buffer.from(bigIntToBytes(modPow(bytesToBigInt(hostPublic), deviceSecret, prime), 16));
  const block = crypto.randomBytes(16);
  assert.deepEqual(Buffer.from(handler.decrypt(Array.from(aesEncrypt(key, block)))), block);
  // The modular power itself, on values with known answers: 2^127 = 1 modulo
  // 2^127 - 1, Fermat's little theorem, and a textbook example.
  assert.equal(modPow(2n, 127n, prime), 1n);
  assert.equal(modPow(2n, 130n, prime), 8n);
  assert.equal(modPow(devicePublic, prime - 1n, prime), 1n);
  assert.equal(modPow(4n, 13n, 497n), 445n);
});

test('Diffie-Hellman handler refuses missing parameters and public values anyone could guess', () => {
  const prime = (1n << 127n) - 1n;
  const fresh = new DiffieHellmanHandler();
  assert.throws(() => fresh.generateHostPublicKey(), /parameters are not set/);
  assert.throws(() => fresh.setDH({ dhPrime: [1, 2, 3], dhBase: [0, 2] }), /expected 16 bytes/);
  for (const bad of [0n, 1n, prime - 1n, prime, prime + 1n]) {
    const handler = new DiffieHellmanHandler();
    handler.setDH({ dhPrime: Array.from(bigIntToBytes(prime, 16)), dhBase: [0, 5] });
    handler.generateHostPublicKey();
    assert.throws(() => handler.computeSharedKey({ devicePublicKey: Array.from(bigIntToBytes(bad, 16)) }),
      /out of range/, `device value ${bad}`);
    assert.throws(() => handler.decrypt(new Array(16).fill(0)), /no session key/);
  }
});
