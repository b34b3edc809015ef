// The page around the headerwright core: this wires the parts together.
// Every file is handed to the core's own command line under the name it was
// dropped with (its folder path included), so the report is what
// `headerwright KEY NAME` prints, and the card's verdict and fields are what
// `--info --json KEY NAME` says. Nothing here decides anything about a ROM.
//
//   sources.js      files, folders and drops in, as sources
//   core-worker.js  the worker that runs the core over a batch
//   queue.js        the worker's life and the batches sent to it
//   cards.js        a file's card and table row
//   exports.js      the zip, the JSON lines and the CSV
//   in-place.js     a folder checked, listed, then repaired in place

import * as sources from './sources.js';
import * as cardParts from './cards.js';
import * as exports from './exports.js';
import { startQueue } from './queue.js';
import { startInPlace, writeInPlace } from './in-place.js';

document.documentElement.classList.remove('no-js');
const { element } = cardParts;
const $ = (id) => document.getElementById(id);
const consoleChoice = $('console');
const dropZone = $('drop-zone');
const fileInput = $('files');
const folderInput = $('folder');
const chooseFolder = $('choose-folder');
const statusLine = $('status');
const announcer = $('announce');
const cardList = $('cards');
const overview = $('overview');
const filter = $('filter');
const summaryRows = document.querySelector('#summary tbody');
const downloadAll = $('download-all');
const exportJson = $('export-json');
const exportCsv = $('export-csv');
const clear = $('clear');

// The table of every file stands above the cards from this many files;
// from compactFrom files in one batch, cards start as one line each.
const tableFrom = 11;
const compactFrom = 50;
// From lazyFrom files in one batch, a card and its row are built when the
// end of the cards or of the table comes within nearBy pixels of the view:
// each one built off screen costs the page's layout as much as one in
// view, and a batch of hundreds would spend its time on them.
const lazyFrom = 200;
const nearBy = 1500;
const buildAtOnce = 50;

let nextId = 0;
let results = [];  // every file since the last Clear, in the order it came
let unbuilt = [];  // finished files whose card and row wait to be built, in order
const pending = new Map();  // id -> job still in the worker
// Verdicts are shown in the order they came, one group at a time.
let settling = Promise.resolve();
const later = (step) => {
  settling = settling.then(step).catch((e) => { statusLine.textContent = 'Something went wrong: ' + e; });
};

const queue = startQueue({
  ready: listConsoles,
  progress: (id, done, total) => later(() => {
    const job = pending.get(id);
    if (!job) return;
    if (!job.card) {
      // A placeholder would stand before the cards still to be built.
      if (job.batch.lazy || unbuilt.length) return;
      job.card = cardParts.progressCard(job);
      cardList.append(job.card);
    }
    cardParts.showProgress(job.card, job, done, total);
  }),
  results: (list) => later(() => settle(list)),
});

// What a card's own controls ask of the page: the file's header fields,
// and the file run again alone with a repair on request.
const actions = {
  info: (job) => queue.info(job),
  rerun: (job, repair) => take([{ file: job.file, path: job.path, naming: job.naming, replaces: job }],
    { ...job.options, mode: 'repair', fixLogo: false, fixSize: false, [repair]: true }),
};

function listConsoles(keys) {
  if (document.body.dataset.ready) return;  // a fresh worker says so again
  const list = $('console-list');
  const families = keys.split('\n').filter(Boolean).map((family) => family.split(' '));
  cardParts.knowKeys(families);
  for (const members of families) {
    const name = cardParts.familyNames[members[0]] || members[0];
    const group = document.createElement('optgroup');
    group.label = name;
    for (const key of members) group.append(new Option(key, key));
    consoleChoice.append(group);
    list.append(element('li', null, `${name} (${members.join(', ')})`));
  }
  document.body.dataset.ready = 'true';
}

// The options a run takes from the form; each job keeps the ones it was
// sent with.
function currentOptions() {
  return {
    key: consoleChoice.value, mode: document.querySelector('input[name=mode]:checked').value,
    fixLogo: $('fix-logo').checked, fixSize: $('fix-size').checked, plain: $('plain').checked,
  };
}

// --- jobs --------------------------------------------------------------

// A batch is the sources of one drop or choice, sent to the worker at
// once; batches after it queue behind it.
function take(found, options = currentOptions(), onDone = null) {
  if (found.length === 0) return;
  const batch = {
    jobs: [], left: found.length, started: performance.now(), onDone, compact: found.length >= compactFrom,
    lazy: found.length >= lazyFrom,
  };
  for (const { file, path, handle, naming, replaces } of found) {
    const job = { id: ++nextId, file, path, handle, naming, options, batch, card: null };
    batch.jobs.push(job);
    if (replaces) replace(replaces, job);
    else results.push(job);
    pending.set(job.id, job);
  }
  queue.send(batch.jobs);
  refresh();
}

