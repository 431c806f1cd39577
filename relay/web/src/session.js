// SPDX-License-Identifier: Apache-2.0
// One session with the computer through the relay, as kelomar-connect runs
// it: a WebSocket to /v1/connect, message 1 around the hello, message 2
// around the server hello, then every WebSocket message one Noise transport
// message each way.
import { utf8ToBytes } from '@noble/hashes/utils.js';

import { closeFailure, failure } from './failure.js';
import { MAX_MESSAGE, MAX_PLAINTEXT, NoiseInitiator } from './noise.js';

// How long the relay has to open the WebSocket, and then how long the
// computer has to answer message 1.
export const ANSWER_LIMIT_MS = 15000;

// What the browser may hold unsent before the session is given up: noVNC's
// send() is synchronous and never waits, so a relay or computer that stops
// reading would otherwise make the page buffer without end.
export const MAX_BUFFERED = 8 * 1024 * 1024;

// WebSocket's readyState values, which noVNC reads.
const OPEN = 1;
const CLOSING = 2;
const CLOSED = 3;

function noiseFailure(error) {
  if (error?.name === 'NoiseError') {
    return failure(error.kind);
  }
  throw error;
}

// A plaintext as the ArrayBuffer a WebSocket message event carries.
function asArrayBuffer(bytes) {
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
    ? bytes.buffer
    : bytes.slice().buffer;
}

// The decrypted channel, shaped like the WebSocket noVNC would otherwise
// open: send() seals what it is given in chunks of at most 65,519 bytes,
// each one WebSocket message; every message received is opened in arrival
// order and handed on as an ArrayBuffer. Messages that come before noVNC
// has attached wait for it.
//
// `failure` says why the channel closed when it was not closed from this
// side (see failure.js); `onend(failure)` runs once when it has closed,
// with null when this side closed it. More than MAX_BUFFERED bytes waiting
// in the WebSocket ends the session as a connection that went. The
// transport keys are wiped as soon as the channel stops being open.
export class NoiseChannel {
  constructor(webSocket, send, receive) {
    this.onopen = null;
    this.onerror = null;
    this.onclose = null;
    this.onend = null;
    this.failure = null;
    this.handler = null;
    this.waiting = [];
    this.webSocket = webSocket;
    this.sendState = send;
    this.receiveState = receive;
    this.state = OPEN;
    this.closedHere = false;
    webSocket.onmessage = (event) => this.received(event.data);
    webSocket.onclose = (event) => this.closed(event);
    webSocket.onerror = () => this.onerror?.({ type: 'error' });
  }

  get protocol() {
    return '';
  }

  get readyState() {
    return this.state;
  }

  // Messages are always ArrayBuffers, which is what noVNC asks for.
  get binaryType() {
    return 'arraybuffer';
  }

  set binaryType(type) {
    if (type !== 'arraybuffer') {
      throw new TypeError('only arraybuffer messages are delivered');
    }
  }

  get onmessage() {
    return this.handler;
  }

  set onmessage(handler) {
    this.handler = handler;
    // Delivered after the caller's own set-up, as a socket would.
    if (handler && this.waiting.length > 0) {
      queueMicrotask(() => this.deliverWaiting());
    }
  }

  send(data) {
    if (this.state !== OPEN) {
      return;
    }
    const bytes = ArrayBuffer.isView(data)
      ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
      : new Uint8Array(data);
    const empty = new Uint8Array(0);
    try {
      for (let offset = 0; offset < bytes.length; offset += MAX_PLAINTEXT) {
        const chunk = bytes.subarray(offset, offset + MAX_PLAINTEXT);
        this.webSocket.send(this.sendState.encryptWithAd(empty, chunk));
      }
    } catch (error) {
      this.fail(noiseFailure(error));
      return;
    }
    if (this.webSocket.bufferedAmount > MAX_BUFFERED) {
      this.fail(failure('ended'));
    }
  }

  close() {
    if (this.state === OPEN) {
      this.closedHere = true;
      this.stop();
    }
  }

  // No longer open: nothing more is sealed or opened.
  stop() {
    this.state = CLOSING;
    this.wipeKeys();
    this.webSocket.close(1000);
  }

  wipeKeys() {
    this.sendState.wipe();
    this.receiveState.wipe();
  }

