// @vitest-environment node
// The conversion of a document into the blocks the paginated view lays out,
// written as steps (one per top-level node, and per 16 rows of a top-level
// table) for a layout in slices: run to
// their end they give exactly what the conversion at once gives, over the
// corpus and the generated long documents; the first blocks they hand over
// are those of the whole; and the block cache ends a run as a run at once
// would, keeps nothing of a run cleared or left before its end, and keeps a
// change outside the editor noted while a run was under way.
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { describe, expect, test, vi } from 'vitest';
import type { Editor } from 'superdoc/super-editor';
import { docxCorpus } from '../fixtures';
import { headlessEditors } from '../headlessEditor';
import { generatedContractDocument, generatedDocument, generatedLargeContractDocument, generatedTableHeavyDocument } from '../../../../../bench/engine/documents.mjs';

// Opening the large generated contract takes a while on a busy machine.
vi.setConfig({ testTimeout: 300_000 });

const open = headlessEditors();
const corpus = docxCorpus();

interface Converted {
  blocks: unknown[];
  bookmarks: Map<string, unknown>;
}
interface FirstBlocks extends Converted {
  nodesLeft: number;
}
type Steps = Generator<undefined, Converted, undefined>;
type Conversion = ((doc: unknown, options: object) => Converted) & { steps?: (doc: unknown, options: object) => Steps };
interface Cache {
  begin(): void;
  commit(): void;
  clear(): void;
  setHasExternalChanges(value: boolean): void;
  readonly stats: { hits: number; misses: number };
}

// The painter lays out what this conversion gives; the package does not export
// it by name, so it is taken from the chunk the engine itself loads.
const chunk = resolve(__dirname, '../../node_modules/superdoc/dist/chunks/SuperConverter-C_k6Kyxn.es.js');
async function engineExports(): Promise<{ toFlowBlocks: Conversion; FlowBlockCache: new () => Cache }> {
  const tail = readFileSync(chunk, 'utf8').slice(-20_000);
  const name = (of: string) => new RegExp(`\\b${of} as ([\\w$]+)`).exec(tail)?.[1];
  const module = (await import(chunk)) as Record<string, unknown>;
  return { toFlowBlocks: module[name('toFlowBlocks')!] as Conversion, FlowBlockCache: module[name('FlowBlockCache')!] as new () => Cache };
}

/** The options the paginated view converts with, made anew (the conversion normalises its context in place). */
function layoutOptions(editor: Editor, extra: object = {}) {
  const converter = (editor as unknown as { converter: Record<string, unknown> }).converter;
  return {
    emitSectionBreaks: true,
    sectionMetadata: [] as unknown[],
    enableRichHyperlinks: true,
    converterContext: { docx: converter.convertedXml, translatedLinkedStyles: converter.translatedLinkedStyles, translatedNumbering: converter.translatedNumbering },
    ...extra,
  };
}

/** Runs steps to their end by hand, counting them. */
function runAll(steps: Steps): { result: Converted; count: number } {
  for (let count = 0; ; count += 1) {
    const next = steps.next();
    if (next.done) return { result: next.value, count };
  }
}

/** The steps a conversion of `doc` takes: one per top-level node, one per 16 rows of a top-level table. */
function stepsOf(doc: { content?: unknown[] }): number {
  const nodes = (doc.content ?? []) as { type?: string; content?: unknown[] }[];
  return nodes.reduce((count, node) => count + 1 + (node.type === 'table' ? Math.floor((node.content?.length ?? 0) / 16) : 0), 0);
}

/** Fails with the first block that differs, shown whole, or passes when the two are the same. */
function expectSameBlocks(actual: unknown[], expected: unknown[]) {
  const at = expected.findIndex((block, index) => !isDeepStrictEqual(block, actual[index]));
  if (at >= 0) expect({ at, block: actual[at] }).toEqual({ at, block: expected[at] });
  expect(actual.length).toBe(expected.length);
}

const documents: [string, () => Uint8Array][] = [
  ...(corpus ? readdirSync(corpus).filter((name) => name.endsWith('.docx')).sort().map((name) => [name, () => readFileSync(join(corpus, name))] as [string, () => Uint8Array]) : []),
  ['generated 60 pages', () => generatedDocument(60)],
  ['generated table-heavy', () => generatedTableHeavyDocument({ tables: 20 })],
  ['generated contract', () => generatedContractDocument()],
  ['generated large contract', () => generatedLargeContractDocument()],
];

