// @vitest-environment node
// A format.apply preview tells the truth about apply, on corpus documents:
// every argument of a table of format patches, over every target kind the
// catalogue lists for format.apply, is previewed as a change and then applied
// (and applied a second time is nothing to do), or is previewed as nothing to
// do and applying it changes nothing, or is refused with a reason both times.
// And the whole-document font change applies and verifies on every corpus
// document that has text and is not protected. Both tallies are printed.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { docxCorpus, docxFixturesDir, fixturesDir } from '../fixtures';
import { actionFor, documentOpener, modelOf, refusal, type OpenedDocument, type Rec } from './actionRun';
import { deletedRun, docxPackage } from '../docxPackage';
import { zipText } from './zip';

// Dozens of documents, each changed and undone many times: minutes on a busy machine.
vi.setConfig({ testTimeout: 600_000 });

const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});
const open = documentOpener();

const WOULD_NOT_CHANGE = / would not change the document\.$/;

type Walk = { descendants(visit: (node: { type: { name: string }; textContent: string }) => boolean): void };

/** Where each target kind of format.apply is found in a document (kinds it has no place for are left out). */
function targetsOf(opened: OpenedDocument): [string, Rec, Rec?][] {
  const blocks = opened.facet.extract().blocks;
  const withText = (type: string) => blocks.find((block) => block.type === type && block.text.trim().length > 0 && !block.tableContext);
  const found: [string, Rec, Rec?][] = [['document', { kind: 'document', scope: 'body' }]];
  for (const type of ['paragraph', 'heading', 'listItem']) {
    const block = withText(type);
    if (block) found.push([type, { kind: 'block', nodeType: type, nodeId: block.nodeId }]);
  }
  const emptyParagraph = blocks.find((block) => block.type === 'paragraph' && block.text.length === 0 && !block.tableContext);
  if (emptyParagraph) found.push(['empty paragraph', { kind: 'block', nodeType: 'paragraph', nodeId: emptyParagraph.nodeId }]);
  // Cells in document order, as the Document API lists them and the model holds them.
  const cellIds = opened.ids('tableCell');
  const cellTexts: string[] = [];
  (opened.editor as unknown as { state: { doc: Walk } }).state.doc.descendants((node) => {
    if (node.type.name === 'tableCell' || node.type.name === 'tableHeader') cellTexts.push(node.textContent);
    return true;
  });
  if (cellIds.length === cellTexts.length) {
    const full = cellTexts.findIndex((text) => text.trim().length > 0);
    const empty = cellTexts.findIndex((text) => text.length === 0);
    if (full >= 0) found.push(['tableCell', { kind: 'block', nodeType: 'tableCell', nodeId: cellIds[full] }]);
    if (empty >= 0) found.push(['empty tableCell', { kind: 'block', nodeType: 'tableCell', nodeId: cellIds[empty] }]);
  }
  const first = withText('paragraph') ?? withText('heading');
  const word = first?.text.match(/[A-Za-z]{3,}/)?.[0];
  if (word) found.push(['text', { kind: 'text', pattern: word, occurrence: 'first', caseSensitive: true }]);
  if (first) {
    const end = Math.min(6, first.text.length);
    const selection = { kind: 'selection', start: { kind: 'text', blockId: first.nodeId, offset: 0 }, end: { kind: 'text', blockId: first.nodeId, offset: end } };
    found.push(['selection', { kind: 'context' }, { boundTarget: { kind: 'selection', target: selection } }]);
  }
  return found;
}

/** Format arguments, each a patch a user asks for; applied twice, the second is nothing to do. */
const PATCHES: Rec[] = [
  { inline: { bold: true } },
  { inline: { bold: false } },
  { inline: { italic: true } },
  { inline: { highlight: null } },
  { inline: { highlight: 'yellow' } },
  { inline: { underline: true } },
  { inline: { underline: null } },
  { inline: { color: '336699' } },
  { inline: { fontSize: 12 } },
  { inline: { fontFamily: '宋体' } },
  { inline: { rFonts: { eastAsia: 'KaiTi' } } },
  { inline: { strike: true } },
  { inline: { vertAlign: 'superscript' } },
  { inline: { caps: true } },
  { inline: { letterSpacing: 1 } },
  { inline: { lang: { eastAsia: 'zh-CN' } } },
  { inline: { shading: { fill: 'FFFF00' } } },
  { inline: { bold: true }, scope: 'block' },
  { alignment: 'center' },
];

// The engine's run-property sync, which runs only when a change is dispatched,
// throws on this document's shape run for any change that touches it (it does
// at load too); the preview cannot see it, and the apply is rolled back.
const ENGINE_FAULTS: Record<string, string> = {
  'shp-inline-shape-access.docx document {"alignment":"center"}': 'Invalid content for node type run',
};

