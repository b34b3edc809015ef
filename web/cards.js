// The cards and the table row of each file: what the core said of it, in
// plain words. Nothing here decides anything about a ROM; the words come
// from the `--info --json` line and the report of the file's run.

const MiB = 1024 * 1024;

// The families by their first key, as people call them.
const familyNames = {
  gba: 'Game Boy Advance',
  gb: 'Game Boy / Color / Super Game Boy',
  ms: 'Master System / Mark III / Game Gear',
  md: 'Mega Drive / Genesis / 32X',
  snes: 'SNES / Super Famicom',
  n64: 'Nintendo 64',
  nds: 'Nintendo DS / DSi',
  ws: 'WonderSwan / Color',
};
// A console as the command line's list of keys names it, by key, or by
// the first key of its family for the other keys.
const keyNames = {
  '32x': '32X', gba: 'Game Boy Advance', gb: 'Game Boy/GB Color/Super GB', md: 'Genesis/Mega Drive',
  ms: 'Master System', n64: 'Nintendo 64', nds: 'Nintendo DS', snes: 'SNES', ws: 'WonderSwan/WonderSwan Color',
};
// The model, where the report's lines name it; the family's name otherwise.
const models = [
  [/^Processing Game Boy Color ROM$|^Processing Game Boy ROM with Game Boy Color/, 'Game Boy Color'],
  [/^Processing Super Game Boy ROM$/, 'Super Game Boy'],
  [/^Processing Game Boy ROM$/, 'Game Boy'],
  [/^Processing SEGA 32X ROM$/, '32X'],
  [/^Processing SEGA Genesis\/Mega Drive ROM$/, 'Mega Drive / Genesis'],
  [/^Processing Master System ROM$/, 'Master System'],
  [/Game Gear ROM\. /, 'Game Gear'],
  [/Mark III ROM\. /, 'Mark III'],
  [/^Processing SNES /, 'SNES'],
  [/^Processing Nintendo DSi ROM$/, 'Nintendo DSi'],
  [/^Processing Nintendo DSi-enhanced ROM$/, 'Nintendo DS (DSi-enhanced)'],
  [/^Processing Nintendo DS ROM$/, 'Nintendo DS'],
  [/^Processing WonderSwan Color ROM$/, 'WonderSwan Color'],
  [/^Processing WonderSwan ROM$/, 'WonderSwan'],
];
// How a card names the layout a file came in (the JSON's "layout").
const layoutNames = {
  plain: '',
  'copier header': ' (behind a 512-byte copier header)',
  smd: ' (interleaved .smd)',
  v64: ' (byte-swapped .v64)',
  n64: ' (little-endian .n64)',
};
// A checksum field as a card names it, and how many hex digits it has,
// by console key and the field's JSON name; a field missing here shows
// under its JSON name, with as many digits as its value needs.
const fieldLabels = {
  gb: { 'header checksum': ['header checksum', 2], checksum: ['global checksum', 4] },
  gba: { complement: ['header complement', 2] },
  md: { checksum: ['checksum', 4] },
  ms: { checksum: ['checksum', 4] },
  snes: { checksum: ['checksum', 4], 'checksum complement': ['checksum complement', 4] },
  n64: { crc1: ['CRC1', 8], crc2: ['CRC2', 8] },
  nds: {
    'header crc': ['header CRC', 4], 'banner crc 1': ['banner CRC 1', 4], 'banner crc 2': ['banner CRC 2', 4],
    'banner crc 3': ['banner CRC 3', 4], 'banner crc 4': ['banner CRC 4', 4],
  },
  ws: { checksum: ['checksum', 4] },
};
// The verdicts in the order the status line and the announcement count
// them, each with the class its badge wears.
const verdicts = [
  ['repaired', 'repaired'], ['needs repair', 'repaired'], ['OK', 'ok'], ['not checked', 'unchecked'],
  ['not a ROM', 'no-rom'], ['unreadable', 'unreadable'],
];
const badgeClass = Object.fromEntries(verdicts);
const verdictOrder = verdicts.map(([words]) => words);