function readAnswer(job, message) {
  if (message.unreadable) {
    job.json = {
      file: job.path, verdict: 'UNREADABLE', reason: message.unreadable, console: null, layout: null, header: [],
      notes: [], fields: [],
    };
    // The line `--info --json` would print for a file the page could not
    // hand to the core.
    job.jsonLine = JSON.stringify(job.json);
    return;
  }
  job.jsonLine = message.json;
  job.json = JSON.parse(message.json);
  if (job.json.reason === undefined) job.json.reason = null;
  job.report = message.report;
  job.stderr = message.stderr;
  job.ms = message.ms;
  job.outputs = message.outputs;
  job.copyJson = message.copy ? JSON.parse(message.copy) : null;
}

// A file run again from its card: the new run takes the old one's place
// in the results, its card and its row, so that the file keeps one card,
// one copy and one line in the exports.
function replace(old, job) {
  results[results.indexOf(old)] = job;
  old.batch.jobs[old.batch.jobs.indexOf(old)] = job;
  job.card = old.card;
  job.replacedRow = old.row;
  uncount(old);
  for (const url of old.urls || []) URL.revokeObjectURL(url);
}

// Takes a job out of the results and its batch.
function forget(job) {
  results.splice(results.indexOf(job), 1);
  job.batch.jobs.splice(job.batch.jobs.indexOf(job), 1);
  if (job.card) job.card.remove();
}

// A member of an archive, as a job of its own in the archive's place: its
// bytes as its file, so that it can be run again and its header read.
// The archive's job ends with its last member.
function memberJob(archive, { path, naming, bytes, index, count }) {
  const job = {
    id: ++nextId, file: new File([bytes], path.slice(path.lastIndexOf('/') + 1)), path, naming,
    options: archive.options, batch: archive.batch, card: null,
  };
  results.splice(results.indexOf(archive), 0, job);
  archive.batch.jobs.splice(archive.batch.jobs.indexOf(archive), 0, job);
  archive.batch.left += 1;
  if (index === count - 1) {
    pending.delete(archive.id);
    forget(archive);
    archive.batch.left -= 1;
  }
  return job;
}

// One group of verdicts: every card and row built off the page, then put
// in with one change to it.
async function settle(list) {
  const newCards = document.createDocumentFragment();
  const newRows = document.createDocumentFragment();
  const ended = [];
  for (const message of list) {
    const sent = pending.get(message.id);
    if (!sent) continue;  // cleared meanwhile
    const job = message.member ? memberJob(sent, message.member) : sent;
    if (!message.member) pending.delete(message.id);
    readAnswer(job, message);
    if (job.options.mode === 'in place') await writeInPlace(job);
    job.words = cardParts.verdictWords(job);
    job.copies = cardParts.wroteCopy(job) && job.options.mode !== 'in place';
    if (job.card || job.replacedRow || !(job.batch.lazy || unbuilt.length)) build(job, newCards, newRows);
    else unbuilt.push(job);
    count(job);
    if (--job.batch.left === 0) ended.push(job.batch);
  }
  cardList.append(newCards);
  summaryRows.append(newRows);
  buildNear();
  refresh();
  for (const batch of ended) endBatch(batch);
}

// A finished file's card (a new one, or its placeholder) and its row.
function build(job, cards, rows) {
  const card = job.card || element('li');
  if (!job.card) cards.append(card);
  job.card = card;
  const { row } = cardParts.fillCard(job, card, job.batch.compact, actions);
  job.row = row;
  if (job.replacedRow) job.replacedRow.replaceWith(row);
  else rows.append(row);
  applyFilter(job);
}

const ends = [$('cards-end'), $('rows-end')];
const near = (end) => end.getClientRects().length > 0 && end.getBoundingClientRect().top < innerHeight + nearBy;

function buildNear() {
  while (unbuilt.length && ends.some(near)) {
    const cards = document.createDocumentFragment();
    const rows = document.createDocumentFragment();
    for (const job of unbuilt.splice(0, buildAtOnce)) build(job, cards, rows);
    cardList.append(cards);
    summaryRows.append(rows);
  }
}

let building = false;
for (const type of ['scroll', 'resize']) {
  window.addEventListener(type, () => {
    if (building || !unbuilt.length) return;
    building = true;
    requestAnimationFrame(() => {
      building = false;
      buildNear();
    });
  }, { passive: true });
}

// The counts of the given verdict words, in the fixed order.
function countText(counts) {
  return cardParts.verdictOrder.filter((w) => counts.get(w)).map((w) => `${counts.get(w)} ${w}`).join(', ');
}