type Outcome = 'changed → applied' | 'noop' | 'refused';
interface Row {
  cell: string;
  outcome: Outcome;
  reason?: string;
  fault?: string;
}

/** Previews and applies one action; what the preview said, and what is wrong with the apply after it. */
function previewThenApply(opened: OpenedDocument, operation: Rec, extra: Rec | undefined): { outcome: Outcome; reason?: string; fault?: string; applied?: { actionId: string; after: string } } {
  const input = actionFor(opened, [operation], extra);
  const model = modelOf(opened.editor);
  const revision = opened.facet.extract().revision;
  const depth = opened.doc.history.get().undoDepth;
  const unchanged = () => modelOf(opened.editor) === model && opened.facet.extract().revision === revision && opened.doc.history.get().undoDepth === depth;
  const previewed = refusal(() => opened.facet.previewActions!(input));
  if (!unchanged()) return { outcome: 'refused', fault: 'the preview changed the document' };
  if (previewed !== null) {
    const outcome: Outcome = WOULD_NOT_CHANGE.test(previewed) ? 'noop' : 'refused';
    const applied = refusal(() => opened.facet.applyActions!(input));
    if (applied !== previewed) return { outcome, reason: previewed, fault: `preview refused (${previewed}), apply: ${applied ?? 'applied'}` };
    if (!unchanged()) return { outcome, reason: previewed, fault: 'a refused apply changed the document or its revision' };
    return { outcome, reason: previewed };
  }
  let result: { receipt: { revision: { after: string } } };
  try {
    result = opened.facet.applyActions!(input) as unknown as typeof result;
  } catch (error) {
    return { outcome: 'changed → applied', fault: `previewed as a change, apply failed: ${(error as Error).message}` };
  }
  if (modelOf(opened.editor) === model) return { outcome: 'changed → applied', fault: 'apply reported a change and left the model as it was' };
  return { outcome: 'changed → applied', applied: { actionId: input.actionId as string, after: result.receipt.revision.after } };
}

describe('format.apply previews over the corpus', () => {
  const documents = corpus ? readdirSync(docxFixturesDir).filter((name) => name.endsWith('.docx')).sort() : [];

  test('each preview says what apply does: a change that applies, nothing to do, or a refusal, for every patch and target kind', async () => {
    const rows: Row[] = [];
    for (const name of documents) {
      const opened = await open(name);
      for (const [kind, target, extra] of targetsOf(opened)) {
        for (const args of PATCHES) {
          const cell = `${name} ${kind} ${JSON.stringify(args)}`;
          const operation = { op: 'format.apply', target, args };
          const first = previewThenApply(opened, operation, extra);
          rows.push({ cell, ...first });
          if (!first.applied) continue;
          // The same patch again has nothing left to do.
          const again = previewThenApply(opened, operation, extra);
          rows.push({ cell: `${cell} again`, ...again, ...(again.outcome === 'noop' || again.fault ? {} : { fault: `applied twice, the second preview said ${again.outcome}` }) });
          if (again.applied) opened.facet.undoAction!({ actionId: again.applied.actionId, expectedRevision: again.applied.after });
          opened.facet.undoAction!({ actionId: first.applied.actionId, expectedRevision: first.applied.after });
        }
      }
    }
    const known = (row: Row) => Boolean(row.fault && ENGINE_FAULTS[row.cell] && row.fault.endsWith(ENGINE_FAULTS[row.cell]));
    const faults = rows.filter((row) => row.fault && !known(row));
    const tally = (outcome: Outcome) => rows.filter((row) => row.outcome === outcome && !known(row)).length;
    const reasons = [...new Set(rows.filter((row) => row.outcome === 'refused').map((row) => row.reason))];
    console.log(
      `format.apply over ${documents.length} documents, ${rows.length} previews: ${tally('changed → applied')} changed → applied, ${tally('noop')} noop, ` +
        `${tally('refused')} refused with a reason (${reasons.join(' | ')}); ${rows.filter(known).length} known engine faults; ${faults.length} faults` +
        faults
          .slice(0, 40)
          .map((row) => `\n  ${row.cell}: ${row.fault}`)
          .join(''),
    );
    expect(faults.map((row) => `${row.cell}: ${row.fault}`)).toEqual([]);
    // The cases this table exists for, each seen.
    const outcomeOf = (cell: string) => rows.find((row) => row.cell === cell)?.outcome;
    expect(outcomeOf('par-known-paragraphs.docx paragraph {"inline":{"bold":true}} again')).toBe('noop');
    expect(outcomeOf('par-known-paragraphs.docx paragraph {"inline":{"highlight":null}}')).toBe('noop');
    expect(outcomeOf('tbl-2x2-table.docx empty tableCell {"inline":{"bold":true}}')).toBe('noop');
    expect(outcomeOf('tbl-2x2-table.docx document {"inline":{"bold":true}}')).toBe('noop');
  });
});

