// @vitest-environment node
// During a document's load what is resolved from its styles is resolved once
// and taken again: a style chain (a style with the styles it is based on,
// merged) once for the load, a paragraph's properties once for the paragraph
// however often a load pass makes it again. What is taken is what resolving
// afresh gives. Once the load is over (or stopped short) nothing is kept:
// every resolution is made afresh, so a style changed from then on is seen.
// A load keeps and drops them itself (a build in slices and a document opened
// on its own alike), and the documents it makes are the ones a load that
// keeps nothing makes.
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { generatedContractDocument } from '../../../../../bench/engine/documents.mjs';
import { docxCorpus, fixturesDir } from '../fixtures';

vi.setConfig({ testTimeout: 600_000 });

const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

type Styles = { docDefaults: Record<string, unknown>; latentStyles: Record<string, unknown>; styles: Record<string, { basedOn?: string; runProperties?: Record<string, unknown>; paragraphProperties?: Record<string, unknown> }> };
type Params = { translatedLinkedStyles: Styles; translatedNumbering: Record<string, unknown> };
type Converter = { keepLoadResolutions(): void; keepResolutionsOf(styles: object): void; forgetLoadResolutions(): void };
type ConverterClass = { new (params?: object): Converter; prototype: Converter };
type Node = { attrs: Record<string, unknown>; type: { name: string; create(attrs: object, content: unknown): Node }; content: unknown; isTextblock: boolean };
type Engine = {
  SuperConverter: ConverterClass;
  resolveRunProperties(params: Params, inline: object, paragraph: object, table?: unknown, list?: boolean, numberingInline?: boolean): Record<string, unknown>;
  calculateResolvedParagraphProperties(editor: { converter: object }, node: Node, $pos: unknown): Record<string, unknown>;
};

const chunks = resolve(__dirname, '../../node_modules/superdoc/dist/chunks');
const exported = (file: string, name: string) => {
  const alias = new RegExp(`\\b${name} as (\\w+)`).exec(readFileSync(join(chunks, file), 'utf8').slice(-30_000))?.[1];
  if (!alias) throw new Error(`the engine no longer exports ${name} from ${file}`);
  return alias;
};
/** The converter chunk's converter, run-property resolution and paragraph resolution. */
async function engines(): Promise<[string, Engine][]> {
  const file = 'SuperConverter-C_k6Kyxn.es.js';
  const es = await import(join(chunks, file));
  const names = ['SuperConverter', 'resolveRunProperties', 'calculateResolvedParagraphProperties'] as const;
  return [
    ['es', Object.fromEntries(names.map((name) => [name, es[exported(file, name)]])) as Engine],
  ];
}

/** Styles whose definitions count how often they are read; a chain three styles deep. */
function countedStyles() {
  const reads = { count: 0 };
  const definitions: Styles['styles'] = {
    Normal: { runProperties: { fontSize: 22 } },
    Base: { runProperties: { bold: true, fontFamily: { ascii: 'Arial' } }, paragraphProperties: { spacing: { after: 120 } } },
    Middle: { basedOn: 'Base', runProperties: { italic: true, fontFamily: { hAnsi: 'Arial' } }, paragraphProperties: { spacing: { before: 60 } } },
    Child: { basedOn: 'Middle', runProperties: { fontSize: 28 }, paragraphProperties: { indent: { left: 720 } } },
  };
  const styles: Styles = {
    docDefaults: { runProperties: { fontSize: 20 }, paragraphProperties: {} },
    latentStyles: {},
    styles: new Proxy(definitions, {
      get(target, key, receiver) {
        // (the chain's styles: a resolution reads the normal style's own properties apart)
        if (typeof key === 'string' && key !== 'Normal' && key in target) reads.count += 1;
        return Reflect.get(target, key, receiver);
      },
    }),
  };
  return { styles, definitions, reads };
}

