// The page in a real browser: Chromium, headless, driven by playwright-core.
// Every card in the page is held against the command line run on the same
// file under the same name: the verdict and fields its `--check --json`
// gives, the report, and every byte of the repaired copy.
//
//   HEADERWRIGHT_WEB_DIR   the built page        (default build-web/web)
//   HEADERWRIGHT_NATIVE    the native tool       (default build/headerwright)
//   HEADERWRIGHT_SAMPLES   the sample maker      (default build/make_sample)
//   HEADERWRIGHT_WEB_OUT   screenshots go here   (default build-web/test-output)
//   CHROMIUM               the browser           (default: chromium on PATH)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { gzipSync } from 'node:zlib';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

// fflate as the page ships it, to read the page's zip back and write the archives it is given.
const { unzipSync, zipSync } = createRequire(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'package.json'))('fflate');
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const webDir = resolve(process.env.HEADERWRIGHT_WEB_DIR || join(root, 'build-web', 'web'));
const nativeTool = resolve(process.env.HEADERWRIGHT_NATIVE || join(root, 'build', 'headerwright'));
const makeSample = resolve(process.env.HEADERWRIGHT_SAMPLES || join(root, 'build', 'make_sample'));
const outDir = resolve(process.env.HEADERWRIGHT_WEB_OUT || join(root, 'build-web', 'test-output'));
const browserPath = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();

// Every console family, sound and broken, in each file layout there is, plus
// a file with no header and an empty one. `kind` is a make_sample console.
const KiB = 1024;
const samples = [
  { name: 'sound.gb', kind: 'gb', size: 32 * KiB },
  { name: 'Pokémon Demo (broken).gbc', kind: 'gb', size: 64 * KiB, broken: true },
  { name: 'sound.gba', kind: 'gba', size: 64 * KiB },
  { name: 'broken.gba', kind: 'gba', size: 64 * KiB, broken: true },
  { name: 'sound.sms', kind: 'ms', size: 32 * KiB },
  { name: 'broken.sms', kind: 'ms', size: 32 * KiB, broken: true },
  // Recognised, with no checksum to check: nothing to write, yet a header.
  { name: 'export.gg', kind: 'gg', size: 32 * KiB },
  { name: 'sound.md', kind: 'md', size: 64 * KiB },
  { name: 'broken.gen', kind: 'md', size: 64 * KiB, broken: true },
  { name: 'sound.sfc', kind: 'snes', size: 256 * KiB },
  { name: 'broken.sfc', kind: 'snes', size: 256 * KiB, broken: true },
  // Past 1 MiB, where a native run maps the file instead of reading it.
  { name: 'large broken.sfc', kind: 'snes', size: 3 * 1024 * KiB, broken: true },
  // A size byte that counts 32 KiB banks: said, and left as it is.
  { name: 'banks.sfc', kind: 'banks', size: 128 * KiB },
  { name: 'sound.smc', kind: 'smc', size: 256 * KiB },
  { name: 'broken.smc', kind: 'smc', size: 256 * KiB, broken: true },
  { name: 'sound.smd', kind: 'smd', size: 64 * KiB },
  { name: 'broken.smd', kind: 'smd', size: 64 * KiB, broken: true },
  { name: 'sound.z64', kind: 'n64', size: 0x101000 },
  { name: 'broken.z64', kind: 'n64', size: 0x101000, broken: true },
  // Byte-swapped, and repaired in that order.
  { name: 'sound.v64', kind: 'v64', size: 0x101000 },
  { name: 'broken.v64', kind: 'v64', size: 0x101000, broken: true },
  { name: 'sound.nds', kind: 'nds', size: 64 * KiB },
  { name: 'broken.nds', kind: 'nds', size: 64 * KiB, broken: true },
  // A DSi banner CRC repaired, and the note that its hash is not.
  { name: 'broken banner.dsi', kind: 'dsi', size: 64 * KiB, broken: true },
  { name: 'sound.wsc', kind: 'ws', size: 128 * KiB },
  { name: 'broken.wsc', kind: 'ws', size: 128 * KiB, broken: true },
  { name: 'notes.txt', text: 'Nothing but notes.\n'.repeat(4000) },
  { name: 'empty.gb', text: '' },
];

// The console as a card names it: the model the report names, and the layout.
const consoles = {
  'Pokémon Demo (broken).gbc': 'Game Boy Color',
  'export.gg': 'Game Gear',
  'sound.md': 'Mega Drive / Genesis',
  'sound.smc': 'SNES (behind a 512-byte copier header)',
  'broken.smd': 'Mega Drive / Genesis (interleaved .smd)',
  'sound.v64': 'Nintendo 64 (byte-swapped .v64)',
  'sound.wsc': 'WonderSwan Color',
  'sound.nds': 'Nintendo DS',
};

let work;
let browser;
let server;
let serverUrl;
const bytesOf = {};

// The command line over files laid out under their names (folder paths
// included) in a fresh directory: its standard output, exit status and
// every file it wrote, by path.
function nativeRun(names, args, { inPlace = false } = {}) {
  const dir = mkdtempSync(join(work, 'native-'));
  for (const name of names) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), bytesOf[baseName(name)]);
  }
  const run = spawnSync(nativeTool, args, { cwd: dir });
  const written = {};
  const walk = (sub) => {
    for (const entry of readdirSync(join(dir, sub), { withFileTypes: true })) {
      const path = sub ? sub + '/' + entry.name : entry.name;
      if (entry.isDirectory()) walk(path);
      else if (inPlace || !names.includes(path)) written[path] = readFileSync(join(dir, path));
    }
  };
  walk('');
  rmSync(dir, { recursive: true, force: true });
  return { report: run.stdout.toString('utf8'), status: run.status, written };
}

function baseName(path) { return path.slice(path.lastIndexOf('/') + 1); }

// What the command line says of one file: its --check --json line, and the
// report and outputs of the run the page's mode stands for.
function expectation(name, mode = 'repair', key = 'auto', plain = false) {
  const line = nativeRun([name], ['--check', '--json', key, name]).report.split('\n')[0];
  const shown = nativeRun([name], mode === 'check' ? ['--check', key, name] : [...(plain ? ['--plain'] : []), key, name]);
  return { line, json: JSON.parse(line), ...shown };
}

// The plain words for a verdict of --check --json, as a person reads them.
function plainWords(json, wroteCopy) {
  return {
    OK: 'OK', FAILED: wroteCopy ? 'repaired' : 'needs repair', UNCHECKED: 'not checked', 'NO HEADER': 'not a ROM',
    UNREADABLE: 'unreadable',
  }[json.verdict];
}

const staticTypes = {
  html: 'text/html', js: 'text/javascript', css: 'text/css', png: 'image/png', webmanifest: 'application/manifest+json',
};

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'headerwright-web-'));
  mkdirSync(outDir, { recursive: true });
  for (const s of samples) {
    const path = join(work, 'sample');
    if (s.text !== undefined) {
      writeFileSync(path, s.text);
    } else {
      execFileSync(makeSample, [s.kind, String(s.size), path, ...(s.broken ? ['--broken'] : [])]);
    }
    bytesOf[s.name] = readFileSync(path);
  }
  // A plain static server for the page, as any host would serve it.
  server = createServer((request, response) => {
    const file = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/$/, '/index.html');
    const type = staticTypes[file.split('.').pop()];
    if (!type || file.includes('..')) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = readFileSync(join(webDir, file));
      response.writeHead(200, { 'content-type': type }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  serverUrl = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({ executablePath: browserPath, args: browserArgs });
});

const browserArgs = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-quic'];

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const pageFiles = ['', 'index.html', 'no-modules.js', 'page.js', 'core-worker.js', 'queue.js', 'sources.js', 'cards.js', 'exports.js',
  'in-place.js', 'page.css', 'headerwright.js', 'fflate.js', 'manifest.webmanifest', 'icon-192.png', 'icon-512.png', 'sw.js'];

// Opens the page and records every request it makes; `done` fails when one
// went anywhere but to the page's own files, or the page logged an error.
async function openPage(options = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 900, height: 1000 }, ...options });
  const page = await context.newPage();
  return watch(context, page);
}

