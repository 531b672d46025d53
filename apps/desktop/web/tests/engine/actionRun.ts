// Running document actions on the real engine without a page, for the tests
// that hold a preview to its apply and an apply to its undo: an opened
// document with its facet, an action builder, and the document model in a
// form two states can be compared by.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Editor } from 'superdoc/super-editor';
import { docxFixturesDir } from '../fixtures';
import { createDocumentFacet } from '../../document-engine/documentFacet';
import { headlessEditors, viewingFacet } from '../headlessEditor';

export type Rec = Record<string, unknown>;

export interface ModelJson {
  type: string;
  attrs?: Rec;
  marks?: { type: string; attrs?: Rec }[];
  content?: ModelJson[];
  text?: string;
}

export interface FoundNode {
  node: { kind: string; id: string; nodeType?: string };
  address: { kind: 'block'; nodeType: string; nodeId: string };
}

export interface OpenedDocument {
  editor: Editor;
  facet: ReturnType<typeof createDocumentFacet>;
  doc: {
    find(input: unknown): { items: FoundNode[] };
    history: { get(): { undoDepth: number } };
    mutations: { preview(plan: unknown): { valid: boolean; failures?: { message: string }[]; steps?: Rec[] } };
  };
  /** Node ids of the blocks of one type, in document order (inline images and controls left out). */
  ids(nodeType: string): string[];
}

/** Opens corpus documents (by name, from the docx folder) or packages for one test file, every editor is destroyed after the file. */
export function documentOpener(): (document: string | Uint8Array) => Promise<OpenedDocument> {
  const openEditor = headlessEditors();
  return async (document) => {
    const editor = await openEditor(typeof document === 'string' ? readFileSync(join(docxFixturesDir, document)) : document);
    const facet = viewingFacet(editor);
    const doc = (editor as unknown as { doc: OpenedDocument['doc'] }).doc;
    const ids = (nodeType: string) =>
      doc
        .find({ select: { type: 'node', nodeType }, limit: 500 })
        .items.filter((item) => item.address?.kind === 'block')
        .map((item) => item.address.nodeId);
    return { editor, facet, doc, ids };
  };
}

let sequence = 0;

/** A one-action envelope at the document's current revision; operations get ids op_1, op_2, … */
export function actionFor(opened: OpenedDocument, operations: Rec[], extra: Rec = {}): Rec {
  sequence += 1;
  return {
    schemaVersion: 'vrel-document-actions/1.2',
    actionId: `act_${sequence}`,
    summary: '测试修改',
    expectedRevision: opened.facet.extract().revision,
    operations: operations.map((operation, i) => ({ id: `op_${i + 1}`, args: {}, ...operation })),
    ...extra,
  };
}

// `sdBlockRev` counts the changes of one block: an undo is one more change of
// the blocks it touches, so the counter goes on rather than back.
const CHANGE_COUNTERS = new Set(['sdBlockRev']);

/** The document model as JSON, without the per-block change counters. */
export function modelOf(editor: Editor): string {
  const json = (editor as unknown as { state: { doc: { toJSON(): unknown } } }).state.doc.toJSON();
  return JSON.stringify(json, (key, value) => (CHANGE_COUNTERS.has(key) ? undefined : value));
}

/** Every text span's formatting as the marks say (family, size, bold, italic, colour) and every run's properties. */
export function formattingOf(editor: Editor): string[] {
  const lines: string[] = [];
  type Walk = { descendants(visit: (node: { type: { name: string }; isText: boolean; text?: string; marks: { type: { name: string }; attrs: Rec }[]; attrs: Rec }) => boolean): void };
  (editor as unknown as { state: { doc: Walk } }).state.doc.descendants((node) => {
    if (node.type.name === 'run') lines.push(`run ${JSON.stringify(node.attrs.runProperties ?? null)}`);
    if (node.isText) {
      const style = node.marks.find((mark) => mark.type.name === 'textStyle')?.attrs ?? {};
      const has = (name: string) => node.marks.some((mark) => mark.type.name === name);
      lines.push(
        `text ${JSON.stringify(node.text?.slice(0, 24))} family=${style.fontFamily ?? null} size=${style.fontSize ?? null} colour=${style.color ?? null} bold=${has('bold')} italic=${has('italic')}`,
      );
    }
    return true;
  });
  return lines;
}

/** The message of what `run` throws, or null. */
export function refusal(run: () => unknown): string | null {
  try {
    run();
    return null;
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}
