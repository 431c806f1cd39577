// SPDX-License-Identifier: Apache-2.0
// Replays the public Noise_IKpsk2_25519_ChaChaPoly_SHA256 vectors (the same
// file the C++ tests read) with the page's initiator against its responder,
// byte for byte; then the edges the vectors do not reach: the counter's
// end, wiped keys and the size of a Noise message.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { bytesToHex, concatBytes, hexToBytes } from '@noble/hashes/utils.js';

import { CipherState, NoiseInitiator, NoiseResponder, PROTOCOL_NAME } from '../src/noise.js';

const vectorFile = new URL('../../../tests/data/noise-ikpsk2-vectors.json', import.meta.url);
const vectors = JSON.parse(readFileSync(vectorFile, 'utf8')).vectors.filter(
  (vector) => vector.protocol_name === PROTOCOL_NAME,
);
const text = (hex) => new TextDecoder().decode(hexToBytes(hex));

test('the initiator and the responder reproduce every message of every vector', () => {
  assert.ok(vectors.length > 0);
  for (const v of vectors) {
    const initiator = new NoiseInitiator({
      staticKey: hexToBytes(v.init_static),
      responderStatic: hexToBytes(v.init_remote_static),
      psk: hexToBytes(v.init_psks[0]),
      ephemeral: hexToBytes(v.init_ephemeral),
      prologue: text(v.init_prologue),
    });
    const responder = new NoiseResponder({
      staticKey: hexToBytes(v.resp_static),
      psk: hexToBytes(v.resp_psks[0]),
      ephemeral: hexToBytes(v.resp_ephemeral),
      prologue: text(v.resp_prologue),
    });
    const payload = (i) => hexToBytes(v.messages[i].payload);
    const ciphertext = (i) => v.messages[i].ciphertext;

    const message1 = initiator.writeHello(payload(0));
    assert.equal(bytesToHex(message1), ciphertext(0));
    assert.deepEqual(responder.readHello(message1), payload(0));
    assert.deepEqual(responder.remoteStatic, x25519.getPublicKey(hexToBytes(v.init_static)));

    const written = responder.writeServerHello(payload(1));
    assert.equal(bytesToHex(written.message), ciphertext(1));
    const read = initiator.readServerHello(written.message);
    assert.deepEqual(read.payload, payload(1));
    assert.equal(bytesToHex(read.handshakeHash), v.handshake_hash);
    assert.equal(bytesToHex(written.handshakeHash), v.handshake_hash);

    // After the handshake the initiator speaks first, then they alternate.
    const empty = new Uint8Array(0);
    for (let i = 2; i < v.messages.length; i += 1) {
      const [sender, receiver] = i % 2 === 0 ? [read, written] : [written, read];
      const sealed = sender.send.encryptWithAd(empty, payload(i));
      assert.equal(bytesToHex(sealed), ciphertext(i), `message ${i}`);
      assert.deepEqual(receiver.receive.decryptWithAd(empty, sealed), payload(i), `message ${i}`);
    }
  }
});

test('a wrong psk, an altered message 2 and a replayed message fail to open', () => {
  const agentKey = x25519.utils.randomSecretKey();
  const handshake = (responderPsk) => {
    const initiator = new NoiseInitiator({
      staticKey: x25519.utils.randomSecretKey(),
      responderStatic: x25519.getPublicKey(agentKey),
      psk: new Uint8Array(32).fill(1),
    });
    const responder = new NoiseResponder({ staticKey: agentKey, psk: responderPsk });
    responder.readHello(initiator.writeHello(new Uint8Array(0)));
    return { initiator, message2: responder.writeServerHello(new Uint8Array([7])).message };
  };

  const wrongPsk = handshake(new Uint8Array(32).fill(2));
  assert.throws(() => wrongPsk.initiator.readServerHello(wrongPsk.message2), { kind: 'decryptFailed' });

  const altered = handshake(new Uint8Array(32).fill(1));
  altered.message2[40] ^= 1;
  assert.throws(() => altered.initiator.readServerHello(altered.message2), { kind: 'decryptFailed' });
  // Failed for good: the right message does not open it again.
  assert.throws(() => altered.initiator.readServerHello(altered.message2), { kind: 'badMessage' });

  const short = handshake(new Uint8Array(32).fill(1));
  assert.throws(() => short.initiator.readServerHello(short.message2.subarray(0, 47)), { kind: 'badMessage' });
  const session = short.initiator.readServerHello(short.message2);
  assert.deepEqual(session.payload, new Uint8Array([7]));
  assert.throws(() => session.receive.decryptWithAd(new Uint8Array(0), new Uint8Array(15)), {
    kind: 'badMessage',
  });
  assert.equal(session.receive.nonce, 0, 'a message shorter than a tag leaves the counter');
});

test('the counter stops before a JS number stops counting exactly, and a wiped state seals nothing', () => {
  const key = new Uint8Array(32).fill(3);
  const empty = new Uint8Array(0);
  const plaintext = new Uint8Array([1, 2, 3]);
  const sender = new CipherState(key.slice());
  sender.nonce = 2 ** 53 - 2;
  // 2^53 - 2 little-endian after 4 zero bytes.
  const nonce = Uint8Array.of(0, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0x1f, 0);
  assert.deepEqual(sender.encryptWithAd(empty, plaintext), chacha20poly1305(key, nonce).encrypt(plaintext));
  assert.throws(() => sender.encryptWithAd(empty, plaintext), { kind: 'nonceExhausted' });
  assert.equal(sender.nonce, 2 ** 53 - 1, 'a refused message leaves the counter');

  const receiver = new CipherState(key.slice());
  receiver.nonce = 2 ** 53 - 1;
  assert.throws(() => receiver.decryptWithAd(empty, new Uint8Array(16)), { kind: 'decryptFailed' });

  for (const state of [new CipherState(key.slice()), new CipherState()]) {
    state.wipe();
    assert.deepEqual(state.key, new Uint8Array(32));
    assert.throws(() => state.encryptWithAd(empty, plaintext), { kind: 'nonceExhausted' });
    assert.throws(() => state.decryptWithAd(empty, new Uint8Array(16)), { kind: 'decryptFailed' });
  }
});

test('messages 1 and 2 stay within one Noise message; the ephemeral key is wiped after message 2', () => {
  const agentKey = x25519.utils.randomSecretKey();
  const initiator = () =>
    new NoiseInitiator({
      staticKey: x25519.utils.randomSecretKey(),
      responderStatic: x25519.getPublicKey(agentKey),
      psk: new Uint8Array(32),
    });
  assert.equal(initiator().writeHello(new Uint8Array(65535 - 96)).length, 65535);
  const page = initiator();
  assert.throws(() => page.writeHello(new Uint8Array(65535 - 95)), { kind: 'badMessage' });
  const message1 = page.writeHello(new Uint8Array(0));

  const responder = new NoiseResponder({ staticKey: agentKey, psk: new Uint8Array(32) });
  responder.readHello(message1);
  const { message } = responder.writeServerHello(new Uint8Array(0));
  assert.throws(() => page.readServerHello(concatBytes(message, new Uint8Array(65536 - message.length))), {
    kind: 'badMessage',
  });
  assert.deepEqual(page.readServerHello(message).payload, new Uint8Array(0), 'refused before it was read');
  assert.deepEqual(page.ephemeral, new Uint8Array(32));
});