describe('what a load resolves from the styles', () => {
  test('a style chain is resolved once while the load keeps its resolutions, and afresh once it stops', async () => {
    for (const [build, { SuperConverter, resolveRunProperties }] of await engines()) {
      const { styles, definitions, reads } = countedStyles();
      const params: Params = { translatedLinkedStyles: styles, translatedNumbering: {} };
      const resolveOnce = () => resolveRunProperties(params, { styleId: 'Child' }, { styleId: 'Child' });
      const afresh = resolveOnce();
      const readsAfresh = reads.count;
      expect(readsAfresh, build).toBeGreaterThan(0);

      const converter = new SuperConverter();
      converter.keepLoadResolutions();
      converter.keepResolutionsOf(styles);
      const first = resolveOnce();
      const readsForFirst = reads.count;
      const again = Array.from({ length: 50 }, resolveOnce);
      // the chains were read for the first resolution and not again
      expect(reads.count, build).toBe(readsForFirst);
      for (const result of [first, ...again]) expect(result, build).toStrictEqual(afresh);
      expect(JSON.stringify(first), build).toBe(JSON.stringify(afresh));

      // once the load is over, a style changed is seen
      converter.forgetLoadResolutions();
      definitions.Base.runProperties!.bold = false;
      const after = resolveOnce();
      expect(after.bold, build).toBe(false);
      expect(reads.count, build).toBeGreaterThan(readsForFirst);

      // styles a converter that keeps nothing resolves: afresh every time
      const { styles: other, reads: otherReads } = countedStyles();
      new SuperConverter().keepResolutionsOf(other);
      const resolveOther = () => resolveRunProperties({ translatedLinkedStyles: other, translatedNumbering: {} }, { styleId: 'Child' }, { styleId: 'Child' });
      // (the first resolution also looks once for the styles' default paragraph style)
      resolveOther();
      const before = otherReads.count;
      resolveOther();
      const once = otherReads.count - before;
      expect(once, build).toBeGreaterThan(0);
      resolveOther();
      expect(otherReads.count - before, build).toBe(2 * once);
    }
  });

  test('a paragraph made again with the same properties of its own takes what was resolved for them while the load keeps its resolutions', async () => {
    const editor = await Editor.open(Buffer.from(readFileSync(join(fixturesDir, 'docx', 'par-known-styles.docx'))), { isHeadless: true, telemetry: { enabled: false } });
    try {
      const state = (editor as unknown as { state: { doc: { descendants(visit: (node: Node, pos: number) => boolean | void): void; resolve(pos: number): unknown } } }).state;
      const paragraphs: [Node, number][] = [];
      state.doc.descendants((node, pos) => {
        if (node.type.name === 'paragraph' && node.attrs.paragraphProperties) paragraphs.push([node, pos]);
      });
      expect(paragraphs.length).toBeGreaterThan(1);
      const built = (editor as unknown as { converter: { translatedLinkedStyles: object; translatedNumbering: object } }).converter;
      for (const [build, { SuperConverter, calculateResolvedParagraphProperties }] of await engines()) {
        // a converter of this build of the chunk, with the document's styles and numbering
        const converter = Object.assign(new SuperConverter(), { translatedLinkedStyles: built.translatedLinkedStyles, translatedNumbering: built.translatedNumbering });
        const editorOf = { converter };
        for (const [node, pos] of paragraphs) {
          const $pos = state.doc.resolve(pos + 1);
          const madeAgain = () => node.type.create(node.attrs, node.content);
          // the build is over: nothing is kept, each paragraph made again is resolved afresh
          const afresh = calculateResolvedParagraphProperties(editorOf, madeAgain(), $pos);
          const afreshAgain = calculateResolvedParagraphProperties(editorOf, madeAgain(), $pos);
          expect(afreshAgain, build).not.toBe(afresh);
          expect(afreshAgain, build).toStrictEqual(afresh);

          converter.keepLoadResolutions();
          converter.keepResolutionsOf(converter.translatedLinkedStyles);
          try {
            const kept = calculateResolvedParagraphProperties(editorOf, madeAgain(), $pos);
            expect(kept, build).toStrictEqual(afresh);
            expect(calculateResolvedParagraphProperties(editorOf, madeAgain(), $pos), build).toBe(kept);
          } finally {
            converter.forgetLoadResolutions();
          }
          expect(calculateResolvedParagraphProperties(editorOf, madeAgain(), $pos), build).toStrictEqual(afresh);
        }
      }
    } finally {
      editor.destroy();
    }
  });
});

describe('a build and what its load resolves', () => {
  let restore: (() => void) | null = null;
  afterEach(() => {
    restore?.();
    restore = null;
  });

  test('a build keeps the resolutions for its load and drops them at its end', async () => {
    const [[, { SuperConverter }]] = await engines();
    const calls: string[] = [];
    const keep = SuperConverter.prototype.keepLoadResolutions;
    const forget = SuperConverter.prototype.forgetLoadResolutions;
    SuperConverter.prototype.keepLoadResolutions = function (this: Converter) {
      calls.push('keep');
      return keep.call(this);
    };
    SuperConverter.prototype.forgetLoadResolutions = function (this: Converter) {
      calls.push('forget');
      return forget.call(this);
    };
    restore = () => {
      SuperConverter.prototype.keepLoadResolutions = keep;
      SuperConverter.prototype.forgetLoadResolutions = forget;
    };
    const editor = await Editor.open(Buffer.from(readFileSync(join(fixturesDir, 'docx', 'par-known-styles.docx'))), { isHeadless: true, telemetry: { enabled: false } });
    editor.destroy();
    expect(calls[0]).toBe('keep');
    expect(calls.at(-1)).toBe('forget');
  });

  // The corpus and a long table-heavy contract, each built keeping its load's resolutions and keeping none.
  test('the documents a build makes keeping its resolutions are those it makes keeping none', async () => {
    const [[, { SuperConverter }]] = await engines();
    const files: [string, () => Uint8Array][] = [
      ...['docx', 'docx-poi'].flatMap((dir) =>
        readdirSync(join(fixturesDir, dir))
          .filter((name) => name.endsWith('.docx'))
          .sort()
          .map((name): [string, () => Uint8Array] => [name, () => readFileSync(join(fixturesDir, dir, name))]),
      ),
      ['contract', () => generatedContractDocument()],
    ];
    const built = async (bytes: Uint8Array) => {
      try {
        const editor = await Editor.open(Buffer.from(bytes), { isHeadless: true, telemetry: { enabled: false } });
        // (identities are drawn at random for every load)
        const made = JSON.stringify(editor.getJSON()).replace(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|rId[0-9A-F]{8}\b/g, '<id>');
        editor.destroy();
        return made;
      } catch (error) {
        return `failed: ${String((error as Error)?.message ?? error)}`;
      }
    };
    const keep = SuperConverter.prototype.keepLoadResolutions;
    for (const [name, bytes] of files) {
      const keeping = await built(bytes());
      SuperConverter.prototype.keepLoadResolutions = function () {};
      let keepingNone: string;
      try {
        keepingNone = await built(bytes());
      } finally {
        SuperConverter.prototype.keepLoadResolutions = keep;
      }
      expect(keeping === keepingNone, name).toBe(true);
    }
  });
});
