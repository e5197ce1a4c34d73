// Client of the tablet bridge for web pages: one ES module, no build step, no
// dependency. The page talks to the local service over a secure WebSocket;
// every call is a JSON object sent as "1" + JSON with a fresh "ticket", the
// reply carries the same "ticket", and events ("stream") arrive in between.
// Encryption keys are made and kept here, in the page.
//
//   import { Bridge, GetUsbDevices, UsbInterface } from './inkoraSkrib.mjs';
//   const bridge = await Bridge.open();
//   const [usbDevice] = await GetUsbDevices.getUsbDevices(bridge);
//   const intf = await UsbInterface.create(bridge);
//   await intf.connect({ usbDevice, exclusiveLock: true });

// ---------------------------------------------------------------------------
// The method table: every class the bridge offers, its methods and their
// parameter keys. Each entry is "key[:kind][?] ... [-> result]": a trailing
// "?" marks an optional key. Kinds convert page values to the wire:
//   ref    an instance of this module (or a {scope, id} object)
//   bytes  Uint8Array or array of numbers -> array of numbers
//   b64    Uint8Array -> base64 text (text passes unchanged)
//   image  Uint8Array -> base64, a DataStore -> its reference, text unchanged
// Results: "ref" wraps a reference in its class, "bytes" and "b64" give a
// Uint8Array, "image" gives base64 text or a DataStore.
// "Constructor" becomes the static create(); classes marked static have only
// static methods taking (bridge, params).
// ---------------------------------------------------------------------------

const INTERFACE_COMMON = {
  Constructor: '-> ref',
  disconnect: '',
  isConnected: '',
  get_: 'length -> b64',
  set: 'base64Data:b64',
  supportsWrite: '',
  write: 'base64Data:b64',
  getReportCountLengths: '',
  getProductId: '',
};

const QUEUE_METHODS = {
  queueNotifyAll: '',
  queueSetPredicateAll: 'predicate',
};

// Getters and setters shared by Protocol and Tablet.
const ACCESSORS = {
  getInformation: '',
  setClearScreen: '',
  setPenDataOptionMode: 'penDataOptionMode',
  getDHprime: '-> bytes',
  setInkingMode: 'inkingMode',
  getStatus: '',
  getHidInformation: '',
  getCapability: '',
  getUid: '',
  setUid: 'uid',
  getUid2: '',
  setDefaultMode: 'defaultMode',
  getDefaultMode: '',
  getHostPublicKey: '-> bytes',
  getDevicePublicKey: '-> bytes',
  setDHprime: 'prime:bytes',
  getDHbase: '-> bytes',
  setDHbase: 'base:bytes',
  setClearScreenArea: 'area',
  getInkingMode: '',
  getInkThreshold: '',
  setInkThreshold: 'inkThreshold',
  getHandwritingThicknessColor: '',
  setHandwritingThicknessColor: 'handwritingThicknessColor',
  getHandwritingThicknessColor24: '',
  setHandwritingThicknessColor24: 'handwritingThicknessColor24',
  getBackgroundColor: '',
  setBackgroundColor: 'backgroundColor',
  getBackgroundColor24: '',
  setBackgroundColor24: 'backgroundColor24',
  getHandwritingDisplayArea: '',
  setHandwritingDisplayArea: 'handwritingDisplayArea',
  getBacklightBrightness: '',
  setBacklightBrightness: 'backlightBrightness',
  getScreenContrast: '',
  setScreenContrast: 'screenContrast',
  getPenDataOptionMode: '',
  getEncryptionStatus: '',
  getEncryptionCommand: 'encryptionCommandNumber',
  // The bridge reads the report rate from this key.
  setReportRate: 'symmetricKeyType',
  getReportRate: '',
  setRenderingMode: 'renderingMode',
  getRenderingMode: '',
  setOperationMode: 'operationMode',
  getOperationMode: '',
  setRomImageHash: 'operationModeType imageType imageNumber',
  getRomImageHash: '',
  setRomImageDelete: 'romImageDeleteMode imageType imageNumber',
  getCurrentImageArea: '',
  setRomImageDisplay: 'operationModeType imageType imageNumber',
  getEserial: '',
};

