// SPDX-License-Identifier: Apache-2.0
// The viewer link: the page's address with the pairing link's items in the
// fragment (#v=1&id=…&k=…&p=…&n=…[&r=…]), read by the rules kelomar-connect
// reads kelomar://pair links by.
import { fromBase64URL } from './base64url.js';
import { localized } from './i18n.js';

const ITEMS = ['v', 'id', 'k', 'p', 'n', 'r'];

// The items of `fragment` (with or without its "#"), decoded as uriparser
// decodes a query: "+" stays a plus. Null when an item is repeated.
function items(fragment) {
  const query = new URLSearchParams(fragment.replace(/^#/, '').replaceAll('+', '%2B'));
  const found = new Map();
  for (const [name, value] of query) {
    if (ITEMS.includes(name)) {
      if (found.has(name)) {
        return null;
      }
      found.set(name, value);
    }
  }
  return found;
}

// A relay base URL that a WebSocket can be opened to: ws or wss, with a
// host and a port from 1 to 65535.
function relayURL(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if ((url.protocol !== 'ws:' && url.protocol !== 'wss:') || url.hostname === '' || url.port === '0') {
    return null;
  }
  return url;
}

// { link: { hostId, hostKey, psk, name, relay } } or { error: item }, the
// first item found wrong: 'link', 'version', 'id', 'key', 'psk', 'name' or
// 'relay'. Unknown items are ignored; a repeated one makes the link
// unreadable. `relay` is null when the link names none.
export function parseViewerLink(fragment) {
  const found = items(fragment);
  if (found === null) {
    return { error: 'link' };
  }
  if (found.get('v') !== '1') {
    return { error: 'version' };
  }
  const hostId = found.get('id') ?? '';
  if (!/^[0-9a-f]{32}$/.test(hostId)) {
    return { error: 'id' };
  }
  const hostKey = fromBase64URL(found.get('k') ?? '');
  if (hostKey === null || hostKey.length !== 32) {
    return { error: 'key' };
  }
  const psk = fromBase64URL(found.get('p') ?? '');
  if (psk === null || psk.length !== 32) {
    return { error: 'psk' };
  }
  const name = found.get('n') ?? '';
  if (name === '') {
    return { error: 'name' };
  }
  let relay = null;
  if (found.has('r')) {
    relay = relayURL(found.get('r'));
    if (relay === null) {
      return { error: 'relay' };
    }
  }
  return { link: { hostId, hostKey, psk, name, relay } };
}

// The text of a link error for the user, as kelomar-connect words it.
export function describeLinkError(item) {
  switch (item) {
    case 'version':
      return localized('El enlace de emparejamiento tiene una versión desconocida (v).');
    case 'id':
      return localized('El identificador del equipo (id) del enlace no es válido.');
    case 'key':
      return localized('La clave del equipo (k) del enlace no es válida.');
    case 'psk':
      return localized('La clave compartida (p) del enlace no es válida.');
    case 'name':
      return localized('Falta el nombre del equipo (n) en el enlace.');
    case 'relay':
      return localized('La dirección del servicio remoto (r) del enlace no es válida.');
    default:
      return localized('El enlace de emparejamiento no se puede leer.');
  }
}

// Where the page opens its session: the link's relay when it names one,
// otherwise the relay that served the page, which is reached under the same
// path prefix as the page (…/view → …/v1/connect). Only the page's host and
// path are taken from its address: no user name, password or query.
export function connectURL(link, location) {
  let url;
  if (link.relay) {
    url = new URL(link.relay);
  } else {
    url = new URL(`${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}`);
    url.pathname = location.pathname.replace(/\/view\/?$/, '');
  }
  url.pathname = `${url.pathname.replace(/\/$/, '')}/v1/connect`;
  url.search = new URLSearchParams({ id: link.hostId }).toString();
  url.hash = '';
  return url.href;
}
