// @vitest-environment node
// The real engine, without a page: every fixture document loads, yields its
// blocks through the document facet, and exports bytes that load again with
// the same text and carry this build's engine version.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { createDocumentFacet, type FacetHost } from './documentFacet';
import { ENGINE_VERSION_TEXT } from './version';
import { zipText } from '../tests/engine/zip';
import { docxCorpus } from '../tests/fixtures';
import { headlessEditors } from '../tests/headlessEditor';

// Loading and exporting a document runs the whole engine: tens of seconds on a
// busy machine for the larger fixtures.
vi.setConfig({ testTimeout: 180_000 });

const corpus = docxCorpus();
const fixturesDir = corpus ?? '';
const fixtures = corpus === null ? [] : readdirSync(fixturesDir).filter((name) => name.endsWith('.docx')).sort();
const open = headlessEditors();

function facetOver(editor: Editor) {
  const host: FacetHost = {
    activeEditor: editor as never,
    config: { documentMode: 'viewing' },
    export: async () => editor.exportDocx<Buffer>(),
  };
  return createDocumentFacet(host, { begin: () => () => [] });
}

// What must survive a save: each block's kind, text and place in its table.
const content = (blocks: { type: string; text: string; tableContext?: unknown }[]) =>
  blocks.map((b) => [b.type, b.text, b.tableContext ?? null]);

const commentContent = (comments: { text?: string; anchoredText?: string }[]) => comments.map((c) => [c.text ?? null, c.anchoredText ?? null]);

beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

describe.each(fixtures)('%s', (name) => {
  test('loads and extracts its blocks', async () => {
    const first = facetOver(await open(new Uint8Array(readFileSync(join(fixturesDir, name))))).extract();
    expect(first.revision).toBe('0');
    expect(first.blocks.length).toBeGreaterThan(0);
  });

  test('exports bytes that load again with the same content', async () => {
    const original = new Uint8Array(readFileSync(join(fixturesDir, name)));
    const editor = await open(original);
    const facet = facetOver(editor);
    const first = facet.extract();
    expect(first.revision).toBe('0');
    expect(first.blocks.length).toBeGreaterThan(0);
    for (const block of first.blocks) expect(typeof block.nodeId).toBe('string');

    const exported = new Uint8Array((await facet.export({ exportType: ['docx'], triggerDownload: false })) as Buffer);
    expect(String.fromCharCode(exported[0], exported[1])).toBe('PK');
    const custom = zipText(exported, 'docProps/custom.xml') ?? '';
    expect(custom).toContain('name="SuperdocVersion"');
    expect(custom).toContain(`>${ENGINE_VERSION_TEXT}<`);

    const again = facetOver(await open(exported)).extract();
    expect(content(again.blocks)).toEqual(content(first.blocks));
    expect(commentContent(again.comments)).toEqual(commentContent(first.comments));
  });
});

test('an image inside a comment keeps its relationship through a save', async () => {
  const editor = await open(new Uint8Array(readFileSync(join(fixturesDir, 'comments-rich-para.docx'))));
  const exported = new Uint8Array(await editor.exportDocx<Buffer>());
  const ids = [...(zipText(exported, 'word/comments.xml') ?? '').matchAll(/r:embed="([^"]+)"/g)].map((m) => m[1]);
  expect(ids.length).toBeGreaterThan(0);
  const rels = zipText(exported, 'word/_rels/comments.xml.rels') ?? '';
  for (const id of ids) {
    const target = new RegExp(`Id="${id}"[^>]*Target="([^"]+)"`).exec(rels)?.[1];
    expect(target).toBeTruthy();
    expect(zipText(exported, `word/${target}`)).not.toBeNull();
  }
});

describe('unsaved flag over the real engine', () => {
  async function changed() {
    const editor = await open(new Uint8Array(readFileSync(join(fixturesDir, 'par-known-paragraphs.docx'))));
    const facet = facetOver(editor);
    const insert = (text: string) => editor.dispatch(editor.state.tr.insertText(text, 2));
    return { editor, facet, insert };
  }

  test('a change makes the document unsaved and advances the revision; an export clears the flag', async () => {
    const { facet, insert } = await changed();
    expect(facet.getSnapshot().dirty).toBe(false);
    insert('X');
    expect(facet.getSnapshot().dirty).toBe(true);
    expect(facet.extract().revision).toBe('1');
    await facet.export({ exportType: ['docx'], triggerDownload: false });
    expect(facet.getSnapshot().dirty).toBe(false);
  });

  test('a change made while the export runs keeps the document unsaved', async () => {
    const { facet, insert } = await changed();
    insert('X');
    const exporting = facet.export({ exportType: ['docx'], triggerDownload: false });
    insert('Y');
    await exporting;
    expect(facet.getSnapshot().dirty).toBe(true);
  });
});
