// Type declarations of inkoraSkrib.mjs, the page-side client of the tablet
// bridge. Parameter objects use the bridge's own keys.

export type Bytes = Uint8Array | number[];
/** An instance reference as the bridge sends it. */
export interface Reference { scope: string; id: string | number }
/** A reference given to a method: an instance of this module or a plain reference. */
export type Ref = RemoteObject | Reference;
/** Image data: base64 text, raw bytes (sent as base64) or a DataStore. */
export type ImageData = string | Uint8Array | DataStore;

export class BridgeError extends Error {
  /** "call-failed" (the bridge's "error" text is the message), "closed", "unreachable", "timeout",
   *  "bad-argument", "bad-data", "protocol", "handler" or "event". */
  code: string;
  scope?: string;
  method?: string;
}

export class Emitter {
  on(type: string, listener: (value: any) => void): () => void;
  off(type: string, listener: (value: any) => void): void;
  once(type: string): Promise<any>;
  emit(type: string, value?: unknown): boolean;
}

export interface BridgeOptions {
  /** Default "127.0.0.1". */
  host?: string;
  /** Default 9000. */
  port?: number;
  /** Overrides host and port. */
  url?: string;
  /** WebSocket constructor; default the global one. */
  WebSocket?: new (url: string) => WebSocket;
  /** Rejects a call without answer after this many ms; 0 (default) waits for ever. */
  callTimeout?: number;
}

/** Events: "open", "close" (BridgeError), "error" (BridgeError), "event" (a message of no registered stream). */
export class Bridge extends Emitter {
  static open(options?: BridgeOptions): Promise<Bridge>;
  constructor(options?: BridgeOptions);
  readonly url: string;
  readonly connected: boolean;
  connect(): Promise<Bridge>;
  close(): void;
  reconnect(): Promise<Bridge>;
  newStreamId(): number;
  addStream(streamId: number, sink: { event(message: any): void; closed?(error: BridgeError): void }): void;
  removeStream(streamId: number): void;
  send(message: object): void;
  call(scope: string, method: string, params?: object, options?: { extraTickets?: string[] }): Promise<any>;
}

export class RemoteObject extends Emitter {
  constructor(bridge: Bridge, ref?: Reference);
  readonly bridge: Bridge;
  ref: Reference;
  readonly id: string | number;
  toJSON(): Reference;
}

// ---- records ----
export interface ErrorCode { message: string; value: number }
export interface UsbDeviceRecord {
  scope: 'Inkora.Skrib.UsbDevice'; bcdDevice: number; bulkFileName: string; devInst: number;
  fileName: string; idProduct: number; idVendor: number;
}
export interface TlsDeviceRecord { scope: 'Inkora.Skrib.TlsDevice'; deviceName: string }
export interface SerialPortRecord { type: number; name: string; kernelName: string }
export interface Information {
  modelName: string; firmwareMajorVersion: number; firmwareMinorVersion: number; secureIc: number; secureIcVersion: number[];
}
export interface Status { statusCode: number; lastResultCode: number; statusWord: number }
export interface HidInformation { idVendor: number; idProduct: number; bcdDevice: number }
export interface Capability {
  tabletMaxX: number; tabletMaxY: number; tabletMaxPressure: number; screenWidth: number; screenHeight: number;
  maxReportRate: number; resolution: number; encodingFlag: number;
}
export interface InkThreshold { onPressureMark: number; offPressureMark: number }
export interface HandwritingThicknessColor { penColor: number; penThickness: number }
export interface Rectangle { upperLeftXpixel: number; upperLeftYpixel: number; lowerRightXpixel: number; lowerRightYpixel: number }
export interface EncryptionStatus {
  symmetricKeyType: number; asymmetricPaddingType: number; asymmetricKeyType: number; statusCodeRSAe: number;
  statusCodeRSAn: number; statusCodeRSAc: number; lastResultCode: number; rng: boolean; sha1: boolean; aes: boolean;
  reportId: number; reportSize: number;
}
export interface EncryptionCommand { encryptionCommandNumber: number; parameter: number; lengthOrIndex: number; data: number[] }
export interface OperationMode { operationMode: number; data: number[] }
export interface RomStartImageData { operationMode: number; encodingMode: number; imageType: boolean; imageNumber: number; data: number[] }
export interface RomImageHash { operationMode: number; imageType: boolean; imageNumber: number; result: number; hash: number[] }
export interface ReportCountLengths { getReportCountLengths?: boolean; return?: boolean; reportCountLengths: number[] }
export interface PenSample {
  reportId: number; x: number; y: number; pressure: number; rdy: number; sw: number;
  option?: number; timeCount?: number; sequence?: number; sessionId?: number;
}
export interface EventRecord {
  reportId: 153 | 154; operationModeType: number; keyInput?: number; pin?: string; screenSelected?: number;
  keyValue?: number; sessionId?: number;
}

