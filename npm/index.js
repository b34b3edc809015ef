// headerwright for programs: check, info and repair run the command line's
// own forms in its WebAssembly core, on bytes instead of files, and return
// what it prints. Nothing here judges a ROM. Every call gives an array, one
// result per image the bytes hold.
import { archiveReader } from './archives.js';
import { queued, run, withImage } from './core.js';

export { version, consoles } from './release.js';

// Options that become flags, in the order the command line takes them, and
// the forms that take each; an option of all three forms is a row here.
const flags = [
  { option: 'fixLogo', flag: '--fix-logo', forms: ['repair'] },
  { option: 'fixSize', flag: '--fix-size', forms: ['repair'] },
  { option: 'plain', flag: '--plain', forms: ['repair'] },
];
// Every option a call takes; check and info leave the repair's alone.
const optionNames = ['name', 'console', ...flags.map((f) => f.option)];

// The words the command line takes for its options wherever they stand: a
// file of such a name is given to the core as ./NAME, and named as given.
const optionWords = new Set(['--check', '--info', '--brief', '--json', '--fix-logo', '--fix-size', '--plain',
  '--help', '-h', '--version']);

// The core of this package reads no archive (it has no zlib): the members of
// a zip or gzip file are read here, by the page's own reader, and each is
// run as a file named ARCHIVE/MEMBER, as the command line names it.
const archives = archiveReader();
// A gzip stream past this is too large, as the command line has it.
const streamLimit = 2 ** 30;
const tooLarge = 'File too large';

const forms = {
  check: ['--check', '--json'],
  info: ['--info', '--json'],
  repair: [],
};

// The bytes of an image; a Blob (a File) is read once.
async function imageOf(bytes) {
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  // A Buffer's slice shares its bytes; a plain view over them copies.
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (typeof Blob === 'function' && bytes instanceof Blob) return new Uint8Array(await bytes.arrayBuffer());
  throw new TypeError('headerwright: the image must be a Uint8Array, a Buffer, an ArrayBuffer or a Blob');
}

// The options of a call, judged before anything runs: the name the core is
// given for it (`core`) and the name its results show (`name`).
function settle(options) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError('headerwright: the options must be an object with a name');
  }
  const unknown = Object.keys(options).find((option) => !optionNames.includes(option));
  if (unknown !== undefined) throw new TypeError(`headerwright: unknown option "${unknown}"`);
  for (const { option } of flags) {
    if (options[option] !== undefined && typeof options[option] !== 'boolean') {
      throw new TypeError(`headerwright: the option "${option}" must be true or false`);
    }
  }
  const { name, console: key = 'auto' } = options;
  if (typeof name !== 'string' || name === '' || name.includes('\0')) {
    throw new TypeError('headerwright: the name must be a non-empty string (the reports name the file)');
  }
  if (typeof key !== 'string' || key.includes('\0')) throw new TypeError('headerwright: the console must be a string');
  return { name, core: optionWords.has(name) ? './' + name : name, key };
}

// What the core says of its name for the file, as the caller named it.
function asGiven(text, call) {
  return call.core === call.name ? text : text.split(call.core).join(call.name);
}

// The command line of a form: its own flags, those the options ask for, the
// console key and the file.
function commandLine(form, options, key, file) {
  const asked = flags.filter((f) => f.forms.includes(form) && options[f.option]).map((f) => f.flag);
  return [...forms[form], ...asked, key, file];
}

// The command line's own reason for refusing a command line: the last line
// before its usage text (`Unknown console: "xyz"`).
function refusal(text) {
  const lines = text.split('\n');
  const usage = lines.findIndex((line) => line.startsWith('Usage: '));
  const reason = lines.slice(0, usage < 0 ? lines.length : usage).map((l) => l.trimEnd()).filter(Boolean).pop();
  return new TypeError(reason || 'headerwright: the command line was refused');
}

// The JSON lines of a --check or --info run, one a file, named as given; a
// command line refused gives none and says why on standard error.
function verdicts(result, call) {
  const lines = result.report.split('\n').filter((line) => line.startsWith('{'));
  if (lines.length === 0) throw refusal(result.stderr);
  return lines.map((line) => {
    const parsed = JSON.parse(line);
    parsed.file = asGiven(parsed.file, call);
    return parsed;
  });
}

// The line the command line prints for a source it cannot read.
function unreadableLine(form, file, reason) {
  const line = { file, verdict: 'UNREADABLE', reason, console: null, layout: null };
  if (form === 'info') Object.assign(line, { header: [], notes: [] });
  line.fields = [];
  return line;
}

// The command line judges the key and the repair flags before it opens a
// file, so archives that are not run are refused by the same words: a run
// on the name, which the core does not hold, refuses them or says the file
// is missing.
function judgeKey(form, options, call) {
  return queued((core) => {
    verdicts(run(core, commandLine(form === 'repair' ? 'check' : form, options, call.key, call.core)), call);
    if (form !== 'repair') return;
    const result = run(core, commandLine('repair', options, call.key, call.core));
    if (result.status === 2) throw refusal(result.report);
  });
}

