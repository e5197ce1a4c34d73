import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Bridge, BridgeError, UsbInterface, SerialInterface, Tablet, GetUsbDevices, ProtocolHelper, DataStore,
  ReportHandler, EncryptionHandler, EncryptionHandler2, Protocol,
} from '../../../bridge/web/inkoraSkrib.mjs';
import { FakeSocket, openBridge, settle } from './fakeSocket.mjs';

const reply = (call, data, extra = {}) => ({ data, success: true, ticket: call.ticket, ...extra });

test('the bridge opens wss on the loopback address, port 9000 unless told otherwise', () => {
  assert.equal(new Bridge().url, 'wss://127.0.0.1:9000');
  assert.equal(new Bridge({ host: 'localhost', port: 9123 }).url, 'wss://localhost:9123');
  assert.equal(new Bridge({ host: '::1', port: 1 }).url, 'wss://[::1]:1');
});

test('calls carry fresh tickets; replies in any order resolve the right promise; events go to their stream', async () => {
  const { bridge, socket } = await openBridge(Bridge);
  const devices = GetUsbDevices.getUsbDevices(bridge);
  const supported = GetUsbDevices.isSupportedUsbDevice(bridge, { idVendor: 0xc1, idProduct: 0xa5 });
  const failing = ProtocolHelper.simulateEncodingFlag(bridge, { idProduct: 1, encodingFlag: 2 });
  await settle();
  assert.ok(socket.sent.every((text) => text[0] === '1'), 'every call has the "1" marker');
  const [c1, c2, c3] = socket.calls;
  assert.deepEqual(c1, { scope: 'Inkora.Skrib.GetUsbDevices', function: 'getUsbDevices', ticket: c1.ticket });
  assert.deepEqual(c2, { scope: 'Inkora.Skrib.GetUsbDevices', function: 'isSupportedUsbDevice', idVendor: 0xc1,
    idProduct: 0xa5, ticket: c2.ticket });
  assert.equal(new Set([c1.ticket, c2.ticket, c3.ticket]).size, 3);

  const seen = [];
  bridge.addStream(7, { event: (m) => seen.push(m) });
  const unrouted = [];
  bridge.on('event', (m) => unrouted.push(m));
  socket.deliver({ data: { reportId: 1, x: 5 }, stream: 7 });
  socket.deliver(reply(c2, true));
  socket.deliver({ data: { reportId: 1, x: 6 }, stream: 8 });
  socket.deliver({ data: null, success: false, error: 'Value too large.', ticket: c3.ticket });
  socket.deliver(reply(c1, [{ scope: 'Inkora.Skrib.UsbDevice', idProduct: 0xa5 }]));
  assert.equal(await supported, true);
  assert.deepEqual(await devices, [{ scope: 'Inkora.Skrib.UsbDevice', idProduct: 0xa5 }]);
  await assert.rejects(failing, (e) => e instanceof BridgeError && e.message === 'Value too large.' &&
    e.scope === 'Inkora.Skrib.ProtocolHelper' && e.method === 'simulateEncodingFlag');
  assert.deepEqual(seen.map((m) => m.data.x), [5]);
  assert.deepEqual(unrouted.map((m) => m.data.x), [6]);
});

test('what the bridge sends that is not a reply or event is reported, never thrown', async () => {
  const { bridge, socket } = await openBridge(Bridge);
  const errors = [];
  bridge.on('error', (e) => errors.push(e.message));
  const pending = GetUsbDevices.getUsbDevices(bridge);
  await settle();
  for (const junk of ['not json', '[1,2]', 'null', '42'])
    socket.deliver(junk);
  socket.deliver({ data: 1, success: true, ticket: 'nobody' }); // a late answer: ignored
  socket.deliver({ success: false, error: 'promise key 5 not found', ticket: 'set_value:5' });
  socket.deliver(reply(socket.lastCall, []));
  assert.deepEqual(await pending, []);
  assert.deepEqual(errors, ['unreadable message from the bridge', 'unexpected message from the bridge',
    'unexpected message from the bridge', 'unexpected message from the bridge', 'promise key 5 not found']);
});

