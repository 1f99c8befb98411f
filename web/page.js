// The page: moves bytes between the chosen files, the core (the same C++
// code as d88extract, d88insert and d88map, built to WebAssembly) and
// downloads, and draws what the core says. Every line about a set or a file
// comes from the core and its binding, and so does every rule about which
// file counts; the page's own words are its labels, hints and status line.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const ui = {
    setFile: $('set-file'), status: $('status'), summary: $('summary'), problems: $('problems'),
    listing: $('listing'), map: $('map'), mapKey: $('map-key'), cellDetails: $('cell-details'),
    saveZip: $('save-zip'), zipProgress: $('zip-progress'), saveFailure: $('save-failure'),
    saveSetFailure: $('save-set-failure'),
    entryFiles: $('entry-files'), putBack: $('put-back'), putBackHint: $('put-back-hint'),
    changed: $('changed'), refusals: $('refusals'), notes: $('insert-notes'), saveSet: $('save-set'),
  };
  // The entry bytes zipped in one go before the page lets the browser do
  // anything else: small enough that no task runs long on a slow machine.
  const ZIP_SLICE_BYTES = 1 << 20;

  let core = null;
  let api = null;
  let choice = 0;        // the latest choice of files, as the core numbered it
  let setChoice = 0;     // the choice whose set is open
  let setLoaded = false;
  let zipping = false;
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
  const plural = (count, one, many) => count + ' ' + (count === 1 ? one : many);

  // Saves `parts` under `name` through a link to a Blob; a save that
  // cannot happen says why.
  function save(name, parts, failure) {
    show(failure, '');
    try {
      const url = URL.createObjectURL(new Blob(parts, { type: 'application/octet-stream' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      link.hidden = true;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    } catch (error) {
      show(failure, 'Could not save ' + name + ': ' + (error && error.message || error));
    }
  }

  // The core's memory, looked up anew each time: it moves when it grows.
  const heap = (at, size) => core.HEAPU8.subarray(at >>> 0, (at >>> 0) + size);
  const text = (at) => core.UTF8ToString(at);
  // Lets the browser run what waits (drawing, input) before going on.
  const nextTask = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });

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
  // Pointing lights what is under the pointer only when the pointer moved:
  // a browser that tells of a pointer at rest when the content under it
  // scrolls would otherwise undo what the keyboard lit.
  let pointerAt = '';
  function pointerMoved(event) {
    const at = event.screenX + ',' + event.screenY;
    const moved = at !== pointerAt;
    pointerAt = at;
    return moved;
  }
  function entriesAt(target, attribute) {
    const element = target.closest ? target.closest('[' + attribute + ']') : null;
    return element ? element.getAttribute(attribute).split(/\s+/).filter(Boolean) : [];
  }

  // --- A group that is one Tab stop: the arrow keys move within it. ---
  function rove(items, start) {
    for (const item of items) item.tabIndex = -1;
    if (items.length > 0) items[Math.min(start, items.length - 1)].tabIndex = 0;
  }
  // Moves the group's Tab stop and the focus; `then` shows what the focus
  // shows, here as well as on the focus event, which a browser whose window
  // lacks focus does not send.
  function moveTo(from, to, then) {
    if (!to || to === from) return;
    if (from) from.tabIndex = -1;
    to.tabIndex = 0;
    to.focus();
    if (then) then(to);
  }

  // --- The listing: d88extract's text, a row per entry; an entry's name is
  // a button that saves its file. ---
  let rows = [];
  function drawListing(listing, files) {
    ui.listing.textContent = '';
    linesByEntry = new Map();
    rows = [];
    const fragment = document.createDocumentFragment();
    const lines = listing.split('\n');
    lines.forEach((line, index) => {
      if (index === lines.length - 1 && line === '') return;
      const name = line.split(' ', 1)[0];
      const row = document.createElement('span');
      row.className = 'entry';
      row.setAttribute('role', 'row');
      row.setAttribute('data-entry', name);
      const cell = document.createElement('span');
      cell.setAttribute('role', 'gridcell');
      if (files.has(name)) {
        const button = document.createElement('button');
        button.type = 'button';
        button.tabIndex = -1;
        button.textContent = name;
        button.title = 'Save ' + name;
        button.addEventListener('click', () => {
          moveTo(rows.find((item) => item.tabIndex === 0), cell);
          const file = entryFile(files.get(name));
          save(file.name, [file.bytes], ui.saveFailure);
        });
        cell.append(button, line.slice(name.length) + '\n');
      } else {
        cell.textContent = line + '\n';
      }
      row.appendChild(cell);
      linesByEntry.set(name, row);
      rows.push(cell);
      fragment.appendChild(row);
    });
    ui.listing.appendChild(fragment);
    rove(rows, 0);
  }
  ui.listing.addEventListener('keydown', (event) => {
    const at = rows.indexOf(event.target.closest('[role=gridcell]'));
    if (at < 0) return;
    const page = Math.max(1, Math.floor(ui.listing.clientHeight / rows[at].offsetHeight) - 1);
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, PageDown: at + page, PageUp: at - page,
                 Home: 0, End: rows.length - 1 }[event.key];
    if (to !== undefined) {
      event.preventDefault();
      moveTo(rows[at], rows[Math.max(0, Math.min(rows.length - 1, to))],
             (row) => light(entriesAt(row, 'data-entry')));
    } else if (event.key === 'Enter' || event.key === ' ') {
      const button = rows[at].querySelector('button');
      if (button) {
        event.preventDefault();
        button.click();
      }
    }
  });
  ui.listing.addEventListener('mouseover', (event) => {
    if (pointerMoved(event)) light(entriesAt(event.target, 'data-entry'));
  });
  ui.listing.addEventListener('focusin', (event) => light(entriesAt(event.target, 'data-entry')));
  ui.listing.addEventListener('mouseleave', unlight);

  // --- The map: the core's SVG, kept to drawing (no script, no links). The
  // key goes beside it at its own size, the panels scale to the width; each
  // cell can be reached with the arrow keys and tells its details when
  // focused, pointed at or tapped. ---
  let mapRows = [];
  const position = new Map();  // cell -> [row, column]
  // The set's name heads the key. A name wider than the rest of the key is
  // cut to its width, with an ellipsis, so that the key is not scaled down
  // to a size no one can read to make room for it.
  function fitName(key) {
    const name = key.querySelector('text');
    const others = [...key.children].filter((element) => element !== name).map((element) => element.getBBox());
    if (!name || others.length === 0) return;
    const room = Math.max(...others.map((box) => box.x + box.width)) - name.getBBox().x;
    const characters = Array.from(name.textContent);
    if (name.getComputedTextLength() <= room) return;
    let kept = 0;
    for (let low = 0, high = characters.length - 1; low <= high;) {
      const middle = (low + high) >> 1;
      name.textContent = characters.slice(0, middle).join('') + '\u2026';
      if (name.getComputedTextLength() <= room) {
        kept = middle;
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    name.textContent = characters.slice(0, kept).join('') + '\u2026';
  }
  function drawMap(svgText) {
    ui.map.textContent = '';
    ui.mapKey.textContent = '';
    show(ui.cellDetails, '');
    cellsByEntry = new Map();
    mapRows = [];
    position.clear();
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
    shown.setAttribute('role', 'presentation');
    ui.map.appendChild(shown);
    // The key in a drawing of its own, at its own size.
    const key = shown.querySelector('.key');
    if (key) {
      const label = 'Key to the map: ' + key.textContent.replace(/\s+/g, ' ').trim();
      fitName(key);
      const box = key.getBBox();
      const keySvg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      const margin = 4;
      const [x, y, width, height] = [box.x - margin, box.y - margin, box.width + 2 * margin,
                                     box.height + 2 * margin];
      keySvg.setAttribute('viewBox', [x, y, width, height].join(' '));
      keySvg.setAttribute('width', String(Math.ceil(width)));
      keySvg.setAttribute('height', String(Math.ceil(height)));
      keySvg.setAttribute('font-family', shown.getAttribute('font-family') || 'sans-serif');
      keySvg.setAttribute('role', 'img');
      keySvg.setAttribute('aria-label', label);
      keySvg.appendChild(key);
      ui.mapKey.appendChild(keySvg);
      const panels = [...shown.querySelectorAll('.panel')];
      if (panels.length > 0) {
        const boxes = panels.map((panel) => panel.getBBox());
        const width = Math.ceil(Math.max(...boxes.map((b) => b.x + b.width))) + 12;
        const height = Math.ceil(Math.max(...boxes.map((b) => b.y + b.height))) + 12;
        shown.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
        shown.style.maxWidth = Math.round(1.5 * width) + 'px';
        shown.removeAttribute('width');
        shown.removeAttribute('height');
      } else {
        shown.remove();
      }
    }
    const cells = [...shown.querySelectorAll('.cell')];
    let last = null;
    for (const cell of cells) {
      const title = cell.querySelector('title');
      cell.setAttribute('role', 'img');
      cell.setAttribute('aria-label', title ? title.textContent.replace(/\n/g, '; ') : '');
      const row = cell.getAttribute('data-disk') + '/' + cell.getAttribute('data-track');
      if (row !== last) mapRows.push([]);
      last = row;
      position.set(cell, [mapRows.length - 1, mapRows[mapRows.length - 1].length]);
      mapRows[mapRows.length - 1].push(cell);
      for (const name of cell.getAttribute('data-entries').split(/\s+/).filter(Boolean)) {
        if (!cellsByEntry.has(name)) cellsByEntry.set(name, []);
        cellsByEntry.get(name).push(cell);
      }
    }
    rove(cells, 0);
  }
  const cellAt = (target) => (target.closest ? target.closest('.cell') : null);
  function tell(cell) {
    if (!cell) return;
    light(entriesAt(cell, 'data-entries'));
    const title = cell.querySelector('title');
    show(ui.cellDetails, title ? title.textContent : '');
  }
  ui.map.addEventListener('keydown', (event) => {
    const cell = cellAt(event.target);
    const at = cell && position.get(cell);
    if (!at) return;
    const [row, column] = at;
    const near = (to) => {
      const cells = mapRows[to];
      if (!cells) return null;
      const r = Number(cell.getAttribute('data-r'));
      let best = cells[0];
      for (const other of cells) {
        if (Math.abs(Number(other.getAttribute('data-r')) - r) <
            Math.abs(Number(best.getAttribute('data-r')) - r)) best = other;
      }
      return best;
    };
    const cells = mapRows[row];
    const to = {
      ArrowRight: cells[column + 1] || (mapRows[row + 1] || [])[0],
      ArrowLeft: cells[column - 1] || (mapRows[row - 1] || []).slice(-1)[0],
      ArrowDown: near(row + 1), ArrowUp: near(row - 1),
      PageDown: near(Math.min(mapRows.length - 1, row + 10)), PageUp: near(Math.max(0, row - 10)),
      Home: event.ctrlKey ? mapRows[0][0] : cells[0],
      End: event.ctrlKey ? mapRows[mapRows.length - 1].slice(-1)[0] : cells[cells.length - 1],
    }[event.key];
    if (to !== undefined) {
      event.preventDefault();
      moveTo(cell, to, tell);
    }
  });
  ui.map.addEventListener('focusin', (event) => tell(cellAt(event.target)));
  ui.map.addEventListener('mouseover', (event) => {
    if (pointerMoved(event)) tell(cellAt(event.target));
  });
  // A tap or click takes the cell, as the keyboard does.
  ui.map.addEventListener('click', (event) => {
    const cell = cellAt(event.target);
    if (!cell) return;
    moveTo(ui.map.querySelector('.cell[tabindex="0"]'), cell);
    tell(cell);
  });
  ui.map.addEventListener('mouseleave', () => {
    if (!ui.map.contains(document.activeElement)) unlight();
  });

  // --- The state the labels follow. ---
  function labelZip(count) {
    ui.saveZip.disabled = zipping || count === 0;
    ui.saveZip.textContent = count > 0
      ? 'Save all ' + plural(count, 'entry file', 'entry files') + ' as ' + text(api.zipName())
      : 'Save all entry files (.zip)';
  }
  function labelNewSet(accepted) {
    ui.saveSet.disabled = !accepted;
    ui.saveSet.textContent = accepted ? 'Save ' + text(api.newSetName()) : 'Save the new set';
  }
  function clearInsertion() {
    show(ui.changed, '');
    show(ui.refusals, '');
    show(ui.notes, '');
    show(ui.saveSetFailure, '');
    $('changed-box').hidden = true;
    if (api) labelNewSet(false);
  }
  function clearSet() {
    setLoaded = false;
    unlight();
    ui.listing.textContent = '';
    ui.map.textContent = '';
    ui.mapKey.textContent = '';
    show(ui.cellDetails, '');
    show(ui.summary, '');
    show(ui.problems, '');
    show(ui.saveFailure, '');
    rows = [];
    mapRows = [];
    if (api) labelZip(0);
    ui.entryFiles.disabled = true;
    ui.putBackHint.hidden = false;
    clearInsertion();
  }

  // --- What was chosen or dropped: files, and the files at the top of a
  // dropped folder (read here; the core decides which count). ---
  const isFolder = (entry) => !!(entry && entry.isDirectory);
  async function folderItems(folder, choiceMade) {
    const items = [];
    const reader = folder.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0 || choiceMade !== choice) break;
      for (const entry of batch) {
        const path = folder.name + '/' + entry.name;
        if (entry.isDirectory) {
          items.push({ path, folder: true });
        } else {
          // A file the browser cannot give (gone, or not to be read) is
          // offered all the same, as a file that cannot be read.
          let file = null;
          try {
            file = await new Promise((resolve, reject) => entry.file(resolve, reject));
          } catch (error) {
            file = null;
          }
          items.push({ path, file });
        }
      }
    }
    return items;
  }
  async function droppedItems(dropped, choiceMade) {
    const items = [];
    for (const { file, entry } of dropped) {
      if (isFolder(entry)) {
        try {
          items.push(...await folderItems(entry, choiceMade));
        } catch (error) {
          items.push({ path: entry.name, folder: true });
        }
      } else {
        items.push({ path: file.name, file });
      }
    }
    return items;
  }

  // --- Opening a set. ---
  async function openSet(file, folder) {
    const mine = choice = api.choice();
    clearSet();
    status('Reading ' + file.name + '\u2026');
    if (api.setBegin(mine, file.name, file.size) === 0) {
      status('');
      show(ui.problems, text(api.problems()));
      return;
    }
    let bytes = null;
    if (!folder) {
      try {
        bytes = new Uint8Array(await file.arrayBuffer());
      } catch (error) {
        bytes = null;
      }
    }
    if (mine !== choice) return;
    const at = api.setTarget(mine);
    if (bytes === null || at === 0) {
      api.setUnreadable(mine, folder ? 1 : 0);
      status('');
      show(ui.summary, text(api.summary()));
      show(ui.problems, text(api.problems()));
      return;
    }
    core.HEAPU8.set(bytes.subarray(0, file.size), at >>> 0);
    const count = api.setExtract(mine, 1);
    if (count < 0) return;
    const files = new Map();
    for (let index = 0; index < count; ++index) files.set(text(api.fileName(index)), index);
    drawListing(text(api.listing()), files);
    show(ui.summary, text(api.summary()));
    show(ui.problems, text(api.problems()));
    drawMap(text(api.map()));
    labelZip(count);
    labelNewSet(false);
    ui.entryFiles.disabled = false;
    ui.putBackHint.hidden = true;
    setLoaded = true;
    setChoice = mine;
    status(file.name + ': ' + plural(count, 'entry file', 'entry files') + '.');
  }

  // The zip holds FILES/A00... exactly as d88extract writes them, zipped a
  // slice at a time so that the page keeps answering.
  async function saveAll() {
    if (!setLoaded || zipping) return;
    const mine = setChoice;
    const count = api.fileCount();
    const name = text(api.zipName());
    const parts = [];
    let failure = null;
    const zip = new fflate.Zip((error, chunk) => {
      if (error) failure = error; else parts.push(chunk);
    });
    zipping = true;
    labelZip(count);
    ui.putBack.closest('main').setAttribute('aria-busy', 'true');
    ui.zipProgress.max = count;
    ui.zipProgress.value = 0;
    ui.zipProgress.hidden = false;
    try {
      const folder = new fflate.ZipPassThrough('FILES/');
      zip.add(folder);
      folder.push(new Uint8Array(0), true);
      for (let index = 0; index < count && !failure;) {
        for (let bytes = 0; index < count && bytes < ZIP_SLICE_BYTES; ++index) {
          const file = entryFile(index);
          const entry = new fflate.ZipDeflate('FILES/' + file.name, { level: 6 });
          zip.add(entry);
          entry.push(file.bytes, true);
          bytes += file.bytes.length;
        }
        ui.zipProgress.value = index;
        status('Saving ' + name + ': ' + index + ' of ' + plural(count, 'entry file', 'entry files') + '\u2026');
        await nextTask();
        if (mine !== setChoice || !setLoaded) return;  // another set was chosen meanwhile
      }
      zip.end();
      if (failure) throw failure;
      save(name, parts, ui.saveFailure);
      status('Saved ' + name + '.');
    } catch (error) {
      show(ui.saveFailure, 'Could not save ' + name + ': ' + (error && error.message || error));
      status('');
    } finally {
      zipping = false;
      ui.zipProgress.hidden = true;
      ui.putBack.closest('main').removeAttribute('aria-busy');
      if (mine === setChoice && setLoaded) labelZip(count);
    }
  }
  ui.saveZip.addEventListener('click', () => saveAll().finally(finish));

  // --- Putting entry files back: every file chosen goes in at once. ---
  async function putBack(items, mine) {
    clearInsertion();
    if (!setLoaded) return;
    api.insertBegin(mine);
    const offers = items.map((item) =>
      api.insertOffer(mine, item.path, item.file ? item.file.size : 0, item.folder ? 1 : 0));
    api.insertAllocate(mine);
    for (let index = 0; index < items.length; ++index) {
      const offer = offers[index];
      if (offer < 0) continue;
      const kept = api.insertKept(offer);
      let bytes = null;
      try {
        bytes = new Uint8Array(await items[index].file.slice(0, kept).arrayBuffer());
      } catch (error) {
        bytes = null;
      }
      if (mine !== choice) return;
      const at = api.insertTarget(mine, offer);
      if (bytes === null || bytes.length !== kept) {
        api.insertUnreadable(mine, offer);
      } else if (at !== 0) {
        core.HEAPU8.set(bytes, at >>> 0);
      }
    }
    const accepted = api.insertRun(mine) === 1;
    show(ui.refusals, text(api.refusals()));
    show(ui.notes, text(api.notes()));
    show(ui.changed, text(api.changed()));
    $('changed-box').hidden = !accepted || ui.changed.textContent === '';
    labelNewSet(accepted);
  }

  ui.saveSet.addEventListener('click', () => {
    if (api.newSet() === 0) {
      show(ui.saveSetFailure, 'Could not save ' + text(api.newSetName()) +
        ': the page no longer holds it; choose the entry files again.');
      return;
    }
    save(text(api.newSetName()), [heap(api.newSet(), api.setSize())], ui.saveSetFailure);
  });

  // A choice is read at once and the chooser emptied, so that choosing the
  // same file again, changed or not, reads it again.
  ui.setFile.addEventListener('change', () => {
    const files = [...ui.setFile.files];
    ui.setFile.value = '';
    if (files.length > 0 && api) openSet(files[0], false).finally(finish);
  });
  ui.entryFiles.addEventListener('change', () => {
    const files = [...ui.entryFiles.files];
    ui.entryFiles.value = '';
    if (files.length === 0 || !api || !setLoaded) return;
    const mine = choice = api.choice();
    putBack(files.map((file) => ({ path: file.name, file })), mine).finally(finish);
  });

  // A file dropped anywhere opens as a set; files and folders dropped on the
  // second part, once a set is open, go back into it. Before a set is open,
  // the second part takes nothing.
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
    const transfer = event.dataTransfer;
    const files = [...((transfer && transfer.files) || [])];
    const items = [...((transfer && transfer.items) || [])].filter((item) => item.kind === 'file');
    // Entries must be asked for while the drop is being handled.
    const dropped = files.map((file, index) => ({
      file,
      entry: items[index] && items[index].webkitGetAsEntry ? items[index].webkitGetAsEntry() : null,
    }));
    if (dropped.length === 0 || !api) return;
    if (ui.putBack.contains(event.target)) {
      if (!setLoaded) {
        ui.putBackHint.hidden = false;
        ui.putBackHint.classList.remove('flash');
        void ui.putBackHint.offsetWidth;
        ui.putBackHint.classList.add('flash');
        finish();
        return;
      }
      const mine = choice = api.choice();
      droppedItems(dropped, mine)
        .then((chosen) => (mine === choice ? putBack(chosen, mine) : null))
        .finally(finish);
    } else {
      openSet(dropped[0].file, isFolder(dropped[0].entry)).finally(finish);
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
      choice: fn('web_choice', 'number', []),
      setBegin: fn('web_set_begin', 'number', ['number', 'string', 'number']),
      setTarget: fn('web_set_target', 'number', ['number']),
      setUnreadable: fn('web_set_unreadable', null, ['number', 'number']),
      setExtract: fn('web_set_extract', 'number', ['number', 'number']),
      summary: fn('web_summary', 'number', []),
      listing: fn('web_listing', 'number', []),
      problems: fn('web_problems', 'number', []),
      map: fn('web_map', 'number', []),
      fileCount: fn('web_file_count', 'number', []),
      fileName: fn('web_file_name', 'number', ['number']),
      fileData: fn('web_file_data', 'number', ['number']),
      fileSize: fn('web_file_size', 'number', ['number']),
      zipName: fn('web_zip_name', 'number', []),
      newSetName: fn('web_new_set_name', 'number', []),
      insertBegin: fn('web_insert_begin', null, ['number']),
      insertOffer: fn('web_insert_offer', 'number', ['number', 'string', 'number', 'number']),
      insertAllocate: fn('web_insert_allocate', null, ['number']),
      insertKept: fn('web_insert_kept', 'number', ['number']),
      insertTarget: fn('web_insert_target', 'number', ['number', 'number']),
      insertUnreadable: fn('web_insert_unreadable', null, ['number', 'number']),
      insertRun: fn('web_insert_run', 'number', ['number']),
      changed: fn('web_changed', 'number', []),
      refusals: fn('web_refusals', 'number', []),
      notes: fn('web_notes', 'number', []),
      newSet: fn('web_new_set', 'number', []),
      setSize: fn('web_set_size', 'number', []),
    };
    labelZip(0);
    labelNewSet(false);
    status('Ready: choose a set.');
    document.body.setAttribute('data-ready', '');
    if (ui.setFile.files.length > 0) ui.setFile.dispatchEvent(new Event('change'));
  }, (error) => {
    status('The page could not start its core: ' + error);
  });
})();
