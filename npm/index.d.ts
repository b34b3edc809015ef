// headerwright: check and repair the checksum fields in cartridge ROM
// headers. Every result is what the command line prints for the same bytes
// under the same name.

/**
 * The image: a Uint8Array (a Node Buffer is one), an ArrayBuffer, or a Blob
 * (a File, as a file input and a drop give it), which is read once.
 */
export type ImageBytes = Uint8Array | ArrayBuffer | Blob;

/** The word `--check --brief` prints for a file. */
export type Verdict = 'OK' | 'FAILED' | 'UNCHECKED' | 'NO HEADER' | 'UNREADABLE';

/** The first key of the family that judged the image. */
export type ConsoleFamily = 'gba' | 'gb' | 'md' | 'ms' | 'n64' | 'nds' | 'snes' | 'ws';

/** How the file holds the image. */
export type Layout = 'plain' | 'copier header' | 'smd' | 'v64' | 'n64';

/** Every key the command line takes; `auto` detects the console from its header. */
export type ConsoleKey =
  | 'auto'
  | 'gb' | 'gbc' | 'gbx' | 'sgb'
  | 'gba'
  | 'ms' | 'sms' | 'gg'
  | '32x' | 'gen' | 'md'
  | 'snes'
  | 'n64' | 'z64' | 'v64'
  | 'nds'
  | 'ws' | 'wsc';

export type FieldName =
  | 'header checksum' | 'checksum' | 'complement' | 'checksum complement'
  | 'crc1' | 'crc2'
  | 'header crc' | 'banner crc 1' | 'banner crc 2' | 'banner crc 3' | 'banner crc 4';

/** One compared checksum field, in report order. */
export interface ChecksumField {
  field: FieldName;
  /** The field's first byte in the image (behind a copier header, de-interleaved, in z64 order). */
  offset: number;
  stored: number;
  computed: number;
}

export interface CheckOptions {
  /**
   * The file's name: the reports name it, and a repair derives its output
   * name from it. Always a file's name, never an option (`-h` is a file).
   */
  name: string;
  /** A console key (default `auto`). */
  console?: ConsoleKey;
}

export interface RepairOptions extends CheckOptions {
  /** `--fix-logo`: with the Game Boy, Game Boy Advance and `auto` keys only. */
  fixLogo?: boolean;
  /** `--fix-size`: with `snes` and `auto` only. */
  fixSize?: boolean;
  /** `--plain`: the copy in its console's plain layout (no copier header, no SMD interleave, z64 byte order). */
  plain?: boolean;
}

/** The line `--check --json CONSOLE NAME` prints. */
export interface CheckResult {
  /** The name, as given. */
  file: string;
  verdict: Verdict;
  /** Why an image is UNCHECKED or UNREADABLE; null otherwise. */
  reason: string | null;
  /** null for NO HEADER and UNREADABLE. */
  console: ConsoleFamily | null;
  /** null where console is. */
  layout: Layout | null;
  /** What no check covers, as `--info` shows it; empty where console is null. */
  notes: string[];
  /** Empty for UNCHECKED, NO HEADER and UNREADABLE. */
  fields: ChecksumField[];
}

interface HeaderFieldBase {
  field: string;
  offset: number;
  /** In bytes. */
  size: number;
  /** The field's bytes in hex, as they stand in the image (left out for the Nintendo 64 boot code). */
  raw?: string;
}

/** A text field: its bytes up to the first zero, trailing spaces removed. */
export interface TextHeaderField extends HeaderFieldBase {
  value: string;
}

/** A number, with its meaning where one is known. */
export interface NumberHeaderField extends HeaderFieldBase {
  value: number;
  meaning: string | null;
}

export type HeaderField = TextHeaderField | NumberHeaderField;

/** The line `--info --json CONSOLE NAME` prints. */
export interface InfoResult extends CheckResult {
  /** Every header field of the family; empty where console is null. */
  header: HeaderField[];
  /** What no check covers; empty where console is null. */
  notes: string[];
}

/** The repair of one image: a file, or one member of an archive. */
export interface RepairResult {
  /** The exit status of `headerwright [--fix-logo|--fix-size] CONSOLE NAME` for this image. */
  status: number;
  /** Exactly what the command line prints for this image (`outROM:` line and banner included). */
  report: string;
  /** The verdict `check` gives for the image before the repair. */
  verdict: Verdict;
  /** The reason `check` gives with it: why the image is UNCHECKED or UNREADABLE; null otherwise. */
  reason: string | null;
  /** The repaired image, or null when nothing was written. */
  output: Uint8Array | null;
  /**
   * The name the command line writes the copy under (`game_fixed.sfc`), beside
   * `name`, whose folders it keeps; null when nothing was written.
   */
  outputName: string | null;
}

export interface ConsoleEntry {
  key: ConsoleKey;
  /** As the usage text names it. */
  name: string;
}

/** The release, as `headerwright --version` gives it. */
export const version: string;

/** The keys with their names, as the usage text lists them. */
export const consoles: readonly Readonly<ConsoleEntry>[];

/**
 * `headerwright --check --json CONSOLE NAME` on the bytes: one line an image
 * they hold, in order. One for a file; for an archive one a member
 * (`NAME/MEMBER`), or one UNREADABLE line for an archive that is not read.
 */
export function check(bytes: ImageBytes, options: CheckOptions): Promise<CheckResult[]>;

/** `headerwright --info --json CONSOLE NAME` on the bytes: one line an image, as `check`. */
export function info(bytes: ImageBytes, options: CheckOptions): Promise<InfoResult[]>;

/**
 * `headerwright [--plain] [--fix-logo|--fix-size] CONSOLE NAME` on a copy of
 * the bytes: one result an image, as `check`; each member of an archive is
 * repaired as `headerwright [--plain] NAME` repairs it, its copy beside the
 * archive under the member's base name. The bytes are never changed.
 */
export function repair(bytes: ImageBytes, options: RepairOptions): Promise<RepairResult[]>;
