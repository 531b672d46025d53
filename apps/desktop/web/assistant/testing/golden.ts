// Tests only: byte-for-byte comparison with a stored text; VREL_UPDATE_FIXTURES=1
// writes the text instead (review the diff before committing it).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { expect } from 'vitest';

const GOLDEN_DIR = resolve(__dirname, 'golden');

export function expectGolden(name: string, text: string): void {
  const path = resolve(GOLDEN_DIR, name);
  if (process.env.VREL_UPDATE_FIXTURES === '1') {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text, 'utf8');
    return;
  }
  expect(existsSync(path), `golden file ${name} is missing (VREL_UPDATE_FIXTURES=1 writes it)`).toBe(true);
  expect(text).toBe(readFileSync(path, 'utf8'));
}
