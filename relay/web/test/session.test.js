// SPDX-License-Identifier: Apache-2.0
// The session and its WebSocket-like channel against a fake WebSocket whose
// far end is an agent made of the same Noise code.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { x25519 } from '@noble/curves/ed25519.js';
import { utf8ToBytes } from '@noble/hashes/utils.js';

import { describeFailure } from '../src/failure.js';
import { NoiseResponder } from '../src/noise.js';
import { MAX_BUFFERED, openSession } from '../src/session.js';

const hostSecret = x25519.utils.randomSecretKey();
const psk = new Uint8Array(32).fill(9);
const layout = '{"displays":[{"x":0,"y":0,"width":1512,"height":982,"main":true}]}';
const empty = new Uint8Array(0);

// The browser's WebSocket as far as the session uses it; the test plays
// the relay and the agent behind it. Events come as tasks, as a browser's do.
class FakeWebSocket {
  static last = null;

  constructor(url) {
    this.url = url;
    this.sent = [];
    this.bufferedAmount = 0;
    this.closeCode = null;
    FakeWebSocket.last = this;
  }

  send(data) {
    this.sent.push(new Uint8Array(data));
  }

  close(code) {
    if (this.closeCode === null) {
      this.closeCode = code;
      setImmediate(() => this.onclose?.({ code: 1005, reason: '', wasClean: true }));
    }
  }

  open() {
    this.onopen?.();
  }

  receive(bytes) {
    this.onmessage?.({ data: bytes.slice().buffer });
  }

  closeFromRelay(code) {
    this.onclose?.({ code, reason: '', wasClean: code !== 1006 });
  }
}

// An agent that answers message 1 with the display layout.
function agentFor(webSocket, agentPsk = psk) {
  const responder = new NoiseResponder({ staticKey: hostSecret, psk: agentPsk });
  const hello = JSON.parse(new TextDecoder().decode(responder.readHello(webSocket.sent.shift())));
  const reply = responder.writeServerHello(utf8ToBytes(layout));
  return { hello, reply };
}

function start(options = {}) {
  const session = openSession({
    url: 'wss://relay.test/v1/connect?id=00',
    hostKey: x25519.getPublicKey(hostSecret),
    psk,
    staticKey: x25519.utils.randomSecretKey(),
    deviceName: 'Firefox en Linux',
    WebSocketClass: FakeWebSocket,
    ...options,
  });
  return { session, webSocket: FakeWebSocket.last };
}

async function established() {
  const { session, webSocket } = start();
  webSocket.open();
  const agent = agentFor(webSocket);
  webSocket.receive(agent.reply.message);
  const { channel, serverHello } = await session;
  return { channel, serverHello, webSocket, agent };
}

test('the handshake carries the device name out and the display layout back', async () => {
  const { serverHello, agent, webSocket } = await established();
  assert.deepEqual(agent.hello, { device: 'Firefox en Linux' });
  assert.equal(new TextDecoder().decode(serverHello), layout);
  assert.equal(webSocket.url, 'wss://relay.test/v1/connect?id=00');
});

test('what is sent goes in order, in sealed chunks of at most 65,519 bytes', async () => {
  const { channel, webSocket, agent } = await established();
  const data = Uint8Array.from({ length: 150000 }, (_, i) => i % 251);
  channel.send(data.subarray(0, 140000));
  channel.send(data.buffer.slice(140000));
  const opened = webSocket.sent.map((message) => agent.reply.receive.decryptWithAd(empty, message));
  assert.deepEqual(
    opened.map((chunk) => chunk.length),
    [65519, 65519, 8962, 10000],
  );
  assert.deepEqual(Buffer.concat(opened), Buffer.from(data));
});

test('what arrives is handed on in order, including what came before noVNC attached', async () => {
  const { channel, webSocket, agent } = await established();
  for (const text of ['RFB ', '003.008', '\n']) {
    webSocket.receive(agent.reply.send.encryptWithAd(empty, utf8ToBytes(text)));
  }
  const got = [];
  channel.onmessage = (event) => got.push(new TextDecoder().decode(event.data));
  assert.deepEqual(got, [], 'delivered after the attaching code has run');
  await Promise.resolve();
  webSocket.receive(agent.reply.send.encryptWithAd(empty, utf8ToBytes('!')));
  assert.deepEqual(got, ['RFB ', '003.008', '\n', '!']);
});

test('a message that does not open ends the channel with the verification text', async () => {
  const { channel, webSocket, agent } = await established();
  const ended = new Promise((resolve) => {
    channel.onend = resolve;
  });
  const sealed = agent.reply.send.encryptWithAd(empty, utf8ToBytes('x'));
  sealed[0] ^= 1;
  webSocket.receive(sealed);
  assert.equal(webSocket.closeCode, 1000);
  assert.equal(describeFailure(await ended), 'No se pudo verificar el equipo. Vuelve a emparejarlo.');
  assert.equal(channel.readyState, 3);
});

test('a message that is not binary or longer than a Noise message ends the channel as invalid', async () => {
  for (const [name, deliver] of [
    ['text', (webSocket) => webSocket.onmessage({ data: 'RFB 003.008\n' })],
    [
      '65,536 bytes, sealed right',
      (webSocket, agent) => webSocket.receive(agent.reply.send.encryptWithAd(empty, new Uint8Array(65520))),
    ],
  ]) {
    const { channel, webSocket, agent } = await established();
    const got = [];
    channel.onmessage = (event) => got.push(event.data);
    const ended = new Promise((resolve) => {
      channel.onend = resolve;
    });
    deliver(webSocket, agent);
    assert.equal(describeFailure(await ended), 'Mensaje cifrado inválido.', name);
    assert.deepEqual(got, [], name);
  }
});