async function watch(context, page, { close = true } = {}) {
  const requests = [];
  const problems = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  await page.goto(serverUrl);
  await page.waitForSelector('body[data-ready]', { state: 'attached' });
  const allowed = new Set(pageFiles.map((f) => serverUrl + f));
  return {
    page,
    context,
    async done() {
      if (close) await context.close();
      const stray = requests.filter((url) => !allowed.has(url) && !url.startsWith('blob:'));
      assert.deepEqual(stray, [], 'requests beyond the page itself');
      assert.deepEqual(problems, [], 'errors in the page');
    },
  };
}

function files(names) {
  return names.map((name) => ({ name, mimeType: 'application/octet-stream', buffer: bytesOf[name] }));
}

async function choose(page, { key = 'auto', mode = 'repair', fixLogo = false, fixSize = false, plain = false } = {}) {
  await page.selectOption('#console', key);
  await page.check(`input[name=mode][value=${mode}]`);
  await page.setChecked('#fix-logo', fixLogo);
  await page.setChecked('#fix-size', fixSize);
  await page.setChecked('#plain', plain);
  return Number(await page.evaluate(() => document.body.dataset.runs || 0));
}

async function batchDone(page, runs) {
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, runs, { timeout: 120000 });
}

// Gives the page files through its file input and waits for every card.
async function runFiles(page, names, choice = {}) {
  const runs = await choose(page, choice);
  await page.setInputFiles('#files', files(names));
  await batchDone(page, runs);
}

async function cardsOf(page) {
  return page.$$eval('#cards > li', (cards) => cards.map((card) => ({
    file: card.dataset.file,
    verdict: card.dataset.verdict,
    output: card.dataset.output,
    heading: card.querySelector('h2').textContent,
    words: card.querySelector('.badge')?.textContent,
    console: card.querySelector('.console')?.textContent,
    reason: card.querySelector('.reason, .message')?.textContent,
    fields: [...card.querySelectorAll('.fields li')].map((li) => li.textContent),
    report: card.querySelector('.report-text')?.textContent,
    reportFolded: !card.querySelector('details.report')?.open,
    links: [...card.querySelectorAll('a.download')].map((a) => a.getAttribute('download')),
  })));
}

// The card's field line `LABEL 0xSTORED → 0xCOMPUTED`, or `LABEL 0xSTORED ✓`.
function parseField(line) {
  const m = /^(.+) 0x([0-9A-F]+)(?: → 0x([0-9A-F]+)| ✓)$/.exec(line);
  assert.ok(m, `field line ${line}`);
  const stored = parseInt(m[2], 16);
  return { label: m[1], stored, computed: m[3] === undefined ? stored : parseInt(m[3], 16), digits: m[2].length };
}

// Each card against the command line: data-*, verdict words, console,
// fields, folded report and the name of the copy.
function compareCards(cards, names, { mode = 'repair', key = 'auto', plain = false } = {}) {
  assert.deepEqual(cards.map((c) => c.file), names, 'one card per file, in order');
  const expected = {};
  for (const card of cards) {
    const native = expectation(card.file, mode, key, plain);
    expected[card.file] = native;
    const made = Object.keys(native.written);
    assert.equal(card.verdict, native.json.verdict, `data-verdict of ${card.file}`);
    assert.equal(card.words, plainWords(native.json, mode !== 'check' && made.length > 0), `verdict of ${card.file}`);
    assert.equal(card.heading, `${card.file} ${card.words}`, 'the heading names the file and the verdict');
    assert.equal(card.output, made[0], `data-output of ${card.file}`);
    assert.deepEqual(card.links, made.map(baseName), `download of ${card.file}`);
    assert.equal(card.report, native.report, `report for ${card.file}`);
    assert.ok(card.reportFolded, 'the report starts folded');
    assert.equal(card.fields.length, native.json.fields.length, `fields of ${card.file}`);
    card.fields.forEach((line, i) => {
      const shown = parseField(line);
      assert.equal(shown.stored, native.json.fields[i].stored, line);
      assert.equal(shown.computed, native.json.fields[i].computed, line);
    });
    if (native.json.console === null) assert.equal(card.console, undefined);
    else assert.ok(card.console, `console of ${card.file}`);
    if (consoles[card.file]) assert.equal(card.console, consoles[card.file], `console of ${card.file}`);
    if (native.json.verdict === 'NO HEADER') {
      assert.equal(card.reason, bytesOf[baseName(card.file)].length === 0 ? 'empty file' : card.reason);
    }
    if (native.json.verdict === 'UNCHECKED') assert.equal(card.reason, native.json.reason);
  }
  return expected;
}

async function downloadBytes(download) {
  return readFileSync(await download.path());
}

async function dropFiles(page, list) {
  const transfer = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const { name, data } of list) dt.items.add(new File([new Uint8Array(data)], name));
    return dt;
  }, list.map((name) => ({ name, data: [...bytesOf[name]] })));
  await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer: transfer });
}

function screenshot(page, name) {
  return page.screenshot({ path: join(outDir, name), fullPage: true });
}

// A whole zip as fflate reads it back, by name, after its central
// directory has shown every entry stored rather than compressed.
function readZip(bytes) {
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(end >= 0, 'an end of central directory');
  const names = [];
  for (let at = bytes.readUInt32LE(end + 16), n = bytes.readUInt16LE(end + 10); n > 0; --n) {
    assert.equal(bytes.readUInt32LE(at), 0x02014b50);
    const name = bytes.subarray(at + 46, at + 46 + bytes.readUInt16LE(at + 28)).toString('utf8');
    assert.equal(bytes.readUInt16LE(at + 10), 0, `${name} is stored`);
    names.push(name);
    at += 46 + bytes.readUInt16LE(at + 28) + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
  }
  const entries = unzipSync(new Uint8Array(bytes));
  assert.deepEqual(Object.keys(entries), names);
  return Object.fromEntries(Object.entries(entries).map(([n, b]) => [n, Buffer.from(b)]));
}

// A minimal CSV reader: quoted cells, doubled quotes, CRLF rows.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { cell += '"'; ++i; } else if (c === '"') quoted = false; else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(cell); cell = ''; }
    else if (c === '\r' && text[i + 1] === '\n') { row.push(cell); rows.push(row); row = []; cell = ''; ++i; }
    else cell += c;
  }
  return rows;
}

async function saved(page, selector) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: download.suggestedFilename(), bytes: await downloadBytes(download) };
}