/** The bridge's classes: JSON class name, kind and methods. */
export const API = Object.freeze({
  DataStore: {
    scope: 'Inkora.Skrib.DataStore',
    methods: {
      Constructor: 'b64Data:b64 -> ref',
      getData: '',
      getRemove: '',
      remove: '',
      setData: 'b64Data:b64',
    },
  },
  ProtocolHelper: {
    scope: 'Inkora.Skrib.ProtocolHelper',
    static: true,
    methods: {
      statusCanSend: 'statusCode reportId opDirection',
      supportsEncryption: 'protocol:ref',
      supportsEncryption_DHprime: 'dhPrime:bytes',
      encodingFlagSupportsColor: 'encodingFlag',
      simulateEncodingFlag: 'idProduct encodingFlag',
      resizeAndFlatten: 'b64Data:image offsetX offsetY bitmapWidth bitmapHeight screenWidth screenHeight ' +
        'encodingMode scale backgroundColor clip dataStore -> image',
      flattenMonochrome: 'b64Data:image screenWidth screenHeight dataStore -> image',
      flattenColor16: 'b64Data:image screenWidth screenHeight dataStore -> image',
      flattenColor24: 'b64Data:image screenWidth screenHeight dataStore -> image',
      writeImageCommon: 'protocol:ref encodingMode maxImageBlockSize imageData:image',
      writeRomImage: 'protocol:ref romStartImageData maxImageBlockSize imageData:image retries sleepBetweenRetries',
      // Answered twice: at once, and with the result under "ticket2".
      generateSymmetricKeyAndWaitForEncryptionStatus: 'protocol:ref intf:ref timeout sleepBetweenRetries -> deferred',
    },
  },
  GetUsbDevices: {
    scope: 'Inkora.Skrib.GetUsbDevices',
    static: true,
    methods: { getUsbDevices: '', isSupportedUsbDevice: 'idVendor idProduct' },
  },
  GetTlsDevices: {
    scope: 'Inkora.Skrib.GetTlsDevices',
    static: true,
    methods: { getTlsDevices: '', isSupportedUsbDevice: 'idVendor idProduct' },
  },
  GetSerialPorts: {
    scope: 'Inkora.Skrib.GetSerialPorts',
    static: true,
    methods: { getSerialPorts: '' },
  },
  SerialProtocol: {
    scope: 'Inkora.Skrib.SerialProtocol',
    static: true,
    methods: {
      getHeaderLength: '',
      isStartReport: 'byte',
      decodeHasCrc: 'header1',
      decodeEncodedDataLength: 'header1 header2',
      calcEncodedDataLength: 'useCrc length',
      encodeHeader: 'useCrc encodedDataLength encodedData:bytes -> bytes',
      encodeReport: 'useCrc report:bytes -> bytes',
      decodeData: 'data:bytes -> bytes',
      checkCrcAndRemove: 'container:bytes',
    },
  },
  UsbInterface: {
    scope: 'Inkora.Skrib.UsbInterface',
    methods: { ...INTERFACE_COMMON, ...QUEUE_METHODS, connect: 'usbDevice exclusiveLock' },
  },
  TlsInterface: {
    scope: 'Inkora.Skrib.TlsInterface',
    methods: { ...INTERFACE_COMMON, connect: 'fileName connectOption' },
  },
  SerialInterface: {
    scope: 'Inkora.Skrib.SerialInterface',
    methods: { ...INTERFACE_COMMON, ...QUEUE_METHODS, connect: 'fileName baudRate useCrc' },
  },
  Protocol: {
    scope: 'Inkora.Skrib.Protocol',
    methods: {
      ...ACCESSORS,
      Constructor: 'intf:ref -> ref',
      rebind: 'intf:ref',
      setReset: 'flag',
      setStartImageData: 'encodingMode',
      setStartImageDataArea: 'encodingMode area',
      setImageDataBlock: 'imageDataBlock:b64',
      setEndImageData: 'endImageDataFlag',
      setHostPublicKey: 'hostPublicKey:bytes',
      setStartCapture: 'sessionId',
      setEndCapture: '',
      setEncryptionCommand: 'encryptionCommand',
      getReportSizeCollection: '',
      EncryptionCommand_initializeSetEncryptionType: 'symmetricKeyType asymmetricPaddingType asymmetricKeyType',
      EncryptionCommand_initializeSetParameterBlock: 'index data:bytes',
      EncryptionCommand_initializeGenerateSymmetricKey: '',
      EncryptionCommand_initializeGetParameterBlock: 'index offset',
      setRomStartImageData: 'romStartImage',
    },
  },
  Tablet: {
    scope: 'Inkora.Skrib.Tablet',
    methods: {
      ...ACCESSORS,
      Constructor: 'hasIntf intf:ref? encryptionHandler:ref? encryptionHandler2:ref? -> ref',
      attach: 'intf:ref',
      detach: '-> ref',
      isSupported: 'reportId',
      getProductId: '',
      startCapture: 'sessionId',
      endCapture: '',
      disconnect: '',
      isConnected: '',
      supportsWrite: '',
      empty: '',
      queueSetPredicateAll: 'predicate',
      getReportCountLengths: '',
      reset: '',
      writeImage: 'encodingMode b64Data:image',
      writeImageArea: 'encodingMode area b64Data:image',
      endImageData: 'endImageDataFlag',
      decrypt: 'data:bytes -> bytes',
      writeRomImage: 'romStartImageData imageData:image',
    },
  },
  ReportHandler: {
    scope: 'Inkora.Skrib.ProtocolHelper.ReportHandler',
    methods: {
      startReporting: 'interfaceQueueHolder:ref tabletDecrypt streamId -> ref',
      stopReporting: '',
    },
  },
  EncryptionHandler: {
    scope: 'Inkora.Skrib.EncryptionHandler',
    methods: { Constructor: 'streamId -> ref' },
  },
  EncryptionHandler2: {
    scope: 'Inkora.Skrib.EncryptionHandler2',
    methods: { Constructor: 'streamId -> ref' },
  },
});

/** Report identifiers of the records and of the bridge's own two events. */
export const ReportId = Object.freeze({
  PenData: 1,
  PenDataEncrypted: 16,
  DevicePublicKey: 20,
  PenDataOption: 48,
  PenDataEncryptedOption: 49,
  PenDataTimeCountSequenceEncrypted: 51,
  PenDataTimeCountSequence: 52,
  EventData: 153,
  EventDataEncrypted: 154,
  DecryptedBlock: 256,
  DeviceRemoved: 257,
});

function parseSignature(text) {
  const [paramText, result = ''] = text.split('->').map((s) => s.trim());
  const params = paramText ? paramText.split(/\s+/).map((item) => {
    const optional = item.endsWith('?');
    const [key, kind = 'value'] = (optional ? item.slice(0, -1) : item).split(':');
    return { key, kind, optional };
  }) : [];
  return { params, result };
}

// ---------------------------------------------------------------------------
// Errors and small helpers
// ---------------------------------------------------------------------------

