// @vitest-environment node
// Over the corpus, through the assistant's own preview check, verified apply
// and undo on the real engine: a whole-document change of the Chinese font
// (the East Asian slot alone, the Latin font kept) and of the whole font, and
// a rewrite of three paragraphs that keeps them. Each apply that passes its
// verification is checked again here, from the model, for what its card
// promised: a change that reads as done and is not is a false success, and
// there must be none. The tallies are logged for the release note.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { AgentToolCall } from '../../assistant/chatTypes';
import { setDocumentActionContractLoader } from '../../assistant/documentActionCatalog';
import { applyDocumentActionWithVerification, checkDocumentActionPreview, undoLatestDocumentAction, type DocumentActionHost } from '../../assistant/documentActionPreview';
import { buildDocumentActionToolRegistry, type DocumentActionBinding } from '../../assistant/documentActionTools';
import { compileToolPlan, type DocumentActionInput } from '../../assistant/toolPlan';
import { docxCorpus, docxFixturesDir, fixturesDir } from '../fixtures';
import { actionFor, documentOpener, modelOf, type OpenedDocument, type Rec } from './actionRun';

// Every corpus document opened, changed and undone several times: minutes on a busy machine.
vi.setConfig({ testTimeout: 1_200_000 });

const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});
const open = documentOpener();

interface ModelNode {
  type: { name: string };
  text?: string;
  isText?: boolean;
  textContent: string;
  attrs: Rec;
  marks: { type: { name: string } }[];
  childCount: number;
  child(index: number): ModelNode;
  descendants(visit: (node: ModelNode, pos: number, parent: ModelNode | null) => boolean | void): void;
}

const hostOf = (opened: OpenedDocument): DocumentActionHost => ({
  previewDocumentActions: (action) => opened.facet.previewActions!(action),
  applyDocumentActions: (action) => opened.facet.applyActions!(action),
  undoDocumentAction: (request) => opened.facet.undoAction!(request),
});

const bodyOf = (opened: OpenedDocument) => (opened.editor as unknown as { state: { doc: ModelNode } }).state.doc;
const HAN = /[\u4e00-\u9fff]/;

/** Each text run's font record outside tracked deletions, in document order: its slots, and whether it shows Han text. */
function runFonts(opened: OpenedDocument): { han: boolean; fonts: Rec }[] {
  const runs: { han: boolean; fonts: Rec }[] = [];
  bodyOf(opened).descendants((node, _pos, parent) => {
    if (!node.isText || !node.text || node.marks.some((mark) => mark.type.name === 'trackDelete')) return;
    if (parent?.type.name !== 'run') return;
    const fonts = (parent.attrs.runProperties as Rec | null)?.fontFamily;
    runs.push({ han: HAN.test(node.text), fonts: fonts && typeof fonts === 'object' ? (fonts as Rec) : {} });
  });
  return runs;
}

interface Tally {
  documents: number;
  previews: number;
  previewRefusals: Map<string, number>;
  applies: number;
  verified: number;
  rolledBack: Map<string, number>;
  undone: number;
  falseSuccesses: string[];
}

const tally = (): Tally => ({ documents: 0, previews: 0, previewRefusals: new Map(), applies: 0, verified: 0, rolledBack: new Map(), undone: 0, falseSuccesses: [] });
const count = (map: Map<string, number>, reason: string) => {
  const key = reason.replace(/\d+/g, 'N');
  map.set(key, (map.get(key) ?? 0) + 1);
};
const line = (what: string, t: Tally) =>
  `${what}: ${t.documents} documents, ${t.previews} previews shown as a change, ${[...t.previewRefusals].map(([reason, n]) => `${n} × ${reason}`).join('; ') || 'no preview refused'}; ` +
  `${t.applies} applies, ${t.verified} verified, ${[...t.rolledBack].map(([reason, n]) => `${n} rolled back (${reason})`).join('; ') || 'none rolled back'}; ${t.undone} undone exactly; false successes: ${t.falseSuccesses.length ? t.falseSuccesses.join(' | ') : 'none'}`;

