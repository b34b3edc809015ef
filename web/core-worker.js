// The worker that runs the core (headerwright.js, the WebAssembly inside
// it): the page never freezes while a file is checked. A file is loaded
// into the core's memory once for its runs, straight from the File, so
// that an image of N bytes needs N bytes there and no second copy; a
// repaired output comes back as the runs of bytes that changed. The page
// hands over a whole batch in one message and gets its verdicts back a
// few dozen at a time: one message a file costs more than checking a
// small one.

import load_headerwright from './headerwright.js';

const MiB = 1024 * 1024;
const limit = 1024 * MiB;
const progressFrom = 64 * MiB;
const chunk = MiB;
// How long finished verdicts may wait before they go to the page.
const flushAfterMs = 40;
const tooLarge = 'too large for this page — use the command line';
let stderr = [];
let stopped = false;
const loaded = load_headerwright({
  print: () => {},
  printErr: (line) => stderr.push(line),
  onAbort: () => { stopped = true; },
});
const encoder = new TextEncoder();
const decoder = new TextDecoder();

function text(core, at) { return core.UTF8ToString(at); }

// The families a repair on request is for, by the first key of each.
const logoFamilies = ['gb', 'gba'];
let familyOf = {};

// The repair on request that applies to a file, as the words in front of
// its name: `--fix-logo KEY` for the Game Boy families (`--fix-logo auto`
// leaves the others alone), `--fix-size KEY` with snes or auto (the
// command line leaves other families alone too). One run takes one of
// them: with auto and both asked for, the logo goes to the files known to
// be of its families (`detected`), the size byte to the others.
function repairFlag({ key, fixLogo, fixSize }, detected) {
  const family = key === 'auto' ? detected : familyOf[key];
  if (fixLogo && (logoFamilies.includes(family) || (key === 'auto' && !fixSize))) return ['--fix-logo', key];
  if (fixSize && (key === 'auto' || family === 'snes')) return ['--fix-size', key];
  return null;
}

// The command line of the run whose report a card shows, for the run's
// options. Every option of a run is read here and nowhere else.
function shownArgs(options, path, detected = null) {
  const { key, mode } = options;
  if (mode === 'check') return ['--check', key, path];
  const names = mode === 'in place' ? [path, path] : [path];
  // A plain copy is never written over its source, so in place keeps the layout.
  const plain = options.plain && mode === 'repair' ? ['--plain'] : [];
  return [...plain, ...(repairFlag(options, detected) || [key]), ...names];
}

// Text for the core, in memory of its own that the caller frees; 0 when
// there is none.
function cString(core, value) {
  const bytes = encoder.encode(value + '\0');
  const at = core._malloc(bytes.length);
  if (at !== 0) core.HEAPU8.set(bytes, at);
  return at;
}

// Puts the file's bytes where the core takes them for path (a member of an
// archive handed over with what its copies are named after); returns where
// they are, or 0 when the core has no memory for them.
async function offer(core, path, file, small, report, naming) {
  const namePtr = cString(core, path);
  const namingPtr = naming === undefined ? 0 : cString(core, naming);
  const at = namePtr === 0 || (naming !== undefined && namingPtr === 0) ? 0
    : naming === undefined ? core._headerwright_offer(namePtr, file.size)
      : core._headerwright_offer_member(namePtr, namingPtr, file.size);
  core._free(namePtr);
  core._free(namingPtr);
  if (at === 0) return 0;
  if (small) core.HEAPU8.set(small, at);
  else await stream(core, at, file, report);
  return at;
}

// Reads a large file through one buffer used over and over: slices read
// one after another would each leave a buffer for the collector, up to
// half the file again before it runs.
async function stream(core, at, file, report) {
  let reader = null;
  try {
    reader = file.stream().getReader({ mode: 'byob' });
  } catch (e) {
    fill(core, at, file, null, [[0, file.size]], report);
    return;
  }
  let buffer = new ArrayBuffer(chunk);
  let done = 0;
  for (;;) {
    const part = await reader.read(new Uint8Array(buffer));
    if (part.done) break;
    if (done + part.value.byteLength > file.size) throw new Error('the file grew while it was read');
    core.HEAPU8.set(part.value, at + done);
    done += part.value.byteLength;
    buffer = part.value.buffer;
    report(done);
  }
  if (done !== file.size) throw new Error('the file shrank while it was read');
}

