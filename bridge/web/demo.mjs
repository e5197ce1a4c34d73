// The demo page: lists the tablets the bridge sees, connects to the chosen
// one, shows a prompt on its screen, runs an encrypted capture with the keys
// held in this page and draws the live ink.
//
// URL parameters: port=N (the service's port, default 9000), serial=PATH
// (offer this serial port), auto=usb|serial|tls|any (pick the first such
// tablet and start at once), rsa=1024|1536|2048, padding=oaep|pkcs1|none,
// aes=128|192|256 (the RSA generation's choices).

import {
  Bridge, GetUsbDevices, GetTlsDevices, GetSerialPorts, UsbInterface, SerialInterface, TlsInterface, Tablet,
  ProtocolHelper, DataStore, ReportHandler, EncryptionHandler, EncryptionHandler2, DiffieHellmanHandler, RsaHandler,
  AsymmetricKeyType, AsymmetricPaddingType, SymmetricKeyType,
} from './inkoraSkrib.mjs';

const params = new URLSearchParams(location.search);
const $ = (id) => document.getElementById(id);

/** What the page has seen, for people reading the console and for tests. */
const demo = {
  state: 'starting',
  error: null,
  device: null,
  capability: null,
  samples: [],
  handlerOutputs: [],
  decryptedEvents: [],
  events: [],
  removed: false,
  removals: 0,
  drawnSegments: 0,
};
window.skribDemo = demo;

let bridge = null;
let session = null; // { tablet, reporter, handlers }
const devices = new Map(); // option value -> { kind, label, record }

function setStatus(text, state, isError = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', isError);
  if (state) demo.state = state;
}

function fail(error, context) {
  console.error(context, error);
  demo.error = `${context}: ${error?.message ?? error}`;
  setStatus(demo.error, 'error', true);
}

// ---- connection to the service ----

async function connectBridge() {
  const port = Number(params.get('port') ?? 9000);
  bridge = new Bridge({ port });
  Object.defineProperty(demo, 'bridge', { value: bridge, configurable: true, enumerable: false });
  $('problem').hidden = true;
  setStatus(`Connecting to the tablet service at ${bridge.url}…`, 'connecting');
  try {
    await bridge.connect();
  } catch (e) {
    $('problem-url').textContent = bridge.url;
    $('problem-open').href = bridge.url.replace(/^wss:/, 'https:') + '/';
    $('problem').hidden = false;
    setStatus('The tablet service is not reachable.', 'unreachable', true);
    demo.error = e.message;
    return false;
  }
  bridge.on('close', (e) => {
    if (demo.state !== 'unreachable') setStatus(`Connection to the service closed: ${e.message}`, 'closed', true);
    $('start').disabled = true;
    $('stop').disabled = true;
    session = null;
  });
  bridge.on('error', (e) => console.warn('bridge:', e.message));
  return true;
}

// ---- tablet list ----

function addDevice(kind, label, record) {
  const value = `${kind}:${label}`;
  if (devices.has(value)) return;
  devices.set(value, { kind, label, record });
  const option = document.createElement('option');
  option.value = value;
  option.textContent = `${kind.toUpperCase()} · ${label}`;
  $('devices').append(option);
}

async function listDevices() {
  devices.clear();
  $('devices').replaceChildren();
  const hex = (n) => n.toString(16).padStart(4, '0');
  const [usb, tls, serial] = await Promise.allSettled([
    GetUsbDevices.getUsbDevices(bridge), GetTlsDevices.getTlsDevices(bridge), GetSerialPorts.getSerialPorts(bridge)]);
  // TLS tablets are USB devices too: list them once, as TLS.
  const tlsNames = new Set(tls.status === 'fulfilled' ? tls.value.map((d) => d.deviceName) : []);
  if (tls.status === 'fulfilled') for (const d of tls.value) addDevice('tls', d.deviceName, d);
  if (usb.status === 'fulfilled') {
    for (const d of usb.value)
      if (!tlsNames.has(d.fileName)) addDevice('usb', `${hex(d.idVendor)}:${hex(d.idProduct)} ${d.fileName}`, d);
  }
  if (serial.status === 'fulfilled') for (const p of serial.value) addDevice('serial', p.name, p.name);
  if (params.get('serial')) addDevice('serial', params.get('serial'), params.get('serial'));
  for (const r of [usb, tls, serial]) if (r.status === 'rejected') console.warn('listing:', r.reason.message);
  if ($('devices').options.length) $('devices').selectedIndex = 0;
  $('start').disabled = $('devices').options.length === 0;
  setStatus($('devices').options.length ? 'Pick a tablet and press “Connect and sign”.' : 'No tablet found.', 'listed');
}