describe('cards against the command line', () => {
  test('every sample, repaired with auto', async () => {
    const { page, done } = await openPage();
    const names = samples.map((s) => s.name);
    await runFiles(page, names);
    const cards = await cardsOf(page);
    const expected = compareCards(cards, names);

    // Download all: one stored zip of every copy under its command-line name.
    const zip = await saved(page, '#download-all');
    const wanted = Object.assign({}, ...names.map((n) => expected[n].written));
    assert.ok(Object.keys(wanted).length >= 10);
    const entries = readZip(zip.bytes);
    assert.deepEqual(Object.keys(entries), Object.keys(wanted));
    for (const [name, bytes] of Object.entries(wanted)) assert.ok(entries[name].equals(bytes), `zip entry ${name}`);

    // Export JSON lines: the command line's lines for the same names,
    // with the header fields the cards show.
    const json = await saved(page, '#export-json');
    assert.equal(json.name, 'headerwright.jsonl');
    assert.equal(json.bytes.toString('utf8'), nativeRun(names, ['--info', '--json', 'auto', ...names]).report);
    // Export CSV: one row per field, one for a file without fields.
    const csv = parseCsv((await saved(page, '#export-csv')).bytes.toString('utf8'));
    assert.deepEqual(csv[0], ['file', 'console', 'layout', 'verdict', 'reason', 'field', 'offset', 'stored', 'computed']);
    const rows = names.flatMap((n) => {
      const j = expected[n].json;
      const head = [j.file, j.console ?? '', j.layout ?? '', j.verdict, j.reason ?? ''];
      return j.fields.length ? j.fields.map((f) => [...head, f.field, String(f.offset), String(f.stored), String(f.computed)])
        : [[...head, '', '', '', '']];
    });
    assert.deepEqual(csv.slice(1), rows);

    // More than ten files: the table, filterable by verdict.
    assert.equal(await page.isVisible('#overview'), true);
    assert.equal(await page.locator('#summary tbody tr').count(), names.length);
    await page.selectOption('#filter', 'repaired');
    const shown = await page.$$eval('#summary tbody tr:not([hidden]) td:first-child', (t) => t.map((c) => c.textContent));
    assert.deepEqual(shown, cards.filter((c) => c.words === 'repaired').map((c) => c.file));
    assert.equal(await page.locator('#cards > li:not([hidden])').count(), shown.length);
    await page.selectOption('#filter', '');
    assert.match(await page.textContent('#status'), new RegExp(`^${names.length} of ${names.length} files done: `));
    await screenshot(page, 'all-samples.png');
    await done();
  });

  test('a single download is the command line\'s copy, byte for byte', async () => {
    const { page, done } = await openPage();
    await page.selectOption('#console', 'snes');
    const runs = await choose(page, { key: 'snes' });
    await dropFiles(page, ['broken.smc']);
    await batchDone(page, runs);
    const expected = compareCards(await cardsOf(page), ['broken.smc'], { key: 'snes' });
    const copy = await saved(page, 'a.download');
    assert.equal(copy.name, 'broken_fixed.smc');
    assert.ok(copy.bytes.equals(expected['broken.smc'].written['broken_fixed.smc']));
    await done();
  });

  test('plain images: off by default; when checked, copies and Download all in the plain layout under its names', async () => {
    const { page, done } = await openPage();
    assert.equal(await page.isChecked('#plain'), false);
    assert.equal(await page.textContent('label:has(#plain)'),
      ' Write plain images (no copier header, no SMD interleave, z64 byte order)');
    // Headered and broken, interleaved and broken, byte-swapped and sound
    // (written only for its layout), and a plain one with nothing to write.
    const names = ['broken.smc', 'broken.smd', 'sound.v64', 'sound.sfc'];
    const names2 = ['sound.smc', 'broken.sfc'];
    await runFiles(page, names, { plain: true });
    // The same file again: what the plain run lent was put back whole.
    await runFiles(page, [...names2, 'broken.smc'], { plain: true });
    const all = [...names, ...names2, 'broken.smc'];
    const cards = await cardsOf(page);
    const expected = compareCards(cards, all, { plain: true });
    assert.deepEqual(cards.map((c) => [c.words, c.links]), [
      ['repaired', ['broken_fixed.sfc']], ['repaired', ['broken_fixed.bin']], ['OK', ['sound_fixed.z64']], ['OK', []],
      ['OK', ['sound_fixed.sfc']], ['repaired', ['broken_fixed.sfc']], ['repaired', ['broken_fixed.sfc']],
    ]);
    for (const [i, card] of cards.entries()) {
      const wanted = expected[card.file].written;
      if (card.links.length === 0) continue;
      const link = page.locator('#cards > li').nth(i).locator('a.download');
      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      assert.ok((await downloadBytes(download)).equals(wanted[card.output]), `plain copy of ${card.file}`);
    }
    const entries = readZip((await saved(page, '#download-all')).bytes);
    const wanted = [...names, ...names2].map((n) => expected[n].written);
    assert.deepEqual(Object.keys(entries), ['broken_fixed.sfc', 'broken_fixed.bin', 'sound_fixed.z64', 'sound_fixed.sfc',
      'broken_fixed (2).sfc', 'broken_fixed (3).sfc']);
    const bytes = [...wanted.flatMap((w) => Object.values(w)), Object.values(expected['broken.smc'].written)[0]];
    Object.values(entries).forEach((entry, i) => assert.ok(entry.equals(bytes[i]), Object.keys(entries)[i]));
    // Unchecked again: the copies keep their layout and name.
    await page.click('#clear');
    await runFiles(page, ['broken.smc']);
    compareCards(await cardsOf(page), ['broken.smc']);
    await done();
  });

  test('a name that starts like an option is still a file', async () => {
    const { page, done } = await openPage();
    bytesOf['-x.gb'] = bytesOf['Pokémon Demo (broken).gbc'];
    await runFiles(page, ['-x.gb']);
    const [card] = await cardsOf(page);
    const native = nativeRun(['-x.gb'], ['auto', './-x.gb']);
    assert.deepEqual([card.file, card.words, card.output, card.links], ['-x.gb', 'repaired', './-x_fixed.gb', ['-x_fixed.gb']]);
    assert.equal(card.report, native.report);
    assert.ok((await saved(page, 'a.download')).bytes.equals(native.written['-x_fixed.gb']));
    await done();
  });

  test('check mode: plain verdicts, and never a download', async () => {
    const { page, done } = await openPage();
    const names = ['broken.smd', 'sound.gba', 'export.gg', 'notes.txt', 'empty.gb'];
    await runFiles(page, names, { mode: 'check' });
    const cards = await cardsOf(page);
    compareCards(cards, names, { mode: 'check' });
    assert.equal(cards[0].words, 'needs repair');
    assert.deepEqual(cards.slice(3).map((c) => [c.words, c.reason]),
      [['not a ROM', cards[3].reason], ['not a ROM', 'empty file']]);
    assert.equal(await page.isHidden('#download-all'), true);
    await done();
  });

  test('with a chosen console, not a ROM says which, and the card says what it was run as', async () => {
    const { page, done } = await openPage();
    await runFiles(page, ['sound.gb', 'sound.sfc'], { key: 'snes', mode: 'check' });
    const cards = await cardsOf(page);
    compareCards(cards, ['sound.gb', 'sound.sfc'], { key: 'snes', mode: 'check' });
    assert.deepEqual(cards.map((c) => [c.words, c.reason]),
      [['not a ROM', 'Not a SNES image: its header was not found'], ['OK', undefined]]);
    assert.deepEqual(await page.$$eval('#cards .run-as', (all) => all.map((e) => e.textContent)), ['run as snes', 'run as snes']);
    await done();
  });

  test('from 50 files on, cards start as one line: name, verdict, console, what changed', async () => {
    const names = Array.from({ length: 50 }, (_, i) => `${String(i).padStart(2, '0')}.gbc`);
    for (const name of names) bytesOf[name] = bytesOf['Pokémon Demo (broken).gbc'];
    const { page, done } = await openPage();
    await runFiles(page, names);
    assert.equal(await page.locator('#cards > li.compact').count(), 50);
    const first = page.locator('#cards > li').first();
    assert.equal(await first.locator('.head-line').textContent(), 'HEADERTEST · Game Boy Color · global checksum fixed');
    // One line where the width allows it: name and verdict, the head, Details.
    const middles = await first.evaluate((card) => ['.card-title', '.head-line', 'button.more'].map((part) => {
      const box = card.querySelector(part).getBoundingClientRect();
      return box.top + box.height / 2;
    }));
    assert.ok(Math.max(...middles) - Math.min(...middles) < 4, `one line: ${middles}`);
    assert.equal(await first.locator('.fields').isVisible(), false);
    await first.locator('button.more').click();
    assert.equal(await first.locator('.fields').isVisible(), true);
    assert.equal(await first.locator('button.more').getAttribute('aria-expanded'), 'true');
    await page.click('#clear');
    await runFiles(page, names.slice(0, 49));
    assert.equal(await page.locator('#cards > li.compact').count(), 0);
    await done();
  });

  test('header fields: the lines of --info, for a file of each family, and the title in the head', async () => {
    const names = ['sound.gb', 'sound.gba', 'sound.md', 'sound.sms', 'sound.sfc', 'sound.z64', 'sound.nds', 'sound.wsc'];
    const { page, done } = await openPage();
    await runFiles(page, names);
    for (const name of names) {
      const card = page.locator(`#cards > li[data-file="${name}"]`);
      assert.equal(await card.locator('details.header-fields').getAttribute('open'), null, 'folded at first');
      await card.locator('details.header-fields > summary').click();
      await card.locator('details.header-fields[data-loaded]').waitFor();
      const shown = await card.locator('[data-header-line]').allTextContents();
      const report = nativeRun([name], ['--info', 'auto', name]).report.split('\n');
      const wanted = report.slice(report.indexOf('Header fields:') + 1).filter((l) => l.startsWith('  ')).map((l) => l.slice(2));
      assert.ok(wanted.length > 3, name);
      assert.deepEqual(shown, wanted, `header lines of ${name}`);
      const title = JSON.parse(nativeRun([name], ['--info', '--json', 'auto', name]).report).header.find((f) => f.field === 'title');
      assert.equal(await card.locator('.title').count(), title && title.value ? 1 : 0, name);
      if (title && title.value) assert.equal(await card.locator('.title').textContent(), title.value);
    }
    await done();
  });

  test('what the report says is wrong is in view, outside the folded report', async () => {
    const { page, done } = await openPage();
    await runFiles(page, ['banks.sfc', 'broken banner.dsi', 'export.gg', 'sound.gb', 'broken.z64']);
    await runFiles(page, ['sound.gb'], { key: 'snes' });
    const shown = await page.$$eval('#cards > li', (cards) => cards.map((card) => [
      ...card.querySelectorAll(':scope > .warnings li, :scope > .reason')].map((e) => e.textContent)));
    const line = (name, key, start) => nativeRun([name], [key, name]).report.split('\n').find((l) => l.startsWith(start));
    assert.deepEqual(shown, [
      [line('banks.sfc', 'auto', 'ROM size byte ')],
      [line('broken banner.dsi', 'auto', 'The DSi banner hash ')],
      [expectation('export.gg').json.reason],
      [],
      [],
      ['Not a SNES image: its header was not found', line('sound.gb', 'snes', 'Valid SNES ROM header not found')],
    ]);
    assert.ok(shown.flat().every(Boolean));
    await done();
  });

  test('repairs on request: the logo and the size byte, by checkbox and by the card\'s button', async () => {
    // A Game Boy image with one wrong bit in its logo.
    const logo = Buffer.from(bytesOf['sound.gb']);
    logo[0x104] ^= 0x01;
    bytesOf['logo.gb'] = logo;
    const native = (name, args) => {
      const run = nativeRun([name], args);
      return { report: run.report, copy: Object.values(run.written)[0] };
    };
    const shownCard = async (page, index) => {
      const card = (await cardsOf(page))[index];
      const link = page.locator('#cards > li').nth(index).locator('a.download');
      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      return { ...card, copy: await downloadBytes(download) };
    };
    const same = (card, want, what) => {
      assert.equal(card.words, 'repaired', what);
      assert.equal(card.report, want.report, `report, ${what}`);
      assert.ok(card.copy.equals(want.copy), `copy, ${what}`);
    };
    const { page, done } = await openPage();
    // The checkboxes: each run as its flag runs it.
    await runFiles(page, ['logo.gb'], { key: 'gb', fixLogo: true });
    same(await shownCard(page, 0), native('logo.gb', ['--fix-logo', 'gb', 'logo.gb']), '--fix-logo gb');
    await runFiles(page, ['banks.sfc', 'sound.gb', 'logo.gb'], { fixSize: true, fixLogo: true });
    same(await shownCard(page, 1), native('banks.sfc', ['--fix-size', 'auto', 'banks.sfc']), '--fix-size auto');
    // With auto, the logo flag goes to the files found to be of its
    // families: a damaged logo whose header checksum holds among them.
    const [, , sound, damaged] = await cardsOf(page);
    assert.deepEqual([sound.words, sound.report], ['OK', nativeRun(['sound.gb'], ['--fix-logo', 'gb', 'sound.gb']).report]);
    assert.deepEqual([damaged.words, damaged.links], ['repaired', ['logo_fixed.gb']]);
    await page.click('#clear');
    // The buttons: offered where the report points to the repair, and the
    // file run again alone with it.
    await runFiles(page, ['logo.gb'], { key: 'gb' });
    await runFiles(page, ['banks.sfc', 'sound.sfc']);
    assert.deepEqual(await page.$$eval('#cards > li', (cards) => cards.map((c) =>
      [...c.querySelectorAll('button.offer')].map((b) => b.textContent))),
    [['Repair with the logo fixed'], ['Repair with the size byte fixed'], []]);
    let runs = await choose(page);
    await page.click('#cards > li:nth-child(1) button.offer');
    await batchDone(page, runs);
    same(await shownCard(page, 3), native('logo.gb', ['--fix-logo', 'gb', 'logo.gb']), 'the logo button');
    runs = await choose(page);
    await page.click('#cards > li:nth-child(2) button.offer');
    await batchDone(page, runs);
    same(await shownCard(page, 4), native('banks.sfc', ['--fix-size', 'auto', 'banks.sfc']), 'the size button');
    await done();
  });

  test('field lines name the field and its values, e.g. the global checksum', async () => {
    const { page, done } = await openPage();
    await runFiles(page, ['Pokémon Demo (broken).gbc', 'sound.gb']);
    const [broken, sound] = await cardsOf(page);
    const native = expectation('Pokémon Demo (broken).gbc').json.fields;
    const hex4 = (v) => '0x' + v.toString(16).toUpperCase().padStart(4, '0');
    assert.equal(broken.fields[1], `global checksum ${hex4(native[1].stored)} → ${hex4(native[1].computed)}`);
    assert.match(sound.fields[1], /^global checksum 0x[0-9A-F]{4} ✓$/);
    assert.match(broken.console, /^Game Boy/);
    await done();
  });
});

