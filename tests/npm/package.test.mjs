// The npm package as a user gets it: packed, installed into a project of
// its own, imported by its name, and every answer held against the native
// command line run on the same bytes under the same name.
//
//   HEADERWRIGHT_NPM_DIR   the built package   (default build-web/npm)
//   HEADERWRIGHT_NATIVE    the native tool     (default build/headerwright)
//   HEADERWRIGHT_SAMPLES   the sample maker    (default build/make_sample)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { crc32 as zlibCrc32, deflateRawSync, gzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const packageDir = resolve(process.env.HEADERWRIGHT_NPM_DIR || join(root, 'build-web', 'npm'));
const nativeTool = resolve(process.env.HEADERWRIGHT_NATIVE || join(root, 'build', 'headerwright'));
const makeSample = resolve(process.env.HEADERWRIGHT_SAMPLES || join(root, 'build', 'make_sample'));

const KiB = 1024;
// Every family, sound and broken, in each file layout, under names as
// programs give them (a folder path, blanks, non-ASCII, a leading dash),
// plus a file with no header and an empty one. `kind` is a make_sample console.
const samples = [
  { name: 'sound.gb', kind: 'gb', size: 32 * KiB },
  { name: 'roms/Pokémon Demo (broken).gbc', kind: 'gb', size: 64 * KiB, broken: true },
  { name: 'sound.gba', kind: 'gba', size: 64 * KiB },
  { name: '-broken.gba', kind: 'gba', size: 64 * KiB, broken: true },
  { name: 'sound.sms', kind: 'ms', size: 32 * KiB },
  { name: 'broken.sms', kind: 'ms', size: 32 * KiB, broken: true },
  { name: 'export.gg', kind: 'gg', size: 32 * KiB },
  { name: 'sound.md', kind: 'md', size: 64 * KiB },
  { name: 'broken.gen', kind: 'md', size: 64 * KiB, broken: true },
  { name: 'sound.sfc', kind: 'snes', size: 256 * KiB },
  { name: 'large broken.sfc', kind: 'snes', size: 3 * 1024 * KiB, broken: true },
  { name: 'banks.sfc', kind: 'banks', size: 128 * KiB },
  { name: 'broken.smc', kind: 'smc', size: 256 * KiB, broken: true },
  { name: 'broken.smd', kind: 'smd', size: 64 * KiB, broken: true },
  { name: 'sound.z64', kind: 'n64', size: 0x101000 },
  { name: 'broken.v64', kind: 'v64', size: 0x101000, broken: true },
  { name: 'broken.nds', kind: 'nds', size: 64 * KiB, broken: true },
  { name: 'broken banner.dsi', kind: 'dsi', size: 64 * KiB, broken: true },
  { name: 'sound.wsc', kind: 'ws', size: 128 * KiB },
  { name: 'broken.wsc', kind: 'ws', size: 128 * KiB, broken: true },
  { name: 'notes.txt', text: 'Nothing but notes.\n'.repeat(4000) },
  { name: 'empty.gb', text: '' },
];

let work;
let hw;
let tarball;
const bytesOf = {};

// The command line on bytes laid out under name in a fresh directory: its
// standard output, standard error, exit status and the files it wrote.
function nativeRun(name, bytes, args) {
  const dir = mkdtempSync(join(work, 'native-'));
  mkdirSync(dirname(join(dir, name)), { recursive: true });
  writeFileSync(join(dir, name), bytes);
  const run = spawnSync(nativeTool, args, { cwd: dir });
  const written = {};
  const walk = (sub) => {
    for (const entry of readdirSync(join(dir, sub), { withFileTypes: true })) {
      const path = sub ? sub + '/' + entry.name : entry.name;
      if (entry.isDirectory()) walk(path);
      else if (path !== name) written[path] = new Uint8Array(readFileSync(join(dir, path)));
    }
  };
  walk('');
  rmSync(dir, { recursive: true, force: true });
  return { stdout: run.stdout.toString('utf8'), stderr: run.stderr.toString('utf8'), status: run.status, written };
}

const nativeLine = (name, bytes, args) => JSON.parse(nativeRun(name, bytes, [...args, name]).stdout.split('\n')[0]);

// What the package should answer for bytes under name, from the command
// line: every call an array, here of the one image.
function expectation(name, bytes, key, flags = []) {
  const normal = nativeRun(name, bytes, [...flags, key, name]);
  const written = Object.entries(normal.written);
  assert.ok(written.length <= 1, `${name}: one output at most`);
  const checked = nativeLine(name, bytes, ['--check', '--json', key]);
  return {
    check: [checked],
    info: [nativeLine(name, bytes, ['--info', '--json', key])],
    repair: [{
      status: normal.status,
      report: normal.stdout,
      verdict: checked.verdict,
      reason: checked.reason,
      output: written.length ? written[0][1] : null,
      outputName: written.length ? written[0][0] : null,
    }],
  };
}