// ---- the prompt picture ----

function promptPicture(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, width, height);
  g.strokeStyle = '#002060';
  g.lineWidth = Math.max(2, width / 200);
  g.strokeRect(g.lineWidth, g.lineWidth, width - 2 * g.lineWidth, height - 2 * g.lineWidth);
  g.fillStyle = '#002060';
  g.font = `${Math.round(height / 10)}px "DejaVu Sans", sans-serif`;
  g.fillText('Please sign below', width * 0.06, height * 0.2);
  g.strokeStyle = '#000';
  g.beginPath();
  g.moveTo(width * 0.1, height * 0.75);
  g.lineTo(width * 0.9, height * 0.75);
  g.stroke();
  return canvas.toDataURL('image/png').split(',')[1];
}

// ---- live ink ----

const ink = { canvas: null, g: null, last: null, queue: [], frame: 0, scaleX: 1, scaleY: 1, width: 1 };

function setUpCanvas(capability) {
  const canvas = $('ink');
  canvas.width = 800;
  canvas.height = Math.max(1, Math.round(800 * capability.tabletMaxY / Math.max(1, capability.tabletMaxX)));
  ink.canvas = canvas;
  ink.g = canvas.getContext('2d');
  ink.g.fillStyle = '#fff';
  ink.g.fillRect(0, 0, canvas.width, canvas.height);
  ink.g.lineCap = 'round';
  ink.g.strokeStyle = '#0b2a6f';
  ink.scaleX = canvas.width / Math.max(1, capability.tabletMaxX);
  ink.scaleY = canvas.height / Math.max(1, capability.tabletMaxY);
  ink.maxPressure = Math.max(1, capability.tabletMaxPressure);
  ink.last = null;
}

function onPen(sample) {
  demo.samples.push({ x: sample.x, y: sample.y, pressure: sample.pressure, sw: sample.sw, rdy: sample.rdy, at: performance.now() });
  const down = sample.pressure > 0 && sample.sw !== 0;
  const point = { x: sample.x * ink.scaleX, y: sample.y * ink.scaleY, w: 0.5 + 5 * sample.pressure / ink.maxPressure };
  if (down && ink.last) ink.queue.push([ink.last, point]);
  ink.last = down ? point : null;
  if (!ink.frame) ink.frame = requestAnimationFrame(drawQueued);
}

// Drawing happens once a frame, whatever the report rate.
function drawQueued() {
  ink.frame = 0;
  const g = ink.g;
  for (const [a, b] of ink.queue) {
    g.lineWidth = (a.w + b.w) / 2;
    g.beginPath();
    g.moveTo(a.x, a.y);
    g.lineTo(b.x, b.y);
    g.stroke();
  }
  demo.drawnSegments += ink.queue.length;
  ink.queue = [];
  $('count-pen').textContent = demo.samples.length;
  $('count-decrypted').textContent = demo.device?.kind === 'tls' ? 'none needed (TLS session)' : demo.handlerOutputs.length;
  $('count-events').textContent = demo.events.length;
}

function describeEvent(e) {
  switch (e.operationModeType) {
    case 1: return `PIN pad: key ${e.keyInput} (${(e.pin ?? '').length} digits entered)`;
    case 3: return `key pad: screen ${e.screenSelected}, key ${e.keyInput}`;
    case 4: return `signature screen: key ${e.keyValue}`;
    default: return `event of mode ${e.operationModeType}`;
  }
}

function onEvent(record) {
  demo.events.push(record);
  const item = document.createElement('li');
  item.textContent = describeEvent(record);
  $('events').append(item);
  drawQueued();
}

// ---- connect, show the prompt, capture ----