/** Every failure this module reports: the bridge's "error" text or its own. */
export class BridgeError extends Error {
  constructor(message, { code = 'call-failed', scope, method, cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'BridgeError';
    this.code = code;
    if (scope !== undefined) this.scope = scope;
    if (method !== undefined) this.method = method;
  }
}

/** A tiny event emitter that works the same in browsers and in Node. */
export class Emitter {
  #listeners = new Map();
  on(type, listener) {
    if (!this.#listeners.has(type)) this.#listeners.set(type, new Set());
    this.#listeners.get(type).add(listener);
    return () => this.off(type, listener);
  }
  off(type, listener) { this.#listeners.get(type)?.delete(listener); }
  once(type) { return new Promise((resolve) => { const off = this.on(type, (v) => { off(); resolve(v); }); }); }
  emit(type, value) {
    const set = this.#listeners.get(type);
    if (!set) return false;
    for (const listener of [...set]) {
      try { listener(value); } catch (e) { queueMicrotask(() => { throw e; }); }
    }
    return set.size > 0;
  }
}

/** Bytes to standard base64. */
export function toBase64(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  let text = '';
  for (let i = 0; i < u8.length; i += 0x8000) text += String.fromCharCode(...u8.subarray(i, i + 0x8000));
  return btoa(text);
}

/** Standard base64 (line breaks allowed) to bytes. */
export function fromBase64(text) {
  const binary = atob(String(text).replace(/\s+/g, ''));
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
  return out;
}

/** Checks that `value` is a list of byte values and returns it as a Uint8Array. */
export function toBytes(value, length) {
  if (!(value instanceof Uint8Array)) {
    if (!Array.isArray(value) || !value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255))
      throw new BridgeError('expected an array of byte values', { code: 'bad-data' });
    value = Uint8Array.from(value);
  }
  if (length !== undefined && value.length !== length)
    throw new BridgeError(`expected ${length} bytes, got ${value.length}`, { code: 'bad-data' });
  return value;
}

function isReference(value) {
  return value !== null && typeof value === 'object' && typeof value.scope === 'string' &&
    (typeof value.id === 'string' || typeof value.id === 'number');
}

function toWire(kind, value, where) {
  switch (kind) {
    case 'ref':
      if (value instanceof RemoteObject) return value.ref;
      if (isReference(value)) return { scope: value.scope, id: value.id };
      throw new BridgeError(`${where}: expected an instance reference`, { code: 'bad-argument' });
    case 'bytes':
      return Array.from(toBytes(value));
    case 'b64':
      return value instanceof Uint8Array ? toBase64(value) : value;
    case 'image':
      if (value instanceof Uint8Array) return toBase64(value);
      if (value instanceof RemoteObject) return value.ref;
      return value;
    default:
      return value;
  }
}

// ---------------------------------------------------------------------------
// The connection
// ---------------------------------------------------------------------------

const MARKER = '1';

/**
 * One WebSocket to the bridge service. Calls return promises matched to
 * their replies by ticket; events go to the stream that was registered for
 * their "stream" number. A page session lives as long as its WebSocket:
 * after a reconnect, objects of the old connection are gone.
 */
export class Bridge extends Emitter {
  /** Opens a bridge and waits until it is connected. */
  static async open(options = {}) {
    const bridge = new Bridge(options);
    await bridge.connect();
    return bridge;
  }

  constructor({ host = '127.0.0.1', port = 9000, url, WebSocket: Socket, callTimeout = 0 } = {}) {
    super();
    this.url = url ?? `wss://${host.includes(':') ? `[${host}]` : host}:${port}`;
    this.callTimeout = callTimeout;
    this._Socket = Socket ?? globalThis.WebSocket;
    this._socket = null;
    this._opening = null;
    this._nextTicket = 1;
    this._nextStream = 1;
    this._pending = new Map();
    this._streams = new Map();
    this._openFailed = null;
  }

  get connected() { return this._socket !== null && this._opening === null; }

  /**
   * Opens the WebSocket (again, after a close). Rejects with code
   * "unreachable" when the service does not answer or the browser refuses
   * its certificate (a page cannot tell the two apart).
   */
  connect() {
    if (this._opening) return this._opening;
    if (this._socket) return Promise.resolve(this);
    if (typeof this._Socket !== 'function')
      return Promise.reject(new BridgeError('no WebSocket implementation available', { code: 'unreachable' }));
    let socket;
    try {
      socket = new this._Socket(this.url);
    } catch (e) {
      return Promise.reject(new BridgeError(`cannot open ${this.url}: ${e.message}`, { code: 'unreachable', cause: e }));
    }
    this._socket = socket;
    this._opening = new Promise((resolve, reject) => {
      let opened = false;
      this._openFailed = reject;
      socket.onopen = () => {
        if (this._socket !== socket) return;
        opened = true;
        this._openFailed = null;
        this._opening = null;
        resolve(this);
        this.emit('open', this);
      };
      socket.onmessage = (event) => { if (this._socket === socket) this._receive(event.data); };
      socket.onerror = () => {};
      socket.onclose = (event) => {
        if (this._socket !== socket) return;
        const error = opened
          ? new BridgeError(`connection to the bridge closed (code ${event?.code ?? 'unknown'})`, { code: 'closed' })
          : new BridgeError(`cannot reach the bridge at ${this.url}: the service is not running, or the browser ` +
              'does not trust its certificate', { code: 'unreachable' });
        this._closed(error);
      };
    });
    return this._opening;
  }

  /** Closes the WebSocket; pending calls are rejected. connect() opens it again. */
  close() {
    const socket = this._socket;
    if (!socket) return;
    this._closed(new BridgeError('connection to the bridge closed by the page', { code: 'closed' }));
    try { socket.close(1000); } catch { /* already closing */ }
  }

  /** Closes and opens again: a fresh page session. */
  async reconnect() {
    this.close();
    return this.connect();
  }

  _closed(error) {
    const opening = this._opening;
    const openFailed = this._openFailed;
    this._socket = null;
    this._opening = null;
    this._openFailed = null;
    if (opening) {
      opening.catch(() => {});
      openFailed(error);
    }
    const pending = [...this._pending.values()];
    this._pending.clear();
    for (const p of pending) p.fail(error);
    const streams = [...this._streams.values()];
    this._streams.clear();
    for (const s of streams) s.closed?.(error);
    this.emit('close', error);
  }

  /** A stream number not yet used on this bridge, for events of one object. */
  newStreamId() { return this._nextStream++; }

  /** Routes events with this "stream" to `{ event(msg), closed(error) }`. */
  addStream(streamId, sink) { this._streams.set(streamId, sink); }
  removeStream(streamId) { this._streams.delete(streamId); }

