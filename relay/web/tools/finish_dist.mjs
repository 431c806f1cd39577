// SPDX-License-Identifier: Apache-2.0
// The last step of build.sh: names the bundle and the stylesheet after their
// content, writes index.html referring to them with Subresource Integrity,
// gathers the bundled packages' licences and writes manifest.json. Only
// content goes into the output, so the same input gives the same bytes.
//
//   node tools/finish_dist.mjs <esbuild output folder> <dist folder> <esbuild version>
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [built, dist, esbuild] = process.argv.slice(2);
const web = new URL('..', import.meta.url).pathname;
const modules = join(web, 'node_modules');

const sha384 = (bytes) => createHash('sha384').update(bytes).digest('base64');
const named = (base, extension, bytes) =>
  `${base}-${createHash('sha384').update(bytes).digest('hex').slice(0, 16)}.${extension}`;
const read = (...path) => readFileSync(join(...path));
const version = (name) => JSON.parse(read(modules, name, 'package.json')).version;

const script = read(built, 'main.js');
const style = read(built, 'style.css');
const scriptName = named('viewer', 'js', script);
const styleName = named('viewer', 'css', style);

// The page is served at …/view and its files under …/view/.
const template = read(web, 'index.html').toString();
const html = template
  .replace('<link rel="stylesheet" href="viewer.css">',
    `<link rel="stylesheet" href="view/${styleName}" integrity="sha384-${sha384(style)}">`)
  .replace('<script type="module" src="viewer.js"></script>',
    `<script type="module" src="view/${scriptName}" integrity="sha384-${sha384(script)}"></script>`);
if (html === template || html.includes('"viewer.js"') || html.includes('"viewer.css"')) {
  throw new Error('index.html no longer has the script and stylesheet lines this build replaces');
}

const section = (title, text) => `${'='.repeat(72)}\n${title}\n${'='.repeat(72)}\n\n${text.toString().trimEnd()}\n\n`;
const desNotice = read(modules, '@novnc/novnc/core/crypto/des.js').toString().split('*/')[0] + '*/';
const novnc = version('@novnc/novnc');
const licenses =
  'The Kelomar Dovevev viewer page. Its own code is under the Apache License 2.0,\n' +
  'as the rest of Kelomar Dovevev. Its script bundles these packages, unmodified:\n' +
  `@novnc/novnc ${novnc}, @noble/curves ${version('@noble/curves')}, ` +
  `@noble/ciphers ${version('@noble/ciphers')}, @noble/hashes ${version('@noble/hashes')}.\n\n` +
  section(`noVNC ${novnc} (MPL-2.0)`,
    `noVNC's Source Code Form is the npm package @novnc/novnc@${novnc}, which this\n` +
    `bundle carries unmodified.\n\n${read(modules, '@novnc/novnc/LICENSE.txt')}`) +
  section('Mozilla Public License 2.0', read(modules, '@novnc/novnc/docs/LICENSE.MPL-2.0')) +
  section('noVNC core/crypto/des.js', desNotice) +
  section('pako, in noVNC vendor/pako (MIT)', read(modules, '@novnc/novnc/vendor/pako/LICENSE')) +
  section('@noble/curves (MIT)', read(modules, '@noble/curves/LICENSE')) +
  section('@noble/ciphers (MIT)', read(modules, '@noble/ciphers/LICENSE')) +
  section('@noble/hashes (MIT)', read(modules, '@noble/hashes/LICENSE'));

const files = new Map([
  ['index.html', Buffer.from(html)],
  ['licenses.txt', Buffer.from(licenses)],
  [scriptName, script],
  [styleName, style],
]);
mkdirSync(dist, { recursive: true });
for (const [name, bytes] of files) {
  writeFileSync(join(dist, name), bytes);
}
const manifest = {
  bundle: { file: scriptName, sha384: sha384(script) },
  stylesheet: { file: styleName, sha384: sha384(style) },
  novnc,
  esbuild,
  files: Object.fromEntries([...files.keys()].sort().map((name) => [name, sha384(files.get(name))])),
};
writeFileSync(join(dist, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