test('a closed WebSocket rejects every pending call; a refused one rejects connect with a clear message', async () => {
  const { bridge, socket } = await openBridge(Bridge);
  const closes = [];
  bridge.on('close', (e) => closes.push(e.code));
  const a = GetUsbDevices.getUsbDevices(bridge);
  const b = Tablet.from(bridge, { scope: 'Inkora.Skrib.Tablet', id: '12' }).getStatus();
  const reporterClosed = [];
  bridge.addStream(3, { event() {}, closed: (e) => reporterClosed.push(e.code) });
  await settle();
  socket.drop(1006);
  for (const p of [a, b])
    await assert.rejects(p, (e) => e.code === 'closed' && /closed \(code 1006\)/.test(e.message));
  assert.deepEqual(closes, ['closed']);
  assert.deepEqual(reporterClosed, ['closed']);
  await assert.rejects(GetUsbDevices.getUsbDevices(bridge), /not connected/);
  assert.equal(bridge.connected, false);

  const refused = new Bridge({ WebSocket: FakeSocket, port: 9999 });
  const connecting = refused.connect();
  const waiting = GetUsbDevices.getUsbDevices(refused); // waits for the open
  FakeSocket.last.drop(1006);
  for (const p of [connecting, waiting])
    await assert.rejects(p, (e) => e.code === 'unreachable' && /wss:\/\/127\.0\.0\.1:9999/.test(e.message) &&
      /not running/.test(e.message) && /certificate/.test(e.message));
  await assert.rejects(new Bridge({ WebSocket: undefined }).connect().catch((e) => { throw e; }),
    (e) => e.code === 'unreachable' || e instanceof BridgeError);
});

test('reconnect opens a new WebSocket that carries calls again; the old one is ignored', async () => {
  const { bridge, socket: first } = await openBridge(Bridge);
  const stale = GetUsbDevices.getUsbDevices(bridge);
  await settle();
  const reconnecting = bridge.reconnect();
  assert.equal(first.closedByPage, true);
  await assert.rejects(stale, /closed by the page/);
  const second = FakeSocket.last;
  assert.notEqual(second, first);
  second.open();
  await reconnecting;
  const fresh = GetUsbDevices.getUsbDevices(bridge);
  await settle();
  first.deliver(reply(second.lastCall, ['from the old socket']));
  second.deliver(reply(second.lastCall, ['ok']));
  assert.deepEqual(await fresh, ['ok']);
  // A close from the old socket after the reconnect does not touch the new one.
  first.drop();
  assert.equal(bridge.connected, true);
});

