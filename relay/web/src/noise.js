// SPDX-License-Identifier: Apache-2.0
// Noise_IKpsk2_25519_ChaChaPoly_SHA256, as the agent and kelomar-connect
// speak it: the page is the initiator; the responder is here for tests.
// Synchronous throughout, so that messages are sealed and opened in the
// order they are sent and received.
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { concatBytes, utf8ToBytes } from '@noble/hashes/utils.js';

export const PROTOCOL_NAME = 'Noise_IKpsk2_25519_ChaChaPoly_SHA256';
// The product's prologue; both ends must use the same one.
export const PROLOGUE = 'Kelomar/1';
export const KEY_SIZE = 32;
export const TAG_SIZE = 16;
// A Noise message is at most 65,535 bytes; sealed, this much plaintext fills one.
export const MAX_MESSAGE = 65535;
export const MAX_PLAINTEXT = MAX_MESSAGE - TAG_SIZE;
// e, empty server hello sealed.
const MIN_MESSAGE_2 = KEY_SIZE + TAG_SIZE;
// e, s sealed, empty hello sealed.
const MIN_MESSAGE_1 = KEY_SIZE + (KEY_SIZE + TAG_SIZE) + TAG_SIZE;

// Why a Noise operation failed: `kind` is 'badMessage' (shorter than its
// fixed part, or out of order), 'decryptFailed' (wrong keys, altered,
// replayed or reordered; also a refused public key) or 'nonceExhausted'.
export class NoiseError extends Error {
  constructor(kind) {
    super(kind);
    this.name = 'NoiseError';
    this.kind = kind;
  }
}

// The counter at which a session ends, never used itself. Noise reserves
// 2^64 - 1; a JS number counts exactly only up to 2^53 - 1, and past that
// adding one would repeat a nonce, so the page stops there. No session
// reaches either.
const LAST_NONCE = Number.MAX_SAFE_INTEGER;

// An optional 32-byte key and the counter of the next message, which is the
// implicit nonce (4 zero bytes, then the counter little-endian). Without a
// key, data passes through unchanged and the counter stays put.
export class CipherState {
  constructor(key = null) {
    this.key = key;
    this.nonce = 0;
  }

  hasKey() {
    return this.key !== null;
  }

  nextNonce(failure) {
    if (this.nonce >= LAST_NONCE) {
      throw new NoiseError(failure);
    }
    const nonce = new Uint8Array(12);
    new DataView(nonce.buffer).setBigUint64(4, BigInt(this.nonce), true);
    this.nonce += 1;
    return nonce;
  }

  encryptWithAd(ad, plaintext) {
    if (!this.hasKey()) {
      return plaintext.slice();
    }
    return chacha20poly1305(this.key, this.nextNonce('nonceExhausted'), ad).encrypt(plaintext);
  }

  // Below 16 bytes: badMessage, counter untouched; any other failure
  // consumes the counter.
  decryptWithAd(ad, ciphertext) {
    if (!this.hasKey()) {
      return ciphertext.slice();
    }
    if (ciphertext.length < TAG_SIZE) {
      throw new NoiseError('badMessage');
    }
    const nonce = this.nextNonce('decryptFailed');
    try {
      return chacha20poly1305(this.key, nonce, ad).decrypt(ciphertext);
    } catch {
      throw new NoiseError('decryptFailed');
    }
  }

  // Overwrites the key once it is no longer needed. The state is left with
  // a key (all zeros) and its counter at the end, so that any later use
  // fails instead of passing data through unsealed.
  wipe() {
    this.key = this.key?.fill(0) ?? new Uint8Array(KEY_SIZE);
    this.nonce = LAST_NONCE;
  }
}

const EMPTY = new Uint8Array(0);

// Chaining key, handshake hash and the handshake's cipher state; keys come
// from the Noise HKDF over HMAC-SHA-256.
export class SymmetricState {
  constructor(protocolName) {
    const name = utf8ToBytes(protocolName);
    this.h = name.length <= 32 ? concatBytes(name, new Uint8Array(32 - name.length)) : sha256(name);
    this.ck = this.h.slice();
    this.cipher = new CipherState();
  }

