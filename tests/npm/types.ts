// Checked with tsc --noEmit --strict by the package's test: each function
// and result as a TypeScript program uses them, and what the types refuse.
import { check, consoles, info, repair, version } from 'headerwright';
import type { CheckResult, HeaderField, InfoResult, RepairResult, Verdict } from 'headerwright';

const bytes = new Uint8Array(32768);

async function main(): Promise<void> {
  // One result an image, with nothing to narrow.
  const [checked]: CheckResult[] = await check(bytes, { name: 'game.gb' });
  const verdict: Verdict = checked.verdict;
  const sums: number[] = checked.fields.map((f) => f.computed - f.stored);
  const family: string | null = checked.console;
  for (const { file, verdict: each } of await check(new Blob([bytes]), { name: 'set.zip' })) void [file, each];

  const [about]: InfoResult[] = await info(bytes.buffer, { name: 'game.gb', console: 'gb' });
  for (const field of about.header) {
    const shown: string = typeof field.value === 'string' ? field.value : field.value.toString(16);
    if (typeof field.value === 'number') {
      const meaning: string | null = (field as Extract<HeaderField, { value: number }>).meaning;
      void meaning;
    }
    void shown;
  }
  const notes: string[] = about.notes;

  const [fixed]: RepairResult[] = await repair(bytes, { name: 'game.sfc', console: 'snes', fixSize: true });
  if (fixed.output !== null) {
    const copy: Uint8Array = fixed.output;
    const name: string | null = fixed.outputName;
    void copy;
    void name;
  }
  const status: number = fixed.status;
  const report: string = fixed.report;
  const reason: string | null = fixed.reason;
  await repair(bytes, { name: 'game.gba', console: 'gba', fixLogo: true });
  await repair(new File([bytes], 'game.smc'), { name: 'game.smc', console: 'snes', plain: true, fixSize: true });

  const release: string = version;
  const keys: string[] = consoles.map((c) => `${c.key} - ${c.name}`);

  // @ts-expect-error a name is required
  await check(bytes, {});
  // @ts-expect-error no such console key
  await info(bytes, { name: 'game.gb', console: 'xyz' });
  // @ts-expect-error the repairs on request are the repair's alone
  await check(bytes, { name: 'game.gb', fixLogo: true });
  // @ts-expect-error an option said wrong
  await repair(bytes, { name: 'game.sfc', fixsize: true });
  // @ts-expect-error a flag is true or false
  await repair(bytes, { name: 'game.sfc', fixSize: 'no' });
  // @ts-expect-error every call gives an array
  const single: CheckResult = await check(bytes, { name: 'game.gb' });
  // @ts-expect-error verdicts are the command line's words
  const wrong: Verdict = 'BROKEN';
  // @ts-expect-error the console list is read-only
  consoles.push({ key: 'gb', name: 'Game Boy' });

  void [verdict, sums, family, notes, status, report, reason, release, keys, single, wrong];
}

void main();
