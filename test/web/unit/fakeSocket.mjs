// A WebSocket stand-in for the module's unit tests: records what the page
// sends and lets a test deliver messages, open and close.
export class FakeSocket {
  static all = [];
  static get last() { return FakeSocket.all[FakeSocket.all.length - 1]; }

  constructor(url) {
    this.url = url;
    this.sent = [];
    this.closedByPage = false;
    FakeSocket.all.push(this);
  }

  send(text) { this.sent.push(text); }
  close() { this.closedByPage = true; }

  // Test side.
  open() { this.onopen?.({}); }
  deliver(message) { this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) }); }
  drop(code = 1006) { this.onerror?.({}); this.onclose?.({ code }); }

  /** The calls sent so far, without their "1" marker. */
  get calls() {
    return this.sent.map((text) => {
      if (text[0] !== '1') throw new Error(`message without marker: ${text}`);
      return JSON.parse(text.slice(1));
    });
  }
  get lastCall() { return this.calls[this.calls.length - 1]; }
}

/** A bridge on a fresh fake socket that is already open. */
export async function openBridge(Bridge, options = {}) {
  const bridge = new Bridge({ WebSocket: FakeSocket, ...options });
  const connected = bridge.connect();
  FakeSocket.last.open();
  await connected;
  return { bridge, socket: FakeSocket.last };
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise((resolve) => setImmediate(resolve));