  mixHash(data) {
    this.h = sha256(concatBytes(this.h, data));
  }

  // `count` (1 to 3 here) 32-byte outputs of the Noise HKDF of `ikm` under ck.
  hkdf(ikm, count) {
    const tempKey = hmac(sha256, this.ck, ikm);
    const outputs = [];
    let previous = EMPTY;
    for (let i = 1; i <= count; i += 1) {
      previous = hmac(sha256, tempKey, concatBytes(previous, Uint8Array.of(i)));
      outputs.push(previous);
    }
    tempKey.fill(0);
    return outputs;
  }

  // The chaining key and the handshake's cipher key give way to new ones.
  replaceKeys(ck, key) {
    this.ck.fill(0);
    this.ck = ck;
    this.cipher.wipe();
    this.cipher = new CipherState(key);
  }

  mixKey(ikm) {
    const [ck, key] = this.hkdf(ikm, 2);
    this.replaceKeys(ck, key);
  }

  mixKeyAndHash(ikm) {
    const [ck, hashed, key] = this.hkdf(ikm, 3);
    this.mixHash(hashed);
    hashed.fill(0);
    this.replaceKeys(ck, key);
  }

  encryptAndHash(plaintext) {
    const ciphertext = this.cipher.encryptWithAd(this.h, plaintext);
    this.mixHash(ciphertext);
    return ciphertext;
  }

  // Mixes the received bytes into h only when they open.
  decryptAndHash(ciphertext) {
    const plaintext = this.cipher.decryptWithAd(this.h, ciphertext);
    this.mixHash(ciphertext);
    return plaintext;
  }

  split() {
    const [first, second] = this.hkdf(EMPTY, 2);
    return [new CipherState(first), new CipherState(second)];
  }

  // The secrets of a handshake that is over; h, which is not one, stays.
  wipe() {
    this.ck.fill(0);
    this.cipher.wipe();
  }
}

// The symmetric state after the prologue and the pre-message (the
// responder's static key, which the initiator knows beforehand).
function startState(prologue, responderStatic) {
  const state = new SymmetricState(PROTOCOL_NAME);
  state.mixHash(utf8ToBytes(prologue));
  state.mixHash(responderStatic);
  return state;
}

// The `e` token of a psk handshake mixes the ephemeral key into h and ck.
function mixEphemeral(state, ephemeral) {
  state.mixHash(ephemeral);
  state.mixKey(ephemeral);
}

// X25519 mixed in as a key, with a low-order public key refused as the
// agent refuses it; the shared secret is overwritten once mixed.
function mixAgreement(state, secretKey, publicKey) {
  let shared;
  try {
    shared = x25519.getSharedSecret(secretKey, publicKey);
  } catch {
    throw new NoiseError('decryptFailed');
  }
  state.mixKey(shared);
  shared.fill(0);
}

// Runs one step of a handshake: in order, once; a failure ends it for good.
function step(handshake, expected, next, run) {
  if (handshake.stage !== expected) {
    throw new NoiseError('badMessage');
  }
  handshake.stage = 'failed';
  const result = run();
  handshake.stage = next;
  return result;
}

// The initiator: writes message 1 (e, es, s, ss + hello) to a responder
// whose static key and psk it learnt at pairing, then reads message 2
// (e, ee, se, psk + server hello). `ephemeral` is given only by tests.
export class NoiseInitiator {
  constructor({ staticKey, responderStatic, psk, ephemeral = null, prologue = PROLOGUE }) {
    this.state = startState(prologue, responderStatic);
    this.staticKey = staticKey;
    this.responderStatic = responderStatic;
    this.psk = psk;
    this.ephemeral = ephemeral;
    this.stage = 'awaitingHello';
  }

