// The WebAssembly core and the command lines run in it, one at a time. The
// core is the one the page runs: each call lends it the caller's bytes under
// a name and runs a command line on that name, as the page's worker does.
import load_headerwright from './headerwright-core.mjs';

const wasmUrl = new URL('./headerwright-core.wasm', import.meta.url);
const encoder = new TextEncoder();
const decoder = new TextDecoder();

// An output at least this large, in a memory at most twice its size, is
// handed over as a view of the memory it was repaired in instead of being
// copied out: the caller's bytes, the core's copy and a second copy would
// be three times the image. The core is started afresh for the next call.
const handOverFrom = 64 * 1024 * 1024;

let compiled = null;
let started = null;
let queue = Promise.resolve();

function compile() {
  if (compiled) return compiled;
  compiled = (async () => {
    if (wasmUrl.protocol === 'file:' && typeof process === 'object' && process.versions?.node) {
      const { readFile } = await import('node:fs/promises');
      return WebAssembly.compile(await readFile(wasmUrl));
    }
    if (typeof WebAssembly.compileStreaming === 'function') {
      try {
        return await WebAssembly.compileStreaming(fetch(wasmUrl));
      } catch {
        // Served without the wasm type, which streaming needs: fetched again below.
      }
    }
    const response = await fetch(wasmUrl);
    if (!response.ok) throw new Error(`headerwright: ${wasmUrl} could not be fetched (${response.status})`);
    return WebAssembly.compile(await response.arrayBuffer());
  })();
  compiled.catch(() => { compiled = null; });
  return compiled;
}

function start() {
  if (started) return started;
  const errors = [];
  started = compile().then((module) => new Promise((resolve, reject) => {
    load_headerwright({
      print: () => {},
      printErr: (line) => errors.push(line),
      onAbort: reject,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance), reject);
        return {};
      },
    }).then(resolve, reject);
  })).then((core) => {
    core.errors = errors;
    return core;
  });
  started.catch(() => { started = null; });
  return started;
}

// Runs job(core) once every call before it has settled.
export function queued(job) {
  const result = queue.then(() => start().then(job));
  queue = result.catch(() => {});
  return result;
}

// Writes text as UTF-8 and a zero byte at `at` in the core's memory, which
// has room for three bytes a UTF-16 unit and the zero; returns the end.
function putString(core, text, at) {
  const { written } = encoder.encodeInto(text, core.HEAPU8.subarray(at, at + text.length * 3));
  core.HEAPU8[at + written] = 0;
  return at + written + 1;
}

// One command line: argv[0] first, each argument a string. Returns the
// report on standard output, what went to standard error, the exit status
// and the outputs the run would have written, each with its path, length and
// changed runs ([offset, length] pairs) and their new bytes one after another.
export function run(core, args) {
  const argv = ['headerwright', ...args];
  const packed = core._malloc(argv.reduce((n, a) => n + a.length * 3 + 1, 0));
  if (packed === 0) throw new RangeError('headerwright: out of memory');
  let at = packed;
  for (const a of argv) at = putString(core, a, at);
  core.errors.length = 0;
  const result = core._headerwright_run(packed, argv.length);
  core._free(packed);
  if (result === 0) throw new RangeError('headerwright: out of memory');
  try {
    const text = core._headerwright_text(result);
    const report = decoder.decode(core.HEAPU8.subarray(text, text + core._headerwright_text_length(result)));
    const outputs = JSON.parse(core.UTF8ToString(core._headerwright_outputs(result)));
    outputs.forEach((output, i) => {
      const from = core._headerwright_output_bytes(result, i);
      output.bytes = core.HEAPU8.slice(from, from + output.runs.reduce((n, r) => n + r[1], 0));
    });
    const stderr = core.errors.join('\n');
    return { report, stderr, status: core._headerwright_status(result), outputs };
  } finally {
    core._headerwright_release(result);
  }
}

