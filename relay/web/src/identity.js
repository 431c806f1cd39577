// SPDX-License-Identifier: Apache-2.0
// What this browser keeps for this origin in localStorage: its static key,
// so that the computer lists one device per browser, and the name the user
// gave it. Storage that is unavailable or full leaves a key for this page
// only; a stored key that does not read is reported and kept, never
// replaced unless the user asks.
import { x25519 } from '@noble/curves/ed25519.js';

import { fromBase64URL, toBase64URL } from './base64url.js';

const KEY_ITEM = 'kelomar.viewer.key';
const NAME_ITEM = 'kelomar.viewer.deviceName';

// { secretKey, stored } with `stored` false when the key lasts only as long
// as the page; { broken: true } when the stored key does not read.
export function loadStaticKey(storage) {
  let text = null;
  try {
    text = storage?.getItem(KEY_ITEM) ?? null;
  } catch {
    storage = null;
  }
  if (text !== null) {
    const secretKey = fromBase64URL(text);
    return secretKey?.length === 32 ? { secretKey, stored: true } : { broken: true };
  }
  return storeNewKey(storage);
}

// A new key in place of whatever is stored: only on the user's word.
export function storeNewKey(storage) {
  const secretKey = x25519.utils.randomSecretKey();
  const text = toBase64URL(secretKey);
  try {
    storage.setItem(KEY_ITEM, text);
    return { secretKey, stored: storage.getItem(KEY_ITEM) === text };
  } catch {
    return { secretKey, stored: false };
  }
}

// The name the user gave this browser, or '' for none.
export function loadDeviceName(storage) {
  try {
    return storage?.getItem(NAME_ITEM) ?? '';
  } catch {
    return '';
  }
}

// Stores `name` ('' to go back to the default); whether it was stored.
export function storeDeviceName(storage, name) {
  try {
    if (name === '') {
      storage.removeItem(NAME_ITEM);
    } else {
      storage.setItem(NAME_ITEM, name);
    }
    return storage.getItem(NAME_ITEM) === (name === '' ? null : name);
  } catch {
    return false;
  }
}