test('a WebSocket that stops taking data ends the session instead of buffering without end', async () => {
  const { channel, webSocket, agent } = await established();
  const ended = new Promise((resolve) => {
    channel.onend = resolve;
  });
  webSocket.bufferedAmount = MAX_BUFFERED;
  channel.send(new Uint8Array(10));
  assert.equal(channel.readyState, 1, 'up to the limit the session goes on');
  webSocket.bufferedAmount = MAX_BUFFERED + 1;
  channel.send(new Uint8Array(10));
  assert.equal(webSocket.closeCode, 1000);
  channel.send(new Uint8Array(10));
  assert.equal(webSocket.sent.length, 2, 'nothing more is sent once given up');
  assert.equal(describeFailure(await ended), 'La conexión se cerró.');
  for (const message of webSocket.sent) {
    assert.deepEqual(agent.reply.receive.decryptWithAd(empty, message), new Uint8Array(10));
  }
});

test('the way a session fails to open tells the text kelomar-connect shows', async () => {
  const closedBefore2 = (code) => ({ webSocket }) => {
    webSocket.open();
    webSocket.closeFromRelay(code);
  };
  const cases = [
    ['no WebSocket', ({ webSocket }) => webSocket.closeFromRelay(1006), 'No se pudo conectar: el servicio remoto no responde.'],
    ['4404', closedBefore2(4404), 'El equipo no está conectado. Comprueba que Kelomar Dovevev esté abierto en el equipo y que tenga internet.'],
    ['4401', closedBefore2(4401), 'El servicio remoto rechazó la conexión. Vuelve a emparejar el equipo.'],
    ['4408', closedBefore2(4408), 'El equipo no respondió a tiempo.'],
    ['4429', closedBefore2(4429), 'Demasiados intentos. Espera un minuto.'],
    ['a close before message 2', closedBefore2(1000), 'El equipo cerró la conexión sin responder: puede estar ocupado o reiniciándose. Vuelve a intentarlo.'],
    [
      'a wrong psk',
      ({ webSocket }) => {
        webSocket.open();
        webSocket.receive(agentFor(webSocket, new Uint8Array(32)).reply.message);
      },
      'No se pudo verificar el equipo. Vuelve a emparejarlo.',
    ],
    [
      'a short message 2',
      ({ webSocket }) => {
        webSocket.open();
        webSocket.receive(new Uint8Array(47));
      },
      'Mensaje cifrado inválido.',
    ],
    [
      'a message 2 longer than a Noise message',
      ({ webSocket }) => {
        webSocket.open();
        const message2 = agentFor(webSocket).reply.message;
        webSocket.receive(Uint8Array.from({ length: 65536 }, (_, i) => message2[i % message2.length]));
      },
      'Mensaje cifrado inválido.',
    ],
    [
      'a WebSocket that never opens',
      ({ runTheOnlyTimer }) => runTheOnlyTimer(),
      'No se pudo conectar: el servicio remoto no responde.',
    ],
    [
      'silence',
      ({ webSocket, runTheOnlyTimer }) => {
        webSocket.open();
        runTheOnlyTimer();
      },
      'El equipo no respondió a tiempo.',
    ],
  ];
  for (const [name, run, text] of cases) {
    const timers = new Map();
    let next = 0;
    const setTimer = (fn) => {
      next += 1;
      timers.set(next, fn);
      return next;
    };
    const runTheOnlyTimer = () => {
      assert.equal(timers.size, 1, `${name}: one timer running`);
      [...timers.values()][0]();
    };
    const { session, webSocket } = start({ setTimer, clearTimer: (id) => timers.delete(id) });
    run({ webSocket, runTheOnlyTimer });
    await assert.rejects(session, (failure) => describeFailure(failure) === text, name);
    assert.equal(timers.size, 0, `${name}: no timer left running`);
  }
});

test('a session that was up and closes says so; the relay codes keep their meaning', async () => {
  for (const [code, text] of [
    [1006, 'La conexión se cerró.'],
    [4404, 'El equipo no está conectado. Comprueba que Kelomar Dovevev esté abierto en el equipo y que tenga internet.'],
  ]) {
    const { channel, webSocket } = await established();
    const closes = [];
    channel.onclose = (event) => closes.push(event.code);
    let ended = null;
    channel.onend = (failure) => {
      ended = failure;
    };
    webSocket.closeFromRelay(code);
    assert.deepEqual(closes, [code]);
    assert.equal(describeFailure(ended), text);
  }
  const { channel } = await established();
  const ended = new Promise((resolve) => {
    channel.onend = resolve;
  });
  channel.close();
  assert.equal(await ended, null, 'closed from this side is no failure');
});

test('an attempt the page gives up, or cannot even start, ends at once', async () => {
  const controller = new AbortController();
  const { session, webSocket } = start({ signal: controller.signal });
  webSocket.open();
  controller.abort();
  await assert.rejects(session, { kind: 'aborted' });
  assert.equal(webSocket.closeCode, 1000);

  const refused = class {
    constructor() {
      throw new SyntaxError('not a WebSocket URL');
    }
  };
  await assert.rejects(start({ WebSocketClass: refused }).session, (failure) =>
    describeFailure(failure) === 'No se pudo conectar: el servicio remoto no responde.');
});
