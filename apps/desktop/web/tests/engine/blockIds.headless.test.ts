// @vitest-environment node
// Block ids and revisions as a long document loads: every block gets an id of
// its own and revision 0 in one pass that leaves nothing to undo, and a later
// edit still moves only the edited block's revision.
import { afterAll, beforeEach, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { docxCorpus } from '../fixtures';
import { generatedDocument } from '../../../../../bench/engine/documents.mjs';

vi.setConfig({ testTimeout: 180_000 });

const corpus = docxCorpus();
const opened: Editor[] = [];

afterAll(() => {
  for (const editor of opened) editor.destroy();
});
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

interface Block {
  type: string;
  id: unknown;
  rev: unknown;
  pos: number;
}
type Doc = { descendants(f: (node: { isBlock: boolean; type: { name: string; spec: { attrs?: Record<string, unknown> } }; attrs: Record<string, unknown> }, pos: number) => void): void };
interface HeadlessEditor {
  state: { doc: Doc; tr: { insertText(text: string, pos: number): unknown } };
  dispatch(tr: unknown): void;
  can(): { undo(): boolean };
}

function blocks(editor: HeadlessEditor): Block[] {
  const out: Block[] = [];
  editor.state.doc.descendants((node, pos) => {
    if (node.isBlock && node.type.spec.attrs?.sdBlockId) out.push({ type: node.type.name, id: node.attrs.sdBlockId, rev: node.attrs.sdBlockRev, pos });
  });
  return out;
}

test('a long document’s blocks each get an id of their own and revision 0, with nothing to undo', async () => {
  const editor = (await Editor.open(generatedDocument(50), { isHeadless: true, telemetry: { enabled: false } })) as unknown as HeadlessEditor;
  opened.push(editor as unknown as Editor);
  const loaded = blocks(editor);
  // 50 pages of a heading, six paragraphs and a page break
  expect(loaded.length).toBeGreaterThanOrEqual(50 * 8 - 1);
  expect(loaded.every((b) => typeof b.id === 'string' && b.id.length > 0)).toBe(true);
  expect(new Set(loaded.map((b) => b.id)).size).toBe(loaded.length);
  expect(new Set(loaded.map((b) => b.rev))).toEqual(new Set([0]));
  expect(editor.can().undo()).toBe(false);

  // an edit in the third block: its revision moves, no other block's, ids stay
  const target = loaded[2];
  editor.dispatch(editor.state.tr.insertText('Edited ', target.pos + 2));
  const after = blocks(editor);
  expect(after.map((b) => b.id)).toEqual(loaded.map((b) => b.id));
  expect(after.filter((b) => b.rev !== 0).map((b) => b.id)).toEqual([target.id]);
  expect(editor.can().undo()).toBe(true);
});