test('parameters: references, bytes and images are converted; missing and unknown keys fail before sending', async () => {
  const { bridge, socket } = await openBridge(Bridge);
  const created = UsbInterface.create(bridge);
  await settle();
  assert.deepEqual(socket.lastCall, { scope: 'Inkora.Skrib.UsbInterface', function: 'Constructor',
    ticket: socket.lastCall.ticket });
  socket.deliver(reply(socket.lastCall, { scope: 'Inkora.Skrib.UsbInterface', id: '18446744073709551615' }));
  const intf = await created;
  assert.ok(intf instanceof UsbInterface);
  assert.equal(intf.id, '18446744073709551615', 'the id stays text: it does not fit a double');

  const usbDevice = { scope: 'Inkora.Skrib.UsbDevice', fileName: '/dev/bus/usb/001/005' };
  const connected = intf.connect({ usbDevice, exclusiveLock: true });
  await settle();
  assert.deepEqual(socket.lastCall, { scope: 'Inkora.Skrib.UsbInterface', function: 'connect',
    id: '18446744073709551615', usbDevice, exclusiveLock: true, ticket: socket.lastCall.ticket });
  socket.deliver(reply(socket.lastCall, { message: 'Success', value: 0 }));
  assert.deepEqual(await connected, { message: 'Success', value: 0 });

  const tablet = Tablet.from(bridge, { scope: 'Inkora.Skrib.Tablet', id: '9' });
  const store = DataStore.from(bridge, { scope: 'Inkora.Skrib.DataStore', id: '3' });
  const calls = [
    [() => tablet.decrypt({ data: new Uint8Array([1, 2, 255]) }), { data: [1, 2, 255] }],
    [() => tablet.writeImage({ encodingMode: 4, b64Data: store }), { encodingMode: 4, b64Data: store.ref }],
    [() => tablet.writeImage({ encodingMode: 4, b64Data: Uint8Array.of(0xfb, 0xff) }), { encodingMode: 4, b64Data: '+/8=' }],
    [() => tablet.attach({ intf }), { intf: intf.ref }],
  ];
  for (const [make, params] of calls) {
    const p = make();
    await settle();
    const call = socket.lastCall;
    assert.deepEqual(call, { scope: 'Inkora.Skrib.Tablet', function: call.function, id: '9', ...params, ticket: call.ticket });
    socket.deliver(reply(call, call.function === 'decrypt' ? [4, 5] : null));
    await p;
  }

  const sentBefore = socket.sent.length;
  await assert.rejects(intf.connect({ exclusiveLock: true }), /UsbInterface\.connect: missing parameter "usbDevice"/);
  await assert.rejects(intf.connect({ usbDevice, exclusiveLock: true, exclusive: 1 }), /unknown parameter "exclusive"/);
  await assert.rejects(Tablet.create(bridge, { hasIntf: true, intf: 'x' }), /"intf": expected an instance reference/);
  await assert.rejects(tablet.decrypt({ data: [300] }), /byte values/);
  await assert.rejects(GetUsbDevices.getUsbDevices({}), /must be a Bridge/);
  assert.equal(socket.sent.length, sentBefore, 'nothing was sent for refused calls');
});

test('results: references become instances of their class, bytes and base64 become Uint8Array', async () => {
  const { bridge, socket } = await openBridge(Bridge);
  const tablet = Tablet.from(bridge, { scope: 'Inkora.Skrib.Tablet', id: '1' });
  const serial = SerialInterface.from(bridge, { scope: 'Inkora.Skrib.SerialInterface', id: '2' });
  const cases = [
    [() => tablet.detach(), { scope: 'Inkora.Skrib.SerialInterface', id: '77' }, (r) => r instanceof SerialInterface && r.id === '77'],
    [() => tablet.getDHprime(), [1, 2, 3], (r) => r instanceof Uint8Array && r.join() === '1,2,3'],
    [() => serial.get_({ length: 3 }), 'AQID', (r) => r instanceof Uint8Array && r.join() === '1,2,3'],
    [() => ProtocolHelper.flattenColor24(bridge, { b64Data: 'x', screenWidth: 1, screenHeight: 1, dataStore: true }),
      { scope: 'Inkora.Skrib.DataStore', id: '5' }, (r) => r instanceof DataStore && r.id === '5'],
    [() => ProtocolHelper.flattenColor24(bridge, { b64Data: 'x', screenWidth: 1, screenHeight: 1, dataStore: false }),
      'AAAA\r\nAAAA', (r) => r === 'AAAA\r\nAAAA'],
    [() => tablet.getCapability(), { screenWidth: 800 }, (r) => r.screenWidth === 800],
  ];
  for (const [make, data, check] of cases) {
    const p = make();
    await settle();
    socket.deliver(reply(socket.lastCall, data));
    assert.ok(check(await p), JSON.stringify(data));
  }
  assert.throws(() => Tablet.from(bridge, { scope: 'Inkora.Skrib.Protocol', id: '1' }), /not a reference of Inkora\.Skrib\.Tablet/);
});

