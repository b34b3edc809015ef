// The page in a real browser: Chromium, headless, driven by playwright-core.
// Every run in the page is held against the command line run on the same
// file in a directory of its own: the report, the exit status's verdict and
// every written byte must be the same.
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
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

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
  { name: 'sound.gb', kind: 'gb', size: 32 * KiB, verdict: 'unchanged' },
  { name: 'Pokémon Demo (broken).gbc', kind: 'gb', size: 64 * KiB, broken: true, verdict: 'repaired' },
  { name: 'sound.gba', kind: 'gba', size: 64 * KiB, verdict: 'unchanged' },
  { name: 'broken.gba', kind: 'gba', size: 64 * KiB, broken: true, verdict: 'repaired' },
  { name: 'sound.sms', kind: 'ms', size: 32 * KiB, verdict: 'unchanged' },
  { name: 'broken.sms', kind: 'ms', size: 32 * KiB, broken: true, verdict: 'repaired' },
  // Recognised, with no checksum to check: nothing to write, yet a header.
  { name: 'export.gg', kind: 'gg', size: 32 * KiB, verdict: 'unchanged' },
  { name: 'sound.md', kind: 'md', size: 64 * KiB, verdict: 'unchanged' },
  { name: 'broken.gen', kind: 'md', size: 64 * KiB, broken: true, verdict: 'repaired' },
  { name: 'sound.sfc', kind: 'snes', size: 256 * KiB, verdict: 'unchanged' },
  { name: 'broken.sfc', kind: 'snes', size: 256 * KiB, broken: true, verdict: 'repaired' },
  // Past 1 MiB, where a native run maps the file instead of reading it.
  { name: 'large broken.sfc', kind: 'snes', size: 3 * 1024 * KiB, broken: true, verdict: 'repaired' },
  { name: 'sound.smc', kind: 'smc', size: 256 * KiB, verdict: 'unchanged' },
  { name: 'broken.smc', kind: 'smc', size: 256 * KiB, broken: true, verdict: 'repaired' },
  { name: 'sound.smd', kind: 'smd', size: 64 * KiB, verdict: 'unchanged' },
  { name: 'broken.smd', kind: 'smd', size: 64 * KiB, broken: true, verdict: 'repaired' },
  { name: 'sound.z64', kind: 'n64', size: 0x101000, verdict: 'unchanged' },
  { name: 'broken.z64', kind: 'n64', size: 0x101000, broken: true, verdict: 'repaired' },
  // Byte-swapped, and repaired in that order.
  { name: 'sound.v64', kind: 'v64', size: 0x101000, verdict: 'unchanged' },
  { name: 'broken.v64', kind: 'v64', size: 0x101000, broken: true, verdict: 'repaired' },
  { name: 'sound.nds', kind: 'nds', size: 64 * KiB, verdict: 'unchanged' },
  { name: 'broken.nds', kind: 'nds', size: 64 * KiB, broken: true, verdict: 'repaired' },
  { name: 'sound.wsc', kind: 'ws', size: 128 * KiB, verdict: 'unchanged' },
  { name: 'broken.wsc', kind: 'ws', size: 128 * KiB, broken: true, verdict: 'repaired' },
  { name: 'notes.txt', text: 'Nothing but notes.\n'.repeat(4000), verdict: 'no header' },
  { name: 'empty.gb', text: '', verdict: 'no header' },
];

let work;
let browser;
let server;
let serverUrl;
const bytesOf = {};

function sample(name) {
  const found = samples.find((s) => s.name === name);
  assert.ok(found, name);
  return found;
}

// The command line on one file alone in a fresh directory: its standard
// output, exit status and every file it wrote.
function nativeRun(name, args) {
  const dir = mkdtempSync(join(work, 'native-'));
  writeFileSync(join(dir, name), bytesOf[name]);
  const run = spawnSync(nativeTool, args, { cwd: dir });
  const written = readdirSync(dir).filter((f) => f !== name).sort()
    .map((f) => ({ name: f, bytes: readFileSync(join(dir, f)) }));
  rmSync(dir, { recursive: true, force: true });
  return { report: run.stdout.toString('utf8'), status: run.status, written };
}

