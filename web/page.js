// The page around the headerwright core. Every file is handed to the core's
// own command line, alone in a fresh directory under its own name, so the
// report is what `headerwright KEY NAME` prints and the download is the file
// that run wrote. Nothing here decides anything about a ROM.
'use strict';

(function () {
  const consoleChoice = document.getElementById('console');
  const dropZone = document.getElementById('drop-zone');
  const fileInput = document.getElementById('files');
  const statusLine = document.getElementById('status');
  const cards = document.getElementById('cards');
  const downloadAll = document.getElementById('download-all');

  const MiB = 1024 * 1024;
  const nothingToWrite = "\nData not changed, there's nothing to write\n";
  let core = null;
  let coreStopped = false;
  let stderrLines = [];
  let runCount = 0;
  let objectUrls = [];
  // Batches of files run one after another, in the order they came.
  let queue = Promise.resolve();

  // Compiled as the script loads, the core comes back at once; its `ready`
  // promise settles when its runtime has started.
  const loaded = load_headerwright({
    print: () => {},
    printErr: (line) => stderrLines.push(line),
    onAbort: () => { coreStopped = true; },
  });
  const coreReady = Promise.resolve(loaded.ready || loaded).then((module) => {
    core = module;
    listConsoles();
    return module;
  });

  function listConsoles() {
    const families = core.UTF8ToString(core._headerwright_console_keys()).split('\n').filter(Boolean);
    for (const family of families) {
      const keys = family.split(' ');
      const group = document.createElement('optgroup');
      group.label = keys.join(', ');
      for (const key of keys) group.append(new Option(key, key));
      consoleChoice.append(group);
    }
  }

  // Lets the browser paint what was just put on the page before the core
  // takes the thread for a while.
  function nextPaint() {
    return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  }

  // Runs the command line `headerwright ARGS...` in a new directory holding
  // only the file; returns the exit status, the standard output, what went
  // to standard error, and every file the run wrote.
  function runCommand(name, bytes, args) {
    const FS = core.FS;
    const dir = '/run' + ++runCount;
    FS.mkdir(dir);
    FS.chdir(dir);
    stderrLines = [];
    try {
      FS.writeFile(name, bytes, { canOwn: true });
      const encoder = new TextEncoder();
      const argv = ['headerwright', ...args].map((a) => encoder.encode(a + '\0'));
      const size = argv.reduce((n, a) => n + a.length, 0);
      const packed = core._malloc(size);
      if (packed === 0) throw new Error('no memory for the arguments');
      let at = packed;
      for (const a of argv) {
        core.HEAPU8.set(a, at);
        at += a.length;
      }
      const run = core._headerwright_run(packed, argv.length);
      core._free(packed);
      if (run === 0) throw new Error('no memory for the report');
      const text = core._headerwright_text(run);
      const length = core._headerwright_text_length(run);
      const report = new TextDecoder().decode(core.HEAPU8.subarray(text, text + length));
      const status = core._headerwright_status(run);
      core._headerwright_release(run);
      const written = [];
      for (const entry of FS.readdir('.')) {
        if (entry === '.' || entry === '..' || entry === name) continue;
        written.push({ name: entry, bytes: FS.readFile(entry) });
      }
      return { status, report, stderr: stderrLines.join('\n'), written };
    } finally {
      for (const entry of FS.readdir('.')) if (entry !== '.' && entry !== '..') FS.unlink(entry);
      FS.chdir('/');
      FS.rmdir(dir);
    }
  }

  // The tool's own verdict on a file, as `--check --json` gives it to programs.
  function toolVerdict(name, bytes, key) {
    const { report } = runCommand(name, bytes, ['--check', '--json', key, name]);
    return JSON.parse(report.split('\n')[0]).verdict;
  }

  // The badge of a run, from its exit status and whether it wrote a file.
  // A repair run that reached its write step with nothing to write says so
  // in the report; where neither settles it, the tool's own verdict does.
  function verdictOf(mode, result, name, bytes, key) {
    if (mode === 'repair') {
      if (result.written.length > 0) return 'repaired';
      if (result.status === 0 && result.report.includes(nothingToWrite)) return 'unchanged';
    } else {
      if (result.status === 0) return 'OK';
      if (result.status === 2) return 'unreadable';
    }
    const told = toolVerdict(name, bytes, key);
    if (told === 'UNREADABLE') return 'unreadable';
    if (told === 'NO HEADER') return 'no header';
    if (mode === 'check') return told === 'OK' ? 'OK' : 'FAILED';
    // Recognised with nothing to check, or a repaired copy not written.
    return result.status === 0 ? 'unchanged' : 'FAILED';
  }

  const badgeClass = {
    repaired: 'repaired', unchanged: 'unchanged', OK: 'ok', FAILED: 'failed',
    'no header': 'none', unreadable: 'unreadable',
  };

  function makeCard(file) {
    const card = document.createElement('li');
    card.className = 'card';
    card.setAttribute('aria-busy', 'true');
    const head = document.createElement('div');
    head.className = 'card-head';
    const title = document.createElement('h2');
    title.className = 'file-name';
    title.textContent = file.name;
    const badge = document.createElement('span');
    badge.className = 'badge';
    badge.hidden = true;
    head.append(title, badge);
    const progress = document.createElement('p');
    progress.className = 'progress';
    progress.textContent = 'Waiting';
    card.append(head, progress);
    cards.append(card);
    return card;
  }

  function setProgress(card, text) {
    const progress = card.querySelector('.progress');
    progress.textContent = text;
    progress.classList.add('working');
  }

  function finish(card, verdict, message) {
    const progress = card.querySelector('.progress');
    progress.remove();
    if (verdict) {
      const badge = card.querySelector('.badge');
      badge.textContent = verdict;
      badge.classList.add(badgeClass[verdict]);
      badge.hidden = false;
      card.dataset.verdict = verdict;
    }
    if (message) {
      const note = document.createElement('p');
      note.className = 'message';
      note.setAttribute('role', 'alert');
      note.textContent = message;
      card.append(note);
    }
    card.removeAttribute('aria-busy');
  }

  function sizeText(bytes) {
    return bytes >= MiB ? (bytes / MiB).toFixed(1) + ' MiB' : bytes + ' bytes';
  }

  // A Blob too large for the browser to keep can be made but not read: a
  // link to it would download nothing. Reading its last byte shows that.
  async function readable(blob) {
    if (blob.size === 0) return true;
    try {
      const last = await blob.slice(blob.size - 1).arrayBuffer();
      return last.byteLength === 1;
    } catch (e) {
      return false;
    }
  }

  async function runFile(card, file, key, mode) {
    setProgress(card, 'Reading ' + sizeText(file.size) + '…');
    await nextPaint();
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      finish(card, 'unreadable', 'This browser could not read the file (' + sizeText(file.size) +
        '); it may be too large to hold in a page. The command line handles files of any size.');
      return;
    }
    setProgress(card, file.size >= MiB ? 'Checking ' + sizeText(file.size) + '…' : 'Checking…');
    await nextPaint();
    if (coreStopped) {
      finish(card, null, 'The checking engine stopped; reload the page to go on.');
      return;
    }
    const started = performance.now();
    let result;
    let verdict;
    const args = mode === 'check' ? ['--check', key, file.name] : [key, file.name];
    try {
      result = runCommand(file.name, bytes, args);
      verdict = verdictOf(mode, result, file.name, bytes, key);
    } catch (e) {
      finish(card, 'unreadable', 'The file could not be checked in this page (' + sizeText(file.size) +
        '): ' + (coreStopped ? 'the page ran out of memory; reload it to go on.' : String(e)) +
        ' The command line handles files of any size.');
      return;
    }
    bytes = null;
    const report = document.createElement('pre');
    report.className = 'report';
    report.textContent = result.report;
    report.tabIndex = 0;
    report.setAttribute('aria-label', 'Report for ' + file.name);
    card.append(report);
    if (result.stderr) {
      const errors = document.createElement('pre');
      errors.className = 'stderr';
      errors.textContent = result.stderr;
      card.append(errors);
    }
    card.dataset.status = String(result.status);
    card.dataset.runMs = (performance.now() - started).toFixed(3);

    let message = null;
    for (const output of result.written) {
      const blob = new Blob([output.bytes], { type: 'application/octet-stream' });
      output.bytes = null;
      if (!(await readable(blob))) {
        message = 'The repaired file (' + sizeText(blob.size) + ') is too large for this browser to offer ' +
          'as a download. Repair it with the command line instead.';
        continue;
      }
      const url = URL.createObjectURL(blob);
      objectUrls.push(url);
      const link = document.createElement('a');
      link.className = 'download';
      link.href = url;
      link.download = output.name;
      link.textContent = 'Download ' + output.name;
      card.append(link);
    }
    finish(card, verdict, message);
  }

  async function runBatch(files) {
    await coreReady;
    for (const url of objectUrls) URL.revokeObjectURL(url);
    objectUrls = [];
    cards.replaceChildren();
    downloadAll.hidden = true;
    const key = consoleChoice.value;
    const mode = document.querySelector('input[name=mode]:checked').value;
    const list = files.map((file) => ({ file, card: makeCard(file) }));
    statusLine.textContent = 'Working on ' + list.length + (list.length === 1 ? ' file' : ' files') + '…';
    for (const { file, card } of list) await runFile(card, file, key, mode);
    const links = cards.querySelectorAll('a.download');
    downloadAll.hidden = links.length < 2;
    const done = list.length === 1 ? '1 file done' : list.length + ' files done';
    statusLine.textContent = done + (links.length ? ', ' + links.length + ' repaired.' : '.');
    document.body.dataset.runs = String((Number(document.body.dataset.runs) || 0) + 1);
  }

  function take(fileList) {
    const files = Array.from(fileList || []);
    if (files.length === 0) return;
    queue = queue.then(() => runBatch(files)).catch((e) => {
      statusLine.textContent = 'Something went wrong: ' + e;
    });
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  downloadAll.addEventListener('click', async () => {
    downloadAll.disabled = true;
    for (const link of cards.querySelectorAll('a.download')) {
      link.click();
      // Browsers drop downloads that start all at once.
      await sleep(250);
    }
    downloadAll.disabled = false;
  });

  dropZone.addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    take(fileInput.files);
    fileInput.value = '';
  });
  for (const type of ['dragenter', 'dragover']) {
    dropZone.addEventListener(type, (event) => {
      event.preventDefault();
      dropZone.classList.add('over');
    });
  }
  dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
  dropZone.addEventListener('drop', (event) => {
    event.preventDefault();
    event.stopPropagation();
    dropZone.classList.remove('over');
    take(event.dataTransfer && event.dataTransfer.files);
  });
  // A file dropped beside the zone must not make the browser leave the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    take(event.dataTransfer && event.dataTransfer.files);
  });
})();