test('a call answered twice resolves with the second answer, the one under "ticket2"', async () => {
  const { bridge, socket } = await openBridge(Bridge);
  const protocol = Protocol.from(bridge, { scope: 'Inkora.Skrib.Protocol', id: '1' });
  const intf = UsbInterface.from(bridge, { scope: 'Inkora.Skrib.UsbInterface', id: '2' });
  const started = ProtocolHelper.generateSymmetricKeyAndWaitForEncryptionStatus(bridge,
    { protocol, intf, timeout: 1000, sleepBetweenRetries: 50 });
  await settle();
  const call = socket.lastCall;
  assert.notEqual(call.ticket2, call.ticket);
  socket.deliver(reply(call, null));
  socket.deliver({ data: { statusCodeRSAc: 0 }, success: true, ticket: call.ticket2 });
  assert.deepEqual(await started, { statusCodeRSAc: 0 });

  // Refused at once: the second ticket is dropped with it.
  const refused = ProtocolHelper.generateSymmetricKeyAndWaitForEncryptionStatus(bridge,
    { protocol, intf, timeout: 1000, sleepBetweenRetries: 50 });
  await settle();
  socket.deliver({ data: null, success: false, error: 'intf argument is not a Inkora.Skrib.UsbInterface or Inkora.Skrib.SerialInterface',
    ticket: socket.lastCall.ticket });
  await assert.rejects(refused, /intf argument is not/);
  assert.equal(bridge._pending.size, 0, 'no ticket is left waiting');
});

test('a report forwarder routes its stream\'s records by kind and stops cleanly', async () => {
  const { bridge, socket } = await openBridge(Bridge);
  const tablet = Tablet.from(bridge, { scope: 'Inkora.Skrib.Tablet', id: '4' });
  const starting = ReportHandler.start(bridge, { interfaceQueueHolder: tablet, tabletDecrypt: true });
  await settle();
  const call = socket.lastCall;
  assert.equal(call.scope, 'Inkora.Skrib.ProtocolHelper.ReportHandler');
  assert.equal(call.function, 'startReporting');
  assert.deepEqual(call.interfaceQueueHolder, tablet.ref);
  assert.equal(call.tabletDecrypt, true);
  assert.equal(typeof call.streamId, 'number');
  socket.deliver(reply(call, { scope: 'Inkora.Skrib.ProtocolHelper.ReportHandler', id: '66' }));
  const reporter = await starting;
  assert.equal(reporter.id, '66');

  const got = { pen: [], event: [], decrypted: [], removed: [], error: [] };
  for (const kind of Object.keys(got)) reporter.on(kind, (v) => got[kind].push(v));
  const stream = call.streamId;
  const pen = (x) => ({ reportId: 1, reportSize: 6, x, y: 2, pressure: 3, rdy: 1, sw: 1 });
  socket.deliver({ data: pen(10), stream });
  socket.deliver({ data: { reportId: 256, pd: Array.from({ length: 16 }, (_, i) => i) }, stream });
  socket.deliver({ data: { reportId: 16, reportSize: 16, encryptedSize: 16, sessionId: 9, penData: [pen(11), pen(12)] }, stream });
  socket.deliver({ data: { reportId: 49, reportSize: 20, sessionId: 9, penData: [pen(13), pen(14)], option: [100, 101] }, stream });
  socket.deliver({ data: { reportId: 153, reportSize: 9, operationModeType: 4, keyValue: 1 }, stream });
  socket.deliver({ data: { reportId: 256, pd: [1, 2] }, stream }); // malformed block
  socket.deliver({ data: { reportId: 257 }, stream });
  socket.deliver({ data: pen(99), stream: stream + 1000 });
  assert.deepEqual(got.pen.map((p) => p.x), [10, 11, 12, 13, 14]);
  assert.deepEqual(got.pen.slice(3).map((p) => [p.sessionId, p.option]), [[9, 100], [9, 101]]);
  assert.deepEqual(Array.from(got.decrypted[0]), Array.from({ length: 16 }, (_, i) => i));
  assert.equal(got.event[0].keyValue, 1);
  assert.equal(got.removed.length, 1);
  assert.equal(got.error.length, 1);
  assert.deepEqual(reporter.counts, { reports: 8 - 1, pen: 5, events: 1, decrypted: 2 });

  const stopping = reporter.stop();
  await settle();
  assert.deepEqual(socket.lastCall, { scope: 'Inkora.Skrib.ProtocolHelper.ReportHandler', function: 'stopReporting',
    id: '66', ticket: socket.lastCall.ticket });
  socket.deliver(reply(socket.lastCall, { scope: 'Inkora.Skrib.ProtocolHelper.ReportHandler', id: '66' }));
  await stopping;
  socket.deliver({ data: pen(20), stream });
  assert.equal(got.pen.length, 5, 'no events after stop');
});

