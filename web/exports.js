// What leaves the page as a download: the zip of every repaired copy, the
// JSON lines and the CSV of every verdict.

import { Zip, ZipPassThrough } from './fflate.js';

const MiB = 1024 * 1024;
const slice = 16 * MiB;

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Names for the zip that no unzip folds into one: a name already taken
// (in any letter case, as Windows and macOS compare them) gets " (2)",
// " (3)", ... before its extension.
function uniqueNames(names) {
  const taken = new Set();
  return names.map((name) => {
    const slash = name.lastIndexOf('/') + 1;
    const dot = name.lastIndexOf('.');
    const cut = dot > slash ? dot : name.length;
    let unique = name;
    for (let n = 2; taken.has(unique.toLowerCase()); ++n) unique = `${name.slice(0, cut)} (${n})${name.slice(cut)}`;
    taken.add(unique.toLowerCase());
    return unique;
  });
}

// One archive of the given { name, blob } entries, stored as they are:
// ROM images hardly compress, and storing keeps a large one quick. Each
// goes in through 16 MiB slices, the last one marked as its end; what the
// zip writer gives goes into a Blob every 64 MiB, so the page never holds
// much of it.
async function zipOf(entries) {
  const pieces = [];
  let parts = [];
  let held = 0;
  let failure = null;
  const zip = new Zip((error, data) => {
    if (error) failure = error;
    parts.push(data);
    held += data.length;
    if (held >= 64 * MiB) {
      pieces.push(new Blob(parts));
      parts = [];
      held = 0;
    }
  });
  const names = uniqueNames(entries.map((e) => e.name));
  for (const [i, { blob }] of entries.entries()) {
    const entry = new ZipPassThrough(names[i]);
    zip.add(entry);
    if (blob.size === 0) entry.push(new Uint8Array(0), true);
    for (let at = 0; at < blob.size; at += slice) {
      entry.push(new Uint8Array(await blob.slice(at, at + slice).arrayBuffer()), at + slice >= blob.size);
    }
  }
  zip.end();
  if (failure) throw failure;
  return new Blob([...pieces, ...parts], { type: 'application/zip' });
}

// The lines `--info --json` prints for the files, one a file.
function jsonLines(lines) {
  return new Blob(lines.map((line) => line + '\n'), { type: 'application/jsonl' });
}

// A cell a spreadsheet reads as text: one that starts like a formula
// gets a leading quote, and one with a quote, comma or line break is
// quoted, its quotes doubled.
function csvCell(value) {
  let text = value === null || value === undefined ? '' : String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = "'" + text;
  return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

const csvColumns = ['file', 'console', 'layout', 'verdict', 'reason', 'field', 'offset', 'stored', 'computed'];

// One row a checksum field, and one for a file without fields, from the
// files' `--info --json` verdicts.
function csvOf(verdicts) {
  const rows = [csvColumns];
  for (const j of verdicts) {
    const head = [j.file, j.console, j.layout, j.verdict, j.reason];
    if (j.fields.length === 0) rows.push([...head, '', '', '', '']);
    for (const f of j.fields) rows.push([...head, f.field, f.offset, f.stored, f.computed]);
  }
  return new Blob([rows.map((row) => row.map(csvCell).join(',')).join('\r\n') + '\r\n'], { type: 'text/csv' });
}

export { save, uniqueNames, zipOf, jsonLines, csvOf };
