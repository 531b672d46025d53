// @vitest-environment node
// A whole-document format of a long document, given the page back: applied
// in slices of its text blocks with the page given back between them, on the
// real engine. It must leave the very document an apply in one piece leaves
// (headings, tables, tracked changes, fonts), answer the receipt the
// assistant checks against its preview, be one undo entry (the user's undo
// takes all of it back) and be undone a slice at a time by the facet; a
// short document, or any other action, is applied in one piece; a slice
// that fails takes the whole change back.
import { describe, expect, test } from 'vitest';
import { actionFor, documentOpener, modelOf, refusal, type OpenedDocument, type Rec } from './actionRun';
import { bodyParagraph, chineseDocx, chineseRun, FONT_RECORDS, headingParagraph } from './chineseDocument';
import { SLICED_FORMAT_MIN_BLOCKS } from '../../document-engine/documentActions';
import { applyDocumentActionGivingBack, checkDocumentActionPreview, undoLatestDocumentActionGivingBack, type DocumentActionHost } from '../../assistant/documentActionPreview';
import type { DocumentActionInput } from '../../assistant/toolPlan';

const open = documentOpener();

const REVISION = 'w:author="审阅人" w:date="2024-03-01T09:00:00Z"';
const id = (i: number) => (i + 1).toString(16).padStart(8, '0').toUpperCase();
const clause = (i: number) => `第${i + 1}条 承租方逾期支付租金的，每逾期一日，应按未付租金的千分之三向出租方支付违约金。Article ${i + 1}.`;
const cell = (text: string) => `<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr><w:p>${chineseRun(text)}</w:p></w:tc>`;
const table = (rows: number) => `<w:tbl><w:tblPr><w:tblW w:w="4000" w:type="dxa"/></w:tblPr><w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="2000"/></w:tblGrid>${Array.from({ length: rows }, (_, r) => `<w:tr>${cell(`第${r + 1}行甲`)}${cell(`第${r + 1}行乙`)}</w:tr>`).join('')}</w:tbl>`;

/** A contract of `count` clauses under a heading every 50, a table every 300, tracked changes now and then, fonts of several shapes. */
function contract(count: number): Uint8Array {
  const records = Object.values(FONT_RECORDS);
  let body = '';
  for (let i = 0; i < count; i += 1) {
    if (i % 50 === 0) body += headingParagraph(1, `第${i / 50 + 1}章 总则`);
    if (i % 300 === 150) body += table(3);
    const run = chineseRun(clause(i), records[i % records.length]);
    if (i % 97 === 5) body += bodyParagraph(id(i), run, `<w:del w:id="${i}" ${REVISION}><w:r><w:delText xml:space="preserve">删去的话</w:delText></w:r></w:del>`);
    else if (i % 97 === 9) body += bodyParagraph(id(i), run, `<w:ins w:id="${i}" ${REVISION}>${chineseRun('加上的话')}</w:ins>`);
    else body += bodyParagraph(id(i), run);
  }
  return chineseDocx(body);
}

/** A give-back that counts its calls. */
function counter() {
  const calls = { count: 0 };
  const giveBack = () => {
    calls.count += 1;
    return new Promise<void>((resolve) => setTimeout(resolve, 0));
  };
  return { calls, giveBack };
}

const depth = (opened: OpenedDocument) => opened.doc.history.get().undoDepth;
// block and tracked-change identities are made anew for each opening: two openings of one package differ there
const sameOpening = (model: string) => model.replace(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g, '(id)');

const CASES: [string, Rec][] = [
  ['bold', { bold: true }],
  ['italic and a size', { italic: true, fontSize: 14 }],
  ['a colour and underline', { color: '336699', underline: true }],
  ['a Han font', { rFonts: { eastAsia: '黑体' } }],
  ['a family in every slot', { fontFamily: '仿宋' }],
];

/** `count` clauses under a heading every 10, in every font shape, some of them with a tracked change or a locked control. */
function variedClauses(count: number, { tracked = false, locked = false } = {}): Uint8Array {
  const records = Object.values(FONT_RECORDS);
  let body = '';
  for (let i = 0; i < count; i += 1) {
    if (i % 10 === 0) body += headingParagraph(1, `第${i / 10 + 1}章 总则`);
    const run = chineseRun(clause(i), records[i % records.length]);
    if (tracked && i % 13 === 4) body += bodyParagraph(id(i), run, `<w:ins w:id="${i}" ${REVISION}>${chineseRun('加上的话')}</w:ins>`);
    else if (locked && i === Math.floor(count / 2)) body += `<w:sdt><w:sdtPr><w:lock w:val="contentLocked"/></w:sdtPr><w:sdtContent>${bodyParagraph(id(i), run)}</w:sdtContent></w:sdt>`;
    else body += bodyParagraph(id(i), run);
  }
  return chineseDocx(body);
}