const staticTypes = { html: 'text/html', js: 'text/javascript', css: 'text/css' };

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
  browser = await chromium.launch({
    executablePath: browserPath,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Opens the page and records every request it makes; `done` fails when one
// went anywhere but to the page's own files.
async function openPage(origin, options = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 900, height: 1000 }, ...options });
  const page = await context.newPage();
  const requests = [];
  const problems = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  const base = origin === 'file' ? pathToFileURL(webDir + '/').href : serverUrl;
  await page.goto(origin === 'file' ? base + 'index.html' : base);
  await page.waitForSelector('#console optgroup', { state: 'attached' });
  const allowed = new Set(['', 'index.html', 'page.js', 'page.css', 'headerwright.js'].map((f) => base + f));
  return {
    page,
    async done() {
      await context.close();
      const stray = requests.filter((url) => !allowed.has(url) && !url.startsWith('blob:'));
      assert.deepEqual(stray, [], 'requests beyond the page itself');
      assert.deepEqual(problems, [], 'errors in the page');
    },
  };
}

function files(names) {
  return names.map((name) => ({ name, mimeType: 'application/octet-stream', buffer: bytesOf[name] }));
}

// Gives the page files through its file input and waits for every card.
async function runFiles(page, names, { key = 'auto', mode = 'repair' } = {}) {
  await page.selectOption('#console', key);
  await page.check(`input[name=mode][value=${mode}]`);
  const runs = Number(await page.evaluate(() => document.body.dataset.runs || 0));
  await page.setInputFiles('#files', files(names));
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, runs, { timeout: 120000 });
}

async function cardsOf(page) {
  return page.$$eval('#cards > li', (cards) => cards.map((card) => ({
    name: card.querySelector('.file-name').textContent,
    verdict: card.dataset.verdict,
    report: card.querySelector('pre.report')?.textContent,
    links: [...card.querySelectorAll('a.download')].map((a) => a.getAttribute('download')),
    message: card.querySelector('.message')?.textContent,
  })));
}

async function downloadBytes(download) {
  return readFileSync(await download.path());
}

// Each card against the command line: name, verdict, report, link names.
function compareCards(cards, names, argsOf) {
  assert.deepEqual(cards.map((c) => c.name), names, 'one card per file, in order');
  const expected = {};
  for (const card of cards) {
    const native = nativeRun(card.name, argsOf(card.name));
    expected[card.name] = native;
    assert.equal(card.report, native.report, `report for ${card.name}`);
    assert.deepEqual(card.links, native.written.map((w) => w.name), `download for ${card.name}`);
  }
  return expected;
}

function screenshot(page, name) {
  return page.screenshot({ path: join(outDir, name), fullPage: true });
}

