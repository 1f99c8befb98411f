// Writes the page as one HTML file: the template with its style, the
// WebAssembly core (base64), the core's loader, fflate (under its notice)
// and the page's script inlined, and a Content-Security-Policy that lets
// the page load nothing and connect nowhere: only these scripts (by their
// hashes) and the compiling of the inlined WebAssembly may run. Beside it,
// OUT.notices.json: the notices of what the page bundles.
//
//   node inline.mjs OUT.html CORE.js CORE.wasm VERSION
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [out, coreJs, coreWasm, version] = process.argv.slice(2);
if (!version) {
  console.error('usage: node inline.mjs OUT.html CORE.js CORE.wasm VERSION');
  process.exit(2);
}

const read = (path) => readFileSync(path, 'utf8');

// Every package of package-lock.json but the page's own is bundled into
// the page, and each must bring its licence: its notice heads its script
// here, the footer names it, and OUT.notices.json hands it on to the
// downloads (the Debian copyright, the zip's THIRD-PARTY.txt).
const lock = JSON.parse(read(join(here, 'package-lock.json')));
const notices = Object.entries(lock.packages)
  .filter(([path, info]) => path !== '' && !info.dev)
  .map(([path, info]) => {
    const name = path.replace(/^.*node_modules\//, '');
    const folder = join(here, path);
    const file = ['LICENSE', 'LICENSE.md', 'LICENCE', 'COPYING'].find((f) => existsSync(join(folder, f)));
    if (!file) {
      console.error(`inline.mjs: ${name} has no LICENSE in ${folder}; the page cannot carry its notice`);
      process.exit(1);
    }
    const text = read(join(folder, file)).trim();
    const copyright = text.split('\n').filter((line) => /^copyright\b/i.test(line.trim())).map((line) => line.trim());
    if (copyright.length === 0 || text.includes('*/')) {
      console.error(`inline.mjs: the licence of ${name} names no copyright holder or holds "*/"`);
      process.exit(1);
    }
    return { name, version: info.version, licence: info.license, copyright, text };
  });
const noticeOf = (name) => {
  const found = notices.find((notice) => notice.name === name);
  if (!found) {
    console.error(`inline.mjs: ${name} is inlined but not in package-lock.json`);
    process.exit(1);
  }
  return `/*! ${found.name} ${found.version}, inlined as its package ships it.\n\n${found.text}\n*/\n`;
};
const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
// A script's text may hold nothing that ends the <script> element early.
function script(name, source) {
  if (/<\/script/i.test(source) || /<!--/.test(source)) {
    console.error(`inline.mjs: ${name} holds "</script" or "<!--"; it cannot be inlined as it is`);
    process.exit(1);
  }
  return source;
}

const parts = {
  VERSION: `d88extract ${version}`,
  STYLE: read(join(here, 'style.css')),
  WASM_BASE64: readFileSync(coreWasm).toString('base64').replace(/.{1,76}/g, '$&\n'),
  CORE_JS: script('the core loader', read(coreJs)),
  FFLATE_JS: script('fflate', noticeOf('fflate') + read(join(here, 'node_modules/fflate/umd/index.js'))),
  PAGE_JS: script('page.js', read(join(here, 'page.js'))),
  NOTICES: escapeHtml(
    notices.map((n) => `Includes ${n.name} ${n.version}, ${n.copyright.join(', ')}, under the ${n.licence} licence`)
      .join('; ') + (notices.length === 1 ? '; its notice heads its script in this file.' : '; each notice heads its script in this file.'),
  ),
};
const hash = (source) => `'sha256-${createHash('sha256').update(source, 'utf8').digest('base64')}'`;
const csp = [
  "default-src 'none'",
  `script-src ${[parts.CORE_JS, parts.FFLATE_JS, parts.PAGE_JS].map(hash).join(' ')} 'wasm-unsafe-eval'`,
  "style-src 'unsafe-inline'",
  'img-src data: blob:',
  "connect-src 'none'",
  "form-action 'none'",
  "base-uri 'none'",
].join('; ');

let page = read(join(here, 'page.html'));
const fill = (name, value) => {
  const mark = `@${name}@`;
  if (!page.includes(mark)) {
    console.error(`inline.mjs: page.html has no ${mark}`);
    process.exit(1);
  }
  page = page.split(mark).join(value);
};
fill('CSP', csp);
for (const [name, value] of Object.entries(parts)) fill(name, value);

// Whole or not at all.
const noticesFile = out.replace(/\.html$/, '') + '.notices.json';
writeFileSync(`${noticesFile}.tmp`, `${JSON.stringify(notices, null, 2)}\n`);
renameSync(`${noticesFile}.tmp`, noticesFile);
writeFileSync(`${out}.tmp`, page);
renameSync(`${out}.tmp`, out);