describe('exports and the table', () => {
  test('Download all: entries of 16 and 17 MiB, and two files of one name, unzip whole and apart', async () => {
    // 16 MiB is one whole slice of the zip writer, 17 MiB two.
    const MiB = 1024 * KiB;
    for (const [name, size] of [['sixteen.gba', 16 * MiB], ['seventeen.gba', 17 * MiB]]) {
      const path = join(work, name);
      execFileSync(makeSample, ['gba', String(size), path, '--broken']);
      bytesOf[name] = readFileSync(path);
    }
    const { page, done } = await openPage();
    await runFiles(page, ['sixteen.gba', 'seventeen.gba']);
    // Two different images under one name, one drop after the other.
    bytesOf['cpu_instrs.gb'] = bytesOf['Pokémon Demo (broken).gbc'];
    await runFiles(page, ['cpu_instrs.gb']);
    const first = nativeRun(['cpu_instrs.gb'], ['auto', 'cpu_instrs.gb']).written['cpu_instrs_fixed.gb'];
    bytesOf['cpu_instrs.gb'] = bytesOf['broken.gba'];
    await runFiles(page, ['cpu_instrs.gb']);
    const second = nativeRun(['cpu_instrs.gb'], ['auto', 'cpu_instrs.gb']).written['cpu_instrs_fixed.gb'];
    assert.ok(!first.equals(second));
    const entries = readZip((await saved(page, '#download-all')).bytes);
    const wanted = {
      'sixteen_fixed.gba': nativeRun(['sixteen.gba'], ['auto', 'sixteen.gba']).written['sixteen_fixed.gba'],
      'seventeen_fixed.gba': nativeRun(['seventeen.gba'], ['auto', 'seventeen.gba']).written['seventeen_fixed.gba'],
      'cpu_instrs_fixed.gb': first,
      'cpu_instrs_fixed (2).gb': second,
    };
    assert.deepEqual(Object.keys(entries), Object.keys(wanted));
    for (const [name, bytes] of Object.entries(wanted)) assert.ok(entries[name].equals(bytes), `zip entry ${name}`);
    await done();
  });

  test('CSV: quotes doubled, formulas kept as text; JSON lines keep the names as they are', async () => {
    const names = ['say "hi" "there".gb', '=HYPERLINK(1).gb', '+1.gb', '@a.gb', '\tx.gb', 'a, "b".gb'];
    for (const name of names) bytesOf[name] = bytesOf['sound.gb'];
    const { page, done } = await openPage();
    await runFiles(page, names);
    const csv = parseCsv((await saved(page, '#export-csv')).bytes.toString('utf8'));
    const firstCells = [...new Set(csv.slice(1).map((row) => row[0]))];
    assert.deepEqual(firstCells, ['say "hi" "there".gb', "'=HYPERLINK(1).gb", "'+1.gb", "'@a.gb", "'\tx.gb", 'a, "b".gb']);
    const json = await saved(page, '#export-json');
    assert.equal(json.bytes.toString('utf8'), nativeRun(names, ['--info', '--json', 'auto', ...names]).report);
    await done();
  });

  test('the table of all files: hidden for 10 files, shown with a row each for 11', async () => {
    const names = samples.slice(0, 11).map((s) => s.name);
    const { page, done } = await openPage();
    await runFiles(page, names.slice(0, 10));
    assert.equal(await page.isHidden('#overview'), true);
    await page.click('#clear');
    await runFiles(page, names);
    assert.equal(await page.isVisible('#overview'), true);
    const rows = await page.$$eval('#summary tbody tr', (all) => all.map((tr) => [...tr.children].map((td) => td.textContent)));
    const cards = await cardsOf(page);
    assert.deepEqual(rows, cards.map((c) => [c.file, c.console ?? '', c.words]));
    assert.equal(rows.length, 11);
    await done();
  });
});

