// Times the npm package in Node, from the built package folder:
//   node bench/npm.mjs --collection PACKAGE_DIR DIR RUNS
//       check() on every file in DIR, each read from disk as the command
//       line reads it, RUNS times after one warm-up pass (which loads the
//       module): the median time of a pass, in milliseconds
//   node bench/npm.mjs --large PACKAGE_DIR FILE
//       FILE read, checked and repaired once (its copy must differ from
//       it): the time of the two calls in milliseconds; the peak memory is
//       the caller's to read (GNU time around this process)
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [mode, packageDir, target, runsText] = process.argv.slice(2);
const { check, repair } = await import(pathToFileURL(join(resolve(packageDir), 'index.js')).href);

const median = (times) => {
  times.sort((a, b) => a - b);
  const mid = times.length >> 1;
  return times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
};

if (mode === '--collection') {
  const names = readdirSync(target).sort().map((f) => join(target, f));
  const pass = async () => {
    let failed = 0;
    for (const name of names) {
      if ((await check(readFileSync(name), { name }))[0].verdict !== 'OK') ++failed;
    }
    return failed;
  };
  const failedAtFirst = await pass();
  const times = [];
  for (let i = 0; i < Number(runsText || 5); ++i) {
    const started = performance.now();
    if ((await pass()) !== failedAtFirst) throw new Error('the verdicts changed between passes');
    times.push(performance.now() - started);
  }
  console.log(median(times).toFixed(2));
} else if (mode === '--large') {
  const bytes = readFileSync(target);
  const started = performance.now();
  const [checked] = await check(bytes, { name: target });
  const [repaired] = await repair(bytes, { name: target });
  const ms = performance.now() - started;
  const output = repaired.output;
  if (checked.verdict !== 'FAILED' || !output || output.length !== bytes.length || Buffer.compare(output, bytes) === 0) {
    throw new Error(`verdict ${checked.verdict}, copy of ${output ? output.length : 'no'} bytes`);
  }
  console.log(ms.toFixed(2));
} else {
  throw new Error('usage: node bench/npm.mjs --collection|--large PACKAGE_DIR ...');
}
