// The page, opened from file://, in each engine, against the commands.
//
// Each case drives the page as a person would (choosing and dropping files,
// clicking, typing, pointing) and compares what it shows and saves with what
// d88extract, d88insert and d88map of the same build print and write. Every
// case runs in every engine. Where a driver cannot express a part, the case
// does that part in the nearest way the driver can, and says so:
//
// - Files are chosen for real (<input type=file>) in all three. Drops, and
//   files that are slow or fail to read, are made in the page: no driver
//   drops files from disk, nor can it make a read slow or fail.
// - What a save gives is read back from the Blob the page saves, in all
//   three; in Chromium the download itself is checked too, under its name in
//   the download folder (puppeteer sets that folder only over CDP, and
//   WebKit's driver has none).
// - A tap is a touch in all three (puppeteer's touchscreen, WebDriver's
//   touch pointer).
// - After each case the page must have met no error and asked for nothing
//   but itself. Chromium and Firefox report both through their drivers;
//   classic WebDriver (WebKit) reports neither, so there the errors are
//   those the page's window catches once it has started, and the page's
//   own policy is tested by a fetch it must refuse.
//
//   node test_page.mjs --page build-web/d88extract.html --tools build --work DIR \
//        --engines chromium,firefox,webkit [--screenshot doc/page.png] [--only PART_OF_A_CASE_NAME]
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync,
         writeFileSync, copyFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { launch } from './browsers.mjs';

const require = createRequire(new URL('../package.json', import.meta.url));
const fflate = require('fflate');
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['page', 'tools', 'work', 'engines']) {
  if (!options[name]) {
    console.error('usage: node test_page.mjs --page PAGE --tools BUILD --work DIR --engines LIST [--screenshot PNG]');
    process.exit(2);
  }
}
const pagePath = resolve(options.page);
const tools = resolve(options.tools);
const work = resolve(options.work);
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });

// The damaged entry of the demo set: its second sector is missing.
const DAMAGED = 'A0E';
const OVER_64_MIB = 64 * 1024 * 1024 + 1;
const CELL_ATTRIBUTES = ['data-disk', 'data-track', 'data-r', 'data-state', 'data-entries'];
const OPEN_FAILURE = 'ファイルをオープンできません.\n';

class Failure extends Error {}
function check(condition, what) {
  if (!condition) throw new Failure(what);
}
function checkEqual(shown, expected, what) {
  const same = Buffer.isBuffer(expected) ? Buffer.compare(Buffer.from(shown), expected) === 0
    : JSON.stringify(shown) === JSON.stringify(expected);
  if (!same) {
    const cut = (value) => JSON.stringify(Buffer.isBuffer(value) ? `${value.length} bytes` : value).slice(0, 400);
    throw new Failure(`${what} differs:\n  page:    ${cut(shown)}\n  command: ${cut(expected)}`);
  }
}
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// ---- The commands of the same build, each run in a fresh folder.

let runs = 0;
function fresh(setPath) {
  const folder = join(work, 'command-' + ++runs);
  mkdirSync(folder);
  copyFileSync(setPath, join(folder, basename(setPath)));
  return folder;
}
function readTree(folder) {
  const files = {};
  if (!existsSync(folder)) return files;
  for (const name of readdirSync(folder).sort()) files[name] = readFileSync(join(folder, name));
  return files;
}
function extract(setPath) {
  const folder = fresh(setPath);
  const done = spawnSync(join(tools, 'commands/d88extract'), [basename(setPath)], { cwd: folder });
  return { out: done.stdout.toString(), err: done.stderr.toString(), files: readTree(join(folder, 'FILES')) };
}
function insert(setPath, newName, entryFiles) {
  const folder = fresh(setPath);
  mkdirSync(join(folder, 'FILES'));
  for (const [name, data] of Object.entries(entryFiles)) writeFileSync(join(folder, 'FILES', name), data);
  const done = spawnSync(join(tools, 'commands/d88insert'), [basename(setPath), newName], { cwd: folder });
  const newPath = join(folder, newName);
  return { status: done.status, out: done.stdout.toString(), err: done.stderr.toString(),
           written: existsSync(newPath) ? readFileSync(newPath) : null };
}
function d88map(setPath) {
  return spawnSync(join(tools, 'commands/d88map'), [setPath]).stdout.toString();
}
function cellsOfSvg(svg) {
  const cells = [];
  for (const match of svg.matchAll(/<g class="cell"([^>]*)>/g)) {
    cells.push(CELL_ATTRIBUTES.map((name) => (match[1].match(new RegExp(` ${name}="([^"]*)"`)) || [])[1]));
  }
  return cells;
}
function write(path, data) {
  mkdirSync(resolve(path, '..'), { recursive: true });
  writeFileSync(path, data);
  return path;
}

// ---- Sets made from the demo set.

// Where byte `run` of the table's run lies in a set: the run is sectors 2
// to 12 (256 bytes each) of drive A's track 0, and the table starts at its
// byte 1945, five bytes an entry.
function tableByteAt(set, run) {
  const track = set.readUInt32LE(0x20);
  for (let at = track, left = 16; left > 0; --left) {
    if (set[at + 2] === 2 + Math.floor(run / 256)) return at + 16 + (run % 256);
    at += 16 + set.readUInt16LE(at + 14);
  }
  throw new Error('no table sector for byte ' + run);
}
// Writes table entry `number`: track code, first sector, offset, size in KiB.
function setEntry(set, number, code, sector, offset, units) {
  [code, sector, offset >> 8, offset & 0xff, units].forEach((value, index) => {
    set[tableByteAt(set, 1945 + 5 * number + index)] = value;
  });
}

// ---- The page, in one browser.

