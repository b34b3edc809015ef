// Times the page in headless Chromium, with the default choices (`auto`,
// repair):
//   node bench/web.mjs PAGE_DIR FILE RUNS   FILE RUNS times (after one warm-up):
//                                           the median of the times the page
//                                           measured itself, in milliseconds
//   node bench/web.mjs --batch PAGE_DIR DIR every file in DIR as one drop, RUNS
//                                           3 times in a fresh page: the median
//                                           time from the drop to its last card
//   node bench/web.mjs --large PAGE_DIR FILE FILE once, then its repaired copy
//                                           downloaded whole: the time to the
//                                           card, and the renderer's peak
//                                           resident memory in KiB
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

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

const median = (times) => {
  times.sort((a, b) => a - b);
  const mid = times.length >> 1;
  return times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
};

async function open(context) {
  const page = await context.newPage();
  await page.goto(pathToFileURL(resolve(pageDir, 'index.html')).href);
  await page.waitForSelector('body[data-ready]', { state: 'attached' });
  return page;
}

async function drop(page, files, runs) {
  await page.setInputFiles('#files', files);
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) === n, runs, { timeout: 600000, polling: 50 });
}

// The peak resident memory of the browser's renderer processes (the page and
// its worker live in one), from the kernel's high-water mark.
function rendererPeakKiB() {
  let peak = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      peak = Math.max(peak, Number(/VmHWM:\s+(\d+)/.exec(status)[1]));
    } catch {
      // gone meanwhile
    }
  }
  return peak;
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
    for (let i = 0; i < Number(runsText || 3); ++i) {
      const context = await browser.newContext();
      const page = await open(context);
      await drop(page, files, 1);
      times.push(Number(await page.evaluate(() => document.body.dataset.batchMs)));
      await context.close();
    }
    console.log(median(times).toFixed(2));
  } else {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await open(context);
    await drop(page, [target], 1);
    const ms = Number(await page.evaluate(() => document.body.dataset.batchMs));
    const verdict = await page.getAttribute('#cards > li', 'data-verdict');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('a.download')]);
    const size = statSync(await download.path()).size;
    if (size !== statSync(target).size || verdict !== 'FAILED') throw new Error(`copy of ${size} bytes, verdict ${verdict}`);
    console.log(ms.toFixed(2), rendererPeakKiB());
  }
} finally {
  await browser.close();
}