// The sources the core reads from the file lent under name: null for a
// file that is no archive, else each member in order (or the archive alone
// when it cannot be read or holds no files) as { name: ARCHIVE/MEMBER,
// naming: what its copies are named after, bytes } or { name, naming,
// unreadable: reason }. The core hands them over one at a time, so that its
// memory holds the archive and one member.
export function members(core, name) {
  const namePtr = core._malloc(name.length * 3 + 1);
  if (namePtr === 0) throw new RangeError('headerwright: out of memory');
  putString(core, name, namePtr);
  const opened = core._headerwright_members(namePtr);
  core._free(namePtr);
  if (opened === 0) return null;
  if (opened !== 1) throw new RangeError('headerwright: out of memory');
  const found = [];
  for (let next; (next = core._headerwright_next_member()) !== 0;) {
    const entry = JSON.parse(core.UTF8ToString(core._headerwright_member_text(next)));
    if (entry.length !== undefined) {
      const at = core._headerwright_member_bytes(next);
      entry.bytes = core.HEAPU8.slice(at, at + entry.length);
    }
    core._headerwright_member_release(next);
    // Said when the core had no memory for the member.
    if (entry.name === undefined) throw new RangeError('headerwright: out of memory');
    found.push(entry);
  }
  return found;
}

// Lends bytes to the core under name for work(image), which runs command
// lines on the name; image.refill() puts the bytes back as they came before
// the next run (every run patches what it is lent), and image.output(runs,
// bytes) gives those bytes with a run's changes laid over them as a new
// Uint8Array. The caller's bytes are never written. A member of an archive
// is lent with `naming`, what its copies are named after, and is taken
// for an image, never for an archive.
export function withImage(core, name, bytes, work, naming = null) {
  // Lengths reach the core as 32-bit numbers, and its memory stops at 2 GiB.
  const tooLarge = () => new RangeError(`headerwright: ${bytes.length} bytes are more than the core's memory can hold`);
  if (bytes.length > 0x7FFFFFFF) throw tooLarge();
  const namePtr = core._malloc((name.length + (naming ?? '').length) * 3 + 2);
  if (namePtr === 0) throw new RangeError('headerwright: out of memory');
  const namingPtr = putString(core, name, namePtr);
  if (naming !== null) putString(core, naming, namingPtr);
  const at = naming === null ? core._headerwright_offer(namePtr, bytes.length)
    : core._headerwright_offer_member(namePtr, namingPtr, bytes.length);
  core._free(namePtr);
  if (at === 0) throw tooLarge();
  let handedOver = false;
  const image = {
    refill() { core.HEAPU8.set(bytes, at); },
    output({ runs, bytes: changed, length }) {
      // A plain copy of another layout is a whole file of its own length.
      const large = length === bytes.length && bytes.length >= handOverFrom &&
        core.HEAPU8.buffer.byteLength <= 2 * bytes.length;
      let target;
      let base;
      if (length !== bytes.length) {
        target = new Uint8Array(length);
        target.set(bytes.subarray(0, Math.min(length, bytes.length)));
        base = 0;
      } else if (large) {
        image.refill();
        target = core.HEAPU8;
        base = at;
        handedOver = true;
      } else {
        target = bytes.slice();
        base = 0;
      }
      let from = 0;
      for (const [offset, length] of runs) {
        target.set(changed.subarray(from, from + length), base + offset);
        from += length;
      }
      return large ? new Uint8Array(target.buffer, at, length) : target;
    },
  };
  let trapped = false;
  try {
    image.refill();
    return work(image);
  } catch (e) {
    trapped = e instanceof WebAssembly.RuntimeError;
    throw e;
  } finally {
    if (handedOver || trapped) {
      // The memory is the output's now, or in no state to go on from:
      // nothing may run in it again.
      started = null;
    } else {
      core._headerwright_withdraw();
    }
  }
}
