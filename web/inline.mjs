// Writes the page as one HTML file: the template with its style, the
// WebAssembly core (base64), the core's loader, fflate and the page's
// script inlined, and a Content-Security-Policy that lets the page load
// nothing and connect nowhere: only these scripts (by their hashes) and
// the compiling of the inlined WebAssembly may run.
//
//   node inline.mjs OUT.html CORE.js CORE.wasm VERSION
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [out, coreJs, coreWasm, version] = process.argv.slice(2);
if (!version) {
  console.error('usage: node inline.mjs OUT.html CORE.js CORE.wasm VERSION');
  process.exit(2);
}

const read = (path) => readFileSync(path, 'utf8');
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
  FFLATE_JS: script('fflate', read(join(here, 'node_modules/fflate/umd/index.js'))),
  PAGE_JS: script('page.js', read(join(here, 'page.js'))),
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
writeFileSync(`${out}.tmp`, page);
renameSync(`${out}.tmp`, out);