function rsaOptions() {
  const bits = { 1024: AsymmetricKeyType.RSA1024, 1536: AsymmetricKeyType.RSA1536, 2048: AsymmetricKeyType.RSA2048 };
  const paddings = { oaep: AsymmetricPaddingType.OAEP, pkcs1: AsymmetricPaddingType.PKCS1, none: AsymmetricPaddingType.None };
  const aes = { 128: SymmetricKeyType.AES128, 192: SymmetricKeyType.AES192, 256: SymmetricKeyType.AES256 };
  return {
    asymmetricKeyType: bits[params.get('rsa') ?? '2048'] ?? AsymmetricKeyType.RSA2048,
    asymmetricPaddingType: paddings[params.get('padding') ?? 'oaep'] ?? AsymmetricPaddingType.OAEP,
    symmetricKeyType: aes[params.get('aes') ?? '128'] ?? SymmetricKeyType.AES128,
  };
}

// Keeps what the page's handler decrypted, to compare with the bridge's events.
function recording(handler) {
  const decrypt = handler.decrypt.bind(handler);
  handler.decrypt = (block) => {
    const plain = decrypt(block);
    demo.handlerOutputs.push(Array.from(plain));
    return plain;
  };
  return handler;
}

async function openInterface(device) {
  if (device.kind === 'usb') {
    const intf = await UsbInterface.create(bridge);
    return [intf, await intf.connect({ usbDevice: device.record, exclusiveLock: true })];
  }
  if (device.kind === 'tls') {
    const intf = await TlsInterface.create(bridge);
    return [intf, await intf.connect({ fileName: device.record.deviceName, connectOption: 2 })];
  }
  const intf = await SerialInterface.create(bridge);
  return [intf, await intf.connect({ fileName: device.record, baudRate: 128000, useCrc: true })];
}

async function start() {
  const device = devices.get($('devices').value);
  if (!device || session) return;
  $('start').disabled = true;
  demo.device = { kind: device.kind, label: device.label };
  demo.samples = [];
  demo.handlerOutputs = [];
  demo.decryptedEvents = [];
  demo.events = [];
  demo.removed = false;
  demo.removals = 0;
  $('events').replaceChildren();
  try {
    setStatus(`Connecting to ${device.label}…`, 'connecting');
    const [intf, result] = await openInterface(device);
    if (result.value !== 0) throw new Error(`cannot open the tablet: ${result.message} (${result.value})`);

    // A TLS tablet's pen data travel inside its TLS session, which the
    // bridge holds: there is no pen-data key exchange for the page to run.
    // The other tablets encrypt their pen data with keys made in this page.
    const tls = device.kind === 'tls';
    const handlers = tls ? [] : [
      await EncryptionHandler.create(bridge, recording(new DiffieHellmanHandler())),
      await EncryptionHandler2.create(bridge, recording(new RsaHandler(rsaOptions()))),
    ];
    for (const h of handlers) h.on('error', (e) => console.warn(`${h.constructor.name}:`, e.message));
    const tablet = await Tablet.create(bridge, tls ? { hasIntf: true, intf }
      : { hasIntf: true, intf, encryptionHandler: handlers[0], encryptionHandler2: handlers[1] });
    session = { tablet, handlers, reporter: null };

    const [information, capability, productId] = await Promise.all([
      tablet.getInformation(), tablet.getCapability(), tablet.getProductId()]);
    demo.capability = capability;
    showInfo({ model: information.modelName, firmware: `${information.firmwareMajorVersion}.${information.firmwareMinorVersion}`,
      product: `0x${productId.toString(16).padStart(4, '0')}`, screen: `${capability.screenWidth} × ${capability.screenHeight}`,
      tablet: `${capability.tabletMaxX} × ${capability.tabletMaxY}, pressure ${capability.tabletMaxPressure}` });
    setUpCanvas(capability);

    setStatus('Showing the prompt on the tablet…', 'picture');
    const flag = await ProtocolHelper.simulateEncodingFlag(bridge, { idProduct: productId, encodingFlag: capability.encodingFlag });
    const colour = await ProtocolHelper.encodingFlagSupportsColor(bridge, { encodingFlag: flag });
    const encodingMode = colour ? ((await tablet.supportsWrite()) ? 20 : 4) : 0;
    const picture = await DataStore.create(bridge, { b64Data: promptPicture(capability.screenWidth, capability.screenHeight) });
    const screenImage = await ProtocolHelper.resizeAndFlatten(bridge, { b64Data: picture, offsetX: 0, offsetY: 0,
      bitmapWidth: capability.screenWidth, bitmapHeight: capability.screenHeight, screenWidth: capability.screenWidth,
      screenHeight: capability.screenHeight, encodingMode, scale: 1, backgroundColor: true, clip: 0x11, dataStore: true });
    await tablet.writeImage({ encodingMode, b64Data: screenImage });
    await Promise.all([picture.remove(), screenImage.remove()]);
    await tablet.setInkingMode({ inkingMode: 1 });

    // Listen before the capture starts, so that no sample is missed.
    const reporter = await ReportHandler.start(bridge, { interfaceQueueHolder: tablet, tabletDecrypt: true });
    session.reporter = reporter;
    reporter.on('pen', onPen);
    reporter.on('event', onEvent);
    reporter.on('decrypted', (block) => demo.decryptedEvents.push(Array.from(block)));
    reporter.on('removed', () => {
      demo.removed = true;
      demo.removals += 1;
      drawQueued();
      setStatus('The tablet was unplugged.', 'removed', true);
      $('stop').disabled = true;
      session = null;
    });
    reporter.on('error', (e) => console.warn('reports:', e.message));

    if (!tls) {
      setStatus('Starting an encrypted capture (keys are made in this page)…', 'keys');
      await tablet.startCapture({ sessionId: crypto.getRandomValues(new Uint32Array(1))[0] });
    }
    if (!demo.removed) {
      setStatus(`Capturing from ${device.label}${tls ? ' (pen data inside the tablet\'s TLS session)' : ''}: ` +
        'sign on the tablet.', 'capturing');
      $('stop').disabled = false;
    }
  } catch (e) {
    fail(e, 'Capture failed');
    $('start').disabled = false;
    session = null;
  }
}