  /** Sends one JSON object as it is, without waiting for anything. */
  send(message) {
    const socket = this._socket;
    if (!socket || this._opening)
      throw new BridgeError('not connected to the bridge', { code: 'closed' });
    socket.send(MARKER + JSON.stringify(message));
  }

  /**
   * Calls `method` of the class `scope` with the parameters `params` (keys as
   * the bridge names them) and resolves with the reply's "data".
   * `extraTickets` names further keys that get their own ticket; their
   * replies resolve the promises in the returned `extra` object.
   */
  async call(scope, method, params = {}, { extraTickets = [] } = {}) {
    if (this._opening) await this._opening;
    const ticket = this._nextTicket++;
    const message = { scope, function: method, ...params, ticket };
    const extra = {};
    const entries = [];
    const register = (t) => new Promise((resolve, reject) => {
      let timer = null;
      const done = () => { if (timer) clearTimeout(timer); this._pending.delete(t); };
      const entry = {
        ok: (data) => { done(); resolve(data); },
        fail: (error) => { done(); reject(error); },
        scope, method,
      };
      if (this.callTimeout > 0) {
        timer = setTimeout(() => entry.fail(new BridgeError(`${scope}.${method}: no answer within ${this.callTimeout} ms`,
          { code: 'timeout', scope, method })), this.callTimeout);
      }
      this._pending.set(t, entry);
      entries.push(entry);
    });
    for (const key of extraTickets) {
      const t = this._nextTicket++;
      message[key] = t;
      extra[key] = register(t);
      extra[key].catch(() => {});
    }
    const reply = register(ticket);
    try {
      this.send(message);
    } catch (e) {
      for (const entry of entries) entry.fail(e);
    }
    // A refused call gets no further answers: drop its other tickets too.
    const data = await reply.catch((e) => { for (const entry of entries) entry.fail(e); throw e; });
    return extraTickets.length ? { data, extra } : data;
  }

  _receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      this.emit('error', new BridgeError('unreadable message from the bridge', { code: 'protocol' }));
      return;
    }
    if (message === null || typeof message !== 'object' || Array.isArray(message)) {
      this.emit('error', new BridgeError('unexpected message from the bridge', { code: 'protocol' }));
      return;
    }
    if ('success' in message) {
      const entry = this._pending.get(message.ticket);
      if (!entry) {
        // Answers nobody waits for: only failures are worth telling.
        if (message.success !== true)
          this.emit('error', new BridgeError(String(message.error ?? 'call failed'), { code: 'call-failed' }));
        return;
      }
      if (message.success === true) entry.ok(message.data);
      else entry.fail(new BridgeError(typeof message.error === 'string' ? message.error : 'call failed',
        { code: 'call-failed', scope: entry.scope, method: entry.method }));
      return;
    }
    // An event: "stream" on the message, or inside "data" on error events.
    const stream = typeof message.stream === 'number' ? message.stream : message.data?.stream;
    const sink = this._streams.get(stream);
    if (sink) sink.event(message);
    else this.emit('event', message);
  }
}

// ---------------------------------------------------------------------------
// Classes built from the table
// ---------------------------------------------------------------------------

const classesByScope = new Map();

/** Base of every class of the bridge: a bridge and an instance reference. */
export class RemoteObject extends Emitter {
  constructor(bridge, ref) {
    super();
    this.bridge = bridge;
    this.ref = ref === undefined ? undefined : { scope: ref.scope, id: ref.id };
  }
  get id() { return this.ref?.id; }
  toJSON() { return this.ref; }
}

function convertParams(name, method, params, signature) {
  const where = `${name}.${method}`;
  if (params === null || typeof params !== 'object')
    throw new BridgeError(`${where}: parameters must be an object`, { code: 'bad-argument' });
  const known = new Set(signature.params.map((p) => p.key));
  for (const key of Object.keys(params)) {
    if (!known.has(key))
      throw new BridgeError(`${where}: unknown parameter "${key}"`, { code: 'bad-argument' });
  }
  const out = {};
  for (const p of signature.params) {
    const value = params[p.key];
    if (value === undefined) {
      if (p.optional) continue;
      throw new BridgeError(`${where}: missing parameter "${p.key}"`, { code: 'bad-argument' });
    }
    out[p.key] = toWire(p.kind, value, `${where}: "${p.key}"`);
  }
  return out;
}

function wrapReference(bridge, ref) {
  const Class = classesByScope.get(ref.scope) ?? RemoteObject;
  return new Class(bridge, ref);
}

function convertResult(bridge, kind, data) {
  switch (kind) {
    case 'ref': return isReference(data) ? wrapReference(bridge, data) : data;
    case 'bytes': return Array.isArray(data) ? toBytes(data) : data;
    case 'b64': return typeof data === 'string' ? fromBase64(data) : data;
    case 'image': return isReference(data) ? wrapReference(bridge, data) : data;
    default: return data;
  }
}

async function invoke(bridge, name, scope, method, signature, params, ref) {
  if (!(bridge instanceof Bridge))
    throw new BridgeError(`${name}.${method}: the first argument must be a Bridge`, { code: 'bad-argument' });
  const wire = convertParams(name, method, params ?? {}, signature);
  if (ref) wire.id = ref.id;
  if (signature.result === 'deferred') {
    const { extra } = await bridge.call(scope, method, wire, { extraTickets: ['ticket2'] });
    return extra.ticket2;
  }
  return convertResult(bridge, signature.result, await bridge.call(scope, method, wire));
}