async function answers(bytes, options) {
  return {
    check: await hw.check(bytes, options),
    info: await hw.info(bytes, options),
    repair: await hw.repair(bytes, options),
  };
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'headerwright-npm-'));
  for (const s of samples) {
    if (s.text !== undefined) {
      bytesOf[s.name] = new Uint8Array(Buffer.from(s.text));
      continue;
    }
    const path = join(work, 'sample');
    execFileSync(makeSample, [s.kind, String(s.size), path, ...(s.broken ? ['--broken'] : [])]);
    bytesOf[s.name] = new Uint8Array(readFileSync(path));
  }
  // Packed and installed as a user would, into a project that only knows
  // the package by its name.
  tarball = execFileSync('npm', ['pack', '--pack-destination', work], { cwd: packageDir, encoding: 'utf8' })
    .trim().split('\n').pop();
  const app = join(work, 'app');
  mkdirSync(app);
  writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'app', private: true, type: 'module' }));
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', join(work, tarball)], { cwd: app, stdio: 'ignore' });
  writeFileSync(join(app, 'entry.mjs'), "export * from 'headerwright';\n");
  hw = await import(pathToFileURL(join(app, 'entry.mjs')).href);
});

after(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('the package', () => {
  test('is named after the release, holds what its files list, and depends on nothing', () => {
    const banner = execFileSync(nativeTool, ['--version'], { encoding: 'utf8' });
    const release = /^v(\S+) by: /m.exec(banner)[1];
    assert.equal(tarball, `headerwright-${release}.tgz`);
    const installed = join(work, 'app', 'node_modules', 'headerwright');
    const manifest = JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8'));
    assert.equal(manifest.version, release);
    assert.equal(manifest.type, 'module');
    assert.equal(manifest.dependencies, undefined);
    assert.deepEqual(manifest.engines, { node: '>=18' });
    assert.deepEqual(readdirSync(installed).sort(), [...manifest.files, 'package.json'].sort());
  });

  test('version and consoles are what --version and the usage text say', () => {
    const banner = execFileSync(nativeTool, ['--version'], { encoding: 'utf8' });
    assert.equal(`v${hw.version} by: `, /^v\S+ by: /m.exec(banner)[0]);
    const help = execFileSync(nativeTool, ['--help'], { encoding: 'utf8' });
    const listed = help.split('Supported consoles:\n')[1].trimEnd().split('\n')
      .map((line) => /^ *(\S+) - (.+)$/.exec(line)).map(([, key, name]) => ({ key, name }));
    assert.deepEqual(hw.consoles.map((c) => ({ ...c })), listed);
    assert.ok(Object.isFrozen(hw.consoles) && Object.isFrozen(hw.consoles[0]));
  });
});

describe('every family, as the command line answers', () => {
  for (const s of samples) {
    test(s.name, async () => {
      const bytes = bytesOf[s.name];
      const [{ console: detected }] = await hw.check(bytes, { name: s.name });
      // auto, and the family's own key (a Game Boy key for the files with none).
      for (const key of ['auto', detected || 'gb']) {
        assert.deepEqual(await answers(bytes, { name: s.name, console: key }), expectation(s.name, bytes, key), key);
      }
      assert.deepEqual(await answers(bytes, { name: s.name }), expectation(s.name, bytes, 'auto'), 'the default');
    });
  }
});

describe('repairs on request', () => {
  const withByte = (bytes, offset, value) => {
    const copy = bytes.slice();
    copy[offset] = value;
    return copy;
  };
  const cases = [
    // A wrong logo byte: not found without the flag, written with it.
    { name: 'logo.gb', bytes: () => withByte(bytesOf['sound.gb'], 0x104, 0), key: 'gb', fixLogo: true },
    { name: 'logo.gba', bytes: () => withByte(bytesOf['sound.gba'], 0x04, 0), key: 'gba', fixLogo: true },
    { name: 'fixed byte.gba', bytes: () => withByte(bytesOf['sound.gba'], 0xB2, 0x24), key: 'gba', fixLogo: true },
    // A size byte that counts banks, replaced.
    { name: 'banks.sfc', bytes: () => bytesOf['banks.sfc'], key: 'snes', fixSize: true },
    { name: 'banks auto.sfc', bytes: () => bytesOf['banks.sfc'], key: 'auto', fixSize: true },
  ];
  for (const c of cases) {
    test(`${c.name} ${c.fixLogo ? '--fix-logo' : '--fix-size'} ${c.key}`, async () => {
      const bytes = c.bytes();
      const flags = [...(c.fixLogo ? ['--fix-logo'] : []), ...(c.fixSize ? ['--fix-size'] : [])];
      const got = await hw.repair(bytes, { name: c.name, console: c.key, fixLogo: c.fixLogo, fixSize: c.fixSize });
      assert.deepEqual(got, expectation(c.name, bytes, c.key, flags).repair);
      assert.notEqual(got[0].output, null);
      // The flags are the repair's alone.
      assert.deepEqual(await hw.check(bytes, { name: c.name, console: c.key, fixLogo: true, fixSize: true }),
        [nativeLine(c.name, bytes, ['--check', '--json', c.key])]);
    });
  }
});

describe('plain copies', () => {
  // Each layout in, its plain copy out, as `--plain` writes it; a plain
  // image goes on as without the flag.
  for (const [name, key] of [['broken.smc', 'snes'], ['broken.smd', 'auto'], ['broken.v64', 'n64'],
    ['sound.sfc', 'snes'], ['large broken.sfc', 'snes']]) {
    test(`${name} --plain ${key}`, async () => {
      const bytes = bytesOf[name];
      const got = await hw.repair(bytes, { name, console: key, plain: true });
      assert.deepEqual(got, expectation(name, bytes, key, ['--plain']).repair);
    });
  }
});

// A zip file of members { name, bytes, deflate }, as a ROM manager writes
// one; `damaged` flips a byte of a member's data, `method` states another.
function zipFile(members) {
  const crc32 = (bytes) => {
    if (zlibCrc32) return zlibCrc32(bytes) >>> 0;
    let c = 0xFFFFFFFF;
    for (const b of bytes) {
      c ^= b;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    }
    return (c ^ 0xFFFFFFFF) >>> 0;
  };
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const m of members) {
    const name = Buffer.from(m.name);
    const data = m.deflate ? deflateRawSync(m.bytes) : Buffer.from(m.bytes);
    if (m.damaged) data[data.length >> 1] ^= 0xFF;
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034B50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(m.method ?? (m.deflate ? 8 : 0), 8);
    head.writeUInt32LE(crc32(m.bytes), 14);
    head.writeUInt32LE(data.length, 18);
    head.writeUInt32LE(m.bytes.length, 22);
    head.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014B50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    head.copy(central, 10, 8, 26);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(head, name, data);
    centrals.push(central, name);
    offset += head.length + name.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054B50, 0);
  end.writeUInt16LE(members.length, 8);
  end.writeUInt16LE(members.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return new Uint8Array(Buffer.concat([...locals, directory, end]));
}

describe('archives', () => {
  const nativeLines = (name, bytes, args) =>
    nativeRun(name, bytes, [...args, name]).stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  // repair() of an archive against `headerwright [--plain] ARCHIVE`, the
  // sources alone: the copies it writes under the names it gives them, and
  // its text, member by member (one member's is its whole standard output).
  async function repairedAsAlone(name, bytes, plain = false) {
    const native = nativeRun(name, bytes, [...(plain ? ['--plain'] : []), name]);
    const got = await hw.repair(bytes, { name, plain });
    const copies = Object.fromEntries(got.filter((r) => r.output).map((r) => [r.outputName, r.output]));
    assert.deepEqual(copies, native.written, name);
    const banner = execFileSync(nativeTool, ['--version'], { encoding: 'utf8' });
    for (const r of got) assert.ok(r.report.startsWith(banner), r.report);
    const text = banner + got.map((r) => r.report.slice(banner.length)).join('\n');
    if (got.length === 1) {
      assert.equal(got[0].report, native.stdout, name);
      assert.equal(got[0].status, native.status, name);
    } else {
      assert.equal(native.stdout.slice(0, text.length), text, name);
      assert.match(native.stdout.slice(text.length), new RegExp(`^\\nProcessed ${got.length} files: [^\\n]*\\n$`));
    }
    return got;
  }
  const archivesOf = () => [
    ['roms/set.zip', zipFile([
      { name: 'sound.gb', bytes: bytesOf['sound.gb'] },
      { name: 'sub/broken.smc', bytes: bytesOf['broken.smc'], deflate: true },
      { name: 'dir/', bytes: new Uint8Array(0) },
      { name: 'notes.txt', bytes: bytesOf['notes.txt'], deflate: true },
    ])],
    ['broken.v64.gz', new Uint8Array(gzipSync(bytesOf['broken.v64']))],
    ['game.7z', new Uint8Array([0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4])],
  ];
  test('check and info give one line a member, as the command line does', async () => {
    for (const [name, bytes] of archivesOf()) {
      assert.deepEqual(await hw.check(bytes, { name }), nativeLines(name, bytes, ['--check', '--json', 'auto']), name);
      assert.deepEqual(await hw.info(bytes, { name }), nativeLines(name, bytes, ['--info', '--json', 'auto']), name);
    }
    await assert.rejects(hw.check(archivesOf()[2][1], { name: 'game.7z', console: 'xyz' }),
      { name: 'TypeError', message: 'Unknown console: "xyz"' });
  });
  test('every call gives an array, one result an image: a file, a zip and a gzip file', async () => {
    for (const [name, bytes, count] of [['sound.gb', bytesOf['sound.gb'], 1], [...archivesOf()[0], 3],
      [...archivesOf()[1], 1], [...archivesOf()[2], 1]]) {
      for (const fn of ['check', 'info', 'repair']) {
        const got = await hw[fn](bytes, { name });
        assert.ok(Array.isArray(got), `${fn} ${name}`);
        assert.equal(got.length, count, `${fn} ${name}`);
      }
    }
  });

  test('an archive of one member: its copy named beside it, its report the command line\'s', async () => {
    const zip = zipFile([{ name: 'sub/Broken.smc', bytes: bytesOf['broken.smc'], deflate: true }]);
    const gz = new Uint8Array(gzipSync(bytesOf['broken.smd']));
    for (const [name, bytes, key, flags, copy] of [
      ['roms/one.zip', zip, 'snes', [], 'roms/Broken_fixed.smc'],
      ['roms/one.zip', zip, 'snes', ['--plain'], 'roms/Broken_fixed.sfc'],
      ['roms/one.zip', zip, 'auto', [], 'roms/Broken_fixed.smc'],
      ['game.smd.gz', gz, 'auto', ['--plain'], 'game_fixed.bin'],
      ['game.smd.gz', gz, 'md', [], 'game_fixed.smd'],
    ]) {
      const native = nativeRun(name, bytes, [...flags, key, name]);
      const got = await hw.repair(bytes, { name, console: key, plain: flags.includes('--plain') });
      assert.deepEqual(Object.keys(native.written), [copy], name);
      assert.deepEqual(got, [{
        status: native.status,
        report: native.stdout,
        verdict: 'FAILED',
        reason: null,
        output: native.written[copy],
        outputName: copy,
      }], `${flags} ${key} ${name}`);
    }
  });

  test('a zip of three members is repaired into the command line\'s three copies, under its names', async () => {
    const zip = zipFile([
      { name: 'sub/Broken.smc', bytes: bytesOf['broken.smc'], deflate: true },
      { name: 'broken.gen', bytes: bytesOf['broken.gen'] },
      { name: 'deep/er/broken.v64', bytes: bytesOf['broken.v64'], deflate: true },
    ]);
    for (const plain of [false, true]) {
      const got = await repairedAsAlone('roms/set.zip', zip, plain);
      assert.deepEqual(got.map((r) => r.outputName), plain
        ? ['roms/Broken_fixed.sfc', 'roms/broken_fixed.gen', 'roms/broken_fixed.z64']
        : ['roms/Broken_fixed.smc', 'roms/broken_fixed.gen', 'roms/broken_fixed.v64']);
      assert.deepEqual(got.map((r) => [r.status, r.verdict]), [[0, 'FAILED'], [0, 'FAILED'], [0, 'FAILED']]);
    }
  });

  test('copies that would share a name are numbered past those written, as the command line numbers them', async () => {
    const zip = zipFile([
      { name: 'a/broken.gen', bytes: bytesOf['broken.gen'] },
      { name: 'sound.gb', bytes: bytesOf['sound.gb'] },
      { name: 'notes.txt', bytes: bytesOf['notes.txt'], deflate: true },
      { name: 'b/broken.gen', bytes: bytesOf['broken.gen'], deflate: true },
      { name: 'again/sound.gb', bytes: bytesOf['roms/Pokémon Demo (broken).gbc'] },
      { name: 'c/broken.gen', bytes: bytesOf['broken.smd'] },
    ]);
    for (const plain of [false, true]) {
      const got = await repairedAsAlone('roms/set.zip', zip, plain);
      assert.deepEqual(got.map((r) => r.outputName), plain
        ? ['roms/broken_fixed.gen', null, null, 'roms/broken_fixed (2).gen', 'roms/sound_fixed.gb', 'roms/broken_fixed.bin']
        : ['roms/broken_fixed.gen', null, null, 'roms/broken_fixed (2).gen', 'roms/sound_fixed.gb', 'roms/broken_fixed (3).gen']);
      assert.deepEqual(got.map((r) => r.verdict), ['FAILED', 'OK', 'NO HEADER', 'FAILED', 'FAILED', 'FAILED']);
      // Each copy is the repair of its own member.
      for (const [i, source] of [[3, 'broken.gen'], [4, 'roms/Pokémon Demo (broken).gbc'], [5, 'broken.smd']]) {
        const alone = expectation('x' + source.slice(source.lastIndexOf('.')), bytesOf[source], 'auto', plain ? ['--plain'] : []);
        assert.deepEqual(got[i].output, alone.repair[0].output, source);
      }
    }
  });

  test('copies whose names differ in letter case alone are numbered apart, as the command line numbers them', async () => {
    const broken = bytesOf['roms/Pokémon Demo (broken).gbc'];
    const zip = zipFile([{ name: 'A.gb', bytes: broken }, { name: 'sub/a.gb', bytes: broken, deflate: true }]);
    const got = await repairedAsAlone('roms/case.zip', zip);
    assert.deepEqual(got.map((r) => r.outputName), ['roms/A_fixed.gb', 'roms/a_fixed (2).gb']);
  });

  test('an archive the core cannot read is one UNREADABLE result with its reason, status 1', async () => {
    for (const [name, bytes] of [['roms/game.7z', archivesOf()[2][1]],
      ['game.rar', new Uint8Array([0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00])],
      ['cut.zip', zipFile([{ name: 'a.gb', bytes: bytesOf['sound.gb'] }]).subarray(0, 200)]]) {
      const [line] = nativeLines(name, bytes, ['--check', '--json', 'auto']);
      assert.equal(line.verdict, 'UNREADABLE', name);
      // As the sources alone report it.
      const native = nativeRun(name, bytes, [name]);
      assert.equal(native.stderr, `headerwright: ${name}: ${line.reason}\n`);
      assert.deepEqual(await hw.repair(bytes, { name }), [{ status: 1, report: native.stdout,
        verdict: 'UNREADABLE', reason: line.reason, output: null, outputName: null }], name);
      assert.deepEqual(await hw.repair(bytes, { name, plain: true }), [{ status: 1,
        report: nativeRun(name, bytes, ['--plain', name]).stdout,
        verdict: 'UNREADABLE', reason: line.reason, output: null, outputName: null }], `${name} --plain`);
      assert.deepEqual(await hw.check(bytes, { name }), [line]);
    }
  });

  test('a 7z and a .tar.xz, as their tools write them, repaired member by member', async () => {
    const dir = mkdtempSync(join(work, '7z-'));
    mkdirSync(join(dir, 'sub'));
    writeFileSync(join(dir, 'broken.smc'), bytesOf['broken.smc']);
    writeFileSync(join(dir, 'sub', 'Game.sfc'), bytesOf['large broken.sfc']);
    writeFileSync(join(dir, 'sound.gb'), bytesOf['sound.gb']);
    execFileSync('7z', ['a', '-bd', '-y', 'set.7z', 'broken.smc', 'sub', 'sound.gb'], { cwd: dir, stdio: 'ignore' });
    execFileSync('tar', ['-cJf', 'set.tar.xz', 'broken.smc', 'sub', 'sound.gb'], { cwd: dir });
    const made = ['set.7z', 'set.tar.xz'].map((name) => [name, new Uint8Array(readFileSync(join(dir, name)))]);
    rmSync(dir, { recursive: true, force: true });
    for (const [name, bytes] of made) {
      assert.deepEqual(await hw.check(bytes, { name }), nativeLines(name, bytes, ['--check', '--json', 'auto']), name);
      const got = await repairedAsAlone(name, bytes);
      assert.deepEqual(got.map((r) => r.outputName).sort(), ['Game_fixed.sfc', 'broken_fixed.smc', null].sort(), name);
    }
  });

  test('an unreadable member has its own result, with its reason', async () => {
    const zip = zipFile([
      { name: 'broken.gen', bytes: bytesOf['broken.gen'] },
      { name: 'damaged.gb', bytes: bytesOf['sound.gb'], damaged: true },
      { name: 'bzip2.sfc', bytes: bytesOf['sound.sfc'], method: 12 },
      { name: 'broken.nds', bytes: bytesOf['broken.nds'], deflate: true, damaged: true },
    ]);
    for (const fn of ['check', 'info']) {
      assert.deepEqual(await hw[fn](zip, { name: 'set.zip' }), nativeLines('set.zip', zip, [`--${fn}`, '--json', 'auto']));
    }
    const reasons = nativeLines('set.zip', zip, ['--check', '--json', 'auto']).map((line) => line.reason);
    assert.ok(reasons.slice(1).every((reason) => typeof reason === 'string' && reason !== ''), reasons);
    for (const plain of [false, true]) {
      const got = await repairedAsAlone('set.zip', zip, plain);
      assert.deepEqual(got.map((r) => [r.verdict, r.reason, r.status]), [['FAILED', null, 0],
        ['UNREADABLE', reasons[1], 1], ['UNREADABLE', reasons[2], 1], ['UNREADABLE', reasons[3], 1]]);
    }
  });

  test('member names give the copy names the command line gives', async () => {
    const gb = bytesOf['roms/Pokémon Demo (broken).gbc'];
    const zip = zipFile([
      { name: 'C:drive.gb', bytes: gb },
      { name: 'con\x01trol\x1Fbytes.gb', bytes: gb, deflate: true },
      { name: '.hidden', bytes: gb },
      { name: 'dos\\sub\\Pokémon.gbc', bytes: gb, deflate: true },
    ]);
    const got = await repairedAsAlone('roms/names.zip', zip);
    assert.deepEqual(got.map((r) => r.outputName),
      ['roms/drive_fixed.gb', 'roms/con_trol_bytes_fixed.gb', 'roms/.hidden_fixed', 'roms/Pokémon_fixed.gbc']);
  });

  test('zip and gzip files as their own tools write them', async () => {
    const dir = mkdtempSync(join(work, 'tools-'));
    writeFileSync(join(dir, 'broken.sfc'), bytesOf['large broken.sfc']);
    writeFileSync(join(dir, 'sound.gba'), bytesOf['sound.gba']);
    // Info-ZIP's zip puts an extra field in each local header; gzip stores the file's name.
    execFileSync('zip', ['-q', 'set.zip', 'broken.sfc', 'sound.gba'], { cwd: dir });
    execFileSync('sh', ['-c', 'gzip -c broken.sfc > broken.sfc.gz'], { cwd: dir });
    const made = [['set.zip', 2], ['broken.sfc.gz', 1]].map(([name, count]) => [name, new Uint8Array(readFileSync(join(dir, name))), count]);
    rmSync(dir, { recursive: true, force: true });
    const gz = made[1][1];
    assert.ok(gz[3] & 0x08, 'gzip stored the name');
    assert.ok(Buffer.from(made[0][1]).readUInt16LE(28) > 0, 'zip wrote an extra field in the local header');
    for (const [name, bytes, count] of made) {
      assert.deepEqual(await hw.check(bytes, { name }), nativeLines(name, bytes, ['--check', '--json', 'auto']), name);
      const got = await repairedAsAlone(name, bytes);
      assert.equal(got.length, count, name);
      assert.equal(got[0].verdict, 'FAILED', name);
    }
  });
});

describe('refusals', () => {
  const gb = () => bytesOf['sound.gb'];
  const logoOnly = '--fix-logo works with the Game Boy, Game Boy Advance and auto keys only.';
  const sizeOnly = '--fix-size works with the snes and auto keys only.';
  // The command line's own reason line, for the same command line.
  const refused = [
    ['check', { console: 'xyz' }, 'Unknown console: "xyz"', ['--check', '--json', 'xyz']],
    ['info', { console: 'GB' }, 'Unknown console: "GB"', ['--info', '--json', 'GB']],
    ['repair', { console: 'xyz' }, 'Unknown console: "xyz"', ['xyz']],
    ['repair', { console: '--check' }, 'Option "--check" stands where a console key is expected', ['--check', '--json', '--check']],
    ['repair', { console: 'snes', fixLogo: true }, logoOnly, ['--fix-logo', 'snes']],
    ['repair', { console: 'gb', fixSize: true }, sizeOnly, ['--fix-size', 'gb']],
    ['repair', { console: 'gb', fixLogo: true, fixSize: true }, 'Option "--fix-size" stands where a console key is expected', ['--fix-logo', '--fix-size', 'gb']],
  ];
  for (const [fn, options, message, args] of refused) {
    test(`${fn} ${JSON.stringify(options)}`, async () => {
      const native = nativeRun('sound.gb', gb(), [...args, 'sound.gb']);
      assert.equal(native.status, 2);
      assert.ok((native.stdout + native.stderr).split('\n').some((l) => l.trimEnd() === message), native.stdout + native.stderr);
      await assert.rejects(hw[fn](gb(), { name: 'sound.gb', ...options }), (e) => e instanceof TypeError && e.message === message);
    });
  }

  test('a missing name, bytes that are no bytes and options that are no object are TypeErrors', async () => {
    for (const fn of ['check', 'info', 'repair']) {
      for (const [bytes, options] of [[gb(), {}], [gb(), { name: '' }], [gb(), { name: 42 }], [gb(), undefined],
        ['sound.gb', { name: 'sound.gb' }], [[1, 2, 3], { name: 'a.gb' }], [gb(), { name: 'a.gb', console: 7 }]]) {
        await assert.rejects(hw[fn](bytes, options), TypeError, `${fn} ${JSON.stringify(options)}`);
      }
    }
  });

  test('an unknown option, and a flag that is not true or false, is a TypeError that names it', async () => {
    const gb = bytesOf['broken.smc'];
    for (const [options, message] of [
      [{ fixsize: true }, 'headerwright: unknown option "fixsize"'],
      [{ fixSize: 'no' }, 'headerwright: the option "fixSize" must be true or false'],
      [{ plain: 1 }, 'headerwright: the option "plain" must be true or false'],
    ]) {
      for (const fn of ['check', 'info', 'repair']) {
        await assert.rejects(hw[fn](gb, { name: 'broken.smc', console: 'snes', ...options }),
          (e) => e instanceof TypeError && e.message === message, `${fn} ${JSON.stringify(options)}`);
      }
    }
    // A flag left out or false is no flag.
    assert.deepEqual(await hw.repair(gb, { name: 'broken.smc', fixSize: false, plain: undefined }),
      expectation('broken.smc', gb, 'auto').repair);
  });

  test('an image past the core\'s 2 GiB is a RangeError, and the next call is sound', async () => {
    // Its pages are never touched, so it costs no memory.
    const huge = new Uint8Array(2 ** 31);
    for (const fn of ['check', 'info', 'repair']) await assert.rejects(hw[fn](huge, { name: 'huge.nds' }), RangeError, fn);
    assert.equal((await hw.check(gb(), { name: 'sound.gb' }))[0].verdict, 'OK');
  });

  test('bad image bytes are a verdict, and a refusal leaves the next call sound', async () => {
    await assert.rejects(hw.check(gb(), { name: 'a.gb', console: 'xyz' }), TypeError);
    const noise = new Uint8Array(4096).map((_, i) => (i * 151) & 0xff);
    assert.equal((await hw.check(noise, { name: 'noise.bin' }))[0].verdict, 'NO HEADER');
    assert.deepEqual(await hw.repair(noise, { name: 'noise.bin' }), expectation('noise.bin', noise, 'auto').repair);
  });
});

describe('calls and bytes', () => {
  test('concurrent calls are queued, each answered for its own bytes', async () => {
    const names = samples.map((s) => s.name).filter((n) => bytesOf[n].length < 0x100000);
    const calls = names.flatMap((name) => ['check', 'repair', 'info'].map((fn) => [fn, name]));
    const got = await Promise.all(calls.map(([fn, name]) => hw[fn](bytesOf[name], { name })));
    const expected = Object.fromEntries(names.map((name) => [name, expectation(name, bytesOf[name], 'auto')]));
    calls.forEach(([fn, name], i) => assert.deepEqual(got[i], expected[name][fn], `${fn} ${name}`));
  });

  test('an ArrayBuffer, a Buffer and a Buffer inside a larger one give the same answers', async () => {
    const name = 'roms/Pokémon Demo (broken).gbc';
    const bytes = bytesOf[name];
    const expected = expectation(name, bytes, 'auto');
    const pooled = Buffer.alloc(bytes.length + 96, 0xff);
    pooled.set(bytes, 48);
    const inputs = {
      ArrayBuffer: bytes.slice().buffer,
      Buffer: Buffer.from(bytes),
      'Buffer at an offset': pooled.subarray(48, 48 + bytes.length),
    };
    for (const [kind, input] of Object.entries(inputs)) {
      assert.deepEqual(await answers(input, { name }), expected, kind);
    }
  });

  test('a Blob and a File are read once and answered as their bytes', async () => {
    const name = 'broken.smd';
    const bytes = bytesOf[name];
    const expected = expectation(name, bytes, 'auto');
    // A global from Node 20 on, in node:buffer before.
    const { File } = globalThis.File ? globalThis : await import('node:buffer');
    for (const input of [new Blob([bytes]), new File([bytes.subarray(0, 9), bytes.subarray(9)], name)]) {
      let reads = 0;
      const read = input.arrayBuffer.bind(input);
      input.arrayBuffer = () => (++reads, read());
      assert.deepEqual(await answers(input, { name }), expected, input.constructor.name);
      assert.equal(reads, 3, input.constructor.name);
    }
    const zip = new Blob([zipFile([{ name: 'a.smd', bytes, deflate: true }])]);
    assert.deepEqual((await hw.check(zip, { name: 'a.zip' })).map((l) => [l.file, l.verdict]), [['a.zip/a.smd', 'FAILED']]);
  });

  test('a name that is an option of the command line is the name of a file', async () => {
    const bytes = bytesOf['roms/Pokémon Demo (broken).gbc'];
    // The command line takes such a name for a file's after `--`.
    for (const name of ['-h', '--info', '--check', '--fix-logo', '--plain', '--version', '--']) {
      const native = nativeRun(name, bytes, ['gb', '--', name]);
      const lines = (form) => nativeRun(name, bytes, [form, '--json', 'gb', '--', name]).stdout.split('\n')
        .filter(Boolean).map((line) => JSON.parse(line));
      assert.deepEqual(await hw.check(bytes, { name, console: 'gb' }), lines('--check'), name);
      assert.deepEqual(await hw.info(bytes, { name, console: 'gb' }), lines('--info'), name);
      assert.equal((await hw.check(bytes, { name }))[0].file, name);
      assert.deepEqual(await hw.repair(bytes, { name, console: 'gb' }), [{ status: native.status,
        report: native.stdout, verdict: 'FAILED', reason: null,
        output: native.written[name + '_fixed'], outputName: name + '_fixed' }], name);
      assert.ok(native.stdout.includes(`\nOpening file: "${name}"\n`), native.stdout);
    }
    const zip = zipFile([{ name: 'a.gbc', bytes }]);
    assert.deepEqual((await hw.check(zip, { name: '-h' })).map((l) => l.file), ['-h/a.gbc']);
    const native = nativeRun('-h', zip, ['--', '-h']);
    assert.deepEqual(await hw.repair(zip, { name: '-h' }), [{ status: native.status, report: native.stdout,
      verdict: 'FAILED', reason: null, output: native.written['a_fixed.gbc'], outputName: 'a_fixed.gbc' }]);
  });

  test('the input is never changed, and the output is a copy of its own', async () => {
    for (const name of ['broken.gen', 'broken.smd', 'broken.v64', 'broken banner.dsi']) {
      for (const input of [bytesOf[name].slice(), Buffer.from(bytesOf[name])]) {
        const [result] = await hw.repair(input, { name });
        assert.ok(input.equals ? input.equals(bytesOf[name]) : input.every((b, i) => b === bytesOf[name][i]), name);
        assert.notEqual(result.output.buffer, input.buffer);
        result.output[0] ^= 0xff;
        assert.equal(input[0], bytesOf[name][0], name);
        assert.equal(Object.getPrototypeOf(result.output), Uint8Array.prototype);
      }
    }
  });
});

describe('a large image', () => {
  test('a copy of 64 MiB and more is the memory it was repaired in, and stays as it is through later calls', async () => {
    const path = join(work, 'large');
    execFileSync(makeSample, ['nds', String(64 * 1024 * KiB), path, '--broken']);
    const bytes = new Uint8Array(readFileSync(path));
    rmSync(path);
    const [expected] = expectation('large.nds', bytes, 'auto').repair;
    const [first] = await hw.repair(bytes, { name: 'large.nds' });
    // Every later call runs in a fresh core, never in the output's memory.
    const [second] = await hw.repair(bytes, { name: 'again.nds' });
    assert.deepEqual(await hw.check(bytesOf['broken.gen'], { name: 'broken.gen' }),
      [nativeLine('broken.gen', bytesOf['broken.gen'], ['--check', '--json', 'auto'])]);
    for (const got of [first, second]) {
      assert.equal(got.verdict, 'FAILED');
      assert.ok(Buffer.from(got.output.buffer, got.output.byteOffset, got.output.length).equals(expected.output));
    }
    assert.equal(first.report, expected.report);
    assert.equal(second.outputName, 'again_fixed.nds');
  });
});

describe('CommonJS', () => {
  test('require() gives the same functions, answers and constants as import', async () => {
    const app = join(work, 'app');
    const name = 'broken.smc';
    writeFileSync(join(app, 'sample.smc'), bytesOf[name]);
    writeFileSync(join(app, 'required.cjs'), `const hw = require('headerwright');
const { readFileSync } = require('node:fs');
const bytes = readFileSync('sample.smc');
const pending = [hw.check(bytes, { name: '${name}' }), hw.info(bytes, { name: '${name}' }), hw.repair(bytes, { name: '${name}' })];
if (!pending.every((p) => p instanceof Promise)) throw new Error('not promises');
Promise.all(pending).then(([check, info, repair]) => {
  for (const r of repair) r.output = r.output && Buffer.from(r.output).toString('base64');
  process.stdout.write(JSON.stringify({ version: hw.version, consoles: hw.consoles, frozen: Object.isFrozen(hw.consoles),
    check, info, repair }));
});
`);
    const run = spawnSync(process.execPath, ['required.cjs'], { cwd: app, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const [repaired] = await hw.repair(bytesOf[name], { name });
    assert.deepEqual(JSON.parse(run.stdout), {
      version: hw.version, consoles: hw.consoles.map((c) => ({ ...c })), frozen: true,
      check: await hw.check(bytesOf[name], { name }), info: await hw.info(bytesOf[name], { name }),
      repair: [{ ...repaired, output: Buffer.from(repaired.output).toString('base64') }],
    });
  });
});

describe('types', () => {
  const tsc = spawnSync('sh', ['-c', 'command -v tsc'], { encoding: 'utf8' }).stdout.trim();
  const strict = ['--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext', '--moduleResolution', 'nodenext'];
  test('TypeScript programs calling each function, by import and by require, pass tsc --strict',
    { skip: !tsc && 'tsc is not installed' }, () => {
      const app = join(work, 'app');
      copyFileSync(join(here, 'types.ts'), join(app, 'types.ts'));
      copyFileSync(join(here, 'types.cts'), join(app, 'types.cts'));
      const run = spawnSync(tsc, [...strict, 'types.ts', 'types.cts'], { cwd: app, encoding: 'utf8' });
      assert.equal(run.status, 0, run.stdout + run.stderr);
    });

  test('each example of the README is complete and passes tsc --strict against the package\'s types',
    { skip: !tsc && 'tsc is not installed' }, () => {
      const app = join(work, 'app');
      const dir = join(app, 'examples');
      mkdirSync(dir, { recursive: true });
      const readme = readFileSync(join(app, 'node_modules', 'headerwright', 'README.md'), 'utf8');
      const examples = [...readme.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((m) => m[1]);
      assert.ok(examples.length >= 6, `${examples.length} examples`);
      const files = examples.map((code, i) => {
        // A CommonJS example is a .cjs file; the rest are ES modules.
        const file = `example-${i + 1}.${code.includes('require(') ? 'cjs' : 'mjs'}`;
        writeFileSync(join(dir, file), code);
        return join('examples', file);
      });
      copyFileSync(join(here, 'node-modules.d.ts'), join(dir, 'node-modules.d.ts'));
      const run = spawnSync(tsc, [...strict, '--allowJs', '--checkJs', join('examples', 'node-modules.d.ts'), ...files],
        { cwd: app, encoding: 'utf8' });
      assert.equal(run.status, 0, run.stdout + run.stderr);
    });
});