// Copies the given runs of the file into the core's memory at `at`.
function fill(core, at, file, small, runs, report = () => {}) {
  const reader = small ? null : new FileReaderSync();
  for (const [offset, length] of runs) {
    for (let done = 0; done < length; done += chunk) {
      const end = Math.min(length, done + chunk);
      const piece = small ? small.subarray(offset + done, offset + end)
        : new Uint8Array(reader.readAsArrayBuffer(file.slice(offset + done, offset + end)));
      core.HEAPU8.set(piece, at + offset + done);
      report(offset + end);
    }
  }
}

// An output kept as one run of all its bytes: a plain copy of another
// layout, which no longer lines up with the source.
function wholeCopy(output) {
  return output.runs.length === 1 && output.runs[0][0] === 0 && output.runs[0][1] === output.length;
}

// The `--info --json` line of the copy a run made, so that a card shows
// what the copy holds: its runs laid over the file's bytes (an --info run
// also patches the bytes it was lent), or a whole copy lent under its own
// name. Last of a file's runs: nothing is put back after it.
async function copyLine(core, at, key, path, small, output) {
  let name = path;
  if (wholeCopy(output)) {
    name = output.path.startsWith('-') ? './' + output.path : output.path;
    if (await offer(core, name, { size: output.bytes.length }, output.bytes, () => {}) === 0) return null;
  } else {
    core.HEAPU8.set(small, at);
    let from = 0;
    for (const [offset, length] of output.runs) {
      core.HEAPU8.set(output.bytes.subarray(from, from + length), at + offset);
      from += length;
    }
  }
  const info = run(core, ['--info', '--json', key, name]);
  return info && info.report.startsWith('{') ? info.report.split('\n')[0] : null;
}

function run(core, args) {
  const argv = ['headerwright', ...args].map((a) => encoder.encode(a + '\0'));
  const packed = core._malloc(argv.reduce((n, a) => n + a.length, 0));
  if (packed === 0) return null;
  let at = packed;
  for (const a of argv) {
    core.HEAPU8.set(a, at);
    at += a.length;
  }
  stderr = [];
  const result = core._headerwright_run(packed, argv.length);
  core._free(packed);
  if (result === 0) return null;
  const start = core._headerwright_text(result);
  const report = decoder.decode(core.HEAPU8.subarray(start, start + core._headerwright_text_length(result)));
  const outputs = JSON.parse(text(core, core._headerwright_outputs(result)));
  outputs.forEach((output, i) => {
    const bytes = core._headerwright_output_bytes(result, i);
    const size = output.runs.reduce((n, r) => n + r[1], 0);
    output.bytes = core.HEAPU8.slice(bytes, bytes + size);
  });
  const status = core._headerwright_status(result);
  core._headerwright_release(result);
  return { report, status, stderr: stderr.join('\n'), outputs };
}

// The `--info` report of one file, for its card's header fields: asked
// for when a person opens them, so a batch runs the core twice a file.
async function info(core, job) {
  const { id, file, options } = job;
  const path = job.path.startsWith('-') ? './' + job.path : job.path;
  try {
    const at = await offer(core, path, file, null, () => {});
    if (at === 0) return { id, report: null };
    const result = run(core, ['--info', options.key, path]);
    return { id, report: result && result.report };
  } catch (e) {
    return { id, report: null };
  } finally {
    if (!stopped) core._headerwright_withdraw();
  }
}

// The sources of the offered file at path as the core reads them, one at
// a time so that its memory holds one member: null when it is no archive,
// else its members (or the archive itself when it cannot be read or holds
// no files), each { name, naming, bytes } or { name, naming, unreadable },
// `name` being ARCHIVE/MEMBER and `naming` what its copies are named after.
function members(core, path) {
  const namePtr = cString(core, path);
  const opened = namePtr === 0 ? -1 : core._headerwright_members(namePtr);
  core._free(namePtr);
  if (opened === 0) return null;
  const found = [];
  for (let next; opened === 1 && (next = core._headerwright_next_member()) !== 0;) {
    const entry = JSON.parse(text(core, core._headerwright_member_text(next)));
    if (entry.length !== undefined) {
      const at = core._headerwright_member_bytes(next);
      entry.bytes = core.HEAPU8.slice(at, at + entry.length);
    }
    core._headerwright_member_release(next);
    if (entry.name === undefined) return [...found, { name: path, unreadable: tooLarge }];
    found.push(entry);
  }
  return opened === 1 ? found : [{ name: path, unreadable: tooLarge }];
}

