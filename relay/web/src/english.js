// SPDX-License-Identifier: Apache-2.0
// The page's English texts, keyed by their Spanish literals.
export default new Map([
  ['El enlace de emparejamiento no se puede leer.', 'The pairing link cannot be read.'],
]);
