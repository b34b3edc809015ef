// Times the page in headless Chromium, with the default choices (`auto`,
// repair):
//   node bench/web.mjs PAGE_DIR FILE RUNS   FILE RUNS times (after one warm-up):
//                                           the median of the times the page
//                                           measured itself, in milliseconds
//   node bench/web.mjs --batch PAGE_DIR DIR [TOOL]
//                                           every file in DIR as one drop, 5
//                                           times in a fresh page: the median
//                                           time from the drop to its last
//                                           card; with TOOL, also the median of
//                                           5 runs of `TOOL --check --json auto`
//                                           over the same files and the ratio,
//                                           then the median time the browser
//                                           takes to give a bare page of the
//                                           same origin the bytes of the same
//                                           files (all asked at once, nothing
//                                           done with them; timed between the
//                                           page's runs), its ratio to the
//                                           native run, and the page's ratio
//                                           to it
//   node bench/web.mjs --large PAGE_DIR FILE FILE once, then its repaired copy
//                                           downloaded whole and Clear: the
//                                           time to the card, the renderer's
//                                           peak resident memory, and its
//                                           resident memory after Clear and on
//                                           a fresh page, in KiB
import { execFileSync, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
// playwright-core as the web test installs it (tests/web, `npm ci`).
const { chromium } = createRequire(join(root, 'tests', 'web', 'package.json'))('playwright-core');

const args = process.argv.slice(2);
const mode = args[0].startsWith('--') ? args.shift() : '--single';
const [pageDir, target, runsText] = args;
const browserPath = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const browser = await chromium.launch({
  executablePath: browserPath,
  args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--disable-quic'],
});

// The page as a static host serves it: its modules load over http only.
const types = { html: 'text/html', js: 'text/javascript', css: 'text/css', png: 'image/png', webmanifest: 'application/manifest+json' };
// floor.html: a bare page that only asks for the Files' bytes.
const floorPage = '<!DOCTYPE html><title>floor</title><input type="file" multiple>';
const server = createServer((request, response) => {
  const file = new URL(request.url, 'http://x').pathname.replace(/^\/$/, '/index.html');
  if (file === '/floor.html') {
    response.writeHead(200, { 'content-type': 'text/html' }).end(floorPage);
    return;
  }
  try {
    if (file.includes('..')) throw new Error('outside the page');
    const body = readFileSync(join(pageDir, file));
    response.writeHead(200, { 'content-type': types[file.split('.').pop()] || 'application/octet-stream' }).end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));

const median = (times) => {
  times.sort((a, b) => a - b);
  const mid = times.length >> 1;
  return times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
};

async function open(context) {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector('body[data-ready]', { state: 'attached' });
  return page;
}

async function drop(page, files, runs) {
  await page.setInputFiles('#files', files);
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) === n, runs, { timeout: 600000, polling: 50 });
}

// The browser's renderer processes' memory (the page and its worker live in
// one): the largest peak, from the kernel's high-water mark (`VmHWM`), or
// the largest present size (`VmRSS`).
function rendererKiB(field = 'VmHWM') {
  let most = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      most = Math.max(most, Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)[1]));
    } catch {
      // gone meanwhile
    }
  }
  return most;
}

try {
  if (mode === '--single') {
    const page = await open(await browser.newContext());
    const input = { name: basename(target), mimeType: 'application/octet-stream', buffer: readFileSync(target) };
    const times = [];
    for (let i = 0; i <= Number(runsText || 5); ++i) {
      await drop(page, [input], i + 1);
      const ms = Number(await page.getAttribute('#cards > li:last-child', 'data-run-ms'));
      if (i > 0) times.push(ms);
    }
    console.log(median(times).toFixed(2));
  } else if (mode === '--batch') {
    const files = readdirSync(target).sort().map((f) => join(target, f));
    const times = [];
    // What no page can go below: the browser's own price for the Files,
    // on the page's origin, each run beside one of the page's.
    const bare = [];
    for (let i = 0; i < 5; ++i) {
      let context = await browser.newContext();
      const page = await open(context);
      await drop(page, files, 1);
      times.push(Number(await page.evaluate(() => document.body.dataset.batchMs)));
      await context.close();
      if (!runsText) continue;
      context = await browser.newContext();
      const floor = await context.newPage();
      await floor.goto(`http://127.0.0.1:${server.address().port}/floor.html`);
      const read = floor.evaluate(() => new Promise((done) => {
        document.querySelector('input').addEventListener('change', async (event) => {
          const started = performance.now();
          const list = [...event.target.files];
          await Promise.all(list.map((file) => file.arrayBuffer()));
          done(performance.now() - started);
        });
      }));
      await floor.setInputFiles('input', files);
      bare.push(await read);
      await context.close();
    }
    const shown = [median(times).toFixed(2)];
    if (runsText) {
      // One native call over the same files, as its collection rows run it.
      const native = [];
      const names = readdirSync(target).sort();
      for (let i = 0; i <= 5; ++i) {
        const start = process.hrtime.bigint();
        spawnSync(resolve(runsText), ['--check', '--json', 'auto', ...names], { cwd: target, stdio: 'ignore' });
        if (i > 0) native.push(Number(process.hrtime.bigint() - start) / 1e6);
      }
      shown.push(median(native).toFixed(2), (median(times) / median(native)).toFixed(2));
      shown.push(median(bare).toFixed(2), (median(bare) / median(native)).toFixed(2),
        (median(times) / median(bare)).toFixed(2));
    }
    console.log(shown.join(' '));
  } else {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await open(context);
    await page.waitForTimeout(1000);
    const fresh = rendererKiB('VmRSS');
    await drop(page, [target], 1);
    const ms = Number(await page.evaluate(() => document.body.dataset.batchMs));
    const verdict = await page.getAttribute('#cards > li', 'data-verdict');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('a.download')]);
    const size = statSync(await download.path()).size;
    if (size !== statSync(target).size || verdict !== 'FAILED') throw new Error(`copy of ${size} bytes, verdict ${verdict}`);
    const peak = rendererKiB();
    // Clear ends the worker whose memory grew, and the tab gives it back.
    await page.click('#clear');
    await page.waitForTimeout(2000);
    console.log(ms.toFixed(2), peak, rendererKiB('VmRSS'), fresh);
  }
} finally {
  await browser.close();
  server.close();
}