  received(data) {
    if (this.state !== OPEN) {
      return;
    }
    if (!(data instanceof ArrayBuffer) || data.byteLength > MAX_MESSAGE) {
      this.fail(failure('badMessage'));
      return;
    }
    let plaintext;
    try {
      plaintext = this.receiveState.decryptWithAd(new Uint8Array(0), new Uint8Array(data));
    } catch (error) {
      this.fail(noiseFailure(error));
      return;
    }
    this.waiting.push(asArrayBuffer(plaintext));
    if (this.handler && this.waiting.length === 1) {
      this.deliverWaiting();
    }
  }

  deliverWaiting() {
    while (this.waiting.length > 0 && this.handler && this.state === OPEN) {
      this.handler({ data: this.waiting.shift() });
    }
  }

  fail(reason) {
    this.failure ??= reason;
    this.stop();
  }

  closed(event) {
    if (this.state === CLOSED) {
      return;
    }
    this.wipeKeys();
    this.state = CLOSED;
    this.waiting = [];
    if (!this.closedHere) {
      this.failure ??= closeFailure(event.code, true);
    }
    this.onclose?.({ code: event.code, reason: event.reason, wasClean: event.wasClean });
    this.onend?.(this.failure);
  }
}

// Opens a session: resolves with { channel, serverHello } once message 2
// has opened, or rejects with a failure (failure.js). The WebSocket must
// open within `answerLimitMs` ('failed' otherwise), and message 2 come
// within `answerLimitMs` of message 1 ('relayTimeout'). `signal` aborts an
// attempt not yet resolved, which then rejects with kind 'aborted'. The
// handshake's secrets are wiped however it ends. The WebSocket class and
// the timer functions are given only by tests.
export function openSession({
  url,
  hostKey,
  psk,
  staticKey,
  deviceName,
  signal = null,
  answerLimitMs = ANSWER_LIMIT_MS,
  WebSocketClass = globalThis.WebSocket,
  setTimer = globalThis.setTimeout.bind(globalThis),
  clearTimer = globalThis.clearTimeout.bind(globalThis),
}) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(failure('aborted'));
      return;
    }
    const initiator = new NoiseInitiator({ staticKey, responderStatic: hostKey, psk });
    let webSocket;
    try {
      webSocket = new WebSocketClass(url);
    } catch {
      // A URL or a port the browser will not open a WebSocket to.
      reject(failure('failed'));
      return;
    }
    webSocket.binaryType = 'arraybuffer';
    let opened = false;
    let settled = false;
    let timer = null;
    const onAbort = () => fail(failure('aborted'));
    const settle = () => {
      settled = true;
      initiator.wipe();
      clearTimer(timer);
      signal?.removeEventListener('abort', onAbort);
      webSocket.onopen = webSocket.onmessage = webSocket.onerror = webSocket.onclose = null;
    };
    function fail(reason) {
      if (!settled) {
        settle();
        webSocket.close(1000);
        reject(reason);
      }
    }
    signal?.addEventListener('abort', onAbort);
    // A relay that accepts the connection but never completes the opening
    // handshake would otherwise leave the page waiting on the browser.
    timer = setTimer(() => fail(failure('failed')), answerLimitMs);

    webSocket.onopen = () => {
      opened = true;
      clearTimer(timer);
      try {
        webSocket.send(initiator.writeHello(utf8ToBytes(JSON.stringify({ device: deviceName }))));
      } catch (error) {
        fail(noiseFailure(error));
        return;
      }
      timer = setTimer(() => fail(failure('relayTimeout')), answerLimitMs);
    };
    webSocket.onmessage = (event) => {
      if (!(event.data instanceof ArrayBuffer)) {
        fail(failure('badMessage'));
        return;
      }
      let reply;
      try {
        reply = initiator.readServerHello(new Uint8Array(event.data));
      } catch (error) {
        fail(noiseFailure(error));
        return;
      }
      settle();
      resolve({
        channel: new NoiseChannel(webSocket, reply.send, reply.receive),
        serverHello: reply.payload,
      });
    };
    // The close event that follows an error says more.
    webSocket.onerror = () => {};
    webSocket.onclose = (event) => {
      if (!settled) {
        settle();
        reject(opened ? closeFailure(event.code, false) : failure('failed'));
      }
    };
  });
}
