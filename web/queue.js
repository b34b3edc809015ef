// The queue of files for the core, and the worker it runs in. The files of
// a batch go to the worker in the order they came, behind the batches
// before them; verdicts come back in that order.

// A worker whose WebAssembly memory grew past this is ended at Clear and
// started anew: a WebAssembly memory never shrinks, so one large image
// would otherwise keep its size for the life of the tab.
const keepMemoryUpTo = 64 * 1024 * 1024;

// A File sent to the worker costs a round trip to the browser for its size
// (as much as reading a small file), which the page would pay once a file,
// one after another. So the page reads the files' bytes itself, many at
// once, without asking any size, and sends the bytes along; a file still
// going past readUpTo goes as a File, which the worker reads as it checks.
const readUpTo = 1024 * 1024;
const readingAtOnce = 64;

// The file's bytes, or null past readUpTo or when they cannot be read
// here (the worker then says what it finds).
async function bytesOf(file) {
  const parts = [];
  let length = 0;
  try {
    const reader = file.stream().getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      length += value.length;
      if (length > readUpTo) {
        reader.cancel().catch(() => {});
        return null;
      }
    }
  } catch (e) {
    return null;
  }
  const [only] = parts;
  if (parts.length === 1 && only.byteOffset === 0 && only.byteLength === only.buffer.byteLength) return only;
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

// The page in one file (headerwright.html) holds the worker's own source
// and starts it from a blob: URL, the one kind a page opened from disk may
// start; the served page starts its module beside it.
const workerSource = document.getElementById('core-worker');
let workerUrl = null;
function newWorker() {
  if (!workerSource) return new Worker(new URL('./core-worker.js', import.meta.url), { type: 'module' });
  workerUrl ||= URL.createObjectURL(new Blob([workerSource.textContent], { type: 'text/javascript' }));
  return new Worker(workerUrl);
}

// handlers: ready(keys), progress(id, done, total), results(list).
function startQueue(handlers) {
  let worker = null;
  let memory = 0;
  let waiting = 0;  // files sent and not yet answered
  // Files not yet sent, in order, readingAtOnce of them read at a time.
  let unsent = [];
  let reading = 0;
  // Whether the last file whose size came to light was past readUpTo, and
  // how many did: a folder's files are mostly alike, and reading the start
  // of a large one here only to send it as a File slows the worker's reads
  // of it and the others. The first file of a queue is read alone.
  let large = false;
  let known = 0;

  const asked = new Map();  // id -> what waits for a file's --info report

  function startReads() {
    for (const entry of unsent.slice(0, 4 * readingAtOnce)) {
      if (reading >= (known ? readingAtOnce : 1)) return;
      if (entry.reading) continue;
      entry.reading = true;
      if (large) {
        // Sent as a File: its size, asked then, says how to send the next.
        entry.bytes = null;
        return;
      }
      reading += 1;
      const list = unsent;
      bytesOf(entry.job.file).then((bytes) => {
        if (list !== unsent) return;  // dropped at Clear
        reading -= 1;
        entry.bytes = bytes;
        large = bytes === null;
        known += 1;
        pump();
      });
    }
  }

  // Sends the files at the head whose bytes are in (or that go as Files),
  // in one message, and starts reading the next. A slow file at the head
  // holds up the sending, not the reading of the files behind it.
  function pump() {
    for (;;) {
      startReads();
      let ready = 0;
      while (ready < unsent.length && unsent[ready].bytes !== undefined) ++ready;
      if (ready === 0) return;
      const jobs = unsent.splice(0, ready).map(({ job: { id, file, path, options, naming }, bytes }) => {
        if (bytes) return { id, bytes, path, options, naming };
        // Asked here, the size costs less than inside the message's copy
        // of the File.
        large = file.size > readUpTo;
        known += 1;
        return { id, file, path, options, naming };
      });
      worker.postMessage({ jobs, more: unsent.length > 0 }, jobs.filter((j) => j.bytes).map((j) => j.bytes.buffer));
    }
  }

  function start() {
    for (const answer of asked.values()) answer(null);
    asked.clear();
    unsent = [];
    reading = 0;
    large = false;
    known = 0;
    worker = newWorker();
    memory = 0;
    waiting = 0;
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'ready') handlers.ready(message.keys);
      else if (message.type === 'progress') handlers.progress(message.id, message.done, message.total);
      else if (message.type === 'info') {
        asked.get(message.id)?.(message.report);
        asked.delete(message.id);
      } else if (message.type === 'results') {
        memory = message.memory;
        // An archive's file is answered by the last of its members.
        waiting -= message.results.filter((r) => !r.member || r.member.index === r.member.count - 1).length;
        handlers.results(message.results);
      }
    };
  }
  start();

  return {
    // jobs: [{ id, file, path, options, naming }].
    send(jobs) {
      waiting += jobs.length;
      unsent.push(...jobs.map((job) => ({ job, bytes: undefined, reading: false })));
      pump();
    },
    // The `--info` report of a job's file, or null.
    info({ id, file, path, options, naming }) {
      return new Promise((resolve) => {
        asked.set(id, resolve);
        worker.postMessage({ info: { id, file, path, options, naming } });
      });
    },
    // Drops every file still queued and gives back memory a large image
    // took, by starting a fresh worker when either is there to drop.
    reset() {
      if (waiting === 0 && memory <= keepMemoryUpTo) return;
      worker.terminate();
      start();
    },
  };
}

export { startQueue };
