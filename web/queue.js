// The queue of files for the core, and the worker it runs in. A batch goes
// to the worker in one message and queues there behind the batches before
// it; verdicts come back in the order the files went in.

// A worker whose WebAssembly memory grew past this is ended at Clear and
// started anew: a WebAssembly memory never shrinks, so one large image
// would otherwise keep its size for the life of the tab.
const keepMemoryUpTo = 64 * 1024 * 1024;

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

  const asked = new Map();  // id -> what waits for a file's --info report

  function start() {
    for (const answer of asked.values()) answer(null);
    asked.clear();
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
    // jobs: [{ id, file, path, options }], in one message: one a file
    // costs more than checking a small one.
    send(jobs) {
      waiting += jobs.length;
      // A File read from disk learns its size on first use, one at a time;
      // asked here first, that is several times quicker than inside the
      // copy a message makes of it.
      for (const job of jobs) job.file.size;
      worker.postMessage({ jobs: jobs.map(({ id, file, path, options, naming }) => ({ id, file, path, options, naming })) });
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