class Page {
  constructor(browser) {
    this.b = browser;
  }
  async open(path) {
    this.url = 'file://' + path;
    await this.b.open(this.url);
    this.b.problems();
    // Every save is kept in the page as well, to be read back from there.
    await this.b.js((real) => {
      // Errors the page meets from now on, for a driver that reports none.
      window.testErrors = [];
      window.addEventListener('error', (event) => window.testErrors.push(String(event.message)));
      window.addEventListener('unhandledrejection', (event) => window.testErrors.push(String(event.reason)));
      window.testSaves = [];
      const blobs = new Map();
      const create = URL.createObjectURL.bind(URL);
      URL.createObjectURL = (blob) => {
        const url = create(blob);
        blobs.set(url, blob);
        return url;
      };
      const click = HTMLAnchorElement.prototype.click;
      HTMLAnchorElement.prototype.click = function () {
        if (!this.download) return click.call(this);
        window.testSaves.push({ name: this.download, blob: blobs.get(this.href) });
        return real ? click.call(this) : undefined;
      };
    }, this.b.can.realDownloads);
  }
  js(fn, ...args) {
    return this.b.js(fn, ...args);
  }
  finished() {
    return this.js(() => Number(document.body.getAttribute('data-finished') || 0));
  }
  async wait(condition, what, seconds = 30) {
    const deadline = Date.now() + seconds * 1000;
    while (Date.now() < deadline) {
      if (await condition()) return;
      await sleep(50);
    }
    throw new Failure('timed out waiting for ' + what);
  }
  // Does `act`, then waits until the page has finished `count` more actions.
  async after(act, what, count = 1) {
    const before = await this.finished();
    await act();
    await this.wait(async () => (await this.finished()) >= before + count, what);
  }
  choose(id, paths) {
    return this.after(() => this.b.choose(id, paths), 'the page to take ' + paths.map((p) => basename(p)).join(', '));
  }
  // Drops files made in the page on `selector`: {name, data (bytes),
  // slow (ms before its bytes come), unreadable, lost (in a folder: the
  // browser cannot give the file at all)} or a folder {name, children}.
  drop(selector, specs, count = 1) {
    const plain = (item) => item.children ? { name: item.name, children: item.children.map(plain) }
      : { ...item, data: Buffer.from(item.data || '').toString('base64') };
    return this.after(() => this.js((target, dropped) => {
      const toFile = (item) => {
        const file = new File([Uint8Array.from(atob(item.data), (c) => c.charCodeAt(0))], item.name);
        if (item.slow || item.unreadable) {
          const later = (blob) => (item.unreadable
            ? Promise.reject(new DOMException('The file could not be read', 'NotReadableError'))
            : new Promise((done) => setTimeout(done, item.slow)).then(() => Blob.prototype.arrayBuffer.call(blob)));
          file.arrayBuffer = () => later(file);
          const slice = file.slice.bind(file);
          file.slice = (...args) => {
            const part = slice(...args);
            part.arrayBuffer = () => later(part);
            return part;
          };
        }
        return file;
      };
      const entryOf = (item) => (item.children
        ? { isDirectory: true, isFile: false, name: item.name,
            createReader() {
              let given = false;
              return { readEntries(ok) {
                const batch = given ? [] : item.children.map(entryOf);
                given = true;
                setTimeout(() => ok(batch));
              } };
            } }
        : { isDirectory: false, isFile: true, name: item.name,
            file(ok, fail) {
              setTimeout(() => (item.lost ? fail(new DOMException('A requested file or directory could not be found', 'NotFoundError'))
                                          : ok(toFile(item))));
            } });
      const files = dropped.map((item) => (item.children ? new File([], item.name) : toFile(item)));
      const items = dropped.map((item) => ({ kind: 'file', webkitGetAsEntry: () => entryOf(item) }));
      const event = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(event, 'dataTransfer', { value: { files, items } });
      document.querySelector(target).dispatchEvent(event);
    }, selector, specs.map(plain)), 'the page to take the dropped ' + specs.map((s) => s.name).join(', '), count);
  }
  text(id) {
    return this.js((name) => document.getElementById(name).textContent, id);
  }
  shown(id) {
    return this.js((name) => { const e = document.getElementById(name); return e.hidden ? '' : e.textContent; }, id);
  }
  enabled(id) {
    return this.js((name) => !document.getElementById(name).disabled, id);
  }
  // The bytes saved under `name` after `act`.
  async save(act, name) {
    const real = this.b.can.realDownloads ? join(this.b.downloads, name) : null;
    if (real) rmSync(real, { force: true });
    await act();
    let data = null;
    await this.wait(async () => (data = await this.js(async (wanted) => {
      const at = window.testSaves.findIndex((s) => s.name === wanted);
      if (at < 0) return null;
      const [saved] = window.testSaves.splice(at, 1);
      const bytes = new Uint8Array(await saved.blob.arrayBuffer());
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(binary);
    }, name)) !== null, 'the page to save ' + name);
    const bytes = Buffer.from(data, 'base64');
    if (real) {
      // The browser itself kept the file under that name.
      await this.wait(() => existsSync(real) && !existsSync(real + '.crdownload') &&
                            statSync(real).size === bytes.length, 'the download of ' + name);
      checkEqual(readFileSync(real), bytes, 'the downloaded ' + name);
      rmSync(real);
    }
    return bytes;
  }
  async activeId() {
    return this.js(() => {
      const e = document.activeElement;
      return e.id || (e.closest('[data-entry]') || e).getAttribute('data-entry') || e.getAttribute('class') || e.tagName;
    });
  }
  // Nothing was logged as an error and nothing asked for but the page.
  async quiet() {
    const problems = this.b.problems().concat(await this.js(() => window.testErrors.splice(0)));
    check(problems.length === 0, 'the page logged or asked: ' + problems.join('; '));
  }
  // axe-core's WCAG 2.1 A and AA rules over the whole page: no violation.
  // axe comes in as the driver's own script, which the page's policy does
  // not stop.
  async axe(what) {
    if (!(await this.js(() => !!window.axe))) await this.js(new Function(axeSource + '; window.axe = axe;'));
    const violations = await this.js(async () => {
      const result = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
      return result.violations.map((v) => v.id + ' (' + v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ') + ')');
    });
    check(violations.length === 0, 'axe-core finds, ' + what + ': ' + violations.join('; '));
  }
}

