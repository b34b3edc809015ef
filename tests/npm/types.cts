// Checked with tsc --noEmit --strict by the package's test: require() of the
// package from CommonJS gets the same types as import.
import hw = require('headerwright');

async function main(): Promise<void> {
  const [checked]: hw.CheckResult[] = await hw.check(new Uint8Array(32768), { name: 'game.gb' });
  const [fixed]: hw.RepairResult[] = await hw.repair(new Uint8Array(32768), { name: 'game.gb', console: 'gb' });
  const release: string = hw.version;
  // @ts-expect-error no such console key
  await hw.info(new Uint8Array(16), { name: 'game.gb', console: 'xyz' });
  void [checked.verdict, fixed.outputName, release];
}

void main();