export const ReportId: {
  PenData: 1; PenDataEncrypted: 16; DevicePublicKey: 20; PenDataOption: 48; PenDataEncryptedOption: 49;
  PenDataTimeCountSequenceEncrypted: 51; PenDataTimeCountSequence: 52; EventData: 153; EventDataEncrypted: 154;
  DecryptedBlock: 256; DeviceRemoved: 257;
};
/** The method table the classes are built from. */
export const API: Record<string, { scope: string; static?: boolean; methods: Record<string, string> }>;

type None = Promise<null>;

// ---- classes ----
export class DataStore extends RemoteObject {
  static create(bridge: Bridge, p: { b64Data: string | Uint8Array }): Promise<DataStore>;
  static from(bridge: Bridge, ref: Reference): DataStore;
  getData(): Promise<string>;
  getRemove(): Promise<string>;
  remove(): None;
  setData(p: { b64Data: string | Uint8Array }): None;
}

export class ProtocolHelper {
  static statusCanSend(b: Bridge, p: { statusCode: number; reportId: number; opDirection: number }): Promise<boolean>;
  static supportsEncryption(b: Bridge, p: { protocol: Ref }): Promise<boolean>;
  static supportsEncryption_DHprime(b: Bridge, p: { dhPrime: Bytes }): Promise<boolean>;
  static encodingFlagSupportsColor(b: Bridge, p: { encodingFlag: number }): Promise<boolean>;
  static simulateEncodingFlag(b: Bridge, p: { idProduct: number; encodingFlag: number }): Promise<number>;
  static resizeAndFlatten(b: Bridge, p: {
    b64Data: ImageData; offsetX: number; offsetY: number; bitmapWidth: number; bitmapHeight: number;
    screenWidth: number; screenHeight: number; encodingMode: number; scale: number; backgroundColor: boolean;
    clip: number; dataStore: boolean;
  }): Promise<string | DataStore>;
  static flattenMonochrome(b: Bridge, p: { b64Data: ImageData; screenWidth: number; screenHeight: number; dataStore: boolean }): Promise<string | DataStore>;
  static flattenColor16(b: Bridge, p: { b64Data: ImageData; screenWidth: number; screenHeight: number; dataStore: boolean }): Promise<string | DataStore>;
  static flattenColor24(b: Bridge, p: { b64Data: ImageData; screenWidth: number; screenHeight: number; dataStore: boolean }): Promise<string | DataStore>;
  static writeImageCommon(b: Bridge, p: { protocol: Ref; encodingMode: number; maxImageBlockSize: number; imageData: ImageData }): None;
  static writeRomImage(b: Bridge, p: {
    protocol: Ref; romStartImageData: RomStartImageData; maxImageBlockSize: number; imageData: ImageData;
    retries: number; sleepBetweenRetries: number;
  }): None;
  /** Resolves with the final answer (sent by the bridge under "ticket2"). */
  static generateSymmetricKeyAndWaitForEncryptionStatus(b: Bridge, p: {
    protocol: Ref; intf: Ref; timeout: number; sleepBetweenRetries: number;
  }): Promise<EncryptionStatus | null>;
}

export class GetUsbDevices {
  static getUsbDevices(b: Bridge): Promise<UsbDeviceRecord[]>;
  static isSupportedUsbDevice(b: Bridge, p: { idVendor: number; idProduct: number }): Promise<boolean>;
}
export class GetTlsDevices {
  static getTlsDevices(b: Bridge): Promise<TlsDeviceRecord[]>;
  static isSupportedUsbDevice(b: Bridge, p: { idVendor: number; idProduct: number }): Promise<boolean>;
}
export class GetSerialPorts {
  static getSerialPorts(b: Bridge): Promise<SerialPortRecord[]>;
}
export class SerialProtocol {
  static getHeaderLength(b: Bridge): Promise<number>;
  static isStartReport(b: Bridge, p: { byte: number }): Promise<boolean>;
  static decodeHasCrc(b: Bridge, p: { header1: number }): Promise<boolean>;
  static decodeEncodedDataLength(b: Bridge, p: { header1: number; header2: number }): Promise<number>;
  static calcEncodedDataLength(b: Bridge, p: { useCrc: boolean; length: number }): Promise<number>;
  static encodeHeader(b: Bridge, p: { useCrc: boolean; encodedDataLength: number; encodedData: Bytes }): Promise<Uint8Array>;
  static encodeReport(b: Bridge, p: { useCrc: boolean; report: Bytes }): Promise<Uint8Array>;
  static decodeData(b: Bridge, p: { data: Bytes }): Promise<Uint8Array>;
  static checkCrcAndRemove(b: Bridge, p: { container: Bytes }): Promise<{ checkCrcAndRemove: boolean; container: number[] }>;
}