// ---- The cases.

const demo = join(work, 'demo.d88');
spawnSync(join(tools, 'demo/make_demo_set'), [demo]);
const demoRun = extract(demo);
const demoFiles = demoRun.files;

async function expectSet(page, setPath) {
  const { out, err, files } = extract(setPath);
  checkEqual(await page.text('listing'), out, 'the listing');
  checkEqual(await page.shown('problems'), err, 'the problems');
  return files;
}

const cases = {
  async demoSetListsAndSavesWhatD88extractWrites(page) {
    await page.open(pagePath);
    const version = spawnSync(join(tools, 'commands/d88extract'), ['--version']).stdout.toString().trim();
    checkEqual(await page.text('version'), version, 'the footer');
    await page.choose('set-file', [demo]);
    const files = await expectSet(page, demo);
    check(Object.keys(files).length > 40, 'the demo set writes its entry files');
    checkEqual(await page.text('save-zip'), `Save all ${Object.keys(files).length} entry files as demo-FILES.zip`, 'the zip button');

    // The zip holds FILES/<name> for exactly the files d88extract writes.
    const zipped = fflate.unzipSync(await page.save(() => page.b.click('#save-zip'), 'demo-FILES.zip'));
    const inside = Object.keys(zipped).filter((name) => !name.endsWith('/')).sort();
    checkEqual(inside, Object.keys(files).map((name) => 'FILES/' + name).sort(), "the zip's names");
    for (const [name, data] of Object.entries(files)) {
      checkEqual(Buffer.from(zipped['FILES/' + name]), data, `FILES/${name} in the zip`);
    }

    // One entry's name, a real button, saves that entry's file, zero-filled where damaged.
    const buttons = await page.js(() => [...document.querySelectorAll('#listing button')].map((b) => b.textContent));
    checkEqual(buttons.sort(), Object.keys(files).sort(), 'the entries that can be saved');
    check(await page.js(() => document.querySelectorAll('a[href="#"], a:not([href])').length === 0), 'no link stands in for a button');
    for (const name of ['A00', DAMAGED, 'B09']) {
      checkEqual(await page.save(() => page.b.click(`#listing [data-entry="${name}"] button`), name), files[name], 'the saved ' + name);
    }

    // The map is d88map's drawing, cell for cell.
    const expected = cellsOfSvg(d88map(demo));
    const shown = await page.js((names) => [...document.querySelectorAll('#map .cell')].map((c) => names.map((a) => c.getAttribute(a))), CELL_ATTRIBUTES);
    check(expected.length > 100, "d88map draws the demo set's cells");
    checkEqual(shown, expected, "the page's map cells");

    // Pointing at an entry lights its line and every cell of its bytes.
    await page.b.hover('#listing [data-entry="A05"]');
    const cells = await page.js(() => document.querySelectorAll('#map [data-entries~="A05"]').length);
    check(cells >= 12, 'A05 (12 KiB) has a cell for each of its sectors in the map');
    const lit = await page.js(() => [...document.querySelectorAll('.lit')].map((e) => e.getAttribute('data-entry') || e.getAttribute('data-entries')));
    check(lit.includes('A05') && lit.every((entries) => entries.split(' ').includes('A05')), 'pointing at A05 lights A05 alone: ' + lit);
    checkEqual(lit.length, cells + 1, 'the elements lit for A05');
    await page.b.hover('#map [data-entries~="A05"] rect');
    check(await page.js(() => document.querySelector('#listing [data-entry="A05"]').classList.contains('lit')),
          'pointing at a cell of A05 lights its listing line');
    check((await page.shown('cell-details')).startsWith('A05'), 'pointing at a cell tells its details');
    await page.quiet();
  },

  async damagedEntryIsToldAndMappedAsMissing(page) {
    await page.open(pagePath);
    await page.choose('set-file', [demo]);
    check((await page.text('problems')).includes(`${DAMAGED}: only 3072 of 4096 bytes found; the rest is zero-filled\n`),
          "the damaged entry's line is among the problems");
    const states = await page.js((name) => [...document.querySelectorAll(`#map [data-entries~="${name}"]`)].map((c) => c.getAttribute('data-state')), DAMAGED);
    check(states.includes('missing'), `a cell of ${DAMAGED} shows its missing sector: ${states}`);
    await page.quiet();
  },

  async editedFileGoesBackAsD88insertPutsIt(page) {
    await page.open(pagePath);
    await page.choose('set-file', [demo]);
    check(!(await page.enabled('save-set')), 'nothing to save before files are chosen');
    const edited = Buffer.from(demoFiles.A00.toString('latin1').replace('a loader', 'A LOADER'), 'latin1');
    check(Buffer.compare(edited, demoFiles.A00) !== 0, 'the edit changes A00');
    const folder = join(work, 'edited', 'FILES');
    const chosen = { A00: edited, B0A: demoFiles.B0A };
    for (const [name, data] of Object.entries(chosen)) write(join(folder, name), data);
    write(join(folder, 'notes.txt'), 'not an entry file\n');
    let command = insert(demo, 'demo-new.d88', chosen);
    check(command.status === 0 && command.out === 'A00\n', 'd88insert takes the edit: ' + command.err);

    await page.choose('entry-files', ['A00', 'B0A', 'notes.txt'].map((name) => join(folder, name)));
    checkEqual(await page.shown('changed'), command.out, 'the changed entries');
    checkEqual(await page.shown('refusals'), '', 'the refusals');
    checkEqual(await page.shown('insert-notes'),
               'notes.txt: not named as d88extract names an entry file (A00, B0A...); left out\n' + command.err, 'the notes');
    checkEqual(await page.text('save-set'), 'Save demo-new.d88', 'the button that saves the new set');
    const saved = await page.save(() => page.b.click('#save-set'), 'demo-new.d88');
    checkEqual(saved, command.written, 'the saved set (what d88insert writes)');

    // The saved set, opened in turn, gives the edited file back.
    const newSet = write(join(work, 'edited', 'demo-new.d88'), saved);
    await page.choose('set-file', [newSet]);
    check((await page.shown('changed')) === '' && !(await page.enabled('save-set')), 'a new set starts over');
    checkEqual(await page.save(() => page.b.click('#listing [data-entry="A00"] button'), 'A00'), edited, 'A00 from the new set');

    // Files unchanged from what came out: a copy, with d88insert's note.
    await page.choose('set-file', [demo]);
    command = insert(demo, 'demo-new.d88', { B0A: chosen.B0A });
    await page.choose('entry-files', [join(folder, 'B0A')]);
    checkEqual(await page.shown('insert-notes'), command.err, 'the note for a copy');
    checkEqual(await page.shown('changed'), command.out, 'the changed entries of a copy');
    checkEqual(await page.save(() => page.b.click('#save-set'), 'demo-new.d88'), command.written, 'the copy');

    // A name chosen twice counts as its later file, as a folder holds one
    // file per name; the earlier one is named as left out.
    command = insert(demo, 'demo-new.d88', { A00: edited });
    await page.drop('#put-back', [{ name: 'A00', data: edited.subarray(0, 100) }, { name: 'A00', data: edited }]);
    checkEqual(await page.shown('refusals'), '', 'no refusal for a name chosen twice');
    checkEqual(await page.shown('changed'), command.out, 'a name chosen twice counts as its later file');
    checkEqual(await page.shown('insert-notes'), 'A00: A00 was chosen again after it, and the later file counts; left out\n',
               'the note for the earlier file');
    checkEqual(await page.save(() => page.b.click('#save-set'), 'demo-new.d88'), command.written, 'the later file put back');
    await page.quiet();
  },

  async refusedFilesAreToldAndNothingCanBeSaved(page) {
    await page.open(pagePath);
    await page.choose('set-file', [demo]);
    const folder = join(work, 'refused', 'FILES');
    const chosen = {
      A00: Buffer.concat([demoFiles.A00, Buffer.from('!')]),  // one byte more than the entry holds
      [DAMAGED]: Buffer.from(demoFiles[DAMAGED]).fill(0x58, 1500, 1501),  // where the set holds no sector
      A01: Buffer.from(demoFiles.A01.toString('latin1').replace('crosses', 'CROSSES'), 'latin1'),
    };
    for (const [name, data] of Object.entries(chosen)) write(join(folder, name), data);
    const command = insert(demo, 'demo-new.d88', chosen);
    check(command.status === 2 && command.written === null && command.err.endsWith('d88insert: nothing written\n'),
          'd88insert refuses the files: ' + command.err);
    check(command.err.split('\n').length === 4, 'two entries refused and the closing line: ' + command.err);
    await page.choose('entry-files', Object.keys(chosen).map((name) => join(folder, name)));
    checkEqual(await page.shown('refusals'), command.err, 'the refusals');
    checkEqual(await page.shown('changed'), command.out, 'the changed entries');
    check(!(await page.enabled('save-set')), 'nothing can be saved after a refusal');
    checkEqual(await page.text('save-set'), 'Save the new set', 'the label of a new set that cannot be saved');
    check(await page.js(() => !!document.getElementById('refusals').closest('[aria-live]')), 'refusals are in a live region');

    // Choosing again starts over from the set.
    await page.choose('entry-files', [join(folder, 'A01')]);
    checkEqual(await page.shown('refusals'), '', 'the refusals of the second choice');
    checkEqual(await page.shown('changed'), 'A01\n', 'the entries the second choice changes');
    check(await page.enabled('save-set'), 'the second choice can be saved');
    await page.quiet();
  },

  async filesThatAreNoSetAreSaidSoInPlainWords(page) {
    await page.open(pagePath);
    // A text file and a picture: the page's own line, then d88extract's.
    const textFile = write(join(work, 'noset', 'notes.txt'), 'These are notes, not a disk set.\n'.repeat(40));
    const picture = write(join(work, 'noset', 'picture.png'), Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.alloc(3000, 7)]));
    for (const path of [textFile, picture]) {
      await page.choose('set-file', [path]);
      check(Object.keys(await expectSet(page, path)).length === 0, 'd88extract writes no file for ' + basename(path));
      checkEqual(await page.shown('summary'), `${basename(path)}: this does not look like a D88 set: no file table was found in it\n`,
                 'the plain line for ' + basename(path));
      check(await page.js(() => document.getElementById('summary').compareDocumentPosition(document.getElementById('problems')) === Node.DOCUMENT_POSITION_FOLLOWING),
            "the plain line comes above the command's lines");
      check(!(await page.enabled('save-zip')), 'no zip when there is no entry file');
      checkEqual(await page.text('save-zip'), 'Save all entry files (.zip)', 'the zip button with no entry file');
    }

    // Over 64 MiB: one line, nothing read; the labels follow.
    await page.choose('set-file', [demo]);
    const big = join(work, 'noset', 'big.d88');
    writeFileSync(big, '');
    spawnSync('truncate', ['-s', String(OVER_64_MIB), big]);
    await page.choose('set-file', [big]);
    checkEqual(await page.shown('problems'), 'big.d88: the set is over 64 MiB; no set is that large\n', 'the line for a set too large');
    checkEqual(await page.text('listing'), '', 'the listing of a set too large');
    check(!(await page.enabled('entry-files')), 'no files can be put into a set too large');
    checkEqual(await page.text('save-zip'), 'Save all entry files (.zip)', 'the zip button after a set too large');

    // A folder dropped as the set, and a file the browser cannot read.
    await page.drop('#listing', [{ name: 'FILES', children: [{ name: 'A00', data: 'x' }] }]);
    checkEqual(await page.shown('summary'), "FILES: a folder, not a D88 file; choose the set's file itself\n", 'the plain line for a folder');
    checkEqual(await page.shown('problems'), OPEN_FAILURE, "d88extract's line for a folder");
    await page.drop('#listing', [{ name: 'gone.d88', data: 'x', unreadable: true }]);
    checkEqual(await page.shown('summary'), 'gone.d88: the browser could not read this file (it may not be read, or is gone)\n',
               'the plain line for a file that cannot be read');
    checkEqual(await page.shown('problems'), OPEN_FAILURE, "d88extract's line for a file that cannot be read");

    // A file dropped on the page opens, and the next set works.
    await page.drop('#listing', [{ name: 'dropped.bin', data: 'hello' }]);
    checkEqual(await page.shown('problems'), 'dropped.bin: no D88 disk found; every entry lists as zero\n', 'the problems of a dropped file');
    checkEqual(await page.shown('summary'), 'dropped.bin: this does not look like a D88 set: no disk was found in it\n',
               'the plain line for a file too short to hold a disk');
    await page.choose('set-file', [demo]);
    await expectSet(page, demo);
    await page.quiet();
  },

  async everyChoiceCountsEvenOfTheSameFile(page) {
    await page.open(pagePath);
    const folder = join(work, 'again');
    const set = write(join(folder, 'game.d88'), readFileSync(demo));
    await page.choose('set-file', [set]);
    check(await page.js(() => document.getElementById('set-file').value === ''), 'the set chooser is emptied after use');
    // The same set, saved again over the same file, chosen again.
    const changedSet = Buffer.from(readFileSync(demo));
    setEntry(changedSet, 0, 2, 1, 0, 2);
    writeFileSync(set, changedSet);
    await page.choose('set-file', [set]);
    await expectSet(page, set);

    await page.choose('set-file', [demo]);
    const a00 = join(folder, 'FILES', 'A00');
    const first = Buffer.from(demoFiles.A00.toString('latin1').replace('a loader', 'A LOADER'), 'latin1');
    write(a00, first);
    await page.choose('entry-files', [a00]);
    checkEqual(await page.shown('changed'), 'A00\n', 'the first edit');
    check(await page.js(() => document.getElementById('entry-files').value === ''), 'the entry-file chooser is emptied after use');
    // A typo fixed, the same file chosen again: the new set holds the fix.
    const second = Buffer.from(demoFiles.A00.toString('latin1').replace('a loader', 'a LOADER'), 'latin1');
    writeFileSync(a00, second);
    const command = insert(demo, 'demo-new.d88', { A00: second });
    await page.choose('entry-files', [a00]);
    checkEqual(await page.save(() => page.b.click('#save-set'), 'demo-new.d88'), command.written, 'the set of the file chosen again');
    // Back as it came out: the same file once more gives a copy.
    writeFileSync(a00, demoFiles.A00);
    await page.choose('entry-files', [a00]);
    checkEqual(await page.shown('changed'), '', 'the entries changed by the file as it came out');
    await page.quiet();
  },

  async aNewerChoiceCancelsOneStillBeingRead(page) {
    await page.open(pagePath);
    // A set that is slow to read, then the demo set: the demo set stands.
    const before = await page.finished();
    await page.drop('#listing', [{ name: 'slow.d88', data: readFileSync(demo), slow: 1500 }], 0);
    await page.choose('set-file', [demo]);
    await page.wait(async () => (await page.finished()) >= before + 2, 'both sets');
    await sleep(100);
    await expectSet(page, demo);
    checkEqual(await page.text('status'), `demo.d88: ${Object.keys(demoFiles).length} entry files.`, 'the status');

    // Entry files slow to read, then others: only the later choice counts.
    const edited = Buffer.from(demoFiles.A00.toString('latin1').replace('a loader', 'A LOADER'), 'latin1');
    const b0a = write(join(work, 'cancel', 'B0A'), demoFiles.B0A);
    const command = insert(demo, 'demo-new.d88', { B0A: demoFiles.B0A });
    const started = await page.finished();
    await page.drop('#put-back', [{ name: 'A00', data: edited, slow: 1500 }, { name: 'B0F', data: demoFiles.B0F || 'x', slow: 1500 }], 0);
    await page.choose('entry-files', [b0a]);
    await page.wait(async () => (await page.finished()) >= started + 2, 'both choices of entry files');
    await sleep(100);
    checkEqual(await page.shown('changed'), command.out, 'the entries changed by the later choice');
    checkEqual(await page.shown('insert-notes'), command.err, 'the notes of the later choice');
    checkEqual(await page.save(() => page.b.click('#save-set'), 'demo-new.d88'), command.written, 'the new set of the later choice');
    // And the core still works as it should.
    await page.choose('set-file', [demo]);
    await expectSet(page, demo);
    await page.quiet();
  },

  async longNamesAreCutToWhatBrowsersKeep(page) {
    await page.open(pagePath);
    const stem = 'ゲーム'.repeat(26) + 'の記録';  // 243 bytes, and .d88
    const set = write(join(work, 'long', stem + '.d88'), readFileSync(demo));
    await page.choose('set-file', [set]);
    const label = await page.text('save-zip');
    const zipName = label.replace(/^Save all \d+ entry files as /, '');
    check(Buffer.byteLength(zipName) <= 200 && zipName.endsWith('-FILES.zip') && stem.startsWith(zipName.slice(0, -10)),
          'the zip name keeps its suffix and the start of the set name in 200 bytes: ' + zipName);
    check(Buffer.byteLength(zipName) > 190, 'the zip name keeps as much of the set name as fits: ' + Buffer.byteLength(zipName));
    const zipped = fflate.unzipSync(await page.save(() => page.b.click('#save-zip'), zipName));
    check(Object.keys(zipped).length > 40, 'the zip of a long name is saved whole');
    // The map's key keeps a size that can be read: the name heading it is
    // cut to the key's width, and its label names the whole set.
    const [keyText, heading, keyLabel] = await page.js(() => [
      Math.min(...[...document.querySelectorAll('#map-key text')].map((t) => t.getBoundingClientRect().height)),
      document.querySelector('#map-key text').textContent,
      document.querySelector('#map-key svg').getAttribute('aria-label')]);
    check(keyText >= 9, `the key's text is readable beside a long set name (${keyText.toFixed(1)} px high)`);
    check(heading.endsWith('\u2026') && stem.startsWith(heading.slice(0, -1)), "the key's heading is the start of the name: " + heading);
    check(keyLabel.includes(stem + '.d88'), "the key's label names the whole set: " + keyLabel);
    const a01 = Buffer.from(demoFiles.A01.toString('latin1').replace('crosses', 'CROSSES'), 'latin1');
    await page.drop('#put-back', [{ name: 'A01', data: a01 }]);
    const newName = (await page.text('save-set')).replace(/^Save /, '');
    check(Buffer.byteLength(newName) <= 200 && newName.endsWith('-new.d88') && stem.startsWith(newName.slice(0, -8)),
          'the new set name keeps its suffix and the start in 200 bytes: ' + newName);
    const command = insert(set, 'new.d88', { A01: a01 });
    checkEqual(await page.save(() => page.b.click('#save-set'), newName), command.written, 'the new set of a long name');
    await page.quiet();
  },

  async onlyEntryFilesOfTheSetMakeANewSet(page) {
    await page.open(pagePath);
    // Before a set is open, part 2 says to open one, and takes no file as a set.
    check((await page.shown('put-back-hint')).startsWith('Open a set first'), 'part 2 says to open a set first');
    await page.drop('#put-back', [{ name: 'A00', data: demoFiles.A00 }]);
    checkEqual(await page.text('listing'), '', 'a file dropped on part 2 is not opened as a set');
    check((await page.shown('put-back-hint')).startsWith('Open a set first'), 'part 2 still says to open a set first');

    await page.choose('set-file', [demo]);
    check((await page.shown('put-back-hint')) === '', 'the hint goes once a set is open');
    const folder = join(work, 'wrong');
    const wrong = ['a00', 'A00.txt', 'A00 (1)'].map((name) => write(join(folder, name), demoFiles.A00));
    await page.choose('entry-files', wrong);
    checkEqual(await page.shown('insert-notes'),
               ['a00', 'A00.txt', 'A00 (1)'].map((name) => `${name}: not named as d88extract names an entry file (A00, B0A...); left out\n`).join('')
               + 'demo.d88: none of the chosen files is an entry file of this set; no new set\n', 'the notes for wrongly named files');
    check(!(await page.enabled('save-set')), 'no new set from wrongly named files');
    checkEqual(await page.text('save-set'), 'Save the new set', 'the label with no new set');

    // An entry of the other drive: B00 where entry 00 is A00.
    await page.choose('entry-files', [write(join(folder, 'B00'), demoFiles.A00)]);
    checkEqual(await page.shown('insert-notes'), 'B00: entry 00 of this set is A00, on drive A; left out\n'
               + 'demo.d88: none of the chosen files is an entry file of this set; no new set\n', 'the note for the other drive');
    check(!(await page.enabled('save-set')), 'no new set from an entry of the other drive');

    // The unzipped FILES folder, dropped: its entry files go back, the rest is named.
    const edited = Buffer.from(demoFiles.A00.toString('latin1').replace('a loader', 'A LOADER'), 'latin1');
    const command = insert(demo, 'demo-new.d88', { A00: edited, B0A: demoFiles.B0A });
    await page.drop('#put-back', [{ name: 'FILES', children: [
      { name: 'A00', data: edited }, { name: 'B0A', data: demoFiles.B0A }, { name: 'readme.txt', data: 'x' },
      { name: 'old', children: [] }] }]);
    checkEqual(await page.shown('changed'), command.out, 'the entries the dropped folder changes');
    checkEqual(await page.shown('insert-notes'), 'FILES/readme.txt: not named as d88extract names an entry file (A00, B0A...); left out\n'
               + 'FILES/old: a folder, not an entry file; left out\n', 'the notes for the dropped folder');
    checkEqual(await page.save(() => page.b.click('#save-set'), 'demo-new.d88'), command.written, 'the set from the dropped folder');

    // A file of the folder that the browser cannot give is refused as a
    // file that cannot be read; the folder's other files are still named.
    await page.drop('#put-back', [{ name: 'FILES', children: [
      { name: 'A00', data: edited, lost: true }, { name: 'B0A', data: demoFiles.B0A }, { name: 'readme.txt', data: 'x' }] }]);
    checkEqual(await page.shown('refusals'), 'A00: cannot read the file: I/O error\nd88insert: nothing written\n', 'the refusal of a file that cannot be read');
    checkEqual(await page.shown('insert-notes'), 'FILES/readme.txt: not named as d88extract names an entry file (A00, B0A...); left out\n',
               'the notes beside a file that cannot be read');
    check(!(await page.enabled('save-set')), 'no new set when a file cannot be read');
    await page.quiet();
  },

  async labelsFollowTheState(page) {
    await page.open(pagePath);
    checkEqual(await page.text('save-zip'), 'Save all entry files (.zip)', 'the zip button before a set');
    // A set with one entry file.
    const one = Buffer.from(readFileSync(demo));
    for (let number = 1; number < 164; ++number) setEntry(one, number, 0, 0, 0, 0);
    const set = write(join(work, 'one', 'one.d88'), one);
    check(Object.keys(extract(set).files).length === 1, 'the set has one entry file');
    await page.choose('set-file', [set]);
    checkEqual(await page.text('save-zip'), 'Save all 1 entry file as one-FILES.zip', 'the zip button for one entry file');
    checkEqual(await page.text('status'), 'one.d88: 1 entry file.', 'the status for one entry file');
    // A save that cannot happen says so.
    await page.js(() => {
      window.testBlob = window.Blob;
      window.Blob = function () { throw new RangeError('Array buffer allocation failed'); };
    });
    await page.b.click('#listing button');
    await page.wait(async () => (await page.shown('save-failure')) !== '', 'the line for a save that failed');
    checkEqual(await page.shown('save-failure'), 'Could not save A00: Array buffer allocation failed', 'the line for a save that failed');
    check(await page.js(() => document.getElementById('save-failure').getAttribute('role') === 'alert'), 'a failed save is announced');
    await page.js(() => { window.Blob = window.testBlob; });
    // A refused set leaves no earlier set's name on any button.
    await page.drop('#listing', [{ name: 'gone.d88', data: 'x', unreadable: true }]);
    checkEqual(await page.text('save-zip'), 'Save all entry files (.zip)', 'the zip button after a file that cannot be read');
    checkEqual(await page.text('save-set'), 'Save the new set', 'the new set button after a file that cannot be read');
    check(!(await page.enabled('save-zip')) && !(await page.enabled('save-set')), 'both buttons are off');
    await page.quiet();
  },

  async diskNamesShowInJapaneseAsD88mapShowsThem(page) {
    await page.open(pagePath);
    const named = Buffer.from(readFileSync(demo));
    Buffer.from('835181 5b8380ff31'.replace(/ /g, ''), 'hex').copy(named, 0);  // ゲーム, a byte that decodes to nothing, 1
    named[9] = 0;
    const set = write(join(work, 'named', 'named.d88'), named);
    await page.choose('set-file', [set]);
    const expected = [...d88map(set).matchAll(/>(disk \d: [^<]*)</g)].map((m) => m[1]);
    checkEqual(expected[0], 'disk 0: ゲーム\uFFFD1', "d88map's disk name");
    const shown = await page.js(() => [...document.querySelectorAll('#map .panel text')].map((t) => t.textContent).filter((t) => /^disk \d: /.test(t)));
    checkEqual(shown, expected, 'the disk names on the map');
    await page.quiet();
  },

  async saveAllKeepsThePageAnswering(page) {
    await page.open(pagePath);
    // 164 entries of 255 KiB each: 41 MiB to zip.
    const full = Buffer.from(readFileSync(demo));
    for (let number = 0; number < 164; ++number) setEntry(full, number, 1, 1, 0, 0xff);
    const set = write(join(work, 'full', 'full.d88'), full);
    const { files } = extract(set);
    checkEqual(Object.keys(files).length, 164, 'the entry files of the full set');
    await page.choose('set-file', [set]);
    // Count the turns the page gives other work while it zips, and what it shows meanwhile.
    await page.js(() => {
      window.testTicks = 0;
      window.testSeen = new Set();
      window.testTicker = setInterval(() => {
        ++window.testTicks;
        if (!document.getElementById('zip-progress').hidden) window.testSeen.add('progress');
        if (/^Saving full-FILES\.zip: \d+ of 164 entry files/.test(document.getElementById('status').textContent)) window.testSeen.add('status');
        if (document.getElementById('save-zip').disabled) window.testSeen.add('button off');
      }, 0);
    });
    const zipped = fflate.unzipSync(await page.save(() => page.b.click('#save-zip'), 'full-FILES.zip'));
    const [ticks, seen] = await page.js(() => {
      clearInterval(window.testTicker);
      return [window.testTicks, [...window.testSeen].sort()];
    });
    check(ticks >= 20, `the page let other work run while zipping 41 MiB (${ticks} turns)`);
    checkEqual(seen, ['button off', 'progress', 'status'], 'what the page shows while it zips');
    for (const [name, data] of Object.entries(files)) checkEqual(Buffer.from(zipped['FILES/' + name]), data, `FILES/${name} in the zip`);
    check(await page.enabled('save-zip'), 'the zip button is back');
    await page.quiet();
  },

  async keyboardReachesEveryEntryAndCell(page) {
    await page.open(pagePath);
    await page.axe('before a set');
    await page.choose('set-file', [demo]);
    await page.axe('with the demo set open');
    // From the set chooser, a few Tabs lead to the entry-file chooser,
    // through the zip button, the listing and the map.
    await page.js(() => document.getElementById('set-file').focus());
    const stops = [];
    for (let i = 0; i < 6 && stops[stops.length - 1] !== 'entry-files'; ++i) {
      await page.b.press('Tab');
      stops.push(await page.activeId());
    }
    checkEqual(stops, ['save-zip', 'A00', 'cell', 'entry-files'], 'the Tab stops from the set chooser');

    // The listing: the arrow keys move between entries, Enter saves one.
    await page.js(() => document.querySelector('#listing [tabindex="0"]').focus());
    await page.b.press('ArrowDown', 'ArrowDown');
    checkEqual(await page.activeId(), 'A02', 'two entries down');
    check(await page.js(() => document.querySelector('#listing [data-entry="A02"]').classList.contains('lit')), 'the focused entry is lit');
    checkEqual(await page.save(() => page.b.press('Enter'), 'A02'), demoFiles.A02, 'A02 saved with Enter');
    await page.b.press('End');
    checkEqual(await page.activeId(), 'AA3', 'the last entry');
    await page.b.press('Home');
    checkEqual(await page.activeId(), 'A00', 'the first entry');

    // The map: each cell takes focus in turn and tells its details.
    await page.js(() => document.querySelector('#map .cell[tabindex="0"]').focus());
    await page.b.press('ArrowRight');
    const [r, track] = await page.js(() => [document.activeElement.getAttribute('data-r'), document.activeElement.getAttribute('data-track')]);
    checkEqual([r, track], ['2', '0'], 'the cell to the right');
    const title = await page.js(() => document.activeElement.querySelector('title').textContent);
    checkEqual(await page.shown('cell-details'), title, 'the focused cell tells its details');
    await page.b.press('ArrowDown');
    checkEqual(await page.js(() => [document.activeElement.getAttribute('data-r'), document.activeElement.getAttribute('data-track')]), ['2', '1'], 'the cell below');
    const reached = await page.js(() => {
      // Every cell is reached from the first by ArrowRight alone.
      const cells = [...document.querySelectorAll('#map .cell')];
      cells[0].focus();
      const seen = new Set([document.activeElement]);
      for (let i = 0; i < cells.length; ++i) {
        document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true }));
        seen.add(document.activeElement);
      }
      return [seen.size, cells.length];
    });
    checkEqual(reached[0], reached[1], 'the cells reached with the arrow keys');
    await page.b.tap('#map [data-entries~="A05"] rect');
    check((await page.shown('cell-details')).startsWith('A05'), 'a tapped cell tells its details');
    check(await page.js(() => (document.activeElement.getAttribute('data-entries') || '').split(' ').includes('A05')),
          'a tapped cell takes the focus');

    // After a refusal, and with a new set offered.
    const folder = join(work, 'keys');
    await page.choose('entry-files', [write(join(folder, 'A00'), Buffer.concat([demoFiles.A00, Buffer.from('!')])), write(join(folder, 'x.txt'), 'x')]);
    await page.axe('after a refusal');
    await page.choose('entry-files', [write(join(folder, 'FILES', 'A01'), demoFiles.A01.toString('latin1').replace('crosses', 'CROSSES'))]);
    await page.axe('with a new set offered');

    // The listing and the map use the window's height; the map's key stays readable at 700 px.
    const [listing, height] = await page.js(() => [document.getElementById('listing').clientHeight, window.innerHeight]);
    check(listing >= 0.8 * height, `the listing uses the window's height (${listing} of ${height} px)`);
    await page.b.viewport(700, 900);
    await sleep(300);
    const keyText = await page.js(() => Math.min(...[...document.querySelectorAll('#map-key text')].map((t) => t.getBoundingClientRect().height)));
    check(keyText >= 9, `the key's text is readable at 700 px (${keyText.toFixed(1)} px high)`);
    await page.b.viewport(1400, 1000);
    await page.quiet();
  },

  async pageAloneInAnEmptyFolderWorksAndAsksForNothing(page) {
    const alone = mkdtempSync(join(work, 'alone-'));
    const copy = join(alone, 'd88extract.html');
    copyFileSync(pagePath, copy);
    await page.open(copy);
    await page.choose('set-file', [demo]);
    await expectSet(page, demo);
    await page.quiet();
    // The page's policy lets nothing connect, not even to a data: URL.
    const outcome = await page.js(() => fetch('data:text/plain,x').then(() => 'fetched', () => 'blocked'));
    checkEqual(outcome, 'blocked', 'a request from the page');
    page.b.problems();
  },
};