// ---- the whole-document font change --------------------------------------------

const PROTECTED: Record<string, string> = {
  'read-only': '此文档设置了只读保护，不能修改。',
  'locked content control': '要修改的内容在锁定的内容控件中，文档的这一部分受保护，不能修改。',
};

/** Whether a package is protected against this change: read-only enforced, or a content control locked against editing. */
function protection(bytes: Uint8Array): string | null {
  const settings = zipText(bytes, 'word/settings.xml') ?? '';
  const body = zipText(bytes, 'word/document.xml') ?? '';
  const guard = /<w:documentProtection\b[^>]*>/.exec(settings)?.[0] ?? '';
  if (/w:edit="readOnly"/.test(guard) && /w:enforcement="(1|true|on)"/.test(guard)) return 'read-only';
  if (/<w:lock w:val="(contentLocked|sdtContentLocked)"/.test(body)) return 'locked content control';
  return null;
}

describe('the whole-document font change over the corpus', () => {
  const documents = corpus
    ? [
        ...readdirSync(docxFixturesDir).map((name) => join(docxFixturesDir, name)),
        ...readdirSync(join(fixturesDir, 'docx-poi')).map((name) => join(fixturesDir, 'docx-poi', name)),
      ]
        .filter((path) => path.endsWith('.docx'))
        .sort()
    : [];

  test('applies and verifies on every document that has text and is not protected', async () => {
    const lines: string[] = [];
    let eligible = 0;
    let verified = 0;
    const faults: string[] = [];
    for (const path of documents) {
      const name = path.slice(fixturesDir.length + 1);
      const bytes = new Uint8Array(readFileSync(path));
      let opened: OpenedDocument;
      try {
        opened = await open(bytes);
      } catch {
        lines.push(`${name}: does not open`);
        continue;
      }
      const hasText = (opened.editor as unknown as { state: { doc: { textContent: string } } }).state.doc.textContent.trim().length > 0;
      const guard = protection(bytes);
      const input = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { fontFamily: '宋体' } } }]);
      const refused = refusal(() => opened.facet.applyActions!(input));
      lines.push(`${name}: ${hasText ? 'text' : 'no text'}${guard ? `, ${guard}` : ''}: ${refused ?? 'applied and verified'}`);
      if (!hasText) {
        if (refused === null || !WOULD_NOT_CHANGE.test(refused)) faults.push(`${name}: has no text, and was ${refused ?? 'applied'}`);
        continue;
      }
      if (guard) {
        if (refused !== PROTECTED[guard]) faults.push(`${name}: is protected (${guard}), and was ${refused ?? 'applied'}`);
        continue;
      }
      eligible += 1;
      if (refused === null) verified += 1;
      else faults.push(`${name}: ${refused}`);
    }
    console.log(`whole-document font change to 宋体: ${verified} of ${eligible} documents with text and without protection applied and verified\n${lines.join('\n')}`);
    expect(faults).toEqual([]);
    expect(verified).toBe(eligible);
    expect(eligible).toBeGreaterThan(40);
  });

  test('text inside a tracked deletion is left out of the step and of its verification alike', async () => {
    const opened = await open(docxPackage(`<w:p><w:r><w:rPr><w:rFonts w:ascii="Arial" w:eastAsiaTheme="minorEastAsia" w:cstheme="minorBidi"/></w:rPr><w:t xml:space="preserve">Kept </w:t></w:r>${deletedRun('gone')}</w:p>`));
    const input = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { fontFamily: '宋体' } } }]);
    expect(refusal(() => opened.facet.applyActions!(input))).toBeNull();
    const families = new Map<string, unknown>();
    type Text = { isText: boolean; text: string; marks: { type: { name: string }; attrs: Rec }[] };
    (opened.editor as unknown as { state: { doc: { descendants(visit: (node: Text) => boolean): void } } }).state.doc.descendants((node) => {
      if (node.isText) families.set(node.text, node.marks.find((mark) => mark.type.name === 'textStyle')?.attrs.eastAsiaFontFamily ?? null);
      return true;
    });
    expect(families.get('Kept ')).toBe('宋体');
    expect(families.get('gone')).not.toBe('宋体');
  });
});
