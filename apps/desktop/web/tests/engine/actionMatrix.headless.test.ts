// @vitest-environment node
// Every operation of the catalogue over every target kind it lists, on corpus
// documents: a preview that says "changed" is followed by an apply that
// changes the document as previewed, and by an undo that gives the document
// model back (marks included); a step with nothing to do is refused at
// preview with the would-not-change text and changes nothing when applied
// anyway. What the engine refuses is listed below, each with its reason, so
// that a refusal that appears or goes away is noticed. The table of outcomes
// is printed.
import { beforeAll, describe, expect, test, vi } from 'vitest';
import { DOCUMENT_ACTION_OPERATION_CATALOG } from '../../document-engine/operationCatalog';
import { docxPackage } from '../docxPackage';
import { docxCorpus } from '../fixtures';
import { actionFor, documentOpener, formattingOf, modelOf, refusal, type OpenedDocument, type Rec } from './actionRun';

// Over a hundred documents opened and changed: minutes on a busy machine.
vi.setConfig({ testTimeout: 600_000, hookTimeout: 600_000 });

const corpus = docxCorpus();
const open = documentOpener();

// ---- where each target kind is found ------------------------------------------

type Target = { target: Rec; extra?: Rec };
interface Place {
  document: string | (() => Uint8Array);
  target(opened: OpenedDocument): Target;
}

const blockTarget = (nodeType: string, index = 0) => (opened: OpenedDocument): Target => {
  const nodeId = opened.ids(nodeType)[index];
  if (!nodeId) throw new Error(`no ${nodeType} ${index}`);
  return { target: { kind: 'block', nodeType, nodeId } };
};

const firstBlockOfType = (type: string) => (opened: OpenedDocument) => {
  const block = opened.facet.extract().blocks.find((candidate) => candidate.type === type && candidate.text.length > 4 && !candidate.tableContext);
  if (!block) throw new Error(`no ${type} block`);
  return block;
};

// A table of contents built the way Word writes one, the corpus holding none.
const tableOfContentsDocument = () =>
  docxPackage(
    '<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val="Table of Contents"/><w:docPartUnique/></w:docPartObj></w:sdtPr><w:sdtContent>' +
      '<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> TOC \\o "1-3" \\h \\z \\u </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>' +
      '<w:r><w:t>Heading one</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p></w:sdtContent></w:sdt>' +
      '<w:p><w:r><w:t xml:space="preserve">A paragraph after the contents.</w:t></w:r></w:p>',
  );

const PLACES: Record<string, Place> = {
  selection: {
    document: 'par-known-paragraphs.docx',
    target: (opened) => {
      const block = firstBlockOfType('paragraph')(opened);
      return {
        target: { kind: 'context' },
        extra: {
          boundTarget: { kind: 'selection', target: { kind: 'selection', start: { kind: 'text', blockId: block.nodeId, offset: 0 }, end: { kind: 'text', blockId: block.nodeId, offset: 6 } } },
        },
      };
    },
  },
  document: { document: 'txt-font-props.docx', target: () => ({ target: { kind: 'document', scope: 'body' } }) },
  text: { document: 'par-known-paragraphs.docx', target: () => ({ target: { kind: 'text', pattern: 'Normal paragraph', occurrence: 'exactlyOne' } }) },
  paragraph: { document: 'par-known-paragraphs.docx', target: (opened) => ({ target: { kind: 'block', nodeType: 'paragraph', nodeId: firstBlockOfType('paragraph')(opened).nodeId } }) },
  heading: { document: 'par-known-styles.docx', target: (opened) => ({ target: { kind: 'block', nodeType: 'heading', nodeId: firstBlockOfType('heading')(opened).nodeId } }) },
  listItem: { document: '../docx-poi/NumberingWOverrides.docx', target: blockTarget('listItem') },
  table: { document: 'tbl-cell-access.docx', target: blockTarget('table') },
  tableRow: { document: 'tbl-cell-access.docx', target: blockTarget('tableRow') },
  tableCell: { document: 'tbl-cell-access.docx', target: blockTarget('tableCell') },
  tableOfContents: { document: tableOfContentsDocument, target: blockTarget('tableOfContents') },
  image: { document: 'having-images.docx', target: blockTarget('image') }, // five images, all inline
  sdt: { document: '../docx-poi/55966.docx', target: blockTarget('sdt') },
};

