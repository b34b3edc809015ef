// Archives judged by their content, for the worker: the members of a zip
// file, the stream of a gzip file, and the 7z and RAR signatures, named but
// not read. The core of the page reads no archive, so the zip records are
// read here and the data inflated by the browser's DecompressionStream;
// each member then goes to the core as a file of its own. A member or an
// archive that cannot be read gets the words the command line gives it.
// The npm package reads archives with this same module.

export function archiveReader() {
  const notZip = 'not a readable zip archive';
  const notGzip = 'not a readable gzip file';
  const damaged = 'CRC-32 mismatch: the archive is damaged';
  const signatures = {
    zipLocal: [0x50, 0x4B, 0x03, 0x04],
    zipEnd: [0x50, 0x4B, 0x05, 0x06],
    gzip: [0x1F, 0x8B, 0x08],
    sevenZip: [0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C],
    rar: [0x52, 0x61, 0x72, 0x21, 0x1A, 0x07],
  };
  // Record sizes and field offsets, as the zip APPNOTE lays them out.
  const endRecordSize = 22;
  const endCommentMax = 0xFFFF;
  const zip64LocatorSize = 20;
  const zip64EndSize = 56;
  const centralHeaderSize = 46;
  const localHeaderSize = 30;
  const zip64Marker = 0xFFFFFFFF;
  // Deflate cannot expand by more than this factor, so a stated size past
  // it is a lie, and never allocated.
  const deflateMaxRatio = 1032;
  // The gzip header's flags.
  const gzipHeaderCrc = 0x02, gzipExtra = 0x04, gzipName = 0x08, gzipComment = 0x10, gzipReserved = 0xE0;

  const signatureAt = (bytes, at, signature) =>
    at + signature.length <= bytes.length && signature.every((b, i) => bytes[at + i] === b);
  // Little-endian, up to 8 bytes, as a Number (exact below 2^53).
  const le = (bytes, at, width) => {
    let value = 0;
    for (let i = width; i-- > 0;) value = value * 256 + bytes[at + i];
    return value;
  };
  const inside = (bytes, at, count) => at <= bytes.length && count <= bytes.length - at;

  const crcTable = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c;
  });
  function crc32(bytes) {
    let crc = 0xFFFFFFFF;
    for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
    return (crc ^ 0xFFFFFFFF) >>> 0;
  }

  // The zip end record: the last signature whose comment fits in the file.
  function findEndRecord(bytes) {
    if (bytes.length < endRecordSize) return -1;
    const last = bytes.length - endRecordSize;
    for (let at = last; at >= Math.max(0, last - endCommentMax); --at) {
      if (signatureAt(bytes, at, signatures.zipEnd) && le(bytes, at + 20, 2) <= last - at) return at;
    }
    return -1;
  }

  // Where the central directory is, from the end record or the ZIP64 end
  // record it points to; null for an archive split over several disks.
  function findDirectory(bytes, end) {
    if (le(bytes, end + 4, 2) !== 0 || le(bytes, end + 6, 2) !== 0) return null;
    const place = { entries: le(bytes, end + 10, 2), offset: le(bytes, end + 16, 4), size: le(bytes, end + 12, 4) };
    const locator = end - zip64LocatorSize;
    if (locator < 0 || !signatureAt(bytes, locator, [0x50, 0x4B, 0x06, 0x07])) return place;
    const record = le(bytes, locator + 8, 8);
    if (le(bytes, locator + 4, 4) !== 0 || !inside(bytes, record, zip64EndSize) ||
      !signatureAt(bytes, record, [0x50, 0x4B, 0x06, 0x06]) || le(bytes, record + 20, 4) !== 0) return null;
    return { entries: le(bytes, record + 32, 8), offset: le(bytes, record + 48, 8), size: le(bytes, record + 40, 8) };
  }

  // The sizes and offset a ZIP64 extra field holds for the fields marked
  // so, in their fixed order; false when a marked one is missing.
  function readZip64Extra(bytes, at, length, entry) {
    const fields = ['size', 'compressedSize', 'localHeader'];
    const end = at + length;
    while (end - at >= 4) {
      const id = le(bytes, at, 2);
      const size = le(bytes, at + 2, 2);
      at += 4;
      if (size > end - at) return false;
      if (id === 0x0001) {
        let field = at;
        for (const name of fields) {
          if (entry[name] !== zip64Marker) continue;
          if (at + size - field < 8) return false;
          entry[name] = le(bytes, field, 8);
          field += 8;
        }
        return true;
      }
      at += size;
    }
    return fields.every((name) => entry[name] !== zip64Marker);
  }

  // The file members, in central-directory order, or the reason there are none to be had.
  function listZip(bytes, end) {
    const place = findDirectory(bytes, end);
    if (!place || !inside(bytes, place.offset, place.size)) return { unreadable: notZip };
    const entries = [];
    const directoryEnd = place.offset + place.size;
    const decoder = new TextDecoder();
    let at = place.offset;
    for (let i = 0; i < place.entries; ++i) {
      if (directoryEnd - at < centralHeaderSize || !signatureAt(bytes, at, [0x50, 0x4B, 0x01, 0x02])) {
        return { unreadable: notZip };
      }
      const entry = {
        flags: le(bytes, at + 8, 2), method: le(bytes, at + 10, 2), crc: le(bytes, at + 16, 4),
        compressedSize: le(bytes, at + 20, 4), size: le(bytes, at + 24, 4), localHeader: le(bytes, at + 42, 4),
      };
      const nameLength = le(bytes, at + 28, 2);
      const extraLength = le(bytes, at + 30, 2);
      const record = centralHeaderSize + nameLength + extraLength + le(bytes, at + 32, 2);
      if (directoryEnd - at < record ||
        !readZip64Extra(bytes, at + centralHeaderSize + nameLength, extraLength, entry)) return { unreadable: notZip };
      // The stored name, read as the UTF-8 that zip tools write.
      entry.name = decoder.decode(bytes.subarray(at + centralHeaderSize, at + centralHeaderSize + nameLength));
      at += record;
      if (!entry.name.endsWith('/')) entries.push(entry);  // a directory is no member
    }
    return { entries };
  }

  // One raw deflate stream, inflated to at most `limit` bytes: { bytes }, or
  // { error } with 'truncated', 'junk' (bytes after the stream's end),
  // 'long' (past the limit) or 'damaged'.
  async function inflateRaw(input, limit) {
    const reader = new Blob([input]).stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
    const parts = [];
    let length = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        length += value.length;
        if (length > limit) {
          reader.cancel().catch(() => {});
          return { error: 'long' };
        }
        parts.push(value);
      }
    } catch (e) {
      const said = String(e && e.message);
      return { error: /truncated/i.test(said) ? 'truncated' : /junk/i.test(said) ? 'junk' : 'damaged' };
    }
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
    return { bytes };
  }

  async function extractZip(bytes, entry) {
    if (entry.flags & 0x0001) return { unreadable: 'the member is encrypted' };
    if (entry.method !== 0 && entry.method !== 8) {
      return { unreadable: `compression method ${entry.method} is not supported` };
    }
    const header = entry.localHeader;
    if (!inside(bytes, header, localHeaderSize) || !signatureAt(bytes, header, signatures.zipLocal)) {
      return { unreadable: notZip };
    }
    const data = header + localHeaderSize + le(bytes, header + 26, 2) + le(bytes, header + 28, 2);
    if (!inside(bytes, data, entry.compressedSize)) return { unreadable: notZip };
    const compressed = bytes.subarray(data, data + entry.compressedSize);
    const most = entry.method === 0 ? compressed.length : compressed.length * deflateMaxRatio + 1024;
    if (entry.size > most) return { unreadable: damaged };
    let member;
    if (entry.method === 0) {
      if (entry.size !== compressed.length) return { unreadable: damaged };
      member = compressed.slice();
    } else {
      const inflated = await inflateRaw(compressed, entry.size);
      if (!inflated.bytes || inflated.bytes.length !== entry.size) return { unreadable: damaged };
      member = inflated.bytes;
    }
    return crc32(member) === entry.crc ? { bytes: member } : { unreadable: damaged };
  }

  // Where a gzip member's data begins, or -1 when its header cannot be read.
  function gzipDataStart(bytes, at) {
    if (!signatureAt(bytes, at, signatures.gzip) || !inside(bytes, at, 10)) return -1;
    const flags = bytes[at + 3];
    if (flags & gzipReserved) return -1;
    at += 10;
    if (flags & gzipExtra) {
      if (!inside(bytes, at, 2)) return -1;
      at += 2 + le(bytes, at, 2);
    }
    for (const text of [gzipName, gzipComment]) {
      if (!(flags & text)) continue;
      while (at < bytes.length && bytes[at] !== 0) ++at;
      ++at;
    }
    if (flags & gzipHeaderCrc) at += 2;
    return inside(bytes, at, 0) ? at : -1;
  }

  // A gzip member's stream, from `start`: the browser says only whether a
  // stream ended early, at its end, or before bytes that follow it, so a
  // member with more after it is found by halving. Most files hold one
  // member, whose trailer ends the file: one pass.
  async function gzipStream(bytes, start, limit) {
    const last = await inflateRaw(bytes.subarray(start, Math.max(start, bytes.length - 8)), limit);
    if (last.bytes) return { bytes: last.bytes, end: bytes.length - 8 };
    if (last.error !== 'junk' && last.error !== 'truncated') return { error: last.error };
    let low = start;  // the stream ends past low
    let high = bytes.length;  // and at high at the latest
    if (last.error === 'junk') high = bytes.length - 8;
    else low = Math.max(start, bytes.length - 8);
    while (low < high) {
      const middle = Math.floor((low + high + 1) / 2);
      const tried = await inflateRaw(bytes.subarray(start, middle), limit);
      if (tried.bytes) return { bytes: tried.bytes, end: middle };
      if (tried.error === 'truncated') low = middle;
      else if (tried.error === 'junk') high = middle - 1;
      else return { error: tried.error };
    }
    return { error: 'truncated' };
  }

  // The members of a gzip file, one after another, as one stream.
  async function extractGzip(bytes, limit, tooLarge) {
    const parts = [];
    let total = 0;
    let at = 0;
    for (;;) {
      const start = gzipDataStart(bytes, at);
      if (start < 0) return { unreadable: notGzip };
      const stream = await gzipStream(bytes, start, limit - total);
      // With no sizes recorded, a stream that runs out of file is a file cut short.
      if (stream.error) {
        return { unreadable: stream.error === 'truncated' ? notGzip : stream.error === 'long' ? tooLarge : damaged };
      }
      at = stream.end;
      if (!inside(bytes, at, 8)) return { unreadable: notGzip };
      if (le(bytes, at, 4) !== crc32(stream.bytes) || le(bytes, at + 4, 4) !== stream.bytes.length % 2 ** 32) {
        return { unreadable: damaged };
      }
      at += 8;
      parts.push(stream.bytes);
      total += stream.bytes.length;
      // Zeros that pad the last member out to a block are no member.
      if (bytes.subarray(at).every((b) => b === 0)) break;
    }
    if (parts.length === 1) return { bytes: parts[0] };
    const whole = new Uint8Array(total);
    let to = 0;
    for (const part of parts) {
      whole.set(part, to);
      to += part.length;
    }
    return { bytes: whole };
  }

  // What the bytes are: null for no archive (a zip needs its end record as
  // well as its signature); else { unreadable } for the whole file, or
  // { members: [{ name, bytes } | { name, unreadable }] }, a gzip file's
  // one member named null. `limit` bounds a gzip stream, whose size is
  // learnt only by inflating it; past it, the stream is `tooLarge`.
  async function read(bytes, limit, tooLarge) {
    let end = -1;
    if ((signatureAt(bytes, 0, signatures.zipLocal) || signatureAt(bytes, 0, signatures.zipEnd)) &&
      (end = findEndRecord(bytes)) >= 0) {
      const listed = listZip(bytes, end);
      if (listed.unreadable) return listed;
      const members = [];
      for (const entry of listed.entries) members.push({ name: entry.name, ...await extractZip(bytes, entry) });
      return { members };
    }
    if (signatureAt(bytes, 0, signatures.gzip)) return { members: [{ name: null, ...await extractGzip(bytes, limit, tooLarge) }] };
    if (signatureAt(bytes, 0, signatures.sevenZip)) return { unreadable: '7z archives are not read: extract the ROM first' };
    if (signatureAt(bytes, 0, signatures.rar)) return { unreadable: 'RAR archives are not read: extract the ROM first' };
    return null;
  }

  // Whether the first bytes of a file could begin an archive, so that a
  // large file is read whole only then.
  function mayBe(head) {
    return Object.values(signatures).some((signature) => signatureAt(head, 0, signature));
  }

  // The path a member's copy is named after, as if it were a file of its
  // own: a zip member's base name in the archive's folder (a stored name
  // never chooses the folder: "/", "\" and ":" end the part left out, a
  // control character becomes "_"), a gzip stream's archive without ".gz".
  function namingPath(archive, member) {
    const nameStart = archive.lastIndexOf('/') + 1;
    if (member === null) return archive.length >= nameStart + 4 && /\.gz$/i.test(archive) ? archive.slice(0, -3) : archive;
    const base = member.slice(Math.max(member.lastIndexOf('/'), member.lastIndexOf('\\'), member.lastIndexOf(':')) + 1);
    return archive.slice(0, nameStart) + base.replace(/[\x00-\x1F]/g, '_');
  }

  // `_fixed` before the extension of the last component (a dot that opens
  // the name is no extension), with `extension` in its place when given.
  function derivedPath(path, extension = null) {
    const nameStart = path.lastIndexOf('/') + 1;
    const dot = path.lastIndexOf('.');
    const cut = dot > nameStart ? dot : path.length;
    return path.slice(0, cut) + '_fixed' + (extension ?? path.slice(cut));
  }

  // The extension the core gave a copy it named itself from `path`: its
  // plain one where it put one, else null.
  function plainExtension(path, named) {
    if (named === derivedPath(path)) return null;
    const nameStart = path.lastIndexOf('/') + 1;
    const dot = path.lastIndexOf('.');
    return named.slice((dot > nameStart ? dot : path.length) + '_fixed'.length);
  }

  return { read, mayBe, namingPath, derivedPath, plainExtension };
}