async function stop() {
  const current = session;
  if (!current) return;
  session = null;
  $('stop').disabled = true;
  try {
    await current.tablet.endCapture();
    await current.tablet.setInkingMode({ inkingMode: 0 });
    await current.reporter?.stop();
    await current.tablet.disconnect();
    setStatus(`Capture ended: ${demo.samples.length} pen samples.`, 'stopped');
  } catch (e) {
    fail(e, 'Stopping failed');
  }
  $('start').disabled = false;
}

function showInfo(fields) {
  const list = $('info');
  list.replaceChildren();
  for (const [name, value] of Object.entries(fields)) {
    const dt = document.createElement('dt');
    dt.textContent = name;
    const dd = document.createElement('dd');
    dd.textContent = value;
    list.append(dt, dd);
  }
}

// ---- page wiring ----

async function main() {
  if (!(await connectBridge())) return;
  await listDevices();
  const auto = params.get('auto');
  if (auto) {
    const options = [...$('devices').options];
    // A port named in the address comes first: built-in ports that the
    // listing finds may have nothing behind them.
    const named = params.get('serial') && ['serial', 'any'].includes(auto) ? `serial:${params.get('serial')}` : null;
    const pick = options.find((o) => o.value === named) ??
      options.find((o) => auto === 'any' || o.value.startsWith(`${auto}:`));
    if (!pick) {
      setStatus(`No ${auto} tablet found.`, 'no-device', true);
      return;
    }
    $('devices').value = pick.value;
    await start();
  }
}

$('retry').addEventListener('click', () => main().catch((e) => fail(e, 'Start failed')));
$('refresh').addEventListener('click', () => listDevices().catch((e) => fail(e, 'Listing failed')));
$('start').addEventListener('click', () => start());
$('stop').addEventListener('click', () => stop());
$('add-serial').addEventListener('click', () => {
  const path = $('serial-path').value.trim();
  if (path) {
    addDevice('serial', path, path);
    $('devices').value = `serial:${path}`;
    $('start').disabled = false;
  }
});
main().catch((e) => fail(e, 'Start failed'));