// Said once a batch, for a screen reader: one message a file would
// drown the reader on a folder.
function announce(batch) {
  const counts = new Map();
  for (const job of batch.jobs) counts.set(job.words, (counts.get(job.words) || 0) + 1);
  const n = batch.jobs.length;
  announcer.textContent = `${n} ${n === 1 ? 'file' : 'files'} checked: ${countText(counts)}`;
}

// The focus goes to the status line, which stays in view above Download
// all; to the card itself when the batch was one file.
function endBatch(batch) {
  const [only] = batch.jobs;
  if (batch.jobs.length === 1 && only.card.isConnected) {
    only.card.tabIndex = -1;
    only.card.focus();
  } else if (batch.jobs.length > 0) {
    statusLine.focus();
  }
  announce(batch);
  document.body.dataset.batchMs = (performance.now() - batch.started).toFixed(1);
  document.body.dataset.runs = String((Number(document.body.dataset.runs) || 0) + 1);
  if (batch.onDone) batch.onDone(batch);
}

// --- the status line, the table, the buttons ----------------------------

// Kept as files finish, so that a long batch costs the same per file.
let counts = new Map();
let finished = 0;
let copies = 0;

function uncount(job) {
  if (!job.words) return;
  counts.set(job.words, counts.get(job.words) - 1);
  finished -= 1;
  if (job.copies) copies -= 1;
  if (counts.get(job.words) > 0) return;
  counts.delete(job.words);
  [...filter.options].find((o) => o.value === job.words)?.remove();
}

function count(job) {
  counts.set(job.words, (counts.get(job.words) || 0) + 1);
  finished += 1;
  if (job.copies) copies += 1;
  if (counts.get(job.words) === 1) {
    // The filter offers the verdicts seen, in the status line's order.
    const after = [...filter.options].find((o) => cardParts.verdictOrder.indexOf(o.value) >
      cardParts.verdictOrder.indexOf(job.words));
    filter.insertBefore(new Option(job.words, job.words), after || null);
  }
}

function refresh() {
  const total = results.length;
  statusLine.textContent = total === 0 ? '' : `${finished} of ${total} ${total === 1 ? 'file' : 'files'} done` +
    (counts.size ? ': ' + countText(counts) : '') + '.';
  downloadAll.hidden = copies === 0;
  exportJson.hidden = exportCsv.hidden = finished === 0;
  clear.hidden = total === 0;
  overview.hidden = total < tableFrom;
}

function applyFilter(job) {
  if (!job.row) return;  // built with the filter applied
  const shown = !filter.value || job.words === filter.value;
  job.row.hidden = !shown;
  job.card.hidden = !shown;
}

filter.addEventListener('change', () => {
  for (const r of results) if (r.words) applyFilter(r);
  buildNear();
});

clear.addEventListener('click', () => {
  for (const r of results) for (const url of r.urls || []) URL.revokeObjectURL(url);
  cardList.replaceChildren();
  summaryRows.replaceChildren();
  results = [];
  unbuilt = [];
  pending.clear();
  // Files still queued are dropped, and memory a large one took is given back.
  queue.reset();
  counts = new Map();
  finished = 0;
  copies = 0;
  for (const option of [...filter.options]) if (option.value) option.remove();
  filter.value = '';
  inPlace.hide();
  refresh();
  dropZone.focus();
});

downloadAll.addEventListener('click', async () => {
  downloadAll.disabled = true;
  try {
    const entries = results.filter((r) => r.copies).flatMap((r) => r.outputs.map((o) => ({
      name: o.path.replace(/^\.\//, ''), blob: cardParts.repairedCopy(r, o),
    })));
    exports.save(await exports.zipOf(entries), 'headerwright-repaired.zip');
  } finally {
    downloadAll.disabled = false;
  }
});

exportJson.addEventListener('click', () => {
  exports.save(exports.jsonLines(results.filter((r) => r.words).map((r) => r.jsonLine)), 'headerwright.jsonl');
});

exportCsv.addEventListener('click', () => {
  exports.save(exports.csvOf(results.filter((r) => r.words).map((r) => r.json)), 'headerwright-check.csv');
});

// --- files and folders in ----------------------------------------------

const takeFrom = (promise) => promise.then((found) => take(found)).catch((e) => {
  statusLine.textContent = 'The files could not be read: ' + e;
});

dropZone.addEventListener('click', () => fileInput.click());
chooseFolder.addEventListener('click', () => folderInput.click());
fileInput.addEventListener('change', () => {
  take(sources.fromFiles(fileInput.files));
  fileInput.value = '';
});
folderInput.addEventListener('change', () => {
  take(sources.fromFolderFiles(folderInput.files));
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
  takeFrom(sources.fromDrop(event.dataTransfer));
});

const inPlace = startInPlace({ take, currentOptions });

// The page in one file keeps no other file to cache.
const served = !document.getElementById('core-worker');
if (served && (location.protocol === 'http:' || location.protocol === 'https:') && 'serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