function defineClass(name, Base = RemoteObject) {
  const { scope, methods, static: isStatic } = API[name];
  const Class = class extends Base {};
  Object.defineProperty(Class, 'name', { value: name });
  Class.scope = scope;
  Class.methods = Object.keys(methods);
  for (const [method, text] of Object.entries(methods)) {
    const signature = parseSignature(text);
    if (method === 'Constructor') {
      Class.create = function create(bridge, params) {
        return invoke(bridge, name, scope, method, signature, params).then((ref) => {
          if (!(ref instanceof RemoteObject))
            throw new BridgeError(`${name}.create: the bridge answered without a reference`, { code: 'protocol' });
          return ref;
        });
      };
    } else if (isStatic) {
      Class[method] = function (bridge, params) {
        return invoke(bridge, name, scope, method, signature, params);
      };
    } else {
      Class.prototype[method] = function (params) {
        if (!this.ref) return Promise.reject(new BridgeError(`${name}.${method}: no instance`, { code: 'bad-argument' }));
        return invoke(this.bridge, name, scope, method, signature, params, this.ref);
      };
    }
  }
  /** Wraps an existing reference ({scope, id}) of this class. */
  Class.from = function from(bridge, ref) {
    if (!isReference(ref) || ref.scope !== scope)
      throw new BridgeError(`${name}.from: not a reference of ${scope}`, { code: 'bad-argument' });
    return new this(bridge, ref);
  };
  classesByScope.set(scope, Class);
  return Class;
}

export const DataStore = defineClass('DataStore');
export const ProtocolHelper = defineClass('ProtocolHelper');
export const GetUsbDevices = defineClass('GetUsbDevices');
export const GetTlsDevices = defineClass('GetTlsDevices');
export const GetSerialPorts = defineClass('GetSerialPorts');
export const SerialProtocol = defineClass('SerialProtocol');
export const UsbInterface = defineClass('UsbInterface');
export const TlsInterface = defineClass('TlsInterface');
export const SerialInterface = defineClass('SerialInterface');
export const Protocol = defineClass('Protocol');
export const Tablet = defineClass('Tablet');

// ---------------------------------------------------------------------------
// Live reports
// ---------------------------------------------------------------------------

const PEN_IDS = new Set([ReportId.PenData, ReportId.PenDataOption, ReportId.PenDataTimeCountSequence,
  ReportId.PenDataTimeCountSequenceEncrypted]);
const PEN_PAIR_IDS = new Set([ReportId.PenDataEncrypted, ReportId.PenDataEncryptedOption]);

/**
 * A report forwarder. Events:
 *   "pen"       one pen sample {x, y, pressure, sw, rdy, ...} (encrypted
 *               reports with two samples give two events)
 *   "event"     key, PIN-pad and signature-screen events (report 153/154)
 *   "decrypted" the 16-byte block after decryption (Uint8Array)
 *   "publicKey" the tablet's public key record
 *   "removed"   the tablet was unplugged; no further events follow
 *   "report"    every record as received, before the above
 *   "error"     an error event of the bridge for this stream
 *   "close"     the connection closed
 */
const ReportHandlerBase = defineClass('ReportHandler');
export class ReportHandler extends ReportHandlerBase {
  /**
   * Starts forwarding the reports of an interface or tablet:
   * `{interfaceQueueHolder, tabletDecrypt}`; the stream id is chosen here.
   */
  static async start(bridge, { interfaceQueueHolder, tabletDecrypt = false } = {}) {
    if (!(bridge instanceof Bridge))
      throw new BridgeError('ReportHandler.start: the first argument must be a Bridge', { code: 'bad-argument' });
    const streamId = bridge.newStreamId();
    const reporter = new ReportHandler(bridge);
    reporter.streamId = streamId;
    bridge.addStream(streamId, reporter._sink());
    try {
      const ref = await ReportHandler.startReporting(bridge, { interfaceQueueHolder, tabletDecrypt, streamId });
      reporter.ref = ref.ref;
      return reporter;
    } catch (e) {
      bridge.removeStream(streamId);
      throw e;
    }
  }

  static startReporting(bridge, params) {
    const signature = parseSignature(API.ReportHandler.methods.startReporting);
    return invoke(bridge, 'ReportHandler', API.ReportHandler.scope, 'startReporting', signature, params);
  }

  constructor(bridge, ref) {
    super(bridge, ref);
    this.streamId = undefined;
    this.counts = { reports: 0, pen: 0, events: 0, decrypted: 0 };
  }

  /** Stops forwarding and releases the forwarder in the bridge. */
  async stop() {
    try {
      return await this.stopReporting();
    } finally {
      this.bridge.removeStream(this.streamId);
    }
  }

  _sink() {
    return {
      event: (message) => this._event(message),
      closed: (error) => this.emit('close', error),
    };
  }

  _event(message) {
    if ('error' in message) {
      this.emit('error', new BridgeError(String(message.error), { code: 'event' }));
      return;
    }
    const record = message.data;
    if (record === null || typeof record !== 'object') return;
    this.counts.reports++;
    this.emit('report', record);
    const id = record.reportId;
    if (PEN_IDS.has(id)) {
      this.counts.pen++;
      this.emit('pen', record);
    } else if (PEN_PAIR_IDS.has(id) && Array.isArray(record.penData)) {
      record.penData.forEach((pen, i) => {
        const sample = { ...pen, sessionId: record.sessionId };
        if (Array.isArray(record.option)) sample.option = record.option[i];
        this.counts.pen++;
        this.emit('pen', sample);
      });
    } else if (id === ReportId.EventData || id === ReportId.EventDataEncrypted) {
      this.counts.events++;
      this.emit('event', record);
    } else if (id === ReportId.DecryptedBlock) {
      this.counts.decrypted++;
      try { this.emit('decrypted', toBytes(record.pd, 16)); } catch (e) { this.emit('error', e); }
    } else if (id === ReportId.DeviceRemoved) {
      this.emit('removed', record);
    } else if (id === ReportId.DevicePublicKey) {
      this.emit('publicKey', record);
    }
  }
}
classesByScope.set(API.ReportHandler.scope, ReportHandler);

// ---------------------------------------------------------------------------
// Encryption call-backs answered in the page
// ---------------------------------------------------------------------------

function answerValue(value) {
  if (value === undefined) return null;
  if (value instanceof Uint8Array) return Array.from(value);
  return value;
}