describe('a format over many blocks', () => {
  test.each(CASES)('%s: one step on the document, leaving what a step for each block leaves', async (_name, inline) => {
    // 44 blocks: past the engine's 32 for one step, within an action's 50 operations
    const bytes = variedClauses(40, { tracked: true });
    const [whole, each] = [await open(bytes), await open(bytes)];
    const steps: number[] = [];
    (whole.editor as unknown as { on(event: string, listener: (event: { transaction: { steps: unknown[] } }) => void): void }).on('transaction', ({ transaction }) => steps.push(transaction.steps.length));
    const body = actionFor(whole, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline } }]);
    expect(refusal(() => whole.facet.applyActions!(body))).toBeNull();
    // the format itself, before what the engine's passes append to it: one
    // replacement for each stretch between the blocks with a tracked change, and their steps
    expect(steps[0]).toBeLessThan(20);

    // a plan of one operation for each block is made step by step
    const blocks = (each.facet.extract().blocks as { nodeId?: string; type?: string }[]).filter((block) => block.nodeId && (block.type === 'paragraph' || block.type === 'heading'));
    expect(blocks.length).toBe(44);
    const perBlock = actionFor(
      each,
      blocks.map((block) => ({ op: 'format.apply', target: { kind: 'block', nodeType: block.type, nodeId: block.nodeId }, args: { inline } })),
    );
    expect(refusal(() => each.facet.applyActions!(perBlock))).toBeNull();
    expect(sameOpening(modelOf(whole.editor))).toBe(sameOpening(modelOf(each.editor)));
  }, 300_000);

  test('its undo takes the markup of every run back in one pass, not a copy of the document for each run', async () => {
    const opened = await open(contract(600));
    const original = modelOf(opened.editor);
    const action = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: true } } }]);
    const applied = opened.facet.applyActions!(action);
    const undone: { steps: unknown[]; docs: unknown[] }[] = [];
    (opened.editor as unknown as { on(event: string, listener: (event: { transaction: { steps: unknown[]; docs: unknown[] } }) => void): void }).on('transaction', ({ transaction }) => undone.push(transaction));
    opened.facet.undoAction!({ actionId: action.actionId, expectedRevision: applied.receipt.revision.after });
    expect(modelOf(opened.editor)).toBe(original);
    const [undo] = undone;
    expect(undo.steps.length).toBeGreaterThan(256);
    // a step taken back alone leaves a document of its own; the runs' markup leaves one for all of them
    expect(new Set(undo.docs).size).toBeLessThan(undo.steps.length / 4);
  }, 300_000);

  test('a locked control among many blocks is refused, and nothing moves', async () => {
    const opened = await open(variedClauses(60, { locked: true }));
    const original = modelOf(opened.editor);
    const action = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: true } } }]);
    expect(refusal(() => opened.facet.applyActions!(action))).toMatch(/锁定的内容控件/);
    expect(modelOf(opened.editor)).toBe(original);
  }, 300_000);
});

