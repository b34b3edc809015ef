// The page around the headerwright core. Every file is handed to the core's
// own command line under the name it was dropped with (its folder path
// included), so the report is what `headerwright KEY NAME` prints, and the
// card's verdict and fields are what `--check --json KEY NAME` says. Nothing
// here decides anything about a ROM.
'use strict';

// The worker's body, started from a blob: URL with the core's own text in
// front of it (headerwright_core, from headerwright.js): the page never
// freezes while a file is checked. A file is loaded into the core's memory
// for each of its two runs, straight from the File, so that an image of N
// bytes needs N bytes there and no second copy; a repaired output comes back
// as the runs of bytes that changed.
function coreWorker(load_headerwright) {
  const MiB = 1024 * 1024;
  const limit = 1024 * MiB;
  const progressFrom = 64 * MiB;
  const chunk = MiB;
  const tooLarge = 'too large for this page — use the command line';
  let stderr = [];
  let stopped = false;
  const loaded = load_headerwright({
    print: () => {},
    printErr: (line) => stderr.push(line),
    onAbort: () => { stopped = true; },
  });
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  function text(core, at) { return core.UTF8ToString(at); }

  // Puts the file's bytes where the core takes them for path; returns
  // where they are, or 0 when the core has no memory for them.
  async function offer(core, path, file, small, report) {
    const name = encoder.encode(path + '\0');
    const namePtr = core._malloc(name.length);
    if (namePtr === 0) return 0;
    core.HEAPU8.set(name, namePtr);
    const at = core._headerwright_offer(namePtr, file.size);
    core._free(namePtr);
    if (at === 0) return 0;
    if (small) core.HEAPU8.set(small, at);
    else await stream(core, at, file, report);
    return at;
  }

  // Reads a large file through one buffer used over and over: slices read
  // one after another would each leave a buffer for the collector, up to
  // half the file again before it runs.
  async function stream(core, at, file, report) {
    let reader = null;
    try {
      reader = file.stream().getReader({ mode: 'byob' });
    } catch (e) {
      fill(core, at, file, null, [[0, file.size]], report);
      return;
    }
    let buffer = new ArrayBuffer(chunk);
    let done = 0;
    for (;;) {
      const part = await reader.read(new Uint8Array(buffer));
      if (part.done) break;
      if (done + part.value.byteLength > file.size) throw new Error('the file grew while it was read');
      core.HEAPU8.set(part.value, at + done);
      done += part.value.byteLength;
      buffer = part.value.buffer;
      report(done);
    }
    if (done !== file.size) throw new Error('the file shrank while it was read');
  }

  // Copies the given runs of the file into the core's memory at `at`.
  function fill(core, at, file, small, runs, report = () => {}) {
    const reader = small ? null : new FileReaderSync();
    for (const [offset, length] of runs) {
      for (let done = 0; done < length; done += chunk) {
        const end = Math.min(length, done + chunk);
        const piece = small ? small.subarray(offset + done, offset + end)
          : new Uint8Array(reader.readAsArrayBuffer(file.slice(offset + done, offset + end)));
        core.HEAPU8.set(piece, at + offset + done);
        report(offset + end);
      }
    }
  }

  function run(core, args) {
    const argv = ['headerwright', ...args].map((a) => encoder.encode(a + '\0'));
    const packed = core._malloc(argv.reduce((n, a) => n + a.length, 0));
    if (packed === 0) return null;
    let at = packed;
    for (const a of argv) {
      core.HEAPU8.set(a, at);
      at += a.length;
    }
    stderr = [];
    const result = core._headerwright_run(packed, argv.length);
    core._free(packed);
    if (result === 0) return null;
    const start = core._headerwright_text(result);
    const report = decoder.decode(core.HEAPU8.subarray(start, start + core._headerwright_text_length(result)));
    const outputs = JSON.parse(text(core, core._headerwright_outputs(result)));
    outputs.forEach((output, i) => {
      const bytes = core._headerwright_output_bytes(result, i);
      const size = output.runs.reduce((n, r) => n + r[1], 0);
      output.bytes = core.HEAPU8.slice(bytes, bytes + size);
    });
    const status = core._headerwright_status(result);
    core._headerwright_release(result);
    return { report, status, stderr: stderr.join('\n'), outputs };
  }

  async function work(core, job) {
    const { id, file, key, mode } = job;
    // A name that starts like an option is named as a shell user would name it.
    const path = job.path.startsWith('-') ? './' + job.path : job.path;
    const unreadable = (reason) => ({ id, unreadable: reason });
    if (stopped) return unreadable('the checking engine stopped; reload the page to go on');
    if (file.size > limit) return unreadable(tooLarge);
    const large = file.size > progressFrom;
    let told = 0;
    const report = (done) => {
      if (!large || (done - told < 16 * MiB && done < file.size)) return;
      told = done;
      self.postMessage({ type: 'progress', id, done, total: file.size });
    };
    let small = null;
    try {
      if (!large) small = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file));
    } catch (e) {
      return unreadable('this browser could not read the file');
    }
    // What the benchmark times: from the bytes in hand (a large file's are
    // read as they go in) to the reports.
    const started = performance.now();
    const shownArgs = mode === 'check' ? ['--check', key, path] : mode === 'in place' ? [key, path, path] : [key, path];
    // The file is read once. Every run patches the bytes it was lent, so
    // before the next they are put back from the file: the runs a repair
    // changed are exactly those it reports, and in check mode a repair run
    // goes first to learn them.
    let json;
    let shown;
    try {
      const at = await offer(core, path, file, small, report);
      if (at === 0) return unreadable(tooLarge);
      const putBack = (result) => {
        if (result.outputs.length > 0) {
          for (const output of result.outputs) fill(core, at, file, small, output.runs);
        } else if (result.report.includes('\nError writing ROM file')) {
          fill(core, at, file, small, [[0, file.size]]);
        }
      };
      const first = run(core, mode === 'check' ? [key, path] : shownArgs);
      if (first === null) return unreadable(tooLarge);
      putBack(first);
      json = run(core, ['--check', '--json', key, path]);
      shown = first;
      if (json !== null && mode === 'check') {
        putBack(first);
        shown = run(core, shownArgs);
      }
      if (json === null || shown === null) return unreadable(tooLarge);
    } catch (e) {
      return unreadable(stopped ? tooLarge : 'this browser could not read the file');
    } finally {
      if (!stopped) core._headerwright_withdraw();
    }
    const line = json.report.split('\n')[0];
    if (!line.startsWith('{')) return unreadable(json.stderr.split('\n').filter(Boolean).pop() || 'the core gave no verdict');
    return {
      id,
      json: line,
      report: shown.report,
      stderr: shown.stderr,
      status: shown.status,
      outputs: shown.outputs,
      ms: performance.now() - started,
    };
  }

  const ready = Promise.resolve(loaded.ready || loaded);
  let jobs = ready;
  self.onmessage = (event) => {
    jobs = jobs.then(async (core) => {
      const result = await work(core, event.data);
      self.postMessage({ type: 'result', ...result }, (result.outputs || []).map((o) => o.bytes.buffer));
      return core;
    });
  };
  ready.then((core) => self.postMessage({ type: 'ready', keys: text(core, core._headerwright_console_keys()) }));
}