declare class InterfaceBase extends RemoteObject {
  disconnect(): None;
  isConnected(): Promise<boolean>;
  /** The buffer after the call, decoded from base64. */
  get_(p: { length: number }): Promise<Uint8Array>;
  set(p: { base64Data: string | Uint8Array }): None;
  supportsWrite(): Promise<boolean>;
  write(p: { base64Data: string | Uint8Array }): None;
  getReportCountLengths(): Promise<ReportCountLengths>;
  getProductId(): Promise<number>;
}
export class UsbInterface extends InterfaceBase {
  static create(bridge: Bridge): Promise<UsbInterface>;
  static from(bridge: Bridge, ref: Reference): UsbInterface;
  connect(p: { usbDevice: UsbDeviceRecord; exclusiveLock: boolean }): Promise<ErrorCode>;
  queueNotifyAll(): None;
  queueSetPredicateAll(p: { predicate: boolean }): None;
}
export class SerialInterface extends InterfaceBase {
  static create(bridge: Bridge): Promise<SerialInterface>;
  static from(bridge: Bridge, ref: Reference): SerialInterface;
  connect(p: { fileName: string; baudRate: number; useCrc: boolean }): Promise<ErrorCode>;
  queueNotifyAll(): None;
  queueSetPredicateAll(p: { predicate: boolean }): None;
}
export class TlsInterface extends InterfaceBase {
  static create(bridge: Bridge): Promise<TlsInterface>;
  static from(bridge: Bridge, ref: Reference): TlsInterface;
  /** connectOption: 1 out-of-band channel only, 2 TLS session. */
  connect(p: { fileName: string; connectOption: number }): Promise<ErrorCode>;
}

/** Getters and setters that Protocol and Tablet share. */
declare class Accessors extends RemoteObject {
  getInformation(): Promise<Information>;
  setClearScreen(): None;
  setPenDataOptionMode(p: { penDataOptionMode: number }): None;
  getDHprime(): Promise<Uint8Array>;
  setInkingMode(p: { inkingMode: number }): None;
  getStatus(): Promise<Status>;
  getHidInformation(): Promise<HidInformation>;
  getCapability(): Promise<Capability>;
  getUid(): Promise<number>;
  setUid(p: { uid: number }): None;
  getUid2(): Promise<string>;
  setDefaultMode(p: { defaultMode: number }): None;
  getDefaultMode(): Promise<number>;
  getHostPublicKey(): Promise<Uint8Array>;
  getDevicePublicKey(): Promise<Uint8Array>;
  setDHprime(p: { prime: Bytes }): None;
  getDHbase(): Promise<Uint8Array>;
  setDHbase(p: { base: Bytes }): None;
  setClearScreenArea(p: { area: Rectangle }): None;
  getInkingMode(): Promise<number>;
  getInkThreshold(): Promise<InkThreshold>;
  setInkThreshold(p: { inkThreshold: InkThreshold }): None;
  getHandwritingThicknessColor(): Promise<HandwritingThicknessColor>;
  setHandwritingThicknessColor(p: { handwritingThicknessColor: HandwritingThicknessColor }): None;
  getHandwritingThicknessColor24(): Promise<HandwritingThicknessColor>;
  setHandwritingThicknessColor24(p: { handwritingThicknessColor24: HandwritingThicknessColor }): None;
  getBackgroundColor(): Promise<number>;
  setBackgroundColor(p: { backgroundColor: number }): None;
  getBackgroundColor24(): Promise<number>;
  setBackgroundColor24(p: { backgroundColor24: number }): None;
  getHandwritingDisplayArea(): Promise<Rectangle>;
  setHandwritingDisplayArea(p: { handwritingDisplayArea: Rectangle }): None;
  getBacklightBrightness(): Promise<number>;
  setBacklightBrightness(p: { backlightBrightness: number }): None;
  getScreenContrast(): Promise<number>;
  setScreenContrast(p: { screenContrast: number }): None;
  getPenDataOptionMode(): Promise<number>;
  getEncryptionStatus(): Promise<EncryptionStatus>;
  getEncryptionCommand(p: { encryptionCommandNumber: number }): Promise<EncryptionCommand>;
  /** The bridge reads the report rate from the key "symmetricKeyType". */
  setReportRate(p: { symmetricKeyType: number }): None;
  getReportRate(): Promise<number>;
  setRenderingMode(p: { renderingMode: number }): None;
  getRenderingMode(): Promise<number>;
  setOperationMode(p: { operationMode: OperationMode }): None;
  getOperationMode(): Promise<OperationMode>;
  setRomImageHash(p: { operationModeType: number; imageType: number; imageNumber: number }): None;
  getRomImageHash(): Promise<RomImageHash>;
  setRomImageDelete(p: { romImageDeleteMode: number; imageType: number; imageNumber: number }): None;
  getCurrentImageArea(): Promise<Rectangle>;
  setRomImageDisplay(p: { operationModeType: number; imageType: number; imageNumber: number }): None;
  getEserial(): Promise<string>;
}