test('encryption call-backs are answered with "set_value" by the page\'s handler, in any order', async () => {
  const { bridge, socket } = await openBridge(Bridge);
  let release;
  const handler = {
    requireDH: () => true,
    generateHostPublicKey: () => new Promise((resolve) => { release = () => resolve(Uint8Array.of(7, 8)); }),
    decrypt: (block) => block.map((b) => b ^ 0xff),
    computeSharedKey: () => { throw new Error('tablet value out of range'); },
  };
  const creating = EncryptionHandler.create(bridge, handler);
  await settle();
  const ctor = socket.lastCall;
  assert.deepEqual(ctor, { scope: 'Inkora.Skrib.EncryptionHandler', function: 'Constructor', streamId: ctor.streamId,
    ticket: ctor.ticket });
  socket.deliver(reply(ctor, { scope: 'Inkora.Skrib.EncryptionHandler', id: '31' }));
  const proxy = await creating;
  assert.deepEqual(proxy.ref, { scope: 'Inkora.Skrib.EncryptionHandler', id: '31' });
  const errors = [];
  proxy.on('error', (e) => errors.push(e.message));

  const event = (promiseId, fn, data = null) => ({ data: { scope: 'Inkora.Skrib.EncryptionHandler', promiseId, function: fn, data },
    stream: ctor.streamId });
  const sentBefore = socket.sent.length;
  socket.deliver(event('100', 'generateHostPublicKey')); // answered late
  socket.deliver(event('101', 'requireDH'));
  socket.deliver(event('102', 'decrypt', [0, 1, 2]));
  socket.deliver(event('103', 'computeSharedKey', { devicePublicKey: [1] }));
  socket.deliver(event('104', 'getParameters')); // belongs to the RSA proxy
  await settle();
  release();
  await settle();
  socket.deliver({ data: { scope: 'Inkora.Skrib.EncryptionHandler', function: 'decrypt', stream: ctor.streamId },
    error: 'error waiting on promise 99' });
  const answers = socket.calls.slice(sentBefore);
  const byId = Object.fromEntries(answers.map((a) => [a.promiseId, a]));
  assert.deepEqual(Object.keys(byId).sort(), ['100', '101', '102', '103', '104']);
  for (const a of answers) {
    assert.equal(a.function, 'set_value');
    assert.equal(a.scope, 'Inkora.Skrib.EncryptionHandler');
  }
  assert.deepEqual(answers.map((a) => a.promiseId).slice(-1), ['100'], 'the slow answer goes out last');
  assert.deepEqual(byId['100'].data, [7, 8]);
  assert.equal(byId['101'].data, true);
  assert.deepEqual(byId['102'].data, [255, 254, 253]);
  assert.ok(!('data' in byId['103']), 'a failed call-back is answered without "data"');
  assert.ok(!('data' in byId['104']));
  assert.deepEqual(errors, ['computeSharedKey: tablet value out of range', 'unsupported call-back "getParameters"',
    'error waiting on promise 99']);
});

test('the RSA proxy uses its own class name and accepts only its call-backs', async () => {
  const { bridge, socket } = await openBridge(Bridge);
  const creating = EncryptionHandler2.create(bridge, { getParameters: () => ({ symmetricKeyType: 0 }) });
  await settle();
  const ctor = socket.lastCall;
  assert.equal(ctor.scope, 'Inkora.Skrib.EncryptionHandler2');
  socket.deliver(reply(ctor, { scope: 'Inkora.Skrib.EncryptionHandler2', id: '8' }));
  await creating;
  socket.deliver({ data: { scope: 'Inkora.Skrib.EncryptionHandler2', promiseId: '5', function: 'getParameters', data: null },
    stream: ctor.streamId });
  await settle();
  assert.deepEqual(socket.lastCall, { scope: 'Inkora.Skrib.EncryptionHandler2', function: 'set_value', promiseId: '5',
    ticket: 'set_value:5', data: { symmetricKeyType: 0 } });
});