// ---- arguments ----------------------------------------------------------------

const structuralParagraph = { kind: 'paragraph', paragraph: { inlines: [{ kind: 'run', run: { text: '结构段落' } }] } };

/** Arguments by operation, and by operation and target kind where they differ; otherwise the catalogue's example. */
const ARGS: Record<string, Rec> = {
  'format.apply': { inline: { fontFamily: 'SimSun', fontSize: 12, bold: true, color: '336699' } },
  'create.table': { rows: 2, columns: 2, position: 'after' },
  'tables.split': { rowIndex: 1 },
  'tables.sort': { keys: [{ columnIndex: 0, direction: 'descending', type: 'number' }] },
  'tables.setStyle': { styleId: 'TableGrid' },
  'structural.insert': { content: structuralParagraph, placement: 'after' },
  'structural.replace': { content: structuralParagraph },
  'tables.unmergeCells table': { rowIndex: 1, columnIndex: 0 },
  'tables.insertRow tableRow': { position: 'below', count: 1 },
  'tables.deleteRow tableRow': {},
  'tables.setRowHeight tableRow': { heightPt: 24, rule: 'atLeast' },
  'tables.setRowOptions tableRow': { repeatHeader: true },
};

/** Targets that need another block than the place's first one. */
const TARGETS: Record<string, Place> = {
  // The merged cell "4" of the second table (its first two rows hold 3 and 2 cells after the first table's 9).
  'tables.unmergeCells table': { document: 'tbl-cell-access.docx', target: blockTarget('table', 1) },
  'tables.unmergeCells tableCell': { document: 'tbl-cell-access.docx', target: blockTarget('tableCell', 12) },
};

// ---- what the engine refuses ----------------------------------------------------

// Steps that have nothing to do on their corpus target: refused at preview
// with the would-not-change text, and nothing changes when applied anyway.
const NOTHING_TO_DO: Record<string, string> = {
  'tables.convertFromText tableCell': 'a cell holds no paragraph at its own place',
  'tables.distributeRows table': 'no row of the table has an explicit height',
  'tables.setStyleOption table': 'the header-row option is already on',
  'tables.clearShading tableCell': 'the cell has no direct shading',
};

// Refusals of the engine that are the right answer for the target.
const REFUSED: Record<string, string> = {};

// Block kinds the catalogue names that no document of this engine can hold:
// its image node is inline, so an image is never a block.
const NO_SUCH_BLOCK: Record<string, string> = {
  image: 'images are inline nodes in this engine',
};

// ---- running ------------------------------------------------------------------

type Outcome = { cell: string; outcome: string; fault?: string };

const WOULD_NOT_CHANGE = / would not change the document\.$/;