export class Protocol extends Accessors {
  static create(bridge: Bridge, p: { intf: Ref }): Promise<Protocol>;
  static from(bridge: Bridge, ref: Reference): Protocol;
  rebind(p: { intf: Ref }): None;
  setReset(p: { flag: number }): None;
  setStartImageData(p: { encodingMode: number }): None;
  setStartImageDataArea(p: { encodingMode: number; area: Rectangle }): None;
  setImageDataBlock(p: { imageDataBlock: string | Uint8Array }): None;
  setEndImageData(p: { endImageDataFlag: number }): None;
  setHostPublicKey(p: { hostPublicKey: Bytes }): None;
  setStartCapture(p: { sessionId: number }): None;
  setEndCapture(): None;
  setEncryptionCommand(p: { encryptionCommand: EncryptionCommand }): None;
  getReportSizeCollection(): Promise<number[]>;
  EncryptionCommand_initializeSetEncryptionType(p: { symmetricKeyType: number; asymmetricPaddingType: number; asymmetricKeyType: number }): Promise<EncryptionCommand>;
  EncryptionCommand_initializeSetParameterBlock(p: { index: number; data: Bytes }): Promise<EncryptionCommand>;
  EncryptionCommand_initializeGenerateSymmetricKey(): Promise<EncryptionCommand>;
  EncryptionCommand_initializeGetParameterBlock(p: { index: number; offset: number }): Promise<EncryptionCommand>;
  setRomStartImageData(p: { romStartImage: RomStartImageData }): None;
}

export class Tablet extends Accessors {
  /** With hasIntf the interface instance moves into the tablet (its old reference stops working). */
  static create(bridge: Bridge, p: { hasIntf: boolean; intf?: Ref; encryptionHandler?: Ref; encryptionHandler2?: Ref }): Promise<Tablet>;
  static from(bridge: Bridge, ref: Reference): Tablet;
  attach(p: { intf: Ref }): None;
  /** The interface, back in its store under a new reference. */
  detach(): Promise<UsbInterface | SerialInterface | TlsInterface>;
  isSupported(p: { reportId: number }): Promise<boolean>;
  getProductId(): Promise<number>;
  startCapture(p: { sessionId: number }): None;
  endCapture(): None;
  disconnect(): None;
  isConnected(): Promise<boolean>;
  supportsWrite(): Promise<boolean>;
  empty(): Promise<boolean>;
  queueSetPredicateAll(p: { predicate: boolean }): None;
  getReportCountLengths(): Promise<ReportCountLengths>;
  reset(): None;
  writeImage(p: { encodingMode: number; b64Data: ImageData }): None;
  writeImageArea(p: { encodingMode: number; area: Rectangle; b64Data: ImageData }): None;
  endImageData(p: { endImageDataFlag: number }): None;
  decrypt(p: { data: Bytes }): Promise<Uint8Array>;
  writeRomImage(p: { romStartImageData: RomStartImageData; imageData: ImageData }): None;
}

/**
 * A report forwarder. Events: "pen" (PenSample), "event" (EventRecord), "decrypted" (Uint8Array of 16),
 * "publicKey", "removed", "report" (every record), "error" (BridgeError), "close" (BridgeError).
 */