function makeProxyClass(name) {
  const Base = defineClass(name);
  const Proxy = class extends Base {
    /**
     * Creates the bridge's proxy and answers its call-backs with `handler`
     * (a DiffieHellmanHandler or RsaHandler, or any object with the same
     * methods). Events: "callback" {function, data}, "error".
     */
    static async create(bridge, handler) {
      if (!(bridge instanceof Bridge))
        throw new BridgeError(`${name}.create: the first argument must be a Bridge`, { code: 'bad-argument' });
      if (!handler || typeof handler !== 'object')
        throw new BridgeError(`${name}.create: a handler object is needed`, { code: 'bad-argument' });
      const streamId = bridge.newStreamId();
      const proxy = new Proxy(bridge);
      proxy.handler = handler;
      proxy.streamId = streamId;
      bridge.addStream(streamId, {
        event: (message) => { proxy._callback(message); },
        closed: (error) => proxy.emit('close', error),
      });
      try {
        const ref = await bridge.call(Base.scope, 'Constructor', { streamId });
        if (!isReference(ref)) throw new BridgeError(`${name}.create: the bridge answered without a reference`, { code: 'protocol' });
        proxy.ref = { scope: ref.scope, id: ref.id };
        return proxy;
      } catch (e) {
        bridge.removeStream(streamId);
        throw e;
      }
    }

    async _callback(message) {
      if ('error' in message) {
        this.emit('error', new BridgeError(String(message.error), { code: 'event', scope: Base.scope,
          method: message.data?.function }));
        return;
      }
      const inner = message.data;
      if (!inner || typeof inner !== 'object' || typeof inner.function !== 'string' ||
          (typeof inner.promiseId !== 'string' && typeof inner.promiseId !== 'number')) {
        this.emit('error', new BridgeError('malformed call-back event', { code: 'protocol' }));
        return;
      }
      this.emit('callback', { function: inner.function, data: inner.data });
      // The ticket only names the promise in case the bridge refuses it;
      // a successful "set_value" is not answered.
      const answer = { scope: Base.scope, function: 'set_value', promiseId: inner.promiseId,
        ticket: `set_value:${inner.promiseId}` };
      try {
        const fn = this.handler[inner.function];
        if (!CALLBACKS[name].has(inner.function) || typeof fn !== 'function')
          throw new BridgeError(`unsupported call-back "${inner.function}"`, { code: 'bad-data' });
        answer.data = answerValue(await fn.call(this.handler, inner.data ?? null));
      } catch (e) {
        // Without "data" the bridge gives up on this call-back at once
        // instead of waiting for its time-out.
        this.emit('error', e instanceof BridgeError ? e : new BridgeError(`${inner.function}: ${e?.message ?? e}`,
          { code: 'handler', cause: e }));
      }
      try { this.bridge.send(answer); } catch (e) { this.emit('error', e); }
    }
  };
  Object.defineProperty(Proxy, 'name', { value: name });
  classesByScope.set(Base.scope, Proxy);
  return Proxy;
}

const CALLBACKS = {
  EncryptionHandler: new Set(['reset', 'clearKeys', 'requireDH', 'setDH', 'generateHostPublicKey',
    'computeSharedKey', 'decrypt']),
  EncryptionHandler2: new Set(['reset', 'clearKeys', 'getParameters', 'getPublicExponent', 'generatePublicKey',
    'computeSessionKey', 'decrypt']),
};

export const EncryptionHandler = makeProxyClass('EncryptionHandler');
export const EncryptionHandler2 = makeProxyClass('EncryptionHandler2');

// ---------------------------------------------------------------------------
// AES decryption of single blocks (the tablet encrypts each 16-byte block on
// its own, without chaining, which WebCrypto does not offer)
// ---------------------------------------------------------------------------

const SBOX = new Uint8Array(256);
const INV_SBOX = new Uint8Array(256);
const MUL9 = new Uint8Array(256);
const MUL11 = new Uint8Array(256);
const MUL13 = new Uint8Array(256);
const MUL14 = new Uint8Array(256);
{
  const xtime = (a) => ((a << 1) ^ (a & 0x80 ? 0x1b : 0)) & 0xff;
  const mul = (a, b) => {
    let r = 0;
    for (; b; b >>= 1, a = xtime(a)) if (b & 1) r ^= a;
    return r;
  };
  // S-box: multiplicative inverse in GF(2^8) followed by the affine map.
  const rotl = (x, s) => ((x << s) | (x >> (8 - s))) & 0xff;
  let p = 1;
  let q = 1;
  do {
    p = p ^ xtime(p); // p * 3
    q ^= q << 1; q ^= q << 2; q ^= q << 4; q &= 0xff; // q / 3
    if (q & 0x80) q ^= 0x09;
    const s = q ^ rotl(q, 1) ^ rotl(q, 2) ^ rotl(q, 3) ^ rotl(q, 4) ^ 0x63;
    SBOX[p] = s;
  } while (p !== 1);
  SBOX[0] = 0x63;
  for (let i = 0; i < 256; ++i) {
    INV_SBOX[SBOX[i]] = i;
    MUL9[i] = mul(i, 9);
    MUL11[i] = mul(i, 11);
    MUL13[i] = mul(i, 13);
    MUL14[i] = mul(i, 14);
  }
}

/** AES decryption of single 16-byte blocks with a 128-, 192- or 256-bit key. */
export class AesDecryptor {
  constructor(key) {
    const k = toBytes(key);
    if (k.length !== 16 && k.length !== 24 && k.length !== 32)
      throw new BridgeError('AES keys are 16, 24 or 32 bytes', { code: 'bad-data' });
    const nk = k.length / 4;
    this.rounds = nk + 6;
    const words = 4 * (this.rounds + 1);
    const w = new Uint8Array(words * 4);
    w.set(k);
    let rcon = 1;
    for (let i = nk; i < words; ++i) {
      let t0 = w[4 * i - 4], t1 = w[4 * i - 3], t2 = w[4 * i - 2], t3 = w[4 * i - 1];
      if (i % nk === 0) {
        [t0, t1, t2, t3] = [SBOX[t1] ^ rcon, SBOX[t2], SBOX[t3], SBOX[t0]];
        rcon = ((rcon << 1) ^ (rcon & 0x80 ? 0x1b : 0)) & 0xff;
      } else if (nk > 6 && i % nk === 4) {
        [t0, t1, t2, t3] = [SBOX[t0], SBOX[t1], SBOX[t2], SBOX[t3]];
      }
      const j = 4 * (i - nk);
      w[4 * i] = w[j] ^ t0;
      w[4 * i + 1] = w[j + 1] ^ t1;
      w[4 * i + 2] = w[j + 2] ^ t2;
      w[4 * i + 3] = w[j + 3] ^ t3;
    }
    this.schedule = w;
  }

