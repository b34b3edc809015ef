// headerwright for programs: check, info and repair run the command line's
// own forms in its WebAssembly core, on bytes instead of files, and return
// what it prints. Nothing here judges a ROM.
import { queued, run, withImage } from './core.js';

export { version, consoles } from './release.js';

// Options that become flags, in the order the command line takes them, and
// the forms that take each; an option of all three forms is a row here.
const flags = [
  { option: 'fixLogo', flag: '--fix-logo', forms: ['repair'] },
  { option: 'fixSize', flag: '--fix-size', forms: ['repair'] },
  { option: 'plain', flag: '--plain', forms: ['repair'] },
];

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

function judge(form, bytes, options) {
  const image = asBytes(bytes);
  const { name, key } = settle(options);
  const args = commandLine(form, options, key, name);
  return queued((core) => withImage(core, name, image, () => oneOrEach(verdicts(run(core, args)))));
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

export function repair(bytes, options) {
  try {
    const image = asBytes(bytes);
    const { name, key } = settle(options);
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
  } catch (e) {
    return Promise.reject(e);
  }
}
