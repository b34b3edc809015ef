// Times the page in headless Chromium: `node bench/web.mjs PAGE_DIR FILE RUNS`
// hands FILE to the page RUNS times (after one warm-up) with the default
// choices (`auto`, repair) and prints the median of the times the page
// measured itself, from the file's bytes in hand to its report on the card,
// in milliseconds.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
// playwright-core as the web test installs it (tests/web, `npm ci`).
const { chromium } = createRequire(join(root, 'tests', 'web', 'package.json'))('playwright-core');

const [pageDir, file, runsText] = process.argv.slice(2);
const runs = Number(runsText || 5);
const browserPath = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const browser = await chromium.launch({
  executablePath: browserPath,
  args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--disable-quic'],
});
try {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(resolve(pageDir, 'index.html')).href);
  await page.waitForSelector('#console optgroup', { state: 'attached' });
  const input = { name: basename(file), mimeType: 'application/octet-stream', buffer: readFileSync(file) };
  const times = [];
  for (let i = 0; i <= runs; ++i) {
    await page.setInputFiles('#files', [input]);
    await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) === n, i + 1, { timeout: 300000 });
    const ms = Number(await page.getAttribute('#cards > li', 'data-run-ms'));
    if (i > 0) times.push(ms);
  }
  times.sort((a, b) => a - b);
  const mid = times.length >> 1;
  const median = times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
  console.log(median.toFixed(2));
} finally {
  await browser.close();
}