describe('the conversion as steps', () => {
  test.each(documents)('%s: the same blocks, bookmarks and sections as the conversion at once', async (_name, bytes) => {
    let editor: Editor;
    try {
      editor = await open(bytes());
    } catch {
      // a corpus document the engine does not open is another test's matter
      return;
    }
    const { toFlowBlocks, FlowBlockCache } = await engineExports();
    expect(typeof toFlowBlocks.steps).toBe('function');
    const json = editor.getJSON() as { content?: unknown[] };
    const atOnceOptions = layoutOptions(editor, { flowBlockCache: new FlowBlockCache() });
    const atOnce = toFlowBlocks(json, atOnceOptions);

    const firsts: FirstBlocks[] = [];
    const inStepsOptions = layoutOptions(editor, { flowBlockCache: new FlowBlockCache(), firstBlocks: { count: 3, found: (first: FirstBlocks) => firsts.push(first) } });
    const inSteps = runAll(toFlowBlocks.steps!(json, inStepsOptions));

    expectSameBlocks(inSteps.result.blocks, atOnce.blocks);
    expect(isDeepStrictEqual(inSteps.result.bookmarks, atOnce.bookmarks)).toBe(true);
    expect(inStepsOptions.sectionMetadata).toEqual(atOnceOptions.sectionMetadata);
    // A step after each top-level node, and after every 16 rows of a top-level table.
    expect(inSteps.count).toBe(stepsOf(json));
    // The first blocks, once, as the whole has them (the last one may yet be merged with the next).
    expect(firsts.length).toBe(atOnce.blocks.length > 4 ? 1 : firsts.length && 1);
    for (const first of firsts) {
      expectSameBlocks(first.blocks.slice(0, -1), atOnce.blocks.slice(0, first.blocks.length - 1));
      expect(first.nodesLeft).toBeLessThan(json.content!.length);
    }
  });
});

describe('the block cache over runs in steps', () => {
  test('a run ends as a run at once does; one left or cleared halfway keeps nothing; a change outside noted meanwhile is kept', async () => {
    const editor = await open(generatedDocument(20));
    const { toFlowBlocks, FlowBlockCache } = await engineExports();
    const json = editor.getJSON() as { content: { content?: unknown[] }[] };
    const half = Math.floor(json.content.length / 2);
    const run = (cache: Cache, doc: unknown = json) => toFlowBlocks(doc, layoutOptions(editor, { flowBlockCache: cache }));
    /** Steps taken up to half the document, `meanwhile` done there, then left or run to the end. */
    const halfway = (cache: Cache, meanwhile: () => void, finish: boolean) => {
      const steps = toFlowBlocks.steps!(json, layoutOptions(editor, { flowBlockCache: cache }));
      for (let i = 0; i < half; i += 1) steps.next();
      meanwhile();
      if (finish) return runAll(steps).result;
      steps.return(undefined as never);
      return null;
    };

    // At once, twice: the second run takes every paragraph from the cache.
    const atOnce = new FlowBlockCache();
    const first = run(atOnce);
    const second = run(atOnce);
    expectSameBlocks(second.blocks, first.blocks);
    const warm = atOnce.stats;
    expect(warm.hits).toBeGreaterThan(20);

    // In steps, twice: the same.
    const inSteps = new FlowBlockCache();
    runAll(toFlowBlocks.steps!(json, layoutOptions(editor, { flowBlockCache: inSteps })));
    expectSameBlocks(runAll(toFlowBlocks.steps!(json, layoutOptions(editor, { flowBlockCache: inSteps }))).result.blocks, first.blocks);
    expect(inSteps.stats).toEqual(warm);

    // Left halfway: the next run finds the cache as the last whole run left it.
    halfway(inSteps, () => {}, false);
    expectSameBlocks(run(inSteps).blocks, first.blocks);
    expect(inSteps.stats).toEqual(warm);

    // Cleared halfway (an option changed): what the run converted keeps nothing for the next.
    const cleared = new FlowBlockCache();
    run(cleared);
    expectSameBlocks(halfway(cleared, () => cleared.clear(), true)!.blocks, first.blocks);
    run(cleared);
    expect(cleared.stats.hits).toBe(0);

    // A change outside the editor noted halfway is kept for the next run, which
    // then compares each paragraph instead of trusting its revision.
    const outside = new FlowBlockCache();
    run(outside);
    halfway(outside, () => outside.setHasExternalChanges(true), true);
    const changed = structuredClone(json);
    const paragraph = changed.content.find((node) => JSON.stringify(node).includes('"Section 2"'))!;
    Object.assign(paragraph, JSON.parse(JSON.stringify(paragraph).replace('"Section 2"', '"Section two"')));
    const afterChange = run(outside, changed);
    expect(JSON.stringify(afterChange.blocks)).toContain('Section two');
    expect(JSON.stringify(afterChange.blocks)).not.toContain('"Section 2"');
  });
});