export class ReportHandler extends RemoteObject {
  static start(bridge: Bridge, p: { interfaceQueueHolder: Ref; tabletDecrypt?: boolean }): Promise<ReportHandler>;
  static startReporting(bridge: Bridge, p: { interfaceQueueHolder: Ref; tabletDecrypt: boolean; streamId: number }): Promise<ReportHandler>;
  readonly streamId: number;
  readonly counts: { reports: number; pen: number; events: number; decrypted: number };
  stop(): Promise<Reference>;
  stopReporting(): Promise<Reference>;
}

export interface DiffieHellmanCallbacks {
  reset?(): unknown; clearKeys?(): unknown; requireDH?(): boolean | Promise<boolean>;
  setDH?(p: { dhPrime: number[]; dhBase: number[] }): unknown;
  generateHostPublicKey?(): Bytes | Promise<Bytes>;
  computeSharedKey?(p: { devicePublicKey: number[] }): unknown;
  decrypt?(block: number[]): Bytes | Promise<Bytes>;
}
export interface RsaCallbacks {
  reset?(): unknown; clearKeys?(): unknown;
  getParameters?(): { symmetricKeyType: number; asymmetricPaddingType: number; asymmetricKeyType: number } | Promise<object>;
  getPublicExponent?(): Bytes | Promise<Bytes>;
  generatePublicKey?(): Bytes | Promise<Bytes>;
  computeSessionKey?(encryptedKey: number[]): unknown;
  decrypt?(block: number[]): Bytes | Promise<Bytes>;
}

/** The bridge's Diffie-Hellman proxy, answered by `handler` in the page. Events: "callback", "error", "close". */
export class EncryptionHandler extends RemoteObject {
  static create(bridge: Bridge, handler: DiffieHellmanCallbacks): Promise<EncryptionHandler>;
  static from(bridge: Bridge, ref: Reference): EncryptionHandler;
  readonly handler: DiffieHellmanCallbacks;
  readonly streamId: number;
}
/** The bridge's RSA proxy, answered by `handler` in the page. Events: "callback", "error", "close". */
export class EncryptionHandler2 extends RemoteObject {
  static create(bridge: Bridge, handler: RsaCallbacks): Promise<EncryptionHandler2>;
  static from(bridge: Bridge, ref: Reference): EncryptionHandler2;
  readonly handler: RsaCallbacks;
  readonly streamId: number;
}

// ---- cryptography kept in the page ----
export class AesDecryptor {
  /** A 16-, 24- or 32-byte key. */
  constructor(key: Bytes);
  decryptBlock(block: Bytes): Uint8Array;
  destroy(): void;
}
export class DiffieHellmanHandler implements DiffieHellmanCallbacks {
  decryptedBlocks: number;
  reset(): null; clearKeys(): null; requireDH(): true;
  setDH(p: { dhPrime: Bytes; dhBase: Bytes }): null;
  generateHostPublicKey(): Uint8Array;
  computeSharedKey(p: { devicePublicKey: Bytes }): null;
  decrypt(block: Bytes): Uint8Array;
}
export const SymmetricKeyType: { AES128: 0; AES192: 1; AES256: 2 };
export const AsymmetricKeyType: { RSA1024: 0; RSA1536: 1; RSA2048: 2 };
export const AsymmetricPaddingType: { None: 0; PKCS1: 1; OAEP: 2 };
export class RsaHandler implements RsaCallbacks {
  constructor(options?: { symmetricKeyType?: number; asymmetricPaddingType?: number; asymmetricKeyType?: number });
  decryptedBlocks: number;
  symmetricKeyType: number; asymmetricPaddingType: number; asymmetricKeyType: number;
  reset(): null; clearKeys(): null;
  getParameters(): { symmetricKeyType: number; asymmetricPaddingType: number; asymmetricKeyType: number };
  getPublicExponent(): Uint8Array;
  generatePublicKey(): Promise<Uint8Array>;
  computeSessionKey(encryptedKey: Bytes): Promise<null>;
  decrypt(block: Bytes): Uint8Array;
}
export function unpadPkcs1v15(block: Bytes): Uint8Array;
export function toBase64(bytes: Bytes): string;
export function fromBase64(text: string): Uint8Array;
export function toBytes(value: Bytes, length?: number): Uint8Array;
export function bytesToBigInt(bytes: Bytes): bigint;
export function bigIntToBytes(n: bigint, length: number): Uint8Array;
export function modPow(base: bigint, exponent: bigint, modulus: bigint): bigint;
