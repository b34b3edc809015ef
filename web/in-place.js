// A folder repaired in place, where the browser has showDirectoryPicker:
// the folder is checked first and what would change is listed; only the
// second button writes, and only into those files.

import * as sources from './sources.js';
import { element } from './cards.js';

const $ = (id) => document.getElementById(id);

// Only the changed bytes go into the file; the browser replaces the file
// whole when the writer closes, so a failure leaves it as it was.
async function writeInPlace(job) {
  if (!job.handle || job.outputs.length === 0) return;
  const writer = await job.handle.createWritable({ keepExistingData: true });
  try {
    for (const output of job.outputs) {
      let from = 0;
      for (const [offset, length] of output.runs) {
        await writer.write({ type: 'write', position: offset, data: output.bytes.subarray(from, from + length) });
        from += length;
      }
    }
    await writer.close();
    job.repairedInPlace = true;
  } catch (e) {
    await writer.abort().catch(() => {});
    job.writeError = String(e.message || e);
  }
}

// take(sources, options, onDone) runs a batch; currentOptions() gives the form's.
function startInPlace({ take, currentOptions }) {
  const repairFolder = $('repair-folder');
  const inPlaceSummary = $('in-place-summary');
  const preview = $('in-place-preview');
  const confirm = $('repair-confirm');
  let toRepair = null;  // { directory, jobs } of the last preview

  function showInPlace(text) {
    inPlaceSummary.hidden = false;
    inPlaceSummary.textContent = text;
  }

  function hideInPlace() {
    preview.hidden = true;
    inPlaceSummary.hidden = true;
    toRepair = null;
  }

  function previewInPlace(directory, batch) {
    // An archive is never rewritten: its members are listed with no file to write.
    const jobs = batch.jobs.filter((j) => j.json.verdict === 'FAILED' && j.naming === undefined);
    const n = jobs.length;
    if (n === 0) {
      showInPlace(`Nothing in ${directory.name} would change: no file needs a repair.`);
      return;
    }
    toRepair = { directory, jobs };
    $('in-place-count').textContent = `${n} of ${batch.jobs.length} files in ${directory.name} would change:`;
    $('in-place-list').replaceChildren(...jobs.map((j) => element('li', null, j.path)));
    confirm.textContent = `Repair ${n} ${n === 1 ? 'file' : 'files'} in place`;
    preview.hidden = false;
  }

  if (typeof window.showDirectoryPicker === 'function') {
    $('in-place').hidden = false;
    repairFolder.addEventListener('click', async () => {
      let directory;
      try {
        directory = await window.showDirectoryPicker({ mode: 'readwrite' });
      } catch (e) {
        return;  // the choice was cancelled
      }
      hideInPlace();
      const found = await sources.fromDirectoryHandle(directory);
      if (found.length === 0) return showInPlace(`${directory.name} holds no files.`);
      take(found, { ...currentOptions(), mode: 'check' }, (batch) => previewInPlace(directory, batch));
    });
    confirm.addEventListener('click', async () => {
      if (!toRepair) return;
      const { directory, jobs } = toRepair;
      hideInPlace();
      // The files as they are now, not as the check read them.
      const found = await Promise.all(jobs.map(async ({ path, handle }) => ({ file: await handle.getFile(), path, handle })));
      take(found, { ...jobs[0].options, mode: 'in place' }, (batch) => {
        const repaired = batch.jobs.filter((j) => j.repairedInPlace).map((j) => j.path);
        const failed = batch.jobs.filter((j) => j.writeError).length;
        showInPlace(`Repaired in place in ${directory.name}: ${repaired.length} of ${batch.jobs.length} ` +
          `${batch.jobs.length === 1 ? 'file' : 'files'}` + (repaired.length ? ` (${repaired.join(', ')})` : '') +
          (failed ? `; ${failed} could not be written` : '') + '.');
      });
    });
  }

  return { hide: hideInPlace };
}

export { startInPlace, writeInPlace };