describe('results that stay', () => {
  test('a second drop adds to the first, and Clear empties both', async () => {
    const { page, done } = await openPage();
    await runFiles(page, ['broken.gba']);
    await runFiles(page, ['sound.md', 'broken.nds']);
    const cards = await cardsOf(page);
    compareCards(cards, ['broken.gba', 'sound.md', 'broken.nds']);
    assert.equal(await page.textContent('#status'), '3 of 3 files done: 2 repaired, 1 OK.');
    await page.click('#clear');
    assert.equal(await page.locator('#cards > li').count(), 0);
    assert.equal(await page.isHidden('#download-all'), true);
    assert.equal(await page.textContent('#status'), '');
    await runFiles(page, ['sound.gb']);
    compareCards(await cardsOf(page), ['sound.gb']);
    await done();
  });

  test('Clear during a run: no card of the files it dropped, and the next drop runs', async () => {
    const { page, done } = await openPage();
    const names = Array.from({ length: 4 }, (_, i) => `${i}.sfc`);
    for (const name of names) bytesOf[name] = bytesOf['large broken.sfc'];
    await choose(page);
    await page.setInputFiles('#files', files(names));
    await page.click('#clear');
    await runFiles(page, ['broken.gba']);
    compareCards(await cardsOf(page), ['broken.gba']);
    assert.equal(await page.textContent('#status'), '1 of 1 file done: 1 repaired.');
    await done();
  });

  test('a drop during a run is queued behind it', async () => {
    const { page, done } = await openPage();
    const runs = await choose(page);
    await page.setInputFiles('#files', files(['large broken.sfc', 'broken.z64']));
    await dropFiles(page, ['broken.wsc']);
    await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) >= n + 2, runs, { timeout: 120000 });
    compareCards(await cardsOf(page), ['large broken.sfc', 'broken.z64', 'broken.wsc']);
    await done();
  });
});

describe('folders', () => {
  const tree = ['roms/gb/sound.gb', 'roms/gb/Pokémon Demo (broken).gbc', 'roms/broken.md', 'roms/notes.txt'];
  const inNameOrder = ['roms/broken.md', 'roms/gb/Pokémon Demo (broken).gbc', 'roms/gb/sound.gb', 'roms/notes.txt'];
  const broken = { 'roms/broken.md': 'broken.gen' };
  const bytesFor = (path) => bytesOf[broken[path] || baseName(path)];

  function layOut() {
    const dir = mkdtempSync(join(work, 'tree-'));
    for (const path of tree) {
      mkdirSync(dirname(join(dir, path)), { recursive: true });
      writeFileSync(join(dir, path), bytesFor(path));
    }
    return dir;
  }

  function compareTree(cards) {
    bytesOf['broken.md'] = bytesOf['broken.gen'];
    return compareCards(cards, inNameOrder);
  }

  test('a folder picked with the chooser is walked, in name order', async () => {
    const { page, done } = await openPage();
    const runs = await choose(page);
    await page.setInputFiles('#folder', join(layOut(), 'roms'));
    await batchDone(page, runs);
    const expected = compareTree(await cardsOf(page));
    const entries = readZip((await saved(page, '#download-all')).bytes);
    const wanted = Object.assign({}, ...inNameOrder.map((n) => expected[n].written));
    assert.deepEqual(Object.keys(entries), Object.keys(wanted));
    for (const [name, bytes] of Object.entries(wanted)) assert.ok(entries[name].equals(bytes), name);
    assert.ok(Object.keys(wanted).every((name) => name.startsWith('roms/')));
    await done();
  });

  test('a dropped folder is walked, in name order', async () => {
    const { page, done } = await openPage();
    const runs = await choose(page);
    // What the browser gives a drop handler for a folder: an entry tree.
    await page.evaluate(({ list }) => {
      const root = { name: 'roms', fullPath: '/roms', isFile: false, isDirectory: true, children: {} };
      for (const { path, data } of list) {
        const parts = path.split('/');
        let dir = root;
        for (let i = 1; i < parts.length - 1; ++i) {
          dir = dir.children[parts[i]] ||= {
            name: parts[i], fullPath: '/' + parts.slice(0, i + 1).join('/'), isFile: false, isDirectory: true, children: {},
          };
        }
        const file = new File([new Uint8Array(data)], parts.at(-1));
        dir.children[file.name] = { name: file.name, fullPath: '/' + path, isFile: true, isDirectory: false,
          file: (resolve) => resolve(file) };
      }
      // Handed out a part at a time, as readers do for large folders, and
      // not in name order.
      const reader = (dir) => {
        const parts = [Object.values(dir.children).reverse().slice(0, 1), Object.values(dir.children).reverse().slice(1), []];
        return { readEntries: (resolve) => resolve((parts.shift() || []).map(entry)) };
      };
      const entry = (e) => (e.isFile ? e : { ...e, createReader: () => reader(e) });
      const dt = new DataTransfer();
      dt.items.add(new File([], 'roms'));
      window.droppedRoot = entry(root);
      DataTransferItem.prototype.webkitGetAsEntry = () => window.droppedRoot;
      window.dropTransfer = dt;
    }, { list: tree.map((path) => ({ path, data: [...bytesFor(path)] })) });
    await page.evaluate(() => {
      const event = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: window.dropTransfer });
      document.getElementById('drop-zone').dispatchEvent(event);
    });
    await batchDone(page, runs);
    compareTree(await cardsOf(page));
    await done();
  });

  // The folder the page's picker gives, as origin-private file handles
  // (the handle type the picker gives).
  const offerFolder = (page, list) => page.evaluate(async ({ list }) => {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry('roms', { recursive: true }).catch(() => {});
    const roms = await root.getDirectoryHandle('roms', { create: true });
    for (const { path, data } of list) {
      const parts = path.split('/').slice(1);
      let dir = roms;
      for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, { create: true });
      const writer = await (await dir.getFileHandle(parts.at(-1), { create: true })).createWritable();
      await writer.write(new Uint8Array(data));
      await writer.close();
    }
    window.showDirectoryPicker = async () => roms;
  }, { list: list.map((path) => ({ path, data: [...bytesFor(path)] })) });

  const folderNow = (page, paths) => page.evaluate(async (paths) => {
    const roms = await (await navigator.storage.getDirectory()).getDirectoryHandle('roms');
    const out = {};
    for (const path of paths) {
      const parts = path.split('/').slice(1);
      let dir = roms;
      for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part);
      out[path] = [...new Uint8Array(await (await (await dir.getFileHandle(parts.at(-1))).getFile()).arrayBuffer())];
    }
    return out;
  }, paths);

  test('a folder repaired in place: checked first, listed, and written only on the second button', async () => {
    const { page, done } = await openPage();
    assert.equal(await page.isVisible('#repair-folder'), true);
    await offerFolder(page, tree);
    let runs = await choose(page);
    await page.click('#repair-folder');
    await batchDone(page, runs);
    // The check: nothing written yet, and what would change listed.
    bytesOf['broken.md'] = bytesOf['broken.gen'];
    let now = await folderNow(page, inNameOrder);
    for (const path of inNameOrder) assert.ok(Buffer.from(now[path]).equals(bytesFor(path)), `${path} untouched`);
    compareCards(await cardsOf(page), inNameOrder, { mode: 'check' });
    const wouldChange = ['roms/broken.md', 'roms/gb/Pokémon Demo (broken).gbc'];
    assert.equal(await page.textContent('#in-place-count'), '2 of 4 files in roms would change:');
    assert.deepEqual(await page.$$eval('#in-place-list li', (all) => all.map((li) => li.textContent)), wouldChange);
    assert.match(await page.textContent('#in-place-preview'), /Repaired files no longer match catalogue hashes of the original dumps/);
    runs = await choose(page);
    await page.click('text=Repair 2 files in place');
    await batchDone(page, runs);
    now = await folderNow(page, inNameOrder);
    const cards = (await cardsOf(page)).slice(4);
    for (const path of inNameOrder) {
      const fixed = nativeRun([path], ['auto', path, path], { inPlace: true });
      assert.ok(Buffer.from(now[path]).equals(fixed.written[path]), `${path} in place`);
      const card = cards.find((c) => c.file === path);
      if (wouldChange.includes(path)) assert.equal(card.report, fixed.report, `report for ${path}`);
      else assert.equal(card, undefined, `${path} not run again`);
    }
    assert.deepEqual(cards.map((c) => c.words), ['repaired', 'repaired']);
    assert.equal(await page.isHidden('#in-place-preview'), true);
    assert.equal(await page.textContent('#in-place-summary'),
      'Repaired in place in roms: 2 of 2 files (roms/broken.md, roms/gb/Pokémon Demo (broken).gbc).');
    await done();
  });

  test('a folder with nothing to repair: no second button, nothing written', async () => {
    const { page, done } = await openPage();
    const sound = ['roms/gb/sound.gb', 'roms/notes.txt'];
    await offerFolder(page, sound);
    const runs = await choose(page);
    await page.click('#repair-folder');
    await batchDone(page, runs);
    assert.equal(await page.textContent('#in-place-summary'), 'Nothing in roms would change: no file needs a repair.');
    assert.equal(await page.isHidden('#repair-confirm'), true);
    const now = await folderNow(page, sound);
    for (const path of sound) assert.ok(Buffer.from(now[path]).equals(bytesFor(path)), path);
    await done();
  });
});

