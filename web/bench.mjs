// Times the page's core, the WebAssembly build of the extraction, in
// Node.js: each run copies the set into the core's memory and lists and
// extracts it, entry files kept in memory (no zip, no map). Writes the
// entry files of one run into OUT_DIR, so that they can be compared with
// what d88extract writes, and prints the median time of RUNS runs in
// nanoseconds.
//
//   node bench.mjs CORE.js CORE.wasm SET.d88 RUNS OUT_DIR
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, join, resolve } from 'node:path';

const [coreJs, coreWasm, setPath, runsText, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node bench.mjs CORE.js CORE.wasm SET.d88 RUNS OUT_DIR');
  process.exit(2);
}
const createD88Core = createRequire(import.meta.url)(resolve(coreJs));
const core = await createD88Core({ wasmBinary: readFileSync(coreWasm) });
const setBegin = core.cwrap('web_set_begin', 'number', ['number', 'string', 'number']);
const set = readFileSync(setPath);

function extract() {
  const choice = core._web_choice();
  setBegin(choice, basename(setPath), set.length);
  core.HEAPU8.set(set, core._web_set_target(choice) >>> 0);
  return core._web_set_extract(choice, 0);
}

const count = extract();
mkdirSync(outDir, { recursive: true });
for (let index = 0; index < count; ++index) {
  const at = core._web_file_data(index) >>> 0;
  writeFileSync(join(outDir, core.UTF8ToString(core._web_file_name(index))),
                core.HEAPU8.subarray(at, at + core._web_file_size(index)));
}

const times = [];
for (let run = 0; run < Number(runsText); ++run) {
  const start = process.hrtime.bigint();
  extract();
  times.push(Number(process.hrtime.bigint() - start));
}
times.sort((a, b) => a - b);
console.log(times[Math.floor((times.length - 1) / 2)]);
