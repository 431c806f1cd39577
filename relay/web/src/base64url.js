// SPDX-License-Identifier: Apache-2.0
// Unpadded base64url (RFC 4648) through the platform's base64 codec, as
// pairing links write keys.

export function toBase64URL(bytes) {
  return btoa(String.fromCharCode(...bytes))
    .replaceAll('+', '-')
    .replaceAll('/', '_')
    .replace(/=+$/, '');
}

// The bytes of `text`, or null unless it is the one canonical unpadded
// base64url spelling of them: padding, the other alphabet, blanks and
// trailing bits set are all refused.
export function fromBase64URL(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text)) {
    return null;
  }
  let binary;
  try {
    binary = atob(text.replaceAll('-', '+').replaceAll('_', '/'));
  } catch {
    return null;
  }
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return toBase64URL(bytes) === text ? bytes : null;
}