describe('archives', () => {
  // The command line over the archives laid out in a fresh directory: its
  // standard output and the files it wrote beside them.
  const archiveRun = (names, args) => {
    const dir = mkdtempSync(join(work, 'archive-'));
    for (const name of names) writeFileSync(join(dir, name), bytesOf[name]);
    const run = spawnSync(nativeTool, args, { cwd: dir });
    const written = Object.fromEntries(readdirSync(dir).filter((n) => !names.includes(n))
      .map((n) => [n, readFileSync(join(dir, n))]));
    rmSync(dir, { recursive: true, force: true });
    return { report: run.stdout.toString('utf8'), written };
  };
  // A zip member whose method (local header and central directory) says
  // another compression, and one whose stored bytes no longer match its CRC-32.
  const patched = (zip, name, change) => {
    const bytes = Buffer.from(zip);
    for (const signature of [0x04034b50, 0x02014b50]) {
      for (let at = bytes.indexOf(Buffer.from('PK')); at >= 0; at = bytes.indexOf(Buffer.from('PK'), at + 1)) {
        if (bytes.readUInt32LE(at) !== signature) continue;
        const nameAt = at + (signature === 0x04034b50 ? 30 : 46);
        const length = bytes.readUInt16LE(at + (signature === 0x04034b50 ? 26 : 28));
        if (bytes.subarray(nameAt, nameAt + length).toString() === name) change(bytes, at, signature);
      }
    }
    return bytes;
  };
  const archives = ['set.zip', 'broken.smd.gz', 'two.gb.gz', 'old.7z', 'old.rar', 'empty.zip'];

  before(() => {
    let zip = zipSync({
      'broken.smc': [bytesOf['broken.smc'], { level: 0 }],
      'sub/': new Uint8Array(0),
      'sub/Game.sfc': [bytesOf['broken.sfc'], { level: 6 }],
      'sound.gb': [bytesOf['sound.gb'], { level: 9 }],
      'inner.zip': [zipSync({ 'a.gb': bytesOf['sound.gb'] }), { level: 0 }],
      'lzma.gb': [bytesOf['sound.gb'], { level: 6 }],
      'damaged.gb': [bytesOf['sound.gb'], { level: 0 }],
      'secret.gb': [bytesOf['sound.gb'], { level: 0 }],
    });
    zip = patched(zip, 'lzma.gb', (b, at) => b.writeUInt16LE(14, at + (b.readUInt32LE(at) === 0x04034b50 ? 8 : 10)));
    zip = patched(zip, 'secret.gb', (b, at) => b.writeUInt16LE(1, at + (b.readUInt32LE(at) === 0x04034b50 ? 6 : 8)));
    zip = patched(zip, 'damaged.gb', (b, at, signature) => {
      if (signature === 0x04034b50) b[at + 30 + b.readUInt16LE(at + 26) + b.readUInt16LE(at + 28) + 0x200] ^= 1;
    });
    bytesOf['set.zip'] = zip;
    bytesOf['broken.smd.gz'] = gzipSync(bytesOf['broken.smd']);
    // Two gzip members, one stream: as gzip -d gives it.
    const gb = bytesOf['Pokémon Demo (broken).gbc'];
    bytesOf['two.gb.gz'] = Buffer.concat([gzipSync(gb.subarray(0, 1000)), gzipSync(gb.subarray(1000))]);
    bytesOf['old.7z'] = Buffer.concat([Buffer.from([0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4]), Buffer.alloc(24)]);
    bytesOf['old.rar'] = Buffer.concat([Buffer.from('Rar!\x1A\x07\x01\x00', 'latin1'), Buffer.alloc(24)]);
    bytesOf['empty.zip'] = Buffer.from(zipSync({}));
  });

  // The archives dropped: a card a member, each as the command line's
  // `--check --json` line for it says, in its order; each copy downloaded
  // as the command line names and writes it, beside the archive.
  const dropArchives = async (names, plain = false) => {
    const { page, done } = await openPage();
    const runs = await choose(page, { plain });
    await dropFiles(page, names);
    await batchDone(page, runs);
    const cards = await cardsOf(page);
    const lines = archiveRun(names, ['--check', '--json', 'auto', ...names]).report.split('\n').filter(Boolean)
      .map((line) => JSON.parse(line));
    assert.deepEqual(cards.map((c) => c.file), lines.map((l) => l.file));
    for (const [i, card] of cards.entries()) {
      const line = lines[i];
      assert.equal(card.heading, `${line.file} ${card.words}`);
      assert.equal(card.verdict, line.verdict, `verdict of ${line.file}`);
      if (line.verdict === 'UNREADABLE') assert.equal(card.reason, line.reason, `reason of ${line.file}`);
      assert.deepEqual(card.fields.map(parseField).map((f) => [f.stored, f.computed]),
        line.fields.map((f) => [f.stored, f.computed]), `fields of ${line.file}`);
    }
    const native = archiveRun(names, [...(plain ? ['--plain'] : []), ...names]).written;
    const made = cards.filter((c) => c.links.length > 0);
    assert.deepEqual(made.map((c) => c.output).sort(), Object.keys(native).sort());
    for (const card of made) {
      const link = page.locator(`#cards > li[data-file="${card.file}"] a.download`);
      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      assert.equal(download.suggestedFilename(), card.output);
      assert.ok((await downloadBytes(download)).equals(native[card.output]), `copy of ${card.file}`);
    }
    return { page, done, cards, made, native };
  };

  for (const plain of [false, true]) {
    test(`a member a card, as the command line's lines say${plain ? ', written plain' : ''}; copies beside the archive`, async () => {
      // One card a member, and the empty archive's own.
      const { page, done, cards, made, native } = await dropArchives(archives, plain);
      assert.deepEqual(cards.map((c) => c.file).slice(0, 3), ['set.zip/broken.smc', 'set.zip/sub/Game.sfc', 'set.zip/sound.gb']);
      assert.deepEqual(cards.filter((c) => c.verdict === 'UNREADABLE').map((c) => [c.file, c.reason]), [
        ['set.zip/lzma.gb', 'the archive is damaged'],
        ['set.zip/damaged.gb', 'the archive is damaged'],
        ['set.zip/secret.gb', 'the member is encrypted'],
        ['old.7z', 'it holds no files'],
        ['old.rar', 'the archive is damaged'],
        ['empty.zip', 'it holds no files'],
      ]);
      // Export JSON lines: the command line's --info --json lines, byte for byte.
      assert.equal((await saved(page, '#export-json')).bytes.toString('utf8'),
        archiveRun(archives, ['--info', '--json', 'auto', ...archives]).report);
      assert.deepEqual(made.map((c) => c.output), plain
        ? ['broken_fixed.sfc', 'Game_fixed.sfc', 'broken_fixed.bin', 'two_fixed.gb']
        : ['broken_fixed.smc', 'Game_fixed.sfc', 'broken_fixed.smd', 'two_fixed.gb']);
      const entries = readZip((await saved(page, '#download-all')).bytes);
      assert.deepEqual(Object.keys(entries), made.map((c) => c.output));
      for (const [name, bytes] of Object.entries(entries)) assert.ok(bytes.equals(native[name]), `zip entry ${name}`);
      await done();
    });
  }

  test('a 7z and a .tar.xz dropped: a member a card, as the command line\'s lines say; copies beside them', async () => {
    // Written by 7-Zip (solid LZMA2) and by tar through xz, members in a folder too.
    const dir = mkdtempSync(join(work, 'formats-'));
    const members = {
      '7z/broken.smc': 'broken.smc', '7z/sub/Game.sfc': 'broken.sfc', '7z/sound.gb': 'sound.gb',
      'tar/broken.smd': 'broken.smd', 'tar/sub/Demo.gba': 'broken.gba',
    };
    for (const [path, name] of Object.entries(members)) {
      mkdirSync(dirname(join(dir, path)), { recursive: true });
      writeFileSync(join(dir, path), bytesOf[name]);
    }
    execFileSync('7z', ['a', '-ms=on', '-m0=LZMA2', '../set.7z', 'broken.smc', 'sub', 'sound.gb'], { cwd: join(dir, '7z') });
    execFileSync('tar', ['-cJf', '../set.tar.xz', 'broken.smd', 'sub'], { cwd: join(dir, 'tar') });
    const names = ['set.7z', 'set.tar.xz'];
    for (const name of names) bytesOf[name] = readFileSync(join(dir, name));
    rmSync(dir, { recursive: true, force: true });
    const { done, cards, made } = await dropArchives(names);
    assert.deepEqual(cards.map((c) => c.file).sort(), ['set.7z/broken.smc', 'set.7z/sound.gb', 'set.7z/sub/Game.sfc',
      'set.tar.xz/broken.smd', 'set.tar.xz/sub/Demo.gba']);
    assert.deepEqual(made.map((c) => c.output).sort(), ['Demo_fixed.gba', 'Game_fixed.sfc', 'broken_fixed.smc', 'broken_fixed.smd']);
    await done();
  });

  test('a member\'s header fields, and a file that only starts like a zip is an image', async () => {
    const { page, done } = await openPage();
    // A Game Boy image whose first bytes are a zip's signature, with no end record.
    const fake = Buffer.from(bytesOf['broken.gba']);
    fake.write('PK\x03\x04', 0, 'latin1');
    bytesOf['fake.gba'] = fake;
    await runFiles(page, ['set.zip', 'fake.gba'], { mode: 'check' });
    const card = page.locator('#cards > li[data-file="set.zip/sub/Game.sfc"]');
    await card.locator('details.header-fields > summary').click();
    await card.locator('details.header-fields[data-loaded]').waitFor();
    const report = archiveRun(['set.zip'], ['--info', 'auto', 'set.zip']).report.split('\n');
    const from = report.indexOf('Opening file: "set.zip/sub/Game.sfc"');
    const block = report.slice(from);
    const wanted = block.slice(block.indexOf('Header fields:') + 1);
    const shown = await card.locator('[data-header-line]').allTextContents();
    assert.deepEqual(shown, wanted.slice(0, shown.length).map((l) => l.slice(2)));
    assert.ok(shown.length > 3);
    const last = (await cardsOf(page)).at(-1);
    const line = JSON.parse(archiveRun(['fake.gba'], ['--check', '--json', 'auto', 'fake.gba']).report);
    assert.deepEqual([last.file, last.verdict], ['fake.gba', line.verdict]);
    // A member runs again alone with a repair on request, its copy named beside the archive.
    bytesOf['banks.zip'] = Buffer.from(zipSync({ 'sub/banks.sfc': bytesOf['banks.sfc'] }));
    await runFiles(page, ['banks.zip']);
    const runs = await choose(page);
    await page.click('#cards > li[data-file="banks.zip/sub/banks.sfc"] button.offer');
    await batchDone(page, runs);
    const again = (await cardsOf(page)).at(-1);
    const native = archiveRun(['banks.zip'], ['--fix-size', 'auto', 'banks.zip']).written;
    assert.deepEqual([again.file, again.words, again.output], ['banks.zip/sub/banks.sfc', 'repaired', 'banks_fixed.sfc']);
    assert.deepEqual(Object.keys(native), ['banks_fixed.sfc']);
    const link = page.locator('#cards > li').last().locator('a.download');
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.ok((await downloadBytes(download)).equals(native['banks_fixed.sfc']));
    await done();
  });
});

