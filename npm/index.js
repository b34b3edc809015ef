// headerwright for programs: check, info and repair run the command line's
// own forms in its WebAssembly core, on bytes instead of files, and return
// what it prints. Nothing here judges a ROM.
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

function asBytes(bytes) {
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  // A Buffer's slice shares its bytes; a plain view over them copies.
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('headerwright: the image must be a Uint8Array, a Buffer or an ArrayBuffer');
}

function settle(options) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError('headerwright: the options must be an object with a name');
  }
  const { name, console: key = 'auto' } = options;
  if (typeof name !== 'string' || name === '' || name.includes('\0')) {
    throw new TypeError('headerwright: the name must be a non-empty string (the reports name the file)');
  }
  if (typeof key !== 'string' || key.includes('\0')) throw new TypeError('headerwright: the console must be a string');
  return { name, key };
}

// The command line of a form: its own flags, those the options ask for, the
// console key and the name.
function commandLine(form, options, key, name) {
  const asked = flags.filter((f) => f.forms.includes(form) && options[f.option]).map((f) => f.flag);
  return [...forms[form], ...asked, key, name];
}

// The command line's own reason for refusing a command line: the last line
// before its usage text (`Unknown console: "xyz"`).
function refusal(text) {
  const lines = text.split('\n');
  const usage = lines.findIndex((line) => line.startsWith('Usage: '));
  const reason = lines.slice(0, usage < 0 ? lines.length : usage).map((l) => l.trimEnd()).filter(Boolean).pop();
  return new TypeError(reason || 'headerwright: the command line was refused');
}

// The JSON lines of a --check or --info run, one a file; a command line
// refused gives none and says why on standard error.
function verdicts(result) {
  const lines = result.report.split('\n').filter((line) => line.startsWith('{'));
  if (lines.length === 0) throw refusal(result.stderr);
  return lines.map((line) => JSON.parse(line));
}

// A file gives one line; bytes that hold several files (an archive's
// members) would give one each, and an array of them.
function oneOrEach(results) {
  return results.length === 1 ? results[0] : results;
}

// The line the command line prints for a source it cannot read.
function unreadableLine(form, file, reason) {
  const line = { file, verdict: 'UNREADABLE', reason, console: null, layout: null };
  if (form === 'info') line.header = [];
  line.notes = [];
  line.fields = [];
  return line;
}

// The command line judges the key before it opens a file, so members that
// are not run are refused by the same words: a run on the name, which the
// core does not hold, refuses the key or says the file is missing.
function judgeKey(form, options, name, key) {
  return queued((core) => { verdicts(run(core, commandLine(form, options, key, name))); });
}

// The lines of a form over bytes: one for a file; for an archive, one a
// member (an array, however many), or the archive's own when it is not read.
// `read`: the archive as read already, when it is.
async function linesOf(form, image, options, name, key, read = null) {
  const found = read ?? await archives.read(image, streamLimit, tooLarge);
  const lines = (file, bytes) => queued((core) =>
    withImage(core, file, bytes, () => verdicts(run(core, commandLine(form, options, key, file)))));
  if (found === null) return { lines: await lines(name, image) };
  await judgeKey(form, options, name, key);
  if (found.unreadable) return { archive: true, lines: [unreadableLine(form, name, found.unreadable)], found };
  const each = [];
  for (const member of found.members) {
    const file = member.name === null ? name : name + '/' + member.name;
    each.push(...(member.unreadable ? [unreadableLine(form, file, member.unreadable)] : await lines(file, member.bytes)));
  }
  return { archive: true, lines: each, found };
}

async function judge(form, bytes, options) {
  const image = asBytes(bytes);
  const { name, key } = settle(options);
  const { archive, lines } = await linesOf(form, image, options, name, key);
  return archive ? lines : oneOrEach(lines);
}

export function check(bytes, options) {
  try {
    return judge('check', bytes, options);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function info(bytes, options) {
  try {
    return judge('info', bytes, options);
  } catch (e) {
    return Promise.reject(e);
  }
}

// The repair of an archive's one member, its copy named as the command line
// names it: the member's base name beside the archive (a stored name never
// chooses the folder), with --plain the family's plain extension.
async function repairMember(image, options, name, key, read) {
  const { lines, found } = await linesOf('check', image, options, name, key, read);
  const members = found.members || [];
  const member = members.length === 1 && !members[0].unreadable ? members[0] : null;
  if (member === null) return { status: 1, report: '', verdict: lines[0]?.verdict ?? null, output: null, outputName: null };
  const file = member.name === null ? name : name + '/' + member.name;
  const naming = archives.namingPath(name, member.name);
  return queued((core) => withImage(core, file, member.bytes, (lent) => {
    let outputName = archives.derivedPath(naming);
    if (options.plain) {
      // The plain extension is the family's, which the core puts on a name it derives itself.
      const probe = run(core, commandLine('repair', options, key, file));
      if (probe.status === 2) throw refusal(probe.report);
      if (probe.outputs.length > 0) outputName = archives.derivedPath(naming, archives.plainExtension(file, probe.outputs[0].path));
      lent.refill();
    }
    const result = run(core, [...commandLine('repair', options, key, file), outputName]);
    if (result.status === 2) throw refusal(result.report);
    const written = result.outputs[0];
    return {
      status: result.status,
      report: result.report,
      verdict: lines[0].verdict,
      output: written ? lent.output(written) : null,
      outputName: written ? outputName : null,
    };
  }));
}

export function repair(bytes, options) {
  try {
    const image = asBytes(bytes);
    const { name, key } = settle(options);
    if (archives.mayBe(image.subarray(0, 8))) {
      return archives.read(image, streamLimit, tooLarge).then((found) =>
        found === null ? repairFile(image, options, name, key) : repairMember(image, options, name, key, found));
    }
    return repairFile(image, options, name, key);
  } catch (e) {
    return Promise.reject(e);
  }
}

function repairFile(image, options, name, key) {
  return queued((core) => withImage(core, name, image, (lent) => {
    const { verdict } = verdicts(run(core, commandLine('check', options, key, name)))[0];
    lent.refill();
    const result = run(core, commandLine('repair', options, key, name));
    // Only a command line the run refuses exits with 2 in this form.
    if (result.status === 2) throw refusal(result.report);
    const written = result.outputs[0];
    return {
      status: result.status,
      report: result.report,
      verdict,
      output: written ? lent.output(written) : null,
      outputName: written ? written.path : null,
    };
  }));
}