  // A hello too long for message 1 to be one Noise message is refused
  // leaving the handshake as it was.
  writeHello(hello) {
    if (hello.length > MAX_MESSAGE - MIN_MESSAGE_1) {
      throw new NoiseError('badMessage');
    }
    return step(this, 'awaitingHello', 'helloWritten', () => {
      this.ephemeral ??= x25519.utils.randomSecretKey();
      const ephemeralPublic = x25519.getPublicKey(this.ephemeral);
      mixEphemeral(this.state, ephemeralPublic);
      mixAgreement(this.state, this.ephemeral, this.responderStatic); // es
      const sealedStatic = this.state.encryptAndHash(x25519.getPublicKey(this.staticKey)); // s
      mixAgreement(this.state, this.staticKey, this.responderStatic); // ss
      return concatBytes(ephemeralPublic, sealedStatic, this.state.encryptAndHash(hello));
    });
  }

  // The server hello and the transport keys: `send` is the first split
  // key, `receive` the second. A message 2 shorter than its fixed part or
  // longer than a Noise message is refused leaving the handshake as it was;
  // once it has been read, opened or not, the handshake's secrets are wiped.
  readServerHello(message2) {
    if (message2.length < MIN_MESSAGE_2 || message2.length > MAX_MESSAGE) {
      throw new NoiseError('badMessage');
    }
    try {
      return step(this, 'helloWritten', 'finished', () => {
        const remoteEphemeral = message2.subarray(0, KEY_SIZE);
        mixEphemeral(this.state, remoteEphemeral);
        mixAgreement(this.state, this.ephemeral, remoteEphemeral); // ee
        mixAgreement(this.state, this.staticKey, remoteEphemeral); // se
        this.state.mixKeyAndHash(this.psk); // psk
        const payload = this.state.decryptAndHash(message2.subarray(KEY_SIZE));
        const [send, receive] = this.state.split();
        return { payload, send, receive, handshakeHash: this.state.h };
      });
    } finally {
      this.wipe();
    }
  }

  // Overwrites the ephemeral key and the handshake's keys: for a handshake
  // that is over or given up. The static key and the psk belong to the
  // caller, who uses them again.
  wipe() {
    this.ephemeral?.fill(0);
    this.state.wipe();
  }
}

// The responder, as the agent runs it: reads message 1, learning the
// initiator's static key, and writes message 2.
export class NoiseResponder {
  constructor({ staticKey, psk, ephemeral = null, prologue = PROLOGUE }) {
    this.state = startState(prologue, x25519.getPublicKey(staticKey));
    this.staticKey = staticKey;
    this.psk = psk;
    this.ephemeral = ephemeral;
    this.remoteEphemeral = null;
    this.remoteStatic = null;
    this.stage = 'awaitingHello';
  }

  readHello(message1) {
    if (message1.length < MIN_MESSAGE_1) {
      throw new NoiseError('badMessage');
    }
    return step(this, 'awaitingHello', 'helloRead', () => {
      this.remoteEphemeral = message1.slice(0, KEY_SIZE);
      mixEphemeral(this.state, this.remoteEphemeral);
      mixAgreement(this.state, this.staticKey, this.remoteEphemeral); // es
      this.remoteStatic = this.state.decryptAndHash(message1.subarray(KEY_SIZE, 80)); // s
      mixAgreement(this.state, this.staticKey, this.remoteStatic); // ss
      return this.state.decryptAndHash(message1.subarray(80));
    });
  }

  // Message 2 and the transport keys: `receive` is the first split key,
  // `send` the second.
  writeServerHello(serverHello) {
    return step(this, 'helloRead', 'finished', () => {
      this.ephemeral ??= x25519.utils.randomSecretKey();
      const ephemeralPublic = x25519.getPublicKey(this.ephemeral);
      mixEphemeral(this.state, ephemeralPublic);
      mixAgreement(this.state, this.ephemeral, this.remoteEphemeral); // ee
      mixAgreement(this.state, this.ephemeral, this.remoteStatic); // se
      this.state.mixKeyAndHash(this.psk); // psk
      const message = concatBytes(ephemeralPublic, this.state.encryptAndHash(serverHello));
      const [receive, send] = this.state.split();
      return { message, send, receive, handshakeHash: this.state.h };
    });
  }
}
