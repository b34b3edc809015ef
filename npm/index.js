// headerwright for programs: check, info and repair run the command line's
// own forms in its WebAssembly core, on bytes instead of files, and return
// what it prints. Nothing here judges a ROM, nor reads an archive: the core
// does both. Every call gives an array, one result per image the bytes hold.
import { members, queued, run, withImage } from './core.js';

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

// The options of a call, judged before anything runs.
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
  return { name, key, options };
}

// The command line of a form: its own flags, those the options ask for, the
// console key and the file, after `--`: a name is a file's, never an option.
function commandLine(form, call, file) {
  const asked = flags.filter((f) => f.forms.includes(form) && call.options[f.option]).map((f) => f.flag);
  return [...forms[form], ...asked, call.key, '--', file];
}

// The command line's own reason for refusing a command line: the last line
// before its usage text (`Unknown console: "xyz"`).
function refusal(text) {
  const lines = text.split('\n');
  const usage = lines.findIndex((line) => line.startsWith('Usage: '));
  const reason = lines.slice(0, usage < 0 ? lines.length : usage).map((l) => l.trimEnd()).filter(Boolean).pop();
  return new TypeError(reason || 'headerwright: the command line was refused');
}

// The JSON lines of a --check or --info run, one an image; a command line
// refused says why on standard error.
function verdicts(result) {
  if (result.status === 2 && !result.report.startsWith('{')) throw refusal(result.stderr);
  return result.report.split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
}

// The bytes under the call's name, an image or an archive the core reads.
function judge(form, bytes, options) {
  const call = settle(options);
  return imageOf(bytes).then((image) => queued((core) =>
    withImage(core, call.name, image, () => verdicts(run(core, commandLine(form, call, call.name))))));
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
  const first = await queued((core) => withImage(core, call.name, image, (lent) => {
    const found = members(core, call.name);
    if (found === null) return { file: repairOne(core, lent, call, call.name, null) };
    // The verdicts, the key judged, and what the core says first.
    const lines = verdicts(run(core, commandLine('check', call, call.name)));
    return { found, lines, banner: run(core, ['--version']).report };
  }));
  return first.file ? [first.file] : repairMembers(call, first);
}

// `[--plain] [--fix-logo|--fix-size] KEY FILE` on the lent bytes, after the
// check that gives its verdict. `member`, for a member of an archive: what
// its copies are named after, and the copies written before it in the
// call, whose names its copy's takes a number past.
function repairOne(core, lent, call, file, member) {
  const [{ verdict, reason }] = verdicts(run(core, commandLine('check', call, file)));
  lent.refill();
  const result = run(core, commandLine('repair', call, file));
  // Only a command line the run refuses exits with 2 in this form.
  if (result.status === 2) throw refusal(result.report);
  const output = result.outputs[0];
  let report = result.report;
  let outputName = output ? output.path : null;
  // The name the core gave the copy: the one it wrote, else the one its
  // `outROM:` line says.
  const stem = member && `outROM: ${copyStem(member.naming)}`;
  const said = member && (output ? `outROM: ${output.path}` : report.split('\n').find((line) => line.startsWith(stem)));
  if (said) {
    const named = said.slice('outROM: '.length);
    const numbered = copyName(named, member.naming, member.written);
    if (output) member.written.add(folded(numbered));
    if (numbered !== named) {
      report = report.split('\n').map((line) => (line === said ? `outROM: ${numbered}`
        : line === `Writing ROM file "${named}"` ? `Writing ROM file "${numbered}"` : line)).join('\n');
      if (output) outputName = numbered;
    }
  }
  return { status: result.status, report, verdict, reason, output: output ? lent.output(output) : null, outputName };
}

// What the core puts in front of a copy's extension for a source named
// after `naming`: `_fixed` after the name without the extension of its last
// component (a dot that opens the name is no extension).
function copyStem(naming) {
  const nameStart = naming.lastIndexOf('/') + 1;
  const dot = naming.lastIndexOf('.');
  return naming.slice(0, dot > nameStart ? dot : naming.length) + '_fixed';
}

// The name the command line gives the copy it named `named`, after
// `naming`, in a run that wrote `written` already: the first free of
// NAME_fixed.EXT, NAME_fixed (2).EXT, ..., letter case aside as the core
// compares names (ASCII letters alone). `written` holds names so folded.
const folded = (name) => name.replace(/[A-Z]/g, (c) => c.toLowerCase());
function copyName(named, naming, written) {
  const stem = copyStem(naming);
  const rest = named.slice(stem.length);
  let name = named;
  for (let n = 2; written.has(folded(name)); ++n) name = `${stem} (${n})${rest}`;
  return name;
}

// Every member of an archive, repaired as `headerwright [--plain] ARCHIVE`
// repairs each: the core is lent the member under ARCHIVE/MEMBER with what
// its copies are named after, beside the archive under the member's base
// name. A member the core could not read has the command line's lines.
async function repairMembers(call, { found, lines, banner }) {
  // The repair flags, judged on the name before anything is opened.
  await queued((core) => {
    const judged = run(core, commandLine('repair', call, call.name));
    if (judged.status === 2) throw refusal(judged.report);
  });
  const written = new Set();
  const results = [];
  for (const [i, { name, naming, bytes, unreadable }] of found.entries()) {
    if (unreadable !== undefined) {
      // NAME_fixed.EXT, numbered as a copy would be.
      const stem = copyStem(naming);
      const copy = copyName(stem + naming.slice(stem.length - '_fixed'.length), naming, written);
      const named = call.options.plain ? '' : `outROM: ${copy}\n`;
      const report = `${banner}${named}Opening file: "${name}"\nError reading file!\n`;
      const { verdict, reason } = lines[i];
      results.push({ status: 1, report, verdict, reason, output: null, outputName: null });
      continue;
    }
    results.push(await queued((core) => withImage(core, name, bytes,
      (lent) => repairOne(core, lent, call, name, { naming, written }), naming)));
  }
  return results;
}