describe('the page against the command line', () => {
  for (const origin of ['http', 'file']) {
    test(`every sample, repaired with auto, page from ${origin === 'http' ? '127.0.0.1' : 'file://'}`, async () => {
      const { page, done } = await openPage(origin);
      const names = samples.map((s) => s.name);
      await runFiles(page, names);
      const cards = await cardsOf(page);
      const expected = compareCards(cards, names, (name) => ['auto', name]);
      for (const card of cards) assert.equal(card.verdict, sample(card.name).verdict, card.name);

      // "Download all" hands over every repaired file, in card order.
      const wanted = cards.flatMap((c) => expected[c.name].written);
      assert.ok(wanted.length >= 2);
      const downloads = [];
      page.on('download', (d) => downloads.push(d));
      await page.click('#download-all');
      await page.waitForFunction(() => !document.getElementById('download-all').disabled);
      await page.waitForTimeout(300);
      assert.deepEqual(downloads.map((d) => d.suggestedFilename()), wanted.map((w) => w.name));
      for (let i = 0; i < wanted.length; ++i) {
        assert.ok((await downloadBytes(downloads[i])).equals(wanted[i].bytes), `bytes of ${wanted[i].name}`);
      }
      await screenshot(page, `all-samples-${origin}.png`);
      await done();
    });
  }

  test('a dropped file with a console key chosen, and its link', async () => {
    const { page, done } = await openPage('http');
    await page.selectOption('#console', 'snes');
    const name = 'broken.smc';
    const transfer = await page.evaluateHandle(({ name, data }) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(data)], name));
      return dt;
    }, { name, data: [...bytesOf[name]] });
    await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer: transfer });
    await page.waitForFunction(() => document.body.dataset.runs === '1');
    const cards = await cardsOf(page);
    const expected = compareCards(cards, [name], (n) => ['snes', n]);
    assert.equal(cards[0].verdict, 'repaired');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('a.download')]);
    assert.equal(download.suggestedFilename(), 'broken_fixed.smc');
    assert.ok((await downloadBytes(download)).equals(expected[name].written[0].bytes));
    await done();
  });

  test('check mode: verdicts and reports, and never a download', async () => {
    const { page, done } = await openPage('file');
    const names = ['broken.smd', 'sound.gba', 'export.gg', 'notes.txt', 'empty.gb'];
    await runFiles(page, names, { mode: 'check' });
    const cards = await cardsOf(page);
    compareCards(cards, names, (name) => ['--check', 'auto', name]);
    assert.deepEqual(cards.map((c) => c.verdict), ['FAILED', 'OK', 'OK', 'no header', 'no header']);
    assert.equal(await page.isHidden('#download-all'), true);
    await done();
  });

  test('the console choice offers auto and every key the tool has', async () => {
    const { page, done } = await openPage('http');
    const offered = await page.$$eval('#console option', (options) => options.map((o) => o.value));
    assert.equal(offered[0], 'auto');
    assert.equal(await page.inputValue('#console'), 'auto');
    // Every key the usage text lists is offered...
    const usage = spawnSync(nativeTool, ['--help']).stdout.toString();
    const listed = usage.split('Supported consoles:\n')[1].split('\n').filter(Boolean)
      .map((line) => line.trim().split(' ')[0]);
    for (const key of listed) assert.ok(offered.includes(key), `key ${key} offered`);
    // ...and every offered key is one the tool takes.
    writeFileSync(join(work, 'probe'), '');
    for (const key of offered) {
      const run = spawnSync(nativeTool, [key, join(work, 'probe')]);
      assert.ok(!run.stdout.toString().includes('Unknown console'), `key ${key} known`);
    }
    await done();
  });

  test('a file or a repaired copy too large for the browser gets a message, not a dead link', async () => {
    const { page, done } = await openPage('http');
    // What this browser does with a Blob too large to hold: it exists, but
    // reading it fails.
    await page.evaluate(() => {
      const slice = Blob.prototype.slice;
      Blob.prototype.slice = function (...args) {
        const part = slice.apply(this, args);
        part.arrayBuffer = () => Promise.reject(new DOMException('cannot read', 'NotReadableError'));
        return part;
      };
      const read = File.prototype.arrayBuffer;
      File.prototype.arrayBuffer = function () {
        return this.name.startsWith('sound') ? Promise.reject(new DOMException('cannot read', 'NotReadableError'))
          : read.call(this);
      };
    });
    await runFiles(page, ['broken.gba', 'sound.gb']);
    const [repaired, unread] = await cardsOf(page);
    assert.equal(repaired.verdict, 'repaired');
    assert.deepEqual(repaired.links, []);
    assert.match(repaired.message, /too large for this browser/);
    assert.equal(unread.verdict, 'unreadable');
    assert.equal(unread.report, undefined);
    assert.match(unread.message, /could not read the file/);
    await done();
  });

  test('a screenshot of the page after a run', async () => {
    const { page, done } = await openPage('http', { viewport: { width: 820, height: 900 } });
    await runFiles(page, ['Pokémon Demo (broken).gbc', 'sound.sfc', 'notes.txt']);
    await page.screenshot({ path: join(outDir, 'page.png'), fullPage: true });
    await done();
  });
});
