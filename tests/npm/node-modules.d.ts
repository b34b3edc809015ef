// What the README's examples use of Node's own modules, declared as
// @types/node declares it (Debian has no @types/node), so that tsc holds
// the examples to the package's own types.
declare module 'node:fs' {
  export function readFileSync(path: string): Uint8Array;
}
declare module 'node:fs/promises' {
  export function readFile(path: string): Promise<Uint8Array>;
  export function writeFile(path: string, data: Uint8Array): Promise<void>;
}
