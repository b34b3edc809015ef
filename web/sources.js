// Files in: what the file inputs, a drop and a folder handle give, each
// turned into sources of the same shape, { file, path, handle }, where path
// is the name the core sees (a folder's files under their path from the
// folder) and handle, when there is one, is where an in-place repair
// writes. A new kind of source is one more function here that gives that.

const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
const byPath = (a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

function fromFiles(list) {
  return [...list].map((file) => ({ file, path: file.name }));
}

// A folder chooser's files, under their path from the folder, in name order.
function fromFolderFiles(list) {
  return [...list].map((file) => ({ file, path: file.webkitRelativePath || file.name })).sort(byPath);
}

function readAll(reader) {
  return new Promise((resolve, reject) => {
    const all = [];
    const next = () => reader.readEntries((some) => {
      if (some.length === 0) return resolve(all);
      all.push(...some);
      next();
    }, reject);
    next();
  });
}

// Every file below a dropped entry, each with its path from the drop.
async function walkEntry(entry) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    return [{ file, path: entry.fullPath.replace(/^\//, '') }];
  }
  const children = await readAll(entry.createReader());
  children.sort(byName);
  const found = [];
  for (const child of children) found.push(...await walkEntry(child));
  return found;
}

// Every file below a directory handle, with the handle to write it back.
async function fromDirectoryHandle(directory, prefix = directory.name + '/') {
  const children = [];
  for await (const handle of directory.values()) children.push(handle);
  children.sort(byName);
  const found = [];
  for (const handle of children) {
    const path = prefix + handle.name;
    if (handle.kind === 'directory') found.push(...await fromDirectoryHandle(handle, path + '/'));
    else found.push({ file: await handle.getFile(), path, handle });
  }
  return found;
}

// Entries are to be had only while the drop event runs: this takes them
// at once and resolves to the sources after.
function fromDrop(transfer) {
  if (!transfer) return Promise.resolve([]);
  const items = [...(transfer.items || [])].filter((item) => item.kind === 'file');
  const dropped = items.map((item) => ({ entry: item.webkitGetAsEntry && item.webkitGetAsEntry(), file: item.getAsFile() }));
  if (dropped.length === 0) return Promise.resolve(fromFiles(transfer.files || []));
  return (async () => {
    const found = [];
    for (const { entry, file } of dropped) {
      if (entry && entry.isDirectory) found.push(...await walkEntry(entry));
      else if (file) found.push({ file, path: file.name });
    }
    return found;
  })();
}

export { fromFiles, fromFolderFiles, fromDrop, fromDirectoryHandle };