// The members of an archive, each run as a file of its own under the name
// ARCHIVE/MEMBER and handed over as a member, so that the core names its
// copy as the command line does (beside the archive) and takes it for an
// image even when it is an archive itself; each answer carries its
// member's bytes for the page to run it again.
async function unpack(core, job, path, found) {
  const answers = [];
  for (const [index, { name, naming, bytes, unreadable }] of found.entries()) {
    const member = {
      index, count: found.length, path: job.path + name.slice(path.length), naming, bytes: bytes || new Uint8Array(0),
    };
    if (unreadable !== undefined) {
      answers.push({ id: job.id, member, unreadable });
      continue;
    }
    const run = { ...job, file: new File([bytes], member.path.slice(member.path.lastIndexOf('/') + 1)), path: member.path, naming };
    answers.push({ ...await work(core, run, bytes), id: job.id, member });
  }
  return answers;
}

// One file's runs; its answer, or the answers of its members when it is
// an archive. `given`: a member's bytes, in hand already.
async function work(core, job, given = null) {
  const { id, file, options } = job;
  // A name that starts like an option is named as a shell user would name it.
  const path = job.path.startsWith('-') ? './' + job.path : job.path;
  const unreadable = (reason) => ({ id, unreadable: reason });
  if (stopped) return unreadable('the checking engine stopped; reload the page to go on');
  if (file.size > limit) return unreadable(tooLarge);
  const large = file.size > progressFrom && given === null;
  let told = 0;
  const report = (done) => {
    if (!large || (done - told < 16 * MiB && done < file.size)) return;
    told = done;
    self.postMessage({ type: 'progress', id, done, total: file.size });
  };
  let small = given;
  try {
    if (!large && small === null) small = new Uint8Array(await job.read);
  } catch (e) {
    return unreadable('this browser could not read the file');
  }
  // What the benchmark times: from the bytes in hand (a large file's are
  // read as they go in) to the reports.
  const started = performance.now();
  const check = options.mode === 'check';
  // The file is read once. Every run patches the bytes it was lent, so
  // before the next they are put back from the file: the runs a repair
  // changed are exactly those it reports, and in check mode a repair run
  // goes first to learn them.
  let json;
  let result;
  let copy = null;
  try {
    const at = await offer(core, path, file, small, report, job.naming);
    if (at === 0) return unreadable(tooLarge);
    // An archive: the core reads its members, which run one by one.
    const found = job.naming === undefined ? members(core, path) : null;
    if (found !== null) {
      core._headerwright_withdraw();
      return await unpack(core, job, path, found);
    }
    // A plain copy comes back whole, in its own offsets (a copier header
    // left out shifts them): only the whole file puts the source back then.
    const putBack = (done) => {
      if (done.outputs.some(wholeCopy) || done.report.includes('\nError writing ROM file')) {
        fill(core, at, file, small, [[0, file.size]]);
      } else {
        for (const output of done.outputs) fill(core, at, file, small, output.runs);
      }
    };
    const shown = shownArgs(options, path);
    const first = run(core, check ? [options.key, path] : shown);
    if (first === null) return unreadable(tooLarge);
    putBack(first);
    json = run(core, ['--info', '--json', options.key, path]);
    result = first;
    if (json !== null && check) {
      putBack(first);
      result = run(core, shown);
    }
    // With auto and both repairs asked for, the logo goes to the files found
    // to be of its families.
    const detected = json !== null && json.report.startsWith('{') ? JSON.parse(json.report.split('\n')[0]).console : null;
    if (!check && options.key === 'auto' && options.fixLogo && options.fixSize && logoFamilies.includes(detected)) {
      putBack(first);
      result = run(core, shownArgs(options, path, detected));
      if (result === null) return unreadable(tooLarge);
    }
    if (json === null || result === null) return unreadable(tooLarge);
    // A large file's copy changes its checksums alone: no repair on request
    // applies to a family that large.
    if (!check && small && result.outputs.length === 1 && !result.report.includes('\nError writing ROM file')) {
      copy = await copyLine(core, at, options.key, path, small, result.outputs[0]);
    }
  } catch (e) {
    return unreadable(stopped ? tooLarge : 'this browser could not read the file');
  } finally {
    if (!stopped) core._headerwright_withdraw();
  }
  const line = json.report.split('\n')[0];
  if (!line.startsWith('{')) return unreadable(json.stderr.split('\n').filter(Boolean).pop() || 'the core gave no verdict');
  return {
    id,
    json: line,
    report: result.report,
    stderr: result.stderr,
    status: result.status,
    outputs: result.outputs,
    copy,
    ms: performance.now() - started,
  };
}

