// Writes release.js and release.cjs into the built package: the release
// string and the console list, for import and require, as the core itself gives them to --version and --help, so
// that the package can name them before its module has loaded.
//   node make-release.mjs PACKAGE_DIR
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const dir = resolve(process.argv[2]);
const { queued, run } = await import(pathToFileURL(join(dir, 'core.js')).href);

const [banner, help] = await queued((core) => [run(core, ['--version']).report, run(core, ['--help']).report]);
const version = /^v(\S+) by: /m.exec(banner)?.[1];
if (!version) throw new Error('no version in the banner:\n' + banner);
const list = help.slice(help.indexOf('\nSupported consoles:\n') + 1).split('\n').slice(1);
const consoles = list.map((line) => /^ *(\S+) - (.+)$/.exec(line)).filter(Boolean).map(([, key, name]) => ({ key, name }));
if (consoles.length === 0) throw new Error('no console list in the usage text:\n' + help);

const frozen = `Object.freeze([
${consoles.map((c) => `  Object.freeze(${JSON.stringify(c)}),\n`).join('')}])`;
const made = "// Made by the build from the core's --version and --help.\n";
writeFileSync(join(dir, 'release.js'), `${made}export const version = ${JSON.stringify(version)};
export const consoles = ${frozen};
`);
writeFileSync(join(dir, 'release.cjs'), `${made}'use strict';
exports.version = ${JSON.stringify(version)};
exports.consoles = ${frozen};
`);