function sizeText(bytes) {
  return bytes >= MiB ? (bytes / MiB).toFixed(bytes >= 100 * MiB ? 0 : 1) + ' MiB' : bytes + ' bytes';
}

function hex(value, digits) {
  return '0x' + value.toString(16).toUpperCase().padStart(digits, '0');
}

function baseName(path) { return path.slice(path.lastIndexOf('/') + 1); }

// A file's name, breakable after `_`, `-`, `.` and `/` before anywhere else.
function nameElement(tag, path) {
  const node = element(tag, 'file-name');
  for (const part of path.split(/(?<=[_\-./])/)) node.append(part, document.createElement('wbr'));
  node.lastChild.remove();
  return node;
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The family key a console key belongs to, from the core's list.
let familyOf = {};
function knowKeys(families) {
  familyOf = Object.fromEntries(families.flatMap((members) => members.map((key) => [key, members[0]])));
}

function keyName(key) { return keyNames[key] || keyNames[familyOf[key]] || key; }

function wroteCopy(job) {
  return job.options.mode !== 'check' && job.outputs && job.outputs.length > 0 && !job.writeError;
}

// A plain copy of a sound image in another layout changes no field: the
// image is OK, and its copy is offered all the same.
function layoutOnly(job) {
  return job.options.plain && job.json.verdict === 'OK' && !/^Updating /m.test(job.report || '');
}

// A repair on request can change a file whose checksums all matched, or
// one no console recognised before it.
function verdictWords(job) {
  if (wroteCopy(job) && !layoutOnly(job)) return 'repaired';
  switch (job.json.verdict) {
    case 'OK': return 'OK';
    case 'FAILED':
      return wroteCopy(job) ? 'repaired' : 'needs repair';
    case 'UNCHECKED': return 'not checked';
    case 'NO HEADER': return 'not a ROM';
    default: return 'unreadable';
  }
}

// The command line's refusal to repair an image as another family's.
const refusal = /^Not repaired: the image is (an? .+ image, not an? .+ one)$/m;

// The one line under the verdict, where the verdict needs one.
function verdictReason(job, words) {
  if (job.writeError) return 'The file could not be written: ' + job.writeError;
  const refused = refusal.exec(job.report || '');
  if (refused) return 'Not repaired: ' + refused[1];
  if (words === 'not a ROM') {
    if (job.file.size === 0) return 'empty file';
    return job.options.key === 'auto' ? 'No console this page knows recognised its header.'
      : `Not a ${keyName(job.options.key)} image: its header was not found`;
  }
  if (words === 'not checked' || words === 'unreadable') {
    if (job.json.reason) return job.json.reason;
    const said = (job.stderr || '').split('\n').filter(Boolean).pop();
    return said ? said.slice(said.lastIndexOf(': ') + 2) : '';
  }
  if (words === 'needs repair' && job.options.mode !== 'check') return 'No repaired copy was made; the report says why.';
  return '';
}

function consoleName(json, report) {
  if (!json.console) return '';
  const lines = (report || '').split('\n');
  const model = models.find(([line]) => lines.some((l) => line.test(l)));
  const name = model ? model[1] : familyNames[json.console] || json.console;
  return name + (layoutNames[json.layout] ?? ` (${json.layout})`);
}

// A field as the card shows it: what the file held, and what its copy
// holds where a copy was made (a repair on request can change more than
// the sum), or what the check computed.
function fieldLine(json, field, copy) {
  const made = copy && copy.fields.find((f) => f.field === field.field);
  if (made) field = { ...field, computed: made.stored };
  const widest = Math.max(field.stored, field.computed);
  const [label, digits] = (fieldLabels[json.console] || {})[field.field] ||
    [field.field, widest > 0xFFFF ? 8 : widest > 0xFF ? 4 : 2];
  const line = field.stored === field.computed
    ? `${label} ${hex(field.stored, digits)} ✓`
    : `${label} ${hex(field.stored, digits)} → ${hex(field.computed, digits)}`;
  return { label, line, matched: field.stored === field.computed };
}

// The report's lines that go without saying: the banner's, the steps,
// the checksum comparisons (shown as field lines), the writes, the
// totals, and the not-found line of auto (said by the verdict). Any other
// line says something is wrong and is shown in the card's head.
const routineLines = [
  /^outROM: /, /^Opening file: /, /^Detected console: /, /^Processing /, /^Calculating /, /^Skipping 512-byte /,
  /^Reading (byte-swapped|interleaved|little-endian) /, /^Boot code: /, /^Checking (for BSX code|ROM type) /,
  /^Map mode: /, / in header \(0x[0-9a-f]+\) (matches|does not match) calculated /, /^Updating /,
  /^Writing ROM file /, /^Data not changed/, /^Plain layout: /, /^Check (OK|FAILED)/, /^Checked \d+ files?: /,
  /^No .* header found\.$/, refusal,
];

// With a copy made, a line the run answered with an update (the size
// byte, the logo, the GBA's fixed value) is no longer a problem.
// A line that names the command line's flag for a repair names the page's
// checkbox for it.
function warningLines(report, wrote) {
  const lines = (report || '').split('\n');
  // The banner ends at the first empty line.
  return lines.slice(lines.indexOf('') + 1).filter((line, i, rest) => line && !routineLines.some((r) => r.test(line)) &&
    !(wrote && /^Updating /.test(rest[i + 1]))).map((line) => line.replace(/: --fix-logo \S+ repairs it$/,
    ': Fix the logo repairs it'));
}

// How the head names a header byte a copy changed, by its JSON name.
const changedLabels = { 'rom size': 'ROM size byte' };

// What a copy changed beyond the checksum fields, in the card's head:
// each header field whose bytes differ, and the logo once its note is gone.
function copyChanges(json, copy) {
  if (!copy) return [];
  const changes = [];
  for (const field of json.header || []) {
    const made = (copy.header || []).find((f) => f.field === field.field);
    if (!made || made.raw === field.raw || field.field === 'title') continue;
    const bytes = (raw) => raw.match(/../g).map((b) => '0x' + b.toUpperCase()).join(' ');
    changes.push(`${changedLabels[field.field] || field.field} ${bytes(field.raw)} → ${bytes(made.raw)}`);
  }
  for (const note of json.notes || []) {
    if (!/^Nintendo logo /.test(note) || (copy.notes || []).includes(note)) continue;
    const differing = / differs in (\d+ of \d+) bytes/.exec(note);
    changes.push('Nintendo logo repaired' + (differing ? ` (${differing[1]} bytes)` : ''));
  }
  return changes;
}

// The header lines of an `--info` report, without their indent: the
// fields, then the notes.
function headerLines(report) {
  const lines = report.split('\n');
  const from = lines.indexOf('Header fields:');
  if (from < 0) return [];
  const block = [];
  for (const line of lines.slice(from + 1)) {
    if (!line.startsWith('  ')) break;
    block.push(line.slice(2));
  }
  return block;
}

// The disclosure of a card's header fields, filled from the file's
// `--info` report the first time it opens.
function headerDisclosure(job, askInfo) {
  const details = element('details', 'header-fields');
  const list = element('ul', 'header-lines');
  details.append(element('summary', null, 'Header'), list);
  let asked = false;
  details.addEventListener('toggle', async () => {
    if (!details.open || asked) return;
    asked = true;
    details.setAttribute('aria-busy', 'true');
    const report = await askInfo(job);
    details.removeAttribute('aria-busy');
    if (report === null) {
      list.replaceWith(element('p', 'message', 'The header fields could not be read.'));
      return;
    }
    list.append(...headerLines(report).map((line) => {
      const item = element('li', null, line);
      item.dataset.headerLine = '';
      return item;
    }));
    details.dataset.loaded = 'true';
  });
  return details;
}

// The repairs on request a report's line points to: the run option, the
// line, and the button that runs the file again with it.
const repairOffers = [
  ['fixLogo', /^Nintendo logo (not found at|at) ROM location /, 'Repair with the logo fixed'],
  ['fixSize', /^ROM size byte 0x[0-9A-Fa-f]{2} declares /, 'Repair with the size byte fixed'],
];

// What changed, in a few words: the line a collapsed card keeps.
function changedText(words, fields, reason) {
  const differing = fields.filter((f) => !f.matched).map((f) => f.label).join(', ');
  if (words === 'repaired' && differing) return `${differing} fixed`;
  if (words === 'needs repair' && differing) return `${differing} differs`;
  return words === 'OK' ? '' : reason;
}

// The copy offered for download: the dropped file itself, with the runs
// the core changed laid over it, or a plain copy's own bytes alone (its
// offsets are not the file's). Made when first asked for: a Blob costs a
// round trip to the browser, too many for a batch of hundreds.
function repairedCopy(job, output) {
  if (output.blob) return output.blob;
  const [first] = output.runs;
  if (output.runs.length === 1 && first[0] === 0 && first[1] === output.length) {
    output.blob = new Blob([output.bytes], { type: 'application/octet-stream' });
    return output.blob;
  }
  const parts = [];
  let at = 0;
  let from = 0;
  for (const [offset, length] of output.runs) {
    if (offset > at) parts.push(job.file.slice(at, offset));
    parts.push(output.bytes.subarray(from, from + length));
    from += length;
    at = offset + length;
  }
  if (at < output.length) parts.push(job.file.slice(at, output.length));
  output.blob = new Blob(parts, { type: 'application/octet-stream' });
  return output.blob;
}

// A link to a repaired copy, its URL made when the link is first pointed
// at, focused or followed.
function downloadLink(job, output) {
  const link = element('a', 'download', 'Download ');
  link.append(nameElement('span', baseName(output.path)));
  link.download = baseName(output.path);
  link.href = '#';
  const ready = () => {
    if (link.href.startsWith('blob:')) return;
    const url = URL.createObjectURL(repairedCopy(job, output));
    (job.urls ||= []).push(url);
    link.href = url;
  };
  for (const type of ['pointerenter', 'focus', 'click']) link.addEventListener(type, ready);
  return link;
}

// A card's placeholder while its file is read, for a file large enough
// to show progress.
function progressCard(job) {
  const card = element('li', 'card');
  card.dataset.file = job.path;
  card.setAttribute('aria-busy', 'true');
  const title = element('h2', 'card-title');
  title.append(nameElement('span', job.path));
  card.append(title, element('p', 'progress working', 'Waiting'));
  return card;
}

function showProgress(card, job, done, total) {
  const progress = card.querySelector('.progress');
  if (!progress) return;
  progress.textContent = `Reading ${sizeText(done)} of ${sizeText(total)}… `;
  const bar = element('progress');
  bar.max = total;
  bar.value = done;
  bar.setAttribute('aria-label', 'Reading ' + job.path);
  progress.append(bar);
}

// Fills the card of a finished job (a new one, or its placeholder) and
// makes its table row. `compact` starts the card as one line.
function fillCard(job, card, compact, actions) {
  const { json } = job;
  const words = verdictWords(job);
  job.words = words;
  card.replaceChildren();
  card.removeAttribute('aria-busy');
  card.className = compact ? 'card compact' : 'card';
  card.dataset.file = job.path;
  card.dataset.verdict = json.verdict;
  card.dataset.words = words;
  if (job.ms !== undefined) card.dataset.runMs = job.ms.toFixed(3);
  const title = element('h2', 'card-title');
  title.append(nameElement('span', job.path), ' ', element('span', 'badge ' + badgeClass[words], words));
  card.append(title);
  const reason = verdictReason(job, words);
  const copy = wroteCopy(job) ? job.copyJson : null;
  const fields = json.fields.map((f) => fieldLine(json, f, copy));
  const name = consoleName(json, job.report);
  const changed = changedText(words, fields, reason);
  const titleField = (json.header || []).find((f) => f.field === 'title');
  const heads = [
    titleField && titleField.value && element('span', 'title', titleField.value),
    name && element('span', 'console', name),
    job.options.key !== 'auto' && element('span', 'run-as', 'run as ' + job.options.key),
    compact && changed !== reason && element('span', 'changed', changed),
  ].filter(Boolean);
  if (heads.length) {
    const head = element('p', 'head-line');
    heads.forEach((part, i) => head.append(...(i ? [' · ', part] : [part])));
    card.append(head);
  }
  const changes = copyChanges(json, copy);
  if (changes.length) {
    const list = element('ul', 'changes');
    list.append(...changes.map((line) => element('li', null, line)));
    card.append(list);
  }
  if (reason) card.append(element('p', words === 'unreadable' || job.writeError ? 'message' : 'reason', reason));
  const warnings = warningLines(job.report, wroteCopy(job)).filter((line) => line !== reason);
  if (warnings.length) {
    const list = element('ul', 'warnings');
    list.append(...warnings.map((line) => element('li', null, line)));
    card.append(list);
  }
  // A repair on request the report points to, offered for this file.
  for (const [repair, line, label] of repairOffers) {
    if (job.options[repair] || !warnings.some((w) => line.test(w))) continue;
    const offer = element('button', 'offer', label);
    offer.type = 'button';
    offer.addEventListener('click', () => actions.rerun(job, repair));
    card.append(offer);
  }
  for (const output of job.outputs || []) card.dataset.output = output.path;
  // What is folded or behind Details; a one-line card of a large batch
  // builds it only when opened.
  const body = element('div', 'card-body');
  const fill = () => {
    if ((json.header || []).length || (json.notes || []).length) body.append(headerDisclosure(job, actions.info));
    if (fields.length) {
      body.append(element('h3', 'fields-title', 'Checksums'));
      const list = element('ul', 'fields');
      for (const f of fields) list.append(element('li', f.matched ? 'matched' : 'differs', f.line));
      body.append(list);
    }
    if (job.options.mode !== 'in place') for (const output of job.outputs || []) body.append(downloadLink(job, output));
    if (job.repairedInPlace) body.append(element('p', 'reason', 'Repaired in place.'));
    if (job.report !== undefined) {
      const details = element('details', 'report');
      details.append(element('summary', null, 'Command-line report'), element('pre', 'report-text', job.report));
      if (job.stderr) details.append(element('pre', 'stderr', job.stderr));
      body.append(details);
    }
  };
  card.append(body);
  if (compact) {
    const more = element('button', 'more', 'Details');
    more.type = 'button';
    more.setAttribute('aria-expanded', 'false');
    more.addEventListener('click', () => {
      if (!body.hasChildNodes()) fill();
      const open = card.classList.toggle('compact') === false;
      more.setAttribute('aria-expanded', String(open));
    });
    (card.querySelector('.head-line') || title).after(more);
  } else {
    fill();
  }
  const row = document.createElement('tr');
  row.dataset.verdict = words;
  const badge = element('span', 'badge ' + badgeClass[words], words);
  const verdictCell = element('td');
  verdictCell.append(badge);
  row.append(nameElement('td', job.path), element('td', null, name), verdictCell);
  return { row, fields, reason };
}

export {
  verdictOrder, knowKeys, familyNames, progressCard, showProgress, fillCard, element, repairedCopy, verdictWords, wroteCopy,
};