describe('an archive in a folder repaired in place', () => {
  test('its members are checked and listed as such, and the archive is never written', async () => {
    const { page, done } = await openPage();
    bytesOf['folder.zip'] = Buffer.from(zipSync({ 'broken.gen': bytesOf['broken.gen'] }));
    bytesOf['broken.md'] = bytesOf['broken.gen'];
    const list = ['roms/broken.md', 'roms/folder.zip'];
    await page.evaluate(async (list) => {
      const roms = await (await navigator.storage.getDirectory()).getDirectoryHandle('roms', { create: true });
      for (const { name, data } of list) {
        const writer = await (await roms.getFileHandle(name, { create: true })).createWritable();
        await writer.write(new Uint8Array(data));
        await writer.close();
      }
      window.showDirectoryPicker = async () => roms;
    }, list.map((path) => ({ name: baseName(path), data: [...bytesOf[baseName(path)]] })));
    let runs = await choose(page);
    await page.click('#repair-folder');
    await batchDone(page, runs);
    assert.deepEqual((await cardsOf(page)).map((c) => [c.file, c.words]),
      [['roms/broken.md', 'needs repair'], ['roms/folder.zip/broken.gen', 'needs repair']]);
    assert.equal(await page.textContent('#in-place-count'), '1 of 2 files in roms would change:');
    assert.deepEqual(await page.$$eval('#in-place-list li', (all) => all.map((li) => li.textContent)), ['roms/broken.md']);
    runs = await choose(page);
    await page.click('text=Repair 1 file in place');
    await batchDone(page, runs);
    const zip = await page.evaluate(async () => {
      const roms = await (await navigator.storage.getDirectory()).getDirectoryHandle('roms');
      return [...new Uint8Array(await (await (await roms.getFileHandle('folder.zip')).getFile()).arrayBuffer())];
    });
    assert.ok(Buffer.from(zip).equals(bytesOf['folder.zip']), 'the archive as it was');
    await done();
  });
});

