// SPDX-License-Identifier: Apache-2.0
// The viewer link's fragment, read by kelomar-connect's rules for pairing
// links, and the address the page connects to.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { toBase64URL } from '../src/base64url.js';
import { connectURL, parseViewerLink } from '../src/link.js';

const id = '0123456789abcdef0123456789abcdef';
const keyBytes = Uint8Array.from({ length: 32 }, (_, i) => i * 7);
const pskBytes = new Uint8Array(32).fill(0xfe);
const k = toBase64URL(keyBytes);
const p = toBase64URL(pskBytes);
const good = `v=1&id=${id}&k=${k}&p=${p}&n=Port%C3%A1til%20de%20Ana`;

test('good links give their items', () => {
  const cases = [
    [`#${good}`, 'Portátil de Ana', null],
    [good, 'Portátil de Ana', null],
    // Any order, unknown items ignored, "+" kept as a plus as uriparser does.
    [`n=A+B&x=1&p=${p}&k=${k}&id=${id}&v=1`, 'A+B', null],
    [`${good}&r=wss%3A%2F%2Frelay.example%3A8443%2Fbase`, 'Portátil de Ana', 'wss://relay.example:8443/base'],
    [`${good}&r=ws://[::1]:9000`, 'Portátil de Ana', 'ws://[::1]:9000/'],
  ];
  for (const [fragment, name, relay] of cases) {
    const { link, error } = parseViewerLink(fragment);
    assert.equal(error, undefined, fragment);
    assert.equal(link.hostId, id);
    assert.deepEqual(link.hostKey, keyBytes);
    assert.deepEqual(link.psk, pskBytes);
    assert.equal(link.name, name);
    assert.equal(link.relay?.href ?? null, relay, fragment);
  }
});

test('bad links name the first item found wrong', () => {
  const without = (item) => good.split('&').filter((part) => !part.startsWith(`${item}=`)).join('&');
  const replaced = (item, value) => `${without(item)}&${item}=${value}`;
  const cases = [
    [`${good}&v=1`, 'link'],
    [`${good}&n=Otro`, 'link'],
    [without('v'), 'version'],
    [replaced('v', '2'), 'version'],
    [without('id'), 'id'],
    [replaced('id', id.toUpperCase()), 'id'],
    [replaced('id', id.slice(1)), 'id'],
    [replaced('id', `${id}0`), 'id'],
    [without('k'), 'key'],
    [replaced('k', `${k}=`), 'key'],
    [replaced('k', k.slice(1)), 'key'],
    [replaced('k', btoa(String.fromCharCode(...keyBytes)).replace(/=+$/, '')), 'key'],
    // Same bytes, a trailing bit set: not the canonical spelling.
    [replaced('k', k.slice(0, 42) + String.fromCharCode(k.charCodeAt(42) + 1)), 'key'],
    [replaced('k', toBase64URL(new Uint8Array(33))), 'key'],
    [replaced('p', p.slice(0, 42)), 'psk'],
    [replaced('p', `%20${p}`), 'psk'],
    [without('n'), 'name'],
    [replaced('n', ''), 'name'],
    [`${good}&r=`, 'relay'],
    [`${good}&r=https://relay.example`, 'relay'],
    [`${good}&r=wss://relay.example:0`, 'relay'],
    [`${good}&r=wss://relay.example:70000`, 'relay'],
    [`${good}&r=relay.example`, 'relay'],
  ];
  for (const [fragment, item] of cases) {
    assert.deepEqual(parseViewerLink(fragment), { error: item }, fragment);
  }
});

test('the page connects to its own relay under its own path prefix, or to the link\'s', () => {
  const link = { hostId: id, relay: null };
  const cases = [
    ['https://relay.example/view', `wss://relay.example/v1/connect?id=${id}`],
    ['http://127.0.0.1:8080/kelomar/view', `ws://127.0.0.1:8080/kelomar/v1/connect?id=${id}`],
    ['https://relay.example//evil.example/view', `wss://relay.example//evil.example/v1/connect?id=${id}`],
    ['https://ana:secret@relay.example:8443/view?x=1', `wss://relay.example:8443/v1/connect?id=${id}`],
    ['https://relay.example/a%3Fb/view', `wss://relay.example/a%3Fb/v1/connect?id=${id}`],
  ];
  for (const [page, expected] of cases) {
    assert.equal(connectURL(link, new URL(page)), expected);
  }
  const relay = new URL('wss://other.example:8443/base/?q=1#f');
  assert.equal(
    connectURL({ hostId: id, relay }, new URL('https://relay.example/view')),
    `wss://other.example:8443/base/v1/connect?id=${id}`,
  );
});
