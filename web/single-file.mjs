// Writes headerwright.html, the page in one file for opening from disk,
// from the served page the build laid out:
//   node single-file.mjs ESBUILD PAGE_DIR
// Its modules are bundled with esbuild into one classic script, the worker
// (with the core and its WebAssembly) into another that the page starts
// from a blob: URL; the stylesheet goes in as it is. Nothing in it names
// another file, so it works offline from file:// in any browser, and its
// policy allows exactly its own script and style by their hashes.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [esbuild, dir] = process.argv.slice(2);

// The worker's import.meta.url names where its core would be fetched from;
// the core carries its WebAssembly inside, so the worker's own blob: URL serves.
function bundle(entry) {
  return execFileSync(esbuild, [join(dir, entry), '--bundle', '--format=iife', '--minify-syntax', '--log-level=error',
    '--define:import.meta.url=self.location.href'], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
}

// What goes between <script> and </script> (or <style>) must not end it early.
function inline(text, what) {
  if (/<\/(script|style)/i.test(text) || text.includes('<!--')) throw new Error(`${what} cannot be put inline`);
  return text;
}

const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

const page = inline(bundle('page.js'), 'page.js');
const worker = inline(bundle('core-worker.js'), 'core-worker.js');
const style = inline(readFileSync(join(dir, 'page.css'), 'utf8'), 'page.css');
const policy = ["default-src 'none'", `script-src ${hash(page)} 'wasm-unsafe-eval'`, 'worker-src blob:',
  `style-src ${hash(style)}`, "base-uri 'none'", "form-action 'none'"].join('; ');

// Each piece of index.html that names another file, and what replaces it.
const replaced = [
  [/<meta http-equiv="Content-Security-Policy" content="[^"]*">/, `<meta http-equiv="Content-Security-Policy" content="${policy}">`],
  [/<link rel="icon"[^>]*>\n/, ''],
  [/<link rel="manifest"[^>]*>\n/, ''],
  [/<link rel="stylesheet" href="page.css">/, () => `<style>${style}</style>`],
  // The notice is for the served page opened from disk.
  [/ *<p id="no-modules"[\s\S]*?<\/p>\n/, ''],
  [/<script type="module" src="page.js"><\/script>\n<script src="no-modules.js"><\/script>/,
    () => `<script type="text/plain" id="core-worker">${worker}</script>\n<script>${page}</script>`],
];
let html = readFileSync(join(dir, 'index.html'), 'utf8');
for (const [piece, by] of replaced) {
  if (!piece.test(html)) throw new Error(`index.html has no ${piece}`);
  html = html.replace(piece, by);
}
writeFileSync(join(dir, 'headerwright.html'), html);
