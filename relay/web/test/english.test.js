// SPDX-License-Identifier: Apache-2.0
// Every text the page shows has its English, and the English keeps the
// placeholders of its Spanish literal.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { test } from 'node:test';

import english from '../src/english.js';

const web = new URL('../', import.meta.url);
const read = (path) => readFileSync(new URL(path, web), 'utf8');

function literals() {
  const found = new Set();
  for (const file of readdirSync(new URL('src/', web))) {
    for (const match of read(`src/${file}`).matchAll(/localized\(\s*'((?:[^'\\]|\\.)*)'/g)) {
      found.add(match[1]);
    }
  }
  const html = read('index.html');
  for (const match of html.matchAll(/<\w+[^>]*\sdata-l10n(?=[\s>])[^>]*>([^<]*)</g)) {
    found.add(match[1].trim());
  }
  for (const match of html.matchAll(/<[^>]*data-l10n-attrs="([^"]*)"[^>]*>/g)) {
    for (const name of match[1].split(' ')) {
      found.add(match[0].match(new RegExp(`\\s${name}="([^"]*)"`))[1]);
    }
  }
  return found;
}

test('every literal of the page has an English text with the same placeholders', () => {
  const found = literals();
  assert.ok(found.size > 40, `only ${found.size} literals found: the scan is broken`);
  const placeholders = (text) => [...text.matchAll(/\{\w+\}/g)].map(String).sort();
  for (const literal of found) {
    assert.ok(english.has(literal), `no English for: ${literal}`);
    assert.deepEqual(placeholders(english.get(literal)), placeholders(literal), literal);
  }
  for (const literal of english.keys()) {
    assert.ok(found.has(literal), `English for a text the page no longer shows: ${literal}`);
  }
});