describe('a whole-document format of a long document, given the page back', () => {
  test.each(CASES)('%s: in slices, the very document one piece leaves, one undo entry, the receipt the preview promised', async (_name, inline) => {
    const bytes = contract(1_200);
    const [sliced, whole] = [await open(bytes), await open(bytes)];
    const operations = [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline } }];
    const original = modelOf(sliced.editor);
    const trackedBefore = JSON.stringify(sliced.facet.extract().trackedChanges);

    const oneAction = actionFor(whole, operations);
    expect(refusal(() => whole.facet.applyActions!(oneAction))).toBeNull();

    const action = actionFor(sliced, operations);
    const host: DocumentActionHost = {
      previewDocumentActions: (input) => sliced.facet.previewActions!(input),
      applyDocumentActions: (input) => sliced.facet.applyActions!(input),
      undoDocumentAction: (request) => sliced.facet.undoAction!(request),
      applyDocumentActionsGivingBack: (input) => sliced.facet.applyActionsGivingBack!(input, giveBack),
      undoDocumentActionGivingBack: (request) => sliced.facet.undoActionGivingBack!(request, giveBack),
    };
    const { calls, giveBack } = counter();
    // the page's layout is held through the slices and released once at the end
    const holds: { held: boolean; slicesDone: number }[] = [];
    let transactions = 0;
    (sliced.editor as unknown as { on(event: string, listener: () => void): void }).on('transaction', () => (transactions += 1));
    (sliced.editor as unknown as { holdLayout(held: boolean): void }).holdLayout = (held) => holds.push({ held, slicesDone: transactions });
    const confirmed = checkDocumentActionPreview(action as unknown as DocumentActionInput, host.previewDocumentActions(action), []);
    const before = depth(sliced);
    const applied = await applyDocumentActionGivingBack(host, action as unknown as DocumentActionInput, confirmed);
    expect(applied.changedOperationCount).toBe(1);
    const receipt = applied.receipt.receipt as { slices?: number; revision: { after: string } };
    const slices = receipt.slices ?? 0;
    expect(slices).toBeGreaterThan(3);
    expect(calls.count).toBeGreaterThanOrEqual(slices);
    expect(sameOpening(modelOf(sliced.editor))).toBe(sameOpening(modelOf(whole.editor)));
    expect(JSON.stringify(sliced.facet.extract().trackedChanges)).toBe(trackedBefore);
    expect(depth(sliced)).toBe(before + 1);
    expect(holds.map((hold) => hold.held)).toEqual([true, false]);
    expect(holds[0].slicesDone).toBe(0);
    expect(holds[1].slicesDone).toBeGreaterThanOrEqual(slices);

    // the facet's undo: a slice at a time, the page given back between them
    calls.count = 0;
    await undoLatestDocumentActionGivingBack(host, action.actionId as string, receipt.revision.after);
    expect(calls.count).toBeGreaterThanOrEqual(slices);
    expect(modelOf(sliced.editor)).toBe(original);
    expect(depth(sliced)).toBe(before);
    expect(holds.map((hold) => hold.held)).toEqual([true, false, true, false]);
  }, 300_000);

  test('the user\'s undo takes the whole change back in one step, and the facet no longer offers it', async () => {
    const opened = await open(contract(SLICED_FORMAT_MIN_BLOCKS + 200));
    const original = modelOf(opened.editor);
    const before = depth(opened);
    const action = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: true } } }]);
    const { giveBack } = counter();
    const applied = await opened.facet.applyActionsGivingBack!(action, giveBack);
    expect(applied.receipt.slices as number).toBeGreaterThan(1);
    // as Ctrl+Z does: one history undo
    (opened.doc.history as unknown as { undo(): unknown }).undo();
    expect(modelOf(opened.editor)).toBe(original);
    expect(depth(opened)).toBe(before);
    await expect(opened.facet.undoActionGivingBack!({ actionId: action.actionId, expectedRevision: applied.receipt.revision.after }, giveBack)).rejects.toThrow(/document changed after this action/);
  }, 300_000);

  test('a short document, and any other action, is applied in one piece', async () => {
    const opened = await open(contract(SLICED_FORMAT_MIN_BLOCKS - 100));
    const { calls, giveBack } = counter();
    const whole = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: true } } }]);
    expect((await opened.facet.applyActionsGivingBack!(whole, giveBack)).receipt.slices).toBeUndefined();
    expect(calls.count).toBe(1);

    const long = await open(contract(SLICED_FORMAT_MIN_BLOCKS + 200));
    const [first] = long.ids('paragraph');
    const one = actionFor(long, [{ op: 'format.apply', target: { kind: 'block', nodeType: 'paragraph', nodeId: first }, args: { inline: { bold: true } } }]);
    calls.count = 0;
    expect((await long.facet.applyActionsGivingBack!(one, giveBack)).receipt.slices).toBeUndefined();
    expect(calls.count).toBe(1);
  }, 300_000);

  test('a document with a locked part is refused as in one piece, and left as it was', async () => {
    const locked = `<w:sdt><w:sdtPr><w:lock w:val="contentLocked"/></w:sdtPr><w:sdtContent>${bodyParagraph('7FFFFFF0', chineseRun('锁定的条款。'))}</w:sdtContent></w:sdt>`;
    // a long document with a locked part in its middle
    const withLock = await open(
      chineseDocx(
        Array.from({ length: SLICED_FORMAT_MIN_BLOCKS + 400 }, (_, i) => (i === SLICED_FORMAT_MIN_BLOCKS ? locked : '') + bodyParagraph(id(i), chineseRun(clause(i)))).join(''),
      ),
    );
    const original = modelOf(withLock.editor);
    const before = depth(withLock);
    const operations = [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: true } } }];
    const inOnePiece = refusal(() => withLock.facet.applyActions!(actionFor(withLock, operations)));
    expect(inOnePiece).not.toBeNull();
    await expect(withLock.facet.applyActionsGivingBack!(actionFor(withLock, operations), counter().giveBack)).rejects.toThrow(inOnePiece!);
    expect(modelOf(withLock.editor)).toBe(original);
    expect(depth(withLock)).toBe(before);
  }, 300_000);

  test('a slice that fails takes the whole change back, and nothing is offered for undo', async () => {
    const opened = await open(contract(SLICED_FORMAT_MIN_BLOCKS + 600));
    const original = modelOf(opened.editor);
    const before = depth(opened);
    const mutations = (opened.editor as unknown as { doc: { mutations: { apply(plan: unknown): unknown } } }).doc.mutations;
    const apply = mutations.apply.bind(mutations);
    let calls = 0;
    mutations.apply = (plan) => {
      calls += 1;
      if (calls === 4) throw new Error('engine said no');
      return apply(plan);
    };
    const action = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: true } } }]);
    try {
      await expect(opened.facet.applyActionsGivingBack!(action, counter().giveBack)).rejects.toThrow('engine said no');
    } finally {
      mutations.apply = apply;
    }
    expect(modelOf(opened.editor)).toBe(original);
    expect(depth(opened)).toBe(before);
    expect(refusal(() => opened.facet.undoAction!({ actionId: action.actionId, expectedRevision: opened.facet.extract().revision }))).toMatch(/no longer the latest applied action/);
  }, 300_000);
});