  /** Decrypts one block; returns a new Uint8Array of 16 bytes. */
  decryptBlock(block) {
    const input = toBytes(block, 16);
    const w = this.schedule;
    const s = new Uint8Array(16);
    const t = new Uint8Array(16);
    let r = this.rounds;
    for (let i = 0; i < 16; ++i) s[i] = input[i] ^ w[16 * r + i];
    for (;;) {
      // Inverse ShiftRows and SubBytes: row `row` moves right by `row`.
      for (let c = 0; c < 4; ++c)
        for (let row = 0; row < 4; ++row) t[row + 4 * c] = INV_SBOX[s[row + 4 * ((c - row + 4) & 3)]];
      --r;
      for (let i = 0; i < 16; ++i) t[i] ^= w[16 * r + i];
      if (r === 0) return t;
      for (let c = 0; c < 16; c += 4) {
        const a0 = t[c], a1 = t[c + 1], a2 = t[c + 2], a3 = t[c + 3];
        s[c] = MUL14[a0] ^ MUL11[a1] ^ MUL13[a2] ^ MUL9[a3];
        s[c + 1] = MUL9[a0] ^ MUL14[a1] ^ MUL11[a2] ^ MUL13[a3];
        s[c + 2] = MUL13[a0] ^ MUL9[a1] ^ MUL14[a2] ^ MUL11[a3];
        s[c + 3] = MUL11[a0] ^ MUL13[a1] ^ MUL9[a2] ^ MUL14[a3];
      }
    }
  }

  /** Overwrites the key schedule. */
  destroy() { this.schedule.fill(0); }
}

// ---------------------------------------------------------------------------
// Big-number helpers
// ---------------------------------------------------------------------------

export function bytesToBigInt(bytes) {
  let n = 0n;
  for (const b of bytes) n = (n << 8n) | BigInt(b);
  return n;
}

export function bigIntToBytes(n, length) {
  if (n < 0n) throw new BridgeError('negative number', { code: 'bad-data' });
  const out = new Uint8Array(length);
  for (let i = length - 1; i >= 0; --i) { out[i] = Number(n & 0xffn); n >>= 8n; }
  if (n !== 0n) throw new BridgeError(`number longer than ${length} bytes`, { code: 'bad-data' });
  return out;
}

export function modPow(base, exponent, modulus) {
  if (modulus === 1n) return 0n;
  let result = 1n;
  base %= modulus;
  while (exponent > 0n) {
    if (exponent & 1n) result = (result * base) % modulus;
    exponent >>= 1n;
    base = (base * base) % modulus;
  }
  return result;
}

function randomBytes(length) {
  const out = new Uint8Array(length);
  globalThis.crypto.getRandomValues(out);
  return out;
}

function fromBase64Url(text) {
  return fromBase64(text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4));
}

// ---------------------------------------------------------------------------
// Diffie-Hellman handler (older tablets)
// ---------------------------------------------------------------------------

/**
 * What both page handlers share: the AES session key, once agreed, and the
 * decryption of 16-byte blocks with it.
 */
class SessionKeyHandler {
  #aes = null;

  constructor() { this.decryptedBlocks = 0; }

  /** Takes `key` as the session key (the caller wipes its copy). */
  useSessionKey(key) {
    this.#aes?.destroy();
    this.#aes = new AesDecryptor(key);
  }

  dropSessionKey() {
    this.#aes?.destroy();
    this.#aes = null;
  }

  decrypt(block) {
    if (!this.#aes) throw new BridgeError('no session key yet', { code: 'handler' });
    const plain = this.#aes.decryptBlock(block);
    this.decryptedBlocks++;
    return plain;
  }
}

/**
 * Agrees a key with the tablet over its 16-byte prime and base (big-endian)
 * and decrypts each 16-byte block with the 16-byte shared value as AES-128
 * key. The private value never leaves this object.
 */
export class DiffieHellmanHandler extends SessionKeyHandler {
  #prime = 0n;
  #base = 0n;
  #secret = 0n;