// The whole page as it looks with the demo set open, an edited file put
// back and an entry pointed at (doc/page.png is one).
async function screenshot(page, path) {
  await page.open(pagePath);
  await page.b.viewport(1400, 1000);
  await page.choose('set-file', [demo]);
  const edited = write(join(work, 'shot', 'FILES', 'A00'), demoFiles.A00.toString('latin1').replace('a loader', 'A LOADER'));
  await page.choose('entry-files', [edited]);
  await page.js(() => window.scrollTo(0, 0));
  await page.b.hover('#listing [data-entry="A0C"]');
  await page.b.screenshot(path, true);
}

const engines = options.engines.split(',').filter(Boolean);
let passed = 0;
let failed = 0;
const started = Date.now();
for (const engine of engines) {
  let browser;
  try {
    browser = await launch(engine, work);
  } catch (error) {
    ++failed;
    console.log(`FAIL ${engine}: the browser did not start: ${error.message}`);
    continue;
  }
  const page = new Page(browser);
  for (const [name, run] of Object.entries(cases).filter(([name]) => !options.only || name.includes(options.only))) {
    const began = Date.now();
    const title = `${engine.padEnd(8)} ${name}`;
    try {
      await run(page);
      ++passed;
      console.log(`ok   ${title.padEnd(66)} ${((Date.now() - began) / 1000).toFixed(1)} s`);
    } catch (error) {
      ++failed;
      console.log(`FAIL ${title.padEnd(66)} ${((Date.now() - began) / 1000).toFixed(1)} s`);
      console.log('     ' + (error instanceof Failure ? error.message : error.stack).replace(/\n/g, '\n     '));
      browser.problems();
    }
  }
  if (options.screenshot && engine === 'chromium') {
    try {
      await screenshot(page, resolve(options.screenshot));
      console.log(`ok   ${engine.padEnd(8)} screenshot in ${options.screenshot}`);
    } catch (error) {
      ++failed;
      console.log(`FAIL ${engine.padEnd(8)} screenshot: ${error.stack}`);
    }
  }
  await browser.quit();
}
console.log(`page tests took ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
