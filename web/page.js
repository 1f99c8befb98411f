// The page: moves bytes between the chosen files, the core (the same C++
// code as d88extract and d88insert, built to WebAssembly) and downloads, and
// draws what the core says. Every line the commands would print comes from
// the core; the page's own words are its labels and its status line.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const ui = {
    setFile: $('set-file'), status: $('status'), problems: $('problems'),
    listing: $('listing'), map: $('map'), saveZip: $('save-zip'),
    entryFiles: $('entry-files'), changed: $('changed'), refusals: $('refusals'),
    notes: $('insert-notes'), saveSet: $('save-set'), putBack: $('put-back'),
  };
  // "ファイルをオープンできません." as d88extract prints it when a set cannot be read.
  const OPEN_FAILURE = '\u30d5\u30a1\u30a4\u30eb\u3092\u30aa\u30fc\u30d7\u30f3\u3067\u304d\u307e\u305b\u3093.\n';

  let core = null;
  let api = null;
  let generation = 0;  // a later choice makes an earlier one's results stale
  let setLoaded = false;
  let cellsByEntry = new Map();
  let linesByEntry = new Map();
  let lit = [];
  // Counts finished actions, for whoever waits on the page (the tests).
  let finished = 0;
  const finish = () => document.body.setAttribute('data-finished', String(++finished));

  function show(element, text) {
    element.textContent = text;
    element.hidden = text === '';
  }

  function status(text) { ui.status.textContent = text; }

  // Saves `bytes` under `name` through a link to a Blob.
  function save(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.hidden = true;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // The core's memory, looked up anew each time: it moves when it grows.
  const heap = (at, size) => core.HEAPU8.subarray(at >>> 0, (at >>> 0) + size);
  const text = (at) => core.UTF8ToString(at);

  function entryFile(index) {
    return { name: text(api.fileName(index)), bytes: heap(api.fileData(index), api.fileSize(index)) };
  }

  // --- Highlighting: an entry's listing line and every map cell of it. ---
  function unlight() {
    for (const element of lit) element.classList.remove('lit');
    lit = [];
    ui.map.classList.remove('lighting');
  }
  function light(names) {
    unlight();
    let cells = 0;
    for (const name of names) {
      const own = cellsByEntry.get(name) || [];
      lit.push(...own);
      cells += own.length;
      const line = linesByEntry.get(name);
      if (line) lit.push(line);
    }
    for (const element of lit) element.classList.add('lit');
    ui.map.classList.toggle('lighting', cells > 0);
  }
  function entriesAt(target, attribute) {
    const element = target.closest ? target.closest('[' + attribute + ']') : null;
    return element ? element.getAttribute(attribute).split(/\s+/).filter(Boolean) : [];
  }
  ui.listing.addEventListener('mouseover', (event) => light(entriesAt(event.target, 'data-entry')));
  ui.listing.addEventListener('focusin', (event) => light(entriesAt(event.target, 'data-entry')));
  ui.map.addEventListener('mouseover', (event) => light(entriesAt(event.target, 'data-entries')));
  ui.listing.addEventListener('mouseleave', unlight);
  ui.map.addEventListener('mouseleave', unlight);

  // --- The listing: d88extract's text, each entry's name a link to its file. ---
  function drawListing(listing, files) {
    ui.listing.textContent = '';
    linesByEntry = new Map();
    const fragment = document.createDocumentFragment();
    const lines = listing.split('\n');
    lines.forEach((line, index) => {
      if (index === lines.length - 1 && line === '') return;
      const name = line.split(' ', 1)[0];
      const span = document.createElement('span');
      span.className = 'entry';
      span.setAttribute('data-entry', name);
      if (files.has(name)) {
        const link = document.createElement('a');
        link.href = '#';
        link.textContent = name;
        link.title = 'Save ' + name;
        link.addEventListener('click', (event) => {
          event.preventDefault();
          const file = entryFile(files.get(name));
          save(file.name, file.bytes);
        });
        span.append(link, line.slice(name.length) + '\n');
      } else {
        span.textContent = line + '\n';
      }
      linesByEntry.set(name, span);
      fragment.appendChild(span);
    });
    ui.listing.appendChild(fragment);
  }

  // --- The map: the core's SVG, kept to drawing (no script, no links). ---
  function drawMap(svgText) {
    ui.map.textContent = '';
    cellsByEntry = new Map();
    const doc = new DOMParser().parseFromString(svgText, 'image/svg+xml');
    const svg = doc.documentElement;
    if (!svg || svg.nodeName !== 'svg') return;
    for (const element of svg.querySelectorAll('script, foreignObject, a, iframe, use')) element.remove();
    for (const element of [svg, ...svg.querySelectorAll('*')]) {
      for (const attribute of [...element.attributes]) {
        if (/^on|href$/i.test(attribute.name)) element.removeAttribute(attribute.name);
      }
    }
    const shown = document.importNode(svg, true);
    ui.map.appendChild(shown);
    for (const cell of shown.querySelectorAll('[data-entries]')) {
      for (const name of cell.getAttribute('data-entries').split(/\s+/).filter(Boolean)) {
        if (!cellsByEntry.has(name)) cellsByEntry.set(name, []);
        cellsByEntry.get(name).push(cell);
      }
    }
  }

  function clearInsertion() {
    show(ui.changed, '');
    show(ui.refusals, '');
    show(ui.notes, '');
    $('changed-box').hidden = true;
    ui.saveSet.disabled = true;
  }

  function clearSet() {
    setLoaded = false;
    unlight();
    ui.listing.textContent = '';
    ui.map.textContent = '';
    show(ui.problems, '');
    ui.saveZip.disabled = true;
    ui.entryFiles.disabled = true;
    ui.entryFiles.value = '';
    clearInsertion();
  }

  // --- Opening a set. ---
  async function openSet(file) {
    const mine = ++generation;
    clearSet();
    if (!core) return;
    status('Reading ' + file.name + '\u2026');
    const at = api.setBegin(file.name, file.size);
    if (at === 0) {
      status('');
      show(ui.problems, text(api.problems()));
      return;
    }
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      if (mine !== generation) return;
      status('');
      show(ui.problems, OPEN_FAILURE);
      return;
    }
    if (mine !== generation) return;
    core.HEAPU8.set(bytes.subarray(0, file.size), at >>> 0);
    const count = api.setExtract(1);
    const files = new Map();
    for (let index = 0; index < count; ++index) files.set(text(api.fileName(index)), index);
    drawListing(text(api.listing()), files);
    show(ui.problems, text(api.problems()));
    drawMap(text(api.map()));
    ui.saveZip.disabled = count === 0;
    ui.saveZip.textContent = 'Save all ' + count + ' entry files as ' + text(api.zipName());
    ui.saveSet.textContent = 'Save ' + text(api.newSetName());
    ui.entryFiles.disabled = false;
    setLoaded = true;
    status(file.name + ': ' + count + ' entry file' + (count === 1 ? '' : 's') + '.');
  }

  // The zip holds FILES/A00... exactly as d88extract writes them.
  ui.saveZip.addEventListener('click', () => {
    const folder = {};
    const count = api.fileCount();
    for (let index = 0; index < count; ++index) {
      const file = entryFile(index);
      folder[file.name] = file.bytes;
    }
    save(text(api.zipName()), fflate.zipSync({ FILES: folder }));
  });

  // --- Putting entry files back: every file chosen goes in at once. ---
  async function putBack(files) {
    const mine = generation;
    clearInsertion();
    if (!setLoaded) return;
    // A name chosen twice counts once, as its later file, as a directory
    // holds one file per name.
    const byName = new Map();
    for (const file of files) byName.set(file.name, file);
    files = [...byName.values()];
    api.insertBegin();
    const slots = files.map((file) => api.insertOffer(file.name, file.size));
    api.insertAllocate();
    for (let index = 0; index < files.length; ++index) {
      const slot = slots[index];
      if (slot < 0) continue;
      const kept = api.insertKept(slot);
      let bytes = null;
      try {
        bytes = new Uint8Array(await files[index].slice(0, kept).arrayBuffer());
      } catch (error) {
        bytes = null;
      }
      if (mine !== generation) return;
      const at = api.insertData(slot);
      if (bytes === null || bytes.length !== kept) {
        api.insertUnreadable(slot);
      } else if (at !== 0) {
        core.HEAPU8.set(bytes, at >>> 0);
      }
    }
    const accepted = api.insertRun() === 1;
    show(ui.refusals, text(api.refusals()));
    show(ui.notes, text(api.notes()));
    show(ui.changed, text(api.changed()));
    $('changed-box').hidden = !accepted || ui.changed.textContent === '';
    ui.saveSet.disabled = !accepted;
  }

  ui.saveSet.addEventListener('click', () => {
    if (api.newSet() === 0) return;
    save(text(api.newSetName()), heap(api.newSet(), api.setSize()));
  });

  ui.setFile.addEventListener('change', () => {
    if (ui.setFile.files.length > 0) openSet(ui.setFile.files[0]).finally(finish);
  });
  ui.entryFiles.addEventListener('change', () => {
    if (ui.entryFiles.files.length > 0) putBack([...ui.entryFiles.files]).finally(finish);
  });

  // A file dropped anywhere opens as a set; files dropped on the second
  // part, once a set is open, go back into it.
  window.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  window.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dragging');
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const files = [...((event.dataTransfer && event.dataTransfer.files) || [])];
    if (files.length === 0) return;
    if (setLoaded && ui.putBack.contains(event.target)) {
      putBack(files).finally(finish);
    } else {
      openSet(files[0]).finally(finish);
    }
  });

  // --- Starting the core from the WebAssembly inlined in this page. ---
  function inlinedWasm() {
    const base64 = $('core-wasm').textContent.replace(/\s+/g, '');
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  clearSet();
  status('Starting\u2026');
  createD88Core({ wasmBinary: inlinedWasm() }).then((module) => {
    core = module;
    const fn = (name, result, args) => core.cwrap(name, result, args);
    api = {
      setBegin: fn('web_set_begin', 'number', ['string', 'number']),
      setExtract: fn('web_set_extract', 'number', ['number']),
      listing: fn('web_listing', 'number', []),
      problems: fn('web_problems', 'number', []),
      map: fn('web_map', 'number', []),
      fileCount: fn('web_file_count', 'number', []),
      fileName: fn('web_file_name', 'number', ['number']),
      fileData: fn('web_file_data', 'number', ['number']),
      fileSize: fn('web_file_size', 'number', ['number']),
      zipName: fn('web_zip_name', 'number', []),
      newSetName: fn('web_new_set_name', 'number', []),
      insertBegin: fn('web_insert_begin', null, []),
      insertOffer: fn('web_insert_offer', 'number', ['string', 'number']),
      insertAllocate: fn('web_insert_allocate', null, []),
      insertKept: fn('web_insert_kept', 'number', ['number']),
      insertData: fn('web_insert_data', 'number', ['number']),
      insertUnreadable: fn('web_insert_unreadable', null, ['number']),
      insertRun: fn('web_insert_run', 'number', []),
      changed: fn('web_changed', 'number', []),
      refusals: fn('web_refusals', 'number', []),
      notes: fn('web_notes', 'number', []),
      newSet: fn('web_new_set', 'number', []),
      setSize: fn('web_set_size', 'number', []),
    };
    status('Ready: choose a set.');
    document.body.setAttribute('data-ready', '');
    if (ui.setFile.files.length > 0) openSet(ui.setFile.files[0]).finally(finish);
  }, (error) => {
    status('The page could not start its core: ' + error);
  });
})();