(function () {
  document.documentElement.classList.remove('no-js');
  const $ = (id) => document.getElementById(id);
  const consoleChoice = $('console');
  const dropZone = $('drop-zone');
  const fileInput = $('files');
  const folderInput = $('folder');
  const repairFolder = $('repair-folder');
  const inPlaceSummary = $('in-place-summary');
  const statusLine = $('status');
  const announcer = $('announce');
  const cards = $('cards');
  const overview = $('overview');
  const filter = $('filter');
  const summaryRows = document.querySelector('#summary tbody');
  const downloadAll = $('download-all');
  const exportJson = $('export-json');
  const exportCsv = $('export-csv');
  const clear = $('clear');

  const MiB = 1024 * 1024;
  const tableFrom = 11;

  // The families by their first key, as people call them.
  const familyNames = {
    gba: 'Game Boy Advance',
    gb: 'Game Boy / Color / Super Game Boy',
    ms: 'Master System / Mark III / Game Gear',
    md: 'Mega Drive / Genesis / 32X',
    snes: 'SNES / Super Famicom',
    n64: 'Nintendo 64',
    nds: 'Nintendo DS / DSi',
    ws: 'WonderSwan / Color',
  };
  // The model, where the report's lines name it; the family's name otherwise.
  const models = [
    [/^Processing Game Boy Color ROM$|^Processing Game Boy ROM with Game Boy Color/, 'Game Boy Color'],
    [/^Processing Super Game Boy ROM$/, 'Super Game Boy'],
    [/^Processing Game Boy ROM$/, 'Game Boy'],
    [/^Processing SEGA 32X ROM$/, '32X'],
    [/^Processing SEGA Genesis\/Mega Drive ROM$/, 'Mega Drive / Genesis'],
    [/^Processing Master System ROM$/, 'Master System'],
    [/Game Gear ROM\. /, 'Game Gear'],
    [/Mark III ROM\. /, 'Mark III'],
    [/^Processing SNES /, 'SNES'],
    [/^Processing Nintendo DSi ROM$/, 'Nintendo DSi'],
    [/^Processing Nintendo DSi-enhanced ROM$/, 'Nintendo DS (DSi-enhanced)'],
    [/^Processing Nintendo DS ROM$/, 'Nintendo DS'],
    [/^Processing WonderSwan Color ROM$/, 'WonderSwan Color'],
    [/^Processing WonderSwan ROM$/, 'WonderSwan'],
  ];
  // How a card names the layout a file came in (the JSON's "layout").
  const layoutNames = {
    plain: '',
    'copier header': ' (behind a 512-byte copier header)',
    smd: ' (interleaved .smd)',
    v64: ' (byte-swapped .v64)',
    n64: ' (little-endian .n64)',
  };
  // A checksum field as a card names it, and how many hex digits it has,
  // by console key and the field's JSON name; a field missing here shows
  // under its JSON name, with as many digits as its value needs.
  const fieldLabels = {
    gb: { 'header checksum': ['header checksum', 2], checksum: ['global checksum', 4] },
    gba: { complement: ['header complement', 2] },
    md: { checksum: ['checksum', 4] },
    ms: { checksum: ['checksum', 4] },
    snes: { checksum: ['checksum', 4], 'checksum complement': ['checksum complement', 4] },
    n64: { crc1: ['CRC1', 8], crc2: ['CRC2', 8] },
    nds: {
      'header crc': ['header CRC', 4], 'banner crc 1': ['banner CRC 1', 4], 'banner crc 2': ['banner CRC 2', 4],
      'banner crc 3': ['banner CRC 3', 4], 'banner crc 4': ['banner CRC 4', 4],
    },
    ws: { checksum: ['checksum', 4] },
  };
  const verdictClass = {
    repaired: 'good', OK: 'good', 'needs repair': 'bad', 'not checked': 'neutral', 'not a ROM': 'neutral',
    unreadable: 'bad',
  };

  let nextId = 0;
  let results = [];  // every file since the last Clear, in the order it came
  const pending = new Map();  // id -> job still in the worker
  let settling = Promise.resolve();

  const worker = new Worker(URL.createObjectURL(new Blob(
    [`'use strict';\n(${coreWorker})((${headerwright_core})());\n`], { type: 'text/javascript' })));
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'ready') return listConsoles(message.keys);
    const job = pending.get(message.id);
    if (!job) return;
    if (message.type === 'progress') return showProgress(job, message.done, message.total);
    pending.delete(message.id);
    settling = settling.then(() => settle(job, message)).catch((e) => {
      statusLine.textContent = 'Something went wrong: ' + e;
    });
  };

  function listConsoles(keys) {
    const list = $('console-list');
    for (const family of keys.split('\n').filter(Boolean)) {
      const members = family.split(' ');
      const name = familyNames[members[0]] || members[0];
      const group = document.createElement('optgroup');
      group.label = name;
      for (const key of members) group.append(new Option(key, key));
      consoleChoice.append(group);
      const item = document.createElement('li');
      item.textContent = `${name} (${members.join(', ')})`;
      list.append(item);
    }
    document.body.dataset.ready = 'true';
  }

  function sizeText(bytes) {
    return bytes >= MiB ? (bytes / MiB).toFixed(bytes >= 100 * MiB ? 0 : 1) + ' MiB' : bytes + ' bytes';
  }

  function hex(value, digits) {
    return '0x' + value.toString(16).toUpperCase().padStart(digits, '0');
  }

  function baseName(path) { return path.slice(path.lastIndexOf('/') + 1); }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // --- jobs --------------------------------------------------------------

  // A batch is the files of one drop or choice; each goes to the worker at
  // once and its card waits in line. Batches after it queue behind it.
  function take(entries, mode = currentMode(), onDone = null) {
    if (entries.length === 0) return;
    const key = consoleChoice.value;
    const batch = { jobs: [], left: entries.length, started: performance.now(), onDone };
    for (const { file, path, handle } of entries) {
      const job = { id: ++nextId, file, path, handle, key, mode, batch };
      job.card = makeCard(job);
      batch.jobs.push(job);
      results.push(job);
      pending.set(job.id, job);
      worker.postMessage({ id: job.id, file, path, key, mode });
    }
    refresh();
  }

  function currentMode() { return document.querySelector('input[name=mode]:checked').value; }

  function makeCard(job) {
    const card = element('li', 'card');
    card.dataset.file = job.path;
    card.setAttribute('aria-busy', 'true');
    const title = element('h2', 'card-title');
    title.append(element('span', 'file-name', job.path));
    const progress = element('p', 'progress working', 'Waiting');
    card.append(title, progress);
    cards.append(card);
    const row = document.createElement('tr');
    row.append(element('td', 'file-name', job.path), element('td'), element('td', null, '…'));
    summaryRows.append(row);
    job.row = row;
    return card;
  }

  function showProgress(job, done, total) {
    const progress = job.card.querySelector('.progress');
    if (!progress) return;
    progress.textContent = `Reading ${sizeText(done)} of ${sizeText(total)}… `;
    const bar = element('progress');
    bar.max = total;
    bar.value = done;
    bar.setAttribute('aria-label', 'Reading ' + job.path);
    progress.append(bar);
  }

  // The copy offered for download: the dropped file itself, with the runs
  // the core changed laid over it.
  function repairedCopy(file, output) {
    const parts = [];
    let at = 0;
    let from = 0;
    for (const [offset, length] of output.runs) {
      if (offset > at) parts.push(file.slice(at, offset));
      parts.push(output.bytes.subarray(from, from + length));
      from += length;
      at = offset + length;
    }
    if (at < output.length) parts.push(file.slice(at, output.length));
    return new Blob(parts, { type: 'application/octet-stream' });
  }

  // The line a file's card rests on, as `--check --json` would print it for
  // a file the page could not hand to the core.
  function unreadableLine(path, reason) {
    return JSON.stringify({ file: path, verdict: 'UNREADABLE', reason, console: null, layout: null, fields: [] });
  }

  async function settle(job, message) {
    if (message.unreadable) {
      job.json = { file: job.path, verdict: 'UNREADABLE', reason: message.unreadable, console: null, layout: null, fields: [] };
      job.jsonLine = unreadableLine(job.path, message.unreadable);
    } else {
      job.jsonLine = message.json;
      job.json = JSON.parse(message.json);
      if (job.json.reason === undefined) job.json.reason = null;
      job.report = message.report;
      job.stderr = message.stderr;
      job.outputs = message.outputs.map((output) => ({
        path: output.path, blob: repairedCopy(job.file, output), runs: output.runs, bytes: output.bytes,
      }));
      if (job.mode === 'in place') await writeInPlace(job);
    }
    finishCard(job, message);
    if (--job.batch.left === 0) endBatch(job.batch);
    refresh();
  }

  // Only the changed bytes go into the file; the browser replaces the file
  // whole when the writer closes, so a failure leaves it as it was.
  async function writeInPlace(job) {
    if (!job.handle || job.outputs.length === 0) return;
    const writer = await job.handle.createWritable({ keepExistingData: true });
    try {
      for (const output of job.outputs) {
        let from = 0;
        for (const [offset, length] of output.runs) {
          await writer.write({ type: 'write', position: offset, data: output.bytes.subarray(from, from + length) });
          from += length;
        }
      }
      await writer.close();
      job.repairedInPlace = true;
    } catch (e) {
      await writer.abort().catch(() => {});
      job.writeError = String(e.message || e);
    }
  }

  function verdictWords(job) {
    const json = job.json;
    switch (json.verdict) {
      case 'OK': return 'OK';
      case 'FAILED':
        return job.mode !== 'check' && job.outputs && job.outputs.length > 0 && !job.writeError ? 'repaired' : 'needs repair';
      case 'UNCHECKED': return 'not checked';
      case 'NO HEADER': return 'not a ROM';
      default: return 'unreadable';
    }
  }

  // The one line under the verdict, where the verdict needs one.
  function verdictReason(job, words) {
    if (job.writeError) return 'The file could not be written: ' + job.writeError;
    if (words === 'not a ROM') return job.file.size === 0 ? 'empty file' : 'No console this page knows recognised its header.';
    if (words === 'not checked' || words === 'unreadable') {
      if (job.json.reason) return job.json.reason;
      const said = (job.stderr || '').split('\n').filter(Boolean).pop();
      return said ? said.slice(said.lastIndexOf(': ') + 2) : '';
    }
    if (words === 'needs repair' && job.mode !== 'check') return 'No repaired copy was made; the report says why.';
    return '';
  }

  function consoleName(json, report) {
    if (!json.console) return '';
    const lines = (report || '').split('\n');
    const model = models.find(([line]) => lines.some((l) => line.test(l)));
    const name = model ? model[1] : familyNames[json.console] || json.console;
    return name + (layoutNames[json.layout] ?? ` (${json.layout})`);
  }

  function fieldLine(json, field) {
    const [label, digits] = (fieldLabels[json.console] || {})[field.field] ||
      [field.field, Math.max(field.stored, field.computed) > 0xFFFF ? 8 : Math.max(field.stored, field.computed) > 0xFF ? 4 : 2];
    const line = field.stored === field.computed
      ? `${label} ${hex(field.stored, digits)} ✓`
      : `${label} ${hex(field.stored, digits)} → ${hex(field.computed, digits)}`;
    return { label, line, matched: field.stored === field.computed };
  }

  function finishCard(job, message) {
    const { card, json } = job;
    const words = verdictWords(job);
    job.words = words;
    card.querySelector('.progress')?.remove();
    card.dataset.verdict = json.verdict;
    if (message.ms !== undefined) card.dataset.runMs = message.ms.toFixed(3);
    const badge = element('span', 'badge ' + verdictClass[words], words);
    card.querySelector('.card-title').append(' ', badge);
    const reason = verdictReason(job, words);
    if (reason) card.append(element('p', words === 'unreadable' || job.writeError ? 'message' : 'reason', reason));
    const name = consoleName(json, job.report);
    if (name) card.append(element('p', 'console', name));
    const fields = json.fields.map((f) => fieldLine(json, f));
    if (fields.length) {
      const list = element('ul', 'fields');
      for (const f of fields) list.append(element('li', f.matched ? 'matched' : 'differs', f.line));
      card.append(list);
    }
    for (const output of job.outputs || []) {
      if (job.mode !== 'in place') {
        job.url = URL.createObjectURL(output.blob);
        const link = element('a', 'download', 'Download ' + baseName(output.path));
        link.href = job.url;
        link.download = baseName(output.path);
        card.append(link);
      }
      card.dataset.output = output.path;
    }
    if (job.repairedInPlace) card.append(element('p', 'reason', 'Repaired in place.'));
    if (job.report !== undefined) {
      const details = element('details', 'report');
      details.append(element('summary', null, 'Command-line report'));
      const pre = element('pre', 'report-text', job.report);
      details.append(pre);
      if (job.stderr) details.append(element('pre', 'stderr', job.stderr));
      card.append(details);
    }
    card.removeAttribute('aria-busy');
    const cells = job.row.children;
    cells[1].textContent = name;
    cells[2].textContent = words;
    job.row.dataset.verdict = words;
    card.dataset.words = words;
    count(job);
    applyFilter(job);
    announce(job, words, fields, reason);
  }

  function announce(job, words, fields, reason) {
    let said = `${job.path}: ${words}`;
    const differing = fields.filter((f) => !f.matched).map((f) => f.label).join(', ');
    if (words === 'repaired' && differing) said += `, ${differing} fixed`;
    else if (words === 'needs repair' && differing) said += `, ${differing} differs`;
    else if (reason && words !== 'OK') said += `, ${reason}`;
    announcer.textContent = said;
  }

  function endBatch(batch) {
    const first = batch.jobs[0].card;
    if (first.isConnected) {
      first.tabIndex = -1;
      first.focus();
    }
    document.body.dataset.batchMs = (performance.now() - batch.started).toFixed(1);
    document.body.dataset.runs = String((Number(document.body.dataset.runs) || 0) + 1);
    if (batch.onDone) batch.onDone(batch);
  }

  // --- the status line, the table, the buttons ----------------------------

  // Kept as files finish, so that a long batch costs the same per file.
  let counts = new Map();
  let finished = 0;
  let copies = 0;

  function count(job) {
    counts.set(job.words, (counts.get(job.words) || 0) + 1);
    finished += 1;
    if (job.url) copies += 1;
    if (counts.get(job.words) === 1) filter.append(new Option(job.words, job.words));
  }

  function refresh() {
    const total = results.length;
    statusLine.textContent = total === 0 ? '' : `${finished} of ${total} ${total === 1 ? 'file' : 'files'} done` +
      (counts.size ? ': ' + [...counts].map(([w, n]) => `${n} ${w}`).join(', ') : '') + '.';
    downloadAll.hidden = copies === 0;
    exportJson.hidden = exportCsv.hidden = finished === 0;
    clear.hidden = total === 0;
    overview.hidden = total < tableFrom;
  }

  function applyFilter(job) {
    const shown = !filter.value || job.words === filter.value;
    job.row.hidden = !shown;
    job.card.hidden = !shown;
  }

  filter.addEventListener('change', () => { for (const r of results) if (r.words) applyFilter(r); });

  clear.addEventListener('click', () => {
    for (const r of results) if (r.url) URL.revokeObjectURL(r.url);
    // Files still in the worker finish unseen.
    for (const r of results) r.card.remove();
    results = [];
    pending.clear();
    counts = new Map();
    finished = 0;
    copies = 0;
    summaryRows.replaceChildren();
    for (const option of [...filter.options]) if (option.value) option.remove();
    filter.value = '';
    inPlaceSummary.hidden = true;
    refresh();
  });

  function save(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = element('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // One archive of every repaired copy, stored as it is: ROM images hardly
  // compress, and storing keeps a large one quick. What the zip writer gives
  // goes into a Blob every 64 MiB, so the page never holds much of it.
  async function zipOf(entries) {
    const pieces = [];
    let parts = [];
    let held = 0;
    let failure = null;
    const zip = new fflate.Zip((error, data) => {
      if (error) failure = error;
      parts.push(data);
      held += data.length;
      if (held >= 64 * MiB) {
        pieces.push(new Blob(parts));
        parts = [];
        held = 0;
      }
    });
    for (const { name, blob } of entries) {
      const entry = new fflate.ZipPassThrough(name);
      zip.add(entry);
      if (blob.size === 0) entry.push(new Uint8Array(0), true);
      for (let at = 0; at < blob.size; at += 16 * MiB) {
        entry.push(new Uint8Array(await blob.slice(at, at + 16 * MiB).arrayBuffer()), at + 16 * MiB >= blob.size);
      }
    }
    zip.end();
    if (failure) throw failure;
    return new Blob([...pieces, ...parts], { type: 'application/zip' });
  }

  downloadAll.addEventListener('click', async () => {
    downloadAll.disabled = true;
    try {
      const entries = results.filter((r) => r.url).flatMap((r) => r.outputs.map((o) => ({ name: o.path.replace(/^\.\//, ''), blob: o.blob })));
      save(await zipOf(entries), 'headerwright-repaired.zip');
    } finally {
      downloadAll.disabled = false;
    }
  });

  exportJson.addEventListener('click', () => {
    const lines = results.filter((r) => r.words).map((r) => r.jsonLine + '\n');
    save(new Blob(lines, { type: 'application/json' }), 'headerwright-check.json');
  });

  function csvCell(value) {
    const text = value === null || value === undefined ? '' : String(value);
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  exportCsv.addEventListener('click', () => {
    const rows = [['file', 'console', 'layout', 'verdict', 'field', 'offset', 'stored', 'computed']];
    for (const r of results.filter((x) => x.words)) {
      const j = r.json;
      const head = [j.file, j.console, j.layout, j.verdict];
      if (j.fields.length === 0) rows.push([...head, '', '', '', '']);
      for (const f of j.fields) rows.push([...head, f.field, f.offset, f.stored, f.computed]);
    }
    save(new Blob([rows.map((row) => row.map(csvCell).join(',')).join('\r\n') + '\r\n'], { type: 'text/csv' }),
      'headerwright-check.csv');
  });

  // --- files and folders in ----------------------------------------------

  const byPath = (a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

  function readAll(reader) {
    return new Promise((resolve, reject) => {
      const all = [];
      const next = () => reader.readEntries((some) => {
        if (some.length === 0) return resolve(all);
        all.push(...some);
        next();
      }, reject);
      next();
    });
  }

  // Every file below a dropped entry, each with its path from the drop.
  async function walkEntry(entry) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      return [{ file, path: entry.fullPath.replace(/^\//, '') }];
    }
    const children = await readAll(entry.createReader());
    children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    const found = [];
    for (const child of children) found.push(...await walkEntry(child));
    return found;
  }

  async function walkHandle(directory, prefix) {
    const children = [];
    for await (const handle of directory.values()) children.push(handle);
    children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    const found = [];
    for (const handle of children) {
      const path = prefix + handle.name;
      if (handle.kind === 'directory') found.push(...await walkHandle(handle, path + '/'));
      else found.push({ file: await handle.getFile(), path, handle });
    }
    return found;
  }

  async function takeDrop(transfer) {
    if (!transfer) return;
    // Entries are to be had only while the drop event runs.
    const items = [...(transfer.items || [])].filter((item) => item.kind === 'file');
    const dropped = items.map((item) => ({ entry: item.webkitGetAsEntry && item.webkitGetAsEntry(), file: item.getAsFile() }));
    if (dropped.length === 0) {
      take([...(transfer.files || [])].map((file) => ({ file, path: file.name })));
      return;
    }
    const found = [];
    for (const { entry, file } of dropped) {
      if (entry && entry.isDirectory) found.push(...await walkEntry(entry));
      else if (file) found.push({ file, path: file.name });
    }
    take(found);
  }

  dropZone.addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    take([...fileInput.files].map((file) => ({ file, path: file.name })));
    fileInput.value = '';
  });
  folderInput.addEventListener('change', () => {
    take([...folderInput.files].map((file) => ({ file, path: file.webkitRelativePath || file.name })).sort(byPath));
    folderInput.value = '';
  });
  for (const type of ['dragenter', 'dragover']) {
    dropZone.addEventListener(type, (event) => {
      event.preventDefault();
      dropZone.classList.add('over');
    });
  }
  dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
  // A file dropped beside the zone must not make the browser leave the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    dropZone.classList.remove('over');
    takeDrop(event.dataTransfer).catch((e) => { statusLine.textContent = 'The drop could not be read: ' + e; });
  });

  if (typeof window.showDirectoryPicker === 'function') {
    repairFolder.hidden = false;
    repairFolder.addEventListener('click', async () => {
      let directory;
      try {
        directory = await window.showDirectoryPicker({ mode: 'readwrite' });
      } catch (e) {
        return;  // the choice was cancelled
      }
      const found = await walkHandle(directory, directory.name + '/');
      if (found.length === 0) {
        inPlaceSummary.hidden = false;
        inPlaceSummary.textContent = `${directory.name} holds no files.`;
        return;
      }
      take(found, 'in place', (batch) => {
        const repaired = batch.jobs.filter((j) => j.repairedInPlace).map((j) => j.path);
        const failed = batch.jobs.filter((j) => j.writeError).length;
        inPlaceSummary.hidden = false;
        inPlaceSummary.textContent = `Repaired in place in ${directory.name}: ${repaired.length} of ${batch.jobs.length} ` +
          `${batch.jobs.length === 1 ? 'file' : 'files'}` + (repaired.length ? ` (${repaired.join(', ')})` : '') +
          (failed ? `; ${failed} could not be written` : '') + '.';
      });
    });
  }

  if ((location.protocol === 'http:' || location.protocol === 'https:') && 'serviceWorker' in navigator) {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
})();