/** Previews, applies with verification, checks what the card promised, undoes; counted in `t`. */
function throughTheAssistant(t: Tally, name: string, opened: OpenedDocument, plan: { input: DocumentActionInput; structureChanges: readonly never[] | readonly unknown[] }, promised: () => string | null): void {
  const host = hostOf(opened);
  const model = modelOf(opened.editor);
  let confirmed;
  try {
    confirmed = checkDocumentActionPreview(plan.input, host.previewDocumentActions(plan.input), plan.structureChanges as never);
  } catch (error) {
    count(t.previewRefusals, (error as Error).message);
    return;
  }
  t.previews += 1;
  t.applies += 1;
  let applied;
  try {
    applied = applyDocumentActionWithVerification(host, plan.input, confirmed);
  } catch (error) {
    count(t.rolledBack, (error as Error).message);
    if (modelOf(opened.editor) !== model) t.falseSuccesses.push(`${name}: a refused apply left the document changed`);
    return;
  }
  t.verified += 1;
  const broken = promised();
  if (broken) t.falseSuccesses.push(`${name}: ${broken}`);
  undoLatestDocumentAction(host, plan.input.actionId, (applied.receipt.receipt as { revision: { after: string } }).revision.after);
  if (modelOf(opened.editor) === model) t.undone += 1;
  else t.falseSuccesses.push(`${name}: the undo did not give the document back`);
}

/** Three neighbouring body paragraphs with text and nothing but text in them, found by the extraction. */
function threeParagraphs(opened: OpenedDocument): { nodeId: string; text: string }[] | null {
  const blocks = opened.facet.extract().blocks as unknown as Rec[];
  const plain = (block: Rec) =>
    (block.type === 'paragraph' || block.type === 'heading') && !block.tableContext && !block.textSpans && typeof block.text === 'string' && block.text.trim() !== '' && !/[\ufffc\t]/.test(block.text);
  // top-level paragraphs whose text is their whole content (no fields, images or tabs, which a plain-text rewrite would drop)
  const top: ModelNode[] = [];
  const doc = bodyOf(opened);
  for (let i = 0; i < doc.childCount; i += 1) top.push(doc.child(i));
  for (let i = 0; i + 2 < blocks.length; i += 1) {
    const three = blocks.slice(i, i + 3);
    if (!three.every(plain)) continue;
    const at = top.findIndex((node) => node.textContent === three[0].text);
    if (at < 0 || top[at + 1]?.textContent !== three[1].text || top[at + 2]?.textContent !== three[2].text) continue;
    if (![top[at], top[at + 1], top[at + 2]].every((node) => onlyText(node))) continue;
    return three as unknown as { nodeId: string; text: string }[];
  }
  return null;
}

function onlyText(paragraph: ModelNode): boolean {
  let plain = true;
  paragraph.descendants((node) => {
    if (!node.isText && node.type.name !== 'run') plain = false;
    return plain;
  });
  return plain;
}

/** The top-level paragraphs: each one's text and properties. */
const paragraphs = (opened: OpenedDocument) => {
  const doc = bodyOf(opened);
  const all: { text: string; props: string }[] = [];
  for (let i = 0; i < doc.childCount; i += 1) all.push({ text: doc.child(i).textContent, props: JSON.stringify(doc.child(i).attrs.paragraphProperties ?? null) });
  return all;
};

async function rewritePlan(opened: OpenedDocument, three: { nodeId: string; text: string }[], texts: string[]) {
  setDocumentActionContractLoader(null);
  const extraction = opened.facet.extract();
  const selection = { kind: 'selection', start: { kind: 'text', blockId: three[0].nodeId, offset: 0 }, end: { kind: 'text', blockId: three[2].nodeId, offset: three[2].text.length } };
  const binding = { kind: 'selection', target: selection } as unknown as DocumentActionBinding;
  const scope = { document: false, blockTargets: [], literalText: three.map((block) => block.text).join('\n') };
  const selectionStructure = { blockCount: 3 };
  const registry = await buildDocumentActionToolRegistry({ label: '已选文字', binding, selectionStructure, scope });
  const args = { summary: '改写所选段落', target: { kind: 'context' }, args: { replacement: { blocks: texts.map((text) => ({ text })) } }, structureMode: 'preserve-blocks' };
  const call: AgentToolCall = { id: 'call_1', name: 'document_rewrite_text', arguments: args, rawArguments: JSON.stringify(args) };
  return compileToolPlan([call], { revision: extraction.revision, boundTarget: binding, selectionStructure, scope, registry, createActionId: () => `document_action_${Math.random().toString(36).slice(2)}` });
}

