// What two builds of the same document are compared by: their outcome, with
// the identities the engine makes at random numbered in order; the corpus
// documents they are built from; runs and fields of written documents.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { fixturesDir } from '../fixtures';

/** Whatever a call gives, or the message it throws. */
export function outcome(call: () => unknown): unknown {
  try {
    return { value: call() };
  } catch (error) {
    return { threw: String((error as Error)?.message ?? error) };
  }
}

// Identities the engine makes at random (block ids, generated relationship
// ids) are numbered in order of first appearance, so that two builds compare;
// the text keeps the order of keys, the object gives a readable difference.
export function comparable(value: unknown): { text: string; value: unknown } {
  const seen = new Map<string, string>();
  const text = JSON.stringify(value, (_key, v) => (v instanceof Set || v instanceof Map ? [...v] : v)) ?? 'null';
  const numbered = text.replace(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|rId[0-9A-F]{8}\b/g, (id) => {
    if (!seen.has(id)) seen.set(id, `<id ${seen.size}>`);
    return seen.get(id)!;
  });
  return { text: numbered, value: JSON.parse(numbered) };
}

export function expectSame(actual: { text: string; value: unknown }, expected: { text: string; value: unknown }, name?: string) {
  expect(actual.value, name).toStrictEqual(expected.value);
  expect(actual.text === expected.text, `${name ?? ''}: the same order of keys`).toBe(true);
}

/** Every corpus document, by name, read when asked for. */
export const corpusFiles = (): [string, () => Uint8Array][] =>
  ['docx', 'docx-poi'].flatMap((dir) =>
    readdirSync(join(fixturesDir, dir))
      .filter((name) => name.endsWith('.docx'))
      .sort()
      .map((name): [string, () => Uint8Array] => [name, () => readFileSync(join(fixturesDir, dir, name))]),
  );

export const run$ = (text: string, props = '') => `<w:r>${props ? `<w:rPr>${props}</w:rPr>` : ''}<w:t xml:space="preserve">${text}</w:t></w:r>`;
export const fieldRuns = (instruction: string, result: string) =>
  `<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> ${instruction} </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>${run$(result)}<w:r><w:fldChar w:fldCharType="end"/></w:r>`;