describe('large files', () => {
  test('past what the page holds: the verdict says so, and no copy is offered', async () => {
    const { page, done } = await openPage();
    const runs = await choose(page);
    await page.evaluate(() => {
      // Over 1 GiB without holding it: one MiB, repeated.
      const mib = new Blob([new Uint8Array(1024 * 1024)]);
      const dt = new DataTransfer();
      dt.items.add(new File(Array(1025).fill(mib), 'huge.nds'));
      document.getElementById('drop-zone').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    await batchDone(page, runs);
    const [card] = await cardsOf(page);
    assert.deepEqual([card.verdict, card.words, card.reason, card.links],
      ['UNREADABLE', 'unreadable', 'too large for this page — use the command line', []]);
    const json = await saved(page, '#export-json');
    assert.deepEqual(JSON.parse(json.bytes.toString()), {
      file: 'huge.nds', verdict: 'UNREADABLE', reason: 'too large for this page — use the command line', console: null,
      layout: null, header: [], notes: [], fields: [],
    });
    await done();
  });

  test('a file over 64 MiB shows its progress while it is read', async () => {
    const { page, done } = await openPage();
    const runs = await choose(page);
    await page.evaluate(() => {
      const mib = new Blob([new Uint8Array(1024 * 1024)]);
      const dt = new DataTransfer();
      dt.items.add(new File(Array(200).fill(mib), 'zeros.bin'));
      window.sawProgress = false;
      new MutationObserver(() => { if (document.querySelector('#cards progress')) window.sawProgress = true; })
        .observe(document.getElementById('cards'), { subtree: true, childList: true });
      document.getElementById('drop-zone').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    await batchDone(page, runs);
    assert.equal(await page.evaluate(() => window.sawProgress), true);
    const [card] = await cardsOf(page);
    assert.deepEqual([card.verdict, card.words], ['NO HEADER', 'not a ROM']);
    await done();
  });
});

describe('everyone can use it', () => {
  const mixed = ['Pokémon Demo (broken).gbc', 'sound.sfc', 'export.gg', 'notes.txt', 'empty.gb', 'broken.v64'];
  // A file the page cannot hand to the core, for the unreadable badge.
  const unreadable = async (page) => {
    const runs = await choose(page);
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(Array(1025).fill(new Blob([new Uint8Array(1024 * 1024)])), 'huge.nds'));
      document.getElementById('drop-zone').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    await batchDone(page, runs);
  };

  for (const colorScheme of ['light', 'dark']) {
    test(`axe-core finds nothing, ${colorScheme} scheme`, async () => {
      // The page's policy forbids inline scripts, and axe comes as one.
      const { page, done } = await openPage({ colorScheme, bypassCSP: true });
      await runFiles(page, mixed);
      await unreadable(page);
      await page.$$eval('details.report', (all) => all.forEach((d) => { d.open = true; }));
      await page.addScriptTag({ content: axeSource });
      const result = await page.evaluate(() => window.axe.run(document, {
        resultTypes: ['violations'], rules: { 'target-size': { enabled: true } },
      }));
      const found = result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join('; ')}`);
      assert.deepEqual(found, []);
      // Each verdict wears a badge of its own: no two share their colours.
      const looks = await page.$$eval('#cards .badge', (badges) => Object.fromEntries(badges.map((b) => {
        const style = getComputedStyle(b);
        return [b.textContent, [style.backgroundColor, style.borderColor, style.color].join(' ')];
      })));
      assert.deepEqual(Object.keys(looks).sort(), ['OK', 'not a ROM', 'not checked', 'repaired', 'unreadable']);
      assert.equal(new Set(Object.values(looks)).size, 5, JSON.stringify(looks));
      await done();
    });
  }

  test('at 390 px nothing scrolls sideways, long names wrap', async () => {
    const { page, done } = await openPage({ viewport: { width: 390, height: 844 } });
    const long = 'A very long file name without many places to break it_____________________________________.gbc';
    bytesOf[long] = bytesOf['Pokémon Demo (broken).gbc'];
    await runFiles(page, [long, ...mixed, 'sound.gb', 'sound.md', 'sound.nds', 'sound.wsc', 'sound.smc']);
    await page.$$eval('details.report', (all) => all.forEach((d) => { d.open = true; }));
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 390, `page is ${width} px wide`);
    await done();
  });

  test('each batch is announced once, focus moves to the first result, and to the drop zone after Clear', async () => {
    const { page, done } = await openPage();
    // Every change of the live region, as a screen reader hears it.
    await page.evaluate(() => {
      window.said = [];
      new MutationObserver(() => window.said.push(document.getElementById('announce').textContent))
        .observe(document.getElementById('announce'), { childList: true, characterData: true, subtree: true });
    });
    await runFiles(page, ['Pokémon Demo (broken).gbc']);
    assert.equal(await page.getAttribute('#announce', 'aria-live'), 'polite');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.file), 'Pokémon Demo (broken).gbc');
    await runFiles(page, ['notes.txt', 'sound.gba', 'broken.nds', 'export.gg', 'broken.gba', 'sound.gb'], { mode: 'check' });
    assert.equal(await page.evaluate(() => document.activeElement.dataset.file), 'notes.txt');
    assert.deepEqual(await page.evaluate(() => window.said),
      ['1 file checked: 1 repaired', '6 files checked: 2 needs repair, 2 OK, 1 not checked, 1 not a ROM']);
    assert.equal(await page.textContent('#status'),
      '7 of 7 files done: 1 repaired, 2 needs repair, 2 OK, 1 not checked, 1 not a ROM.');
    await page.click('#clear');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'drop-zone');
    await done();
  });

  test('a screenshot of the page after a run', async () => {
    const { page, done } = await openPage({ viewport: { width: 820, height: 900 } });
    await runFiles(page, ['Pokémon Demo (broken).gbc', 'sound.sfc', 'export.gg', 'notes.txt']);
    await page.locator('details.report').first().evaluate((d) => { d.open = true; });
    await screenshot(page, 'page.png');
    await done();
  });

  test('without JavaScript the page says it needs it', async () => {
    const context = await browser.newContext({ javaScriptEnabled: false });
    const page = await context.newPage();
    await page.goto(serverUrl);
    assert.match(await page.textContent('main'), /needs JavaScript.*command line does the same job/s);
    assert.equal(await page.isVisible('#drop-zone'), false);
    await context.close();
  });

  test('opened from disk, the page says it needs a web server', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(pathToFileURL(webDir + '/index.html').href);
    await page.waitForSelector('#no-modules', { state: 'visible' });
    assert.match(await page.textContent('#no-modules'), /^This browser does not start the page from a file on disk\./);
    assert.equal(await page.isVisible('#drop-zone'), false);
    await context.close();
  });

  test('the console list: each family on one line with all its keys, as the usage text', async () => {
    const { page, done } = await openPage();
    const lines = await page.$$eval('#console-list li', (items) => items.map((li) => li.textContent));
    const groups = lines.map((line) => {
      const m = /^(.+) \(([a-z0-9, ]+)\)$/.exec(line);
      assert.ok(m, line);
      return m[2].split(', ');
    });
    assert.deepEqual(groups.map((g) => g[0]), ['gba', 'gb', 'ms', 'md', 'snes', 'n64', 'nds', 'ws']);
    assert.deepEqual(groups[1], ['gb', 'gbc', 'gbx', 'sgb']);
    assert.equal(lines[1], 'Game Boy / Color / Super Game Boy (gb, gbc, gbx, sgb)');
    // Every key the usage text names is in the list and offered in the choice...
    const usage = spawnSync(nativeTool, ['--help']).stdout.toString();
    const listed = usage.split('Supported consoles:\n')[1].split('\n').filter((l) => / - /.test(l))
      .flatMap((line) => line.split(' - ')[0].trim().split(/[ ,]+/)).filter((k) => k !== 'auto');
    const offered = await page.$$eval('#console option', (options) => options.map((o) => o.value));
    for (const key of listed) {
      assert.ok(groups.flat().includes(key), `key ${key} listed`);
      assert.ok(offered.includes(key), `key ${key} offered`);
    }
    // ...and every key listed is one the tool takes.
    writeFileSync(join(work, 'probe'), '');
    for (const key of groups.flat()) {
      const run = spawnSync(nativeTool, [key, join(work, 'probe')]);
      assert.ok(!run.stdout.toString().includes('Unknown console'), `key ${key} known`);
    }
    await done();
  });
});

describe('installable and offline when served', () => {
  test('the service worker: in control after a reload, then the page and a verdict offline', async () => {
    const profile = mkdtempSync(join(work, 'profile-'));
    const context = await chromium.launchPersistentContext(profile, { executablePath: browserPath, args: browserArgs });
    try {
      const page = context.pages()[0] || await context.newPage();
      const { done } = await watch(context, page, { close: false });
      await page.evaluate(() => navigator.serviceWorker.ready);
      await page.reload();
      await page.waitForSelector('body[data-ready]', { state: 'attached' });
      assert.equal(await page.evaluate(() => Boolean(navigator.serviceWorker.controller)), true);
      // One cache, named after the version the tool reports.
      const version = /\d+\.\d+\.\d+/.exec(spawnSync(nativeTool, ['--version']).stdout.toString())[0];
      assert.deepEqual(await page.evaluate(() => caches.keys()), [`headerwright-${version}`]);
      const cdp = await context.newCDPSession(page);
      const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
      assert.deepEqual(installabilityErrors, []);

      await context.setOffline(true);
      await page.reload();
      await page.waitForSelector('body[data-ready]', { state: 'attached' });
      await runFiles(page, ['broken.gba']);
      compareCards(await cardsOf(page), ['broken.gba']);
      await done();
    } finally {
      await context.close();
    }
  });
});