// The file name of an archive's member, as the core is given it.
const memberFile = (call, member) => (member.name === null ? call.core : call.core + '/' + member.name);

// The lines of a form over bytes: one for a file; for an archive, one a
// member, or the archive's own when it is not read. `found`: the archive
// as read, or null for a file; `judging`: whether the key is still to be
// judged for an archive.
async function linesOf(form, image, options, call, found, judging = true) {
  const lines = (file, bytes) => queued((core) =>
    withImage(core, file, bytes, () => verdicts(run(core, commandLine(form, options, call.key, file)), call)));
  if (found === null) return lines(call.core, image);
  if (judging) await judgeKey(form, options, call);
  if (found.unreadable) return [unreadableLine(form, call.name, found.unreadable)];
  const each = [];
  for (const member of found.members) {
    const file = memberFile(call, member);
    each.push(...(member.unreadable ? [unreadableLine(form, asGiven(file, call), member.unreadable)] : await lines(file, member.bytes)));
  }
  return each;
}

// Reads the bytes as an archive when they begin as one; null for a file.
function archiveOf(image) {
  return archives.mayBe(image.subarray(0, 8)) ? archives.read(image, streamLimit, tooLarge) : null;
}

async function judge(form, bytes, options) {
  const call = settle(options);
  const image = await imageOf(bytes);
  return linesOf(form, image, options, call, await archiveOf(image));
}

export async function check(bytes, options) {
  return judge('check', bytes, options);
}

export async function info(bytes, options) {
  return judge('info', bytes, options);
}

export async function repair(bytes, options) {
  const call = settle(options);
  const image = await imageOf(bytes);
  const found = await archiveOf(image);
  return found === null ? [await repairFile(image, options, call)] : repairArchive(image, options, call, found);
}

function repairFile(image, options, call) {
  return queued((core) => withImage(core, call.core, image, (lent) => {
    const { verdict, reason } = verdicts(run(core, commandLine('check', options, call.key, call.core)), call)[0];
    lent.refill();
    const result = run(core, commandLine('repair', options, call.key, call.core));
    // Only a command line the run refuses exits with 2 in this form.
    if (result.status === 2) throw refusal(result.report);
    const written = result.outputs[0];
    return {
      status: result.status,
      report: asGiven(result.report, call),
      verdict,
      reason,
      output: written ? lent.output(written) : null,
      outputName: written ? asGiven(written.path, call) : null,
    };
  }));
}

// The name of a member's copy: its naming path with `_fixed` and the
// extension (its own when null), numbered past the names this run wrote
// already, as the command line numbers them: NAME_fixed.EXT,
// NAME_fixed (2).EXT, ...
function copyName(naming, extension, written) {
  const stem = archives.derivedPath(naming, '');
  const tail = archives.derivedPath(naming, extension).slice(stem.length);
  let name = stem + tail;
  for (let n = 2; written.has(name); ++n) name = `${stem} (${n})${tail}`;
  return name;
}

// The repair of every member of an archive, as `headerwright [--plain]
// ARCHIVE` repairs each: its copy beside the archive under the member's
// base name, its report the command line's text for that member. The core
// names the copy after ARCHIVE/MEMBER; the copy's own name takes the place
// of that one in the two lines that say it.
async function repairArchive(image, options, call, found) {
  await judgeKey('repair', options, call);
  const lines = await linesOf('check', image, options, call, found, false);
  const banner = await queued((core) => run(core, ['--version']).report);
  const members = found.members ?? [{ name: null, unreadable: found.unreadable }];
  const written = new Set();
  const results = [];
  for (const [i, member] of members.entries()) {
    const file = memberFile(call, member);
    const naming = archives.namingPath(call.name, member.name);
    const { verdict, reason } = lines[i];
    if (member.unreadable) {
      const named = options.plain ? '' : `outROM: ${copyName(naming, null, written)}\n`;
      const report = `${banner}${named}Opening file: "${asGiven(file, call)}"\nError reading file!\n`;
      results.push({ status: 1, report, verdict, reason, output: null, outputName: null });
      continue;
    }
    results.push(await queued((core) => withImage(core, file, member.bytes, (lent) => {
      const result = run(core, commandLine('repair', options, call.key, file));
      if (result.status === 2) throw refusal(result.report);
      const stem = 'outROM: ' + archives.derivedPath(file, '');
      const said = result.report.split('\n').find((line) => line.startsWith(stem));
      const derived = said?.slice('outROM: '.length);
      const outputName = said && copyName(naming, archives.plainExtension(file, derived), written);
      const output = result.outputs[0];
      if (output) written.add(outputName);
      const report = result.report.split('\n').map((line) =>
        line === said ? `outROM: ${outputName}` :
          line === `Writing ROM file "${derived}"` ? `Writing ROM file "${outputName}"` : line).join('\n');
      return {
        status: result.status,
        report: asGiven(report, call),
        verdict,
        reason,
        output: output ? lent.output(output) : null,
        outputName: output ? outputName : null,
      };
    })));
  }
  return results;
}
