// The npm package in a browser: the installed package served on 127.0.0.1
// and imported by a page and by a module worker in headless Chromium, which
// fetch its WebAssembly from beside index.js. Their answers are held against
// the native command line. Uses the web test's playwright-core (`npm ci` in
// tests/web) and Debian's chromium.
//
//   HEADERWRIGHT_NPM_DIR   the built package   (default build-web/npm)
//   HEADERWRIGHT_NATIVE    the native tool     (default build/headerwright)
//   HEADERWRIGHT_SAMPLES   the sample maker    (default build/make_sample)
//   CHROMIUM               the browser         (default: chromium on PATH)
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const packageDir = resolve(process.env.HEADERWRIGHT_NPM_DIR || join(root, 'build-web', 'npm'));
const nativeTool = resolve(process.env.HEADERWRIGHT_NATIVE || join(root, 'build', 'headerwright'));
const makeSample = resolve(process.env.HEADERWRIGHT_SAMPLES || join(root, 'build', 'make_sample'));
const browserPath = process.env.CHROMIUM || spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim();

let chromium = null;
try {
  ({ chromium } = createRequire(join(root, 'tests', 'web', 'package.json'))('playwright-core'));
} catch {
  // reported as the reason to skip
}
const skip = !browserPath ? 'chromium is not installed' : !chromium ? 'tests/web has no playwright-core (npm ci there)' : false;

let work;
let server;
let browser;
const types = { js: 'text/javascript', mjs: 'text/javascript', wasm: 'application/wasm', html: 'text/html' };

// The page and the worker run the same calls and post back what they got.
const calls = `
export async function answers(hw, files) {
  const out = { version: hw.version, results: [] };
  // All at once, so that the queue is exercised too.
  out.results = await Promise.all(files.map(async ({ name, bytes }) => {
    const input = new Uint8Array(bytes);
    const repaired = await hw.repair(input, { name });
    return {
      check: await hw.check(input.buffer, { name }),
      info: await hw.info(input, { name }),
      repair: repaired.map((r) => ({ ...r, output: r.output && Array.from(r.output) })),
      // As a file input gives it.
      file: await hw.check(new File([input], name), { name }),
    };
  }));
  out.refusal = await hw.check(new Uint8Array(16), { name: 'x.gb', console: 'xyz' })
    .then(() => 'accepted', (e) => e.constructor.name + ': ' + e.message);
  return out;
}
`;

before(async () => {
  if (skip) return;
  work = mkdtempSync(join(tmpdir(), 'headerwright-npm-browser-'));
  // The files of the packed tarball, as an installation holds them.
  const tarball = execFileSync('npm', ['pack', '--pack-destination', work], { cwd: packageDir, encoding: 'utf8' })
    .trim().split('\n').pop();
  execFileSync('tar', ['-xzf', join(work, tarball), '-C', work]);
  const site = join(work, 'package');
  writeFileSync(join(site, 'calls.js'), calls);
  writeFileSync(join(site, 'index.html'), `<!doctype html><title>package</title><script type="module">
import * as hw from './index.js';
import { answers } from './calls.js';
window.run = (files) => answers(hw, files);
window.inWorker = (files) => new Promise((done, fail) => {
  const worker = new Worker('./worker.js', { type: 'module' });
  worker.onmessage = (e) => done(e.data);
  worker.onerror = (e) => fail(new Error(e.message));
  worker.postMessage(files);
});
document.body.dataset.ready = 'true';
</script>`);
  writeFileSync(join(site, 'worker.js'), `import * as hw from './index.js';
import { answers } from './calls.js';
self.onmessage = async (e) => self.postMessage(await answers(hw, e.data));
`);
  // Under /typed/ as a server should give the module, under /untyped/ as
  // many do, without the wasm type that compiling it as it streams in needs.
  server = createServer((request, response) => {
    const [, prefix, name] = /^\/(typed|untyped)\/(.*)$/.exec(new URL(request.url, 'http://x').pathname) || [];
    if (!name || !readdirSync(site).includes(name)) {
      response.writeHead(404).end();
      return;
    }
    const type = types[name.split('.').pop()];
    const untyped = (prefix === 'untyped' && name.endsWith('.wasm')) || !type;
    response.writeHead(200, { 'Content-Type': untyped ? 'application/octet-stream' : type });
    response.end(readFileSync(join(site, name)));
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  browser = await chromium.launch({ executablePath: browserPath });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

function native(name, bytes) {
  const dir = mkdtempSync(join(work, 'native-'));
  writeFileSync(join(dir, name), bytes);
  const line = (args) =>
    JSON.parse(spawnSync(nativeTool, [...args, 'auto', name], { cwd: dir, encoding: 'utf8' }).stdout.split('\n')[0]);
  const check = line(['--check', '--json']);
  const info = line(['--info', '--json']);
  const run = spawnSync(nativeTool, ['auto', name], { cwd: dir, encoding: 'utf8' });
  const written = readdirSync(dir).filter((f) => f !== name);
  const output = written.length ? Array.from(readFileSync(join(dir, written[0]))) : null;
  rmSync(dir, { recursive: true, force: true });
  return {
    check: [check], info: [info],
    repair: [{ status: run.status, report: run.stdout, verdict: check.verdict, reason: check.reason, output,
      outputName: written[0] ?? null }],
    file: [check],
  };
}

test('a page and a module worker import the package and answer as the command line', { skip }, async () => {
  const made = [['broken.gb', 'gb', 32768], ['broken.smd', 'smd', 65536], ['sound.sfc', 'snes', 131072]];
  const files = made.map(([name, kind, size]) => {
    const path = join(work, name);
    execFileSync(makeSample, [kind, String(size), path, ...(name.startsWith('broken') ? ['--broken'] : [])]);
    return { name, bytes: Array.from(readFileSync(path)) };
  });
  const expected = {
    version: /^v(\S+) by: /m.exec(execFileSync(nativeTool, ['--version'], { encoding: 'utf8' }))[1],
    results: files.map(({ name, bytes }) => native(name, Uint8Array.from(bytes))),
    refusal: 'TypeError: Unknown console: "xyz"',
  };
  for (const prefix of ['typed', 'untyped']) {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(`http://127.0.0.1:${server.address().port}/${prefix}/index.html`);
    await page.waitForSelector('body[data-ready]', { state: 'attached' });
    assert.deepEqual(await page.evaluate((f) => window.run(f), files), expected, `the page, ${prefix}`);
    assert.deepEqual(await page.evaluate((f) => window.inWorker(f), files), expected, `the worker, ${prefix}`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});