  reset() { this.clearKeys(); this.#prime = 0n; this.#base = 0n; return null; }

  clearKeys() {
    this.#secret = 0n;
    this.dropSessionKey();
    return null;
  }

  requireDH() { return true; }

  setDH({ dhPrime, dhBase } = {}) {
    this.#prime = bytesToBigInt(toBytes(dhPrime, 16));
    this.#base = bytesToBigInt(toBytes(dhBase, 2));
    return null;
  }

  generateHostPublicKey() {
    const p = this.#prime;
    if (p < 5n || this.#base < 2n)
      throw new BridgeError("the tablet's Diffie-Hellman parameters are not set", { code: 'handler' });
    // A private value from 2 to p - 2, drawn without bias.
    const bits = BigInt(p.toString(2).length);
    const mask = (1n << bits) - 1n;
    let x;
    do { x = bytesToBigInt(randomBytes(16)) & mask; } while (x < 2n || x > p - 2n);
    this.#secret = x;
    return bigIntToBytes(modPow(this.#base, x, p), 16);
  }

  computeSharedKey({ devicePublicKey } = {}) {
    const p = this.#prime;
    if (this.#secret === 0n) throw new BridgeError('computeSharedKey before generateHostPublicKey', { code: 'handler' });
    const y = bytesToBigInt(toBytes(devicePublicKey, 16));
    // 0, 1 and p - 1 (or anything out of range) would give a key anyone knows.
    if (y < 2n || y > p - 2n) throw new BridgeError("the tablet's public value is out of range", { code: 'handler' });
    const shared = bigIntToBytes(modPow(y, this.#secret, p), 16);
    this.#secret = 0n;
    this.useSessionKey(shared);
    shared.fill(0);
    return null;
  }

}

// ---------------------------------------------------------------------------
// RSA handler (newer tablets)
// ---------------------------------------------------------------------------

export const SymmetricKeyType = Object.freeze({ AES128: 0, AES192: 1, AES256: 2 });
export const AsymmetricKeyType = Object.freeze({ RSA1024: 0, RSA1536: 1, RSA2048: 2 });
export const AsymmetricPaddingType = Object.freeze({ None: 0, PKCS1: 1, OAEP: 2 });

const RSA_BITS = [1024, 1536, 2048];
const AES_KEY_BYTES = [16, 24, 32];

/** Removes PKCS#1 v1.5 encryption padding (block type 2); throws when malformed. */
export function unpadPkcs1v15(block) {
  const em = toBytes(block);
  if (em.length < 11 || em[0] !== 0 || em[1] !== 2)
    throw new BridgeError('PKCS#1 v1.5: bad padding', { code: 'handler' });
  const end = em.indexOf(0, 2);
  if (end < 10) throw new BridgeError('PKCS#1 v1.5: bad padding', { code: 'handler' });
  return em.slice(end + 1);
}

/**
 * Makes an RSA key pair in the page (WebCrypto), hands the tablet its
 * modulus, and takes the tablet's AES key encrypted to it: OAEP with SHA-1
 * through WebCrypto; PKCS#1 v1.5 and no padding (the key right-aligned in a
 * block as long as the modulus) with BigInt arithmetic on the private key.
 * Then decrypts each 16-byte block with that AES key.
 */
export class RsaHandler extends SessionKeyHandler {
  #keys = null;

  constructor({ symmetricKeyType = SymmetricKeyType.AES128, asymmetricPaddingType = AsymmetricPaddingType.OAEP,
                asymmetricKeyType = AsymmetricKeyType.RSA2048 } = {}) {
    if (AES_KEY_BYTES[symmetricKeyType] === undefined || RSA_BITS[asymmetricKeyType] === undefined ||
        ![0, 1, 2].includes(asymmetricPaddingType))
      throw new BridgeError('RsaHandler: unknown key or padding type', { code: 'bad-argument' });
    super();
    this.symmetricKeyType = symmetricKeyType;
    this.asymmetricPaddingType = asymmetricPaddingType;
    this.asymmetricKeyType = asymmetricKeyType;
  }

  reset() { return this.clearKeys(); }

  clearKeys() {
    this.#keys = null;
    this.dropSessionKey();
    return null;
  }

  getParameters() {
    return { symmetricKeyType: this.symmetricKeyType, asymmetricPaddingType: this.asymmetricPaddingType,
      asymmetricKeyType: this.asymmetricKeyType };
  }

  getPublicExponent() { return Uint8Array.of(1, 0, 1); }

  async generatePublicKey() {
    const subtle = globalThis.crypto?.subtle;
    if (!subtle) throw new BridgeError('WebCrypto is not available (the page needs a secure context)', { code: 'handler' });
    const bits = RSA_BITS[this.asymmetricKeyType];
    const oaep = this.asymmetricPaddingType === AsymmetricPaddingType.OAEP;
    // For OAEP the private key stays inside WebCrypto; the other paddings
    // need its numbers for the BigInt arithmetic.
    const pair = await subtle.generateKey({ name: 'RSA-OAEP', modulusLength: bits,
      publicExponent: Uint8Array.of(1, 0, 1), hash: 'SHA-1' }, !oaep, ['encrypt', 'decrypt']);
    const size = bits / 8;
    const pub = await subtle.exportKey('jwk', pair.publicKey);
    const modulus = bigIntToBytes(bytesToBigInt(fromBase64Url(pub.n)), size);
    let numbers = null;
    if (!oaep) {
      const jwk = await subtle.exportKey('jwk', pair.privateKey);
      const big = (k) => bytesToBigInt(fromBase64Url(jwk[k]));
      numbers = { n: big('n'), d: big('d'), p: big('p'), q: big('q'), dp: big('dp'), dq: big('dq'), qi: big('qi') };
    }
    this.clearKeys();
    this.#keys = { privateKey: pair.privateKey, numbers, size };
    return modulus;
  }

  async computeSessionKey(data) {
    const keys = this.#keys;
    if (!keys) throw new BridgeError('computeSessionKey before generatePublicKey', { code: 'handler' });
    const c = toBytes(data, keys.size);
    let message;
    if (this.asymmetricPaddingType === AsymmetricPaddingType.OAEP) {
      try {
        message = new Uint8Array(await globalThis.crypto.subtle.decrypt({ name: 'RSA-OAEP' }, keys.privateKey, c));
      } catch (e) {
        throw new BridgeError('RSA-OAEP decryption failed', { code: 'handler', cause: e });
      }
    } else {
      const { n, p, q, dp, dq, qi } = keys.numbers;
      const ci = bytesToBigInt(c);
      if (ci >= n) throw new BridgeError('RSA: ciphertext out of range', { code: 'handler' });
      // Chinese remainder theorem: two half-size exponentiations.
      const m1 = modPow(ci, dp, p);
      const m2 = modPow(ci, dq, q);
      const h = (qi * (((m1 - m2) % p) + p)) % p;
      const em = bigIntToBytes(m2 + h * q, keys.size);
      message = this.asymmetricPaddingType === AsymmetricPaddingType.PKCS1 ? unpadPkcs1v15(em) : em;
    }
    const wanted = AES_KEY_BYTES[this.symmetricKeyType];
    if (message.length < wanted) throw new BridgeError('RSA: session key too short', { code: 'handler' });
    this.useSessionKey(message.slice(message.length - wanted));
    message.fill(0);
    return null;
  }

}