describe('the assistant’s changes over the corpus', () => {
  const documents = corpus
    ? [...readdirSync(docxFixturesDir).map((name) => join(docxFixturesDir, name)), ...readdirSync(join(fixturesDir, 'docx-poi')).map((name) => join(fixturesDir, 'docx-poi', name))].filter((path) => path.endsWith('.docx')).sort()
    : [];

  test('every apply that passes its verification did what its card said, and its undo gives the document back', async () => {
    const eastAsia = tally();
    const family = tally();
    const rewrite = tally();
    let unopened = 0;
    for (const path of documents) {
      const name = path.slice(fixturesDir.length + 1);
      let opened: OpenedDocument;
      try {
        opened = await open(new Uint8Array(readFileSync(path)));
      } catch {
        unopened += 1;
        continue;
      }

      eastAsia.documents += 1;
      const before = runFonts(opened);
      const kai = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { rFonts: { eastAsia: '楷体' } } } }]) as unknown as DocumentActionInput;
      throughTheAssistant(eastAsia, name, opened, { input: kai, structureChanges: [] }, () => {
        const after = runFonts(opened);
        if (after.length !== before.length) return `the runs changed in number (${before.length} → ${after.length})`;
        const wrong = after.findIndex((run, i) => run.fonts.eastAsia !== '楷体' || run.fonts.ascii !== before[i].fonts.ascii || run.fonts.hAnsi !== before[i].fonts.hAnsi);
        return wrong < 0 ? null : `run ${wrong} holds ${JSON.stringify(after[wrong].fonts)} (was ${JSON.stringify(before[wrong].fonts)})`;
      });

      family.documents += 1;
      const song = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { fontFamily: '宋体' } } }]) as unknown as DocumentActionInput;
      throughTheAssistant(family, name, opened, { input: song, structureChanges: [] }, () => {
        const wrong = runFonts(opened).find((run) => ['ascii', 'hAnsi', 'eastAsia', 'cs'].some((slot) => run.fonts[slot] !== '宋体'));
        return wrong ? `a run holds ${JSON.stringify(wrong.fonts)}` : null;
      });

      const three = threeParagraphs(opened);
      if (three) {
        rewrite.documents += 1;
        const texts = three.map((block, i) => `${block.text.slice(0, 40)}（第${i + 1}段已改写）`);
        const beforeParagraphs = paragraphs(opened);
        const at = beforeParagraphs.findIndex((paragraph) => paragraph.text === three[0].text);
        const plan = await rewritePlan(opened, three, texts);
        throughTheAssistant(rewrite, name, opened, plan, () => {
          const after = paragraphs(opened);
          if (after.length !== beforeParagraphs.length) return `${beforeParagraphs.length} paragraphs became ${after.length}`;
          for (let i = 0; i < 3; i += 1) {
            if (after[at + i].text !== texts[i]) return `paragraph ${i + 1} reads ${JSON.stringify(after[at + i].text.slice(0, 60))}`;
            if (after[at + i].props !== beforeParagraphs[at + i].props) return `paragraph ${i + 1} lost its properties`;
          }
          return null;
        });
      }
    }
    console.log(
      [`${documents.length} corpus documents, ${unopened} that do not open`, line('whole-document East Asian font 楷体 (Latin kept)', eastAsia), line('whole-document font 宋体', family), line('rewrite of three paragraphs, kept as three', rewrite)].join('\n'),
    );
    expect([...eastAsia.falseSuccesses, ...family.falseSuccesses, ...rewrite.falseSuccesses]).toEqual([]);
    expect(eastAsia.verified).toBeGreaterThan(40);
    expect(rewrite.verified).toBeGreaterThan(5);
  });
});
