// SPDX-License-Identifier: Apache-2.0
// User-facing texts are their Spanish literals, as in the C++ programs; each
// goes through `localized`, which gives the English text when the browser
// asks for English and the literal otherwise.
import english from './english.js';

let useEnglish = false;

// Picks the language from a BCP 47 tag such as navigator.language.
export function setLanguage(tag) {
  useEnglish = /^en\b/i.test(tag ?? '');
}

export function language() {
  return useEnglish ? 'en' : 'es';
}

// `literal` in the page's language; `{name}` placeholders are filled from
// `values` after translation.
export function localized(literal, values = {}) {
  const text = (useEnglish && english.get(literal)) || literal;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}