// Verdicts go to the page in groups, with the bytes of their outputs
// moved rather than copied; the memory the core has grown to goes along,
// so the page knows when a fresh worker would give it back.
let held = [];
let heldSince = 0;
// Set while the page has more files of a batch on their way: the verdicts
// held then go at their time, not whenever the queue runs dry.
let moreComing = false;
let flushTimer = null;
function flush() {
  clearTimeout(flushTimer);
  flushTimer = null;
  if (held.length === 0) return;
  const transfer = held.flatMap((r) => [...(r.outputs || []).map((o) => o.bytes.buffer),
    ...(r.member ? [r.member.bytes.buffer] : [])]);
  self.postMessage({ type: 'results', results: held, memory: loadedCore ? loadedCore.HEAPU8.length : 0 }, transfer);
  held = [];
}

// Files wait here in the order they came; the next few are read ahead,
// since a File gives its bytes only through a round trip to the browser,
// which costs more than checking a small one.
const queued = [];
const readAhead = 16;
let draining = false;
function readSoon() {
  for (const job of queued.slice(0, readAhead)) {
    if (job.read || job.info || job.file.size > progressFrom) continue;
    job.read = job.file.arrayBuffer();
    job.read.catch(() => {});
  }
}

// A file whose bytes the page read comes as them: they stand in for the
// File, which is then only asked its size.
function withBytes(job) {
  if (!job.bytes) return job;
  return { ...job, file: { size: job.bytes.length }, read: Promise.resolve(job.bytes.buffer) };
}

async function drain(core) {
  while (queued.length > 0) {
    readSoon();
    const job = queued.shift();
    if (job.info) {
      self.postMessage({ type: 'info', ...await info(core, job) });
      continue;
    }
    // A large file takes long: what is done before it is shown first.
    if (job.file.size > progressFrom) flush();
    if (held.length === 0) heldSince = performance.now();
    const done = await work(core, job);
    held.push(...(Array.isArray(done) ? done : [done]));
    if ((queued.length === 0 && !moreComing) || performance.now() - heldSince >= flushAfterMs) flush();
  }
  draining = false;
  if (held.length > 0 && flushTimer === null) {
    flushTimer = setTimeout(flush, Math.max(0, heldSince + flushAfterMs - performance.now()));
  }
}

let loadedCore = null;
const ready = Promise.resolve(loaded.ready || loaded).then((core) => { loadedCore = core; return core; });
self.onmessage = (event) => {
  // A person waits for the header fields they opened: they go first.
  if (event.data.info) queued.unshift({ ...event.data.info, info: true });
  else {
    queued.push(...event.data.jobs.map(withBytes));
    moreComing = event.data.more;
    // Files come a few at a time: those sent as Files are read ahead as
    // they come, not only when the one before is done.
    if (draining) readSoon();
  }
  if (draining) return;
  draining = true;
  ready.then(drain);
};
ready.then((core) => {
  const keys = text(core, core._headerwright_console_keys());
  for (const members of keys.split('\n').filter(Boolean).map((family) => family.split(' '))) {
    for (const key of members) familyOf[key] = members[0];
  }
  self.postMessage({ type: 'ready', keys });
});