async function runCell(op: string, kind: string): Promise<Outcome> {
  const cell = `${op} ${kind}`;
  const place = TARGETS[cell] ?? PLACES[kind];
  const opened = await open(typeof place.document === 'string' ? place.document : place.document());
  let target: Target;
  try {
    target = place.target(opened);
  } catch (error) {
    return { cell, outcome: 'no target', ...(NO_SUCH_BLOCK[kind] ? {} : { fault: `no ${kind} in the document: ${(error as Error).message}` }) };
  }
  const descriptor = DOCUMENT_ACTION_OPERATION_CATALOG.find((entry) => entry.op === op)!;
  const args = ARGS[cell] ?? ARGS[op] ?? (descriptor.exampleArgs as Rec);
  const operations: Rec[] =
    op === 'assert'
      ? [
          { op: 'text.insert', target: target.target, args: { position: 'after', content: { text: '补充' } } },
          { op, target: target.target, args: { expectCount: 1 } },
        ]
      : [{ op, target: target.target, args }];
  const input = actionFor(opened, operations, target.extra);
  const model = modelOf(opened.editor);
  const formatting = formattingOf(opened.editor);
  const revision = opened.facet.extract().revision;

  let preview: { steps: Rec[] };
  try {
    preview = opened.facet.previewActions!(input) as unknown as { steps: Rec[] };
  } catch (error) {
    const message = (error as Error).message;
    if (modelOf(opened.editor) !== model || opened.facet.extract().revision !== revision) return { cell, outcome: 'refused', fault: 'the preview changed the document' };
    if (WOULD_NOT_CHANGE.test(message)) {
      const applied = refusal(() => opened.facet.applyActions!(input));
      if (applied === null || !WOULD_NOT_CHANGE.test(applied)) return { cell, outcome: 'noop', fault: `a noop preview was applied: ${applied ?? 'applied'}` };
      if (modelOf(opened.editor) !== model || opened.doc.history.get().undoDepth !== 0) return { cell, outcome: 'noop', fault: 'a noop apply changed the document' };
      return { cell, outcome: 'noop' };
    }
    return { cell, outcome: `refused: ${message}` };
  }
  if (modelOf(opened.editor) !== model) return { cell, outcome: 'changed', fault: 'the preview changed the document' };

  let result: { changedOperationCount: number; receipt: { revision: { after: string }; steps: Rec[] } };
  try {
    result = opened.facet.applyActions!(input) as unknown as typeof result;
  } catch (error) {
    return { cell, outcome: 'changed', fault: `previewed as a change, apply failed: ${(error as Error).message}` };
  }
  const effects = (steps: Rec[]) => steps.map((step) => `${step.stepId}:${step.effect}:${step.matchCount}`).sort();
  if (JSON.stringify(effects(result.receipt.steps)) !== JSON.stringify(effects(preview.steps))) {
    return { cell, outcome: 'changed', fault: `applied otherwise than previewed: ${effects(preview.steps)} → ${effects(result.receipt.steps)}` };
  }
  if (modelOf(opened.editor) === model) return { cell, outcome: 'changed', fault: 'apply reported a change and left the document model as it was' };
  try {
    opened.facet.undoAction!({ actionId: input.actionId, expectedRevision: result.receipt.revision.after });
  } catch (error) {
    return { cell, outcome: 'changed', fault: `undo failed: ${(error as Error).message}` };
  }
  const formattingAfter = formattingOf(opened.editor);
  if (JSON.stringify(formattingAfter) !== JSON.stringify(formatting)) {
    const at = formattingAfter.findIndex((line, i) => line !== formatting[i]);
    return { cell, outcome: 'changed', fault: `undo left other formatting: ${formatting[at]} → ${formattingAfter[at]}` };
  }
  if (modelOf(opened.editor) !== model) return { cell, outcome: 'changed', fault: 'undo left another document model' };
  return { cell, outcome: 'changed → applied → undone' };
}

const CELLS: [string, string][] = DOCUMENT_ACTION_OPERATION_CATALOG.flatMap((entry) => [
  ...(entry.target.selection ? [[entry.op, 'selection'] as [string, string]] : []),
  ...(entry.target.document ? [[entry.op, 'document'] as [string, string]] : []),
  ...(entry.target.literalText ? [[entry.op, 'text'] as [string, string]] : []),
  ...entry.target.blockNodeTypes.map((type): [string, string] => [entry.op, type]),
]);

describe.skipIf(corpus === null)('every catalogue operation over every target kind it lists', () => {
  const outcomes = new Map<string, Outcome>();

  beforeAll(async () => {
    for (const [op, kind] of CELLS) outcomes.set(`${op} ${kind}`, await runCell(op, kind));
    const width = Math.max(...CELLS.map(([op, kind]) => `${op} ${kind}`.length));
    const lines = CELLS.map(([op, kind]) => {
      const outcome = outcomes.get(`${op} ${kind}`)!;
      return `${`${op} ${kind}`.padEnd(width)}  ${outcome.outcome}${outcome.fault ? `  FAULT: ${outcome.fault}` : ''}`;
    });
    console.log(`operation × target → outcome (${CELLS.length} cells)\n${lines.join('\n')}`);
  }, 600_000);

  test('the catalogue lists every target kind this test knows a place for', () => {
    for (const [, kind] of CELLS) expect(Object.keys(PLACES)).toContain(kind);
  });

  test.each(CELLS)('%s over %s', (op, kind) => {
    const cell = `${op} ${kind}`;
    const outcome = outcomes.get(cell)!;
    expect(outcome.fault).toBeUndefined();
    if (NO_SUCH_BLOCK[kind]) {
      expect(outcome.outcome).toBe('no target');
    } else if (NOTHING_TO_DO[cell]) {
      expect(outcome.outcome).toBe('noop');
    } else if (REFUSED[cell]) {
      expect(outcome.outcome).toMatch(/^refused: /);
    } else {
      expect(outcome.outcome).toBe('changed → applied → undone');
    }
  });
});
