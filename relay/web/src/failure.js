// SPDX-License-Identifier: Apache-2.0
// Why a session with the computer could not be had or ended, in the words
// kelomar-connect uses, and whether trying again can help.
import { localized } from './i18n.js';

// A failure: `kind` is one of
//   'failed'        the relay could not be reached (no WebSocket opened)
//   'closed'        the connection closed before message 2
//   'ended'         a session that was up ended
//   'hostOffline'   relay close code 4404
//   'unauthorized'  relay close code 4401
//   'relayTimeout'  relay close code 4408, or no message 2 in time
//   'rateLimited'   relay close code 4429
//   'badMessage', 'decryptFailed', 'nonceExhausted'  a NoiseError's kind
//   'aborted'       given up by the page itself: nothing to tell
export function failure(kind) {
  return { kind };
}

// The failure a relay's close code tells; other codes are a plain close,
// which means something else before and after the handshake.
export function closeFailure(code, sessionWasUp) {
  switch (code) {
    case 4401:
      return failure('unauthorized');
    case 4404:
      return failure('hostOffline');
    case 4408:
      return failure('relayTimeout');
    case 4429:
      return failure('rateLimited');
    default:
      return failure(sessionWasUp ? 'ended' : 'closed');
  }
}

export function describeFailure({ kind }) {
  switch (kind) {
    case 'failed':
      return localized('No se pudo conectar: ') + localized('el servicio remoto no responde.');
    case 'closed':
      return localized(
        'El equipo cerró la conexión sin responder: puede estar ocupado o reiniciándose. Vuelve a intentarlo.',
      );
    case 'ended':
      return localized('La conexión se cerró.');
    case 'hostOffline':
      return localized(
        'El equipo no está conectado. Comprueba que Kelomar Dovevev esté abierto en el equipo y que tenga internet.',
      );
    case 'unauthorized':
      return localized('El servicio remoto rechazó la conexión. Vuelve a emparejar el equipo.');
    case 'relayTimeout':
      return localized('El equipo no respondió a tiempo.');
    case 'rateLimited':
      return localized('Demasiados intentos. Espera un minuto.');
    case 'badMessage':
      return localized('Mensaje cifrado inválido.');
    case 'decryptFailed':
      return localized('No se pudo verificar el equipo. Vuelve a emparejarlo.');
    case 'nonceExhausted':
      return localized('La sesión cifrada caducó.');
    default:
      return localized('La conexión se cerró.');
  }
}

export const FIRST_RETRY_MS = 1000;
export const LAST_RETRY_MS = 30000;
const RATE_LIMIT_MS = 60000;

// How long to wait before the `attempt`-th retry (0 for the first) after
// `failure`, doubling from one second to half a minute; null when trying
// again cannot help: the computer did not prove who it is, or the relay
// refused this pairing, which only pairing again mends.
export function retryDelay({ kind }, attempt) {
  if (kind === 'unauthorized' || kind === 'decryptFailed' || kind === 'badMessage') {
    return null;
  }
  const delay = Math.min(FIRST_RETRY_MS * 2 ** Math.min(attempt, 16), LAST_RETRY_MS);
  return kind === 'rateLimited' ? Math.max(delay, RATE_LIMIT_MS) : delay;
}
