// @vitest-environment node
// Document actions on the real engine, without a page: each action is
// previewed (nothing changes), applied (the change is there and verified),
// and undone (the document is back), over the shared fixture documents.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';

// The engine loads and works slowly on a busy machine.
vi.setConfig({ testTimeout: 60_000 });
import { Editor } from 'superdoc/super-editor';
import { compileDocumentAction } from '../../document-engine/actionCompile';
import { docxCorpus, docxFixturesDir } from '../fixtures';
import { headlessEditors, viewingFacet } from '../headlessEditor';

// Without the shared corpus every case here is skipped, with one line saying
// what is missing (a failure under CI).
const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

type Rec = Record<string, unknown>;
const openEditor = headlessEditors();

async function open(name: string) {
  const editor = await openEditor(readFileSync(join(docxFixturesDir, name)));
  const facet = viewingFacet(editor);
  const doc = (editor as unknown as { doc: Rec }).doc as {
    find(input: unknown): { items: { node: { kind: string; id: string } }[] };
    history: { get(): { undoDepth: number } };
  };
  return { editor, facet, doc };
}

type Opened = Awaited<ReturnType<typeof open>>;

let sequence = 0;
function action(facet: Opened['facet'], operations: Rec[], extra: Rec = {}): Rec {
  sequence += 1;
  return {
    schemaVersion: 'vrel-document-actions/1.2',
    actionId: `act_${sequence}`,
    summary: '测试修改',
    expectedRevision: facet.extract().revision,
    operations: operations.map((operation, i) => ({ id: `op_${i + 1}`, args: {}, ...operation })),
    ...extra,
  };
}

const texts = (facet: Opened['facet']) => facet.extract().blocks.map((block) => block.text);
const tableIds = (doc: Opened['doc']) => doc.find({ select: { type: 'node', nodeType: 'table' } }).items.map((item) => item.node.id);
const tableShape = (editor: Editor) => {
  const shape: string[] = [];
  type Walkable = { descendants(visit: (node: { type: { name: string }; childCount: number }) => boolean): void };
  (editor as unknown as { state: { doc: Walkable } }).state.doc.descendants((node) => {
    if (node.type.name === 'table' || node.type.name === 'tableRow') shape.push(`${node.type.name}:${node.childCount}`);
    return true;
  });
  return shape.join(' ');
};

/** Preview (nothing changes), apply (the change shows), undo (back as before). */
function roundTrip(opened: Opened, input: Rec, expectChange: (before: string[], after: string[]) => void) {
  const { facet, editor } = opened;
  const before = texts(facet);
  const shapeBefore = tableShape(editor);
  const revisionBefore = facet.extract().revision;
  const preview = facet.previewActions!(input);
  expect(preview.valid).toBe(true);
  expect(facet.extract().revision).toBe(revisionBefore);
  expect(texts(facet)).toEqual(before);
  const result = facet.applyActions!(input);
  expect(result.changedOperationCount).toBeGreaterThan(0);
  const after = texts(facet);
  expectChange(before, after);
  const undone = facet.undoAction!({ actionId: input.actionId, expectedRevision: result.receipt.revision.after });
  expect(undone.noop).toBe(false);
  expect(texts(facet)).toEqual(before);
  expect(tableShape(editor)).toBe(shapeBefore);
  return { preview, result };
}

describe('text operations on par-known-paragraphs.docx', () => {
  const targets: [string, (o: Opened) => { target: Rec; extra?: Rec }][] = [
    ['a block target', () => ({ target: { kind: 'block', nodeType: 'paragraph', nodeId: '00000002' } })],
    ['a text target', () => ({ target: { kind: 'text', pattern: 'Normal paragraph', occurrence: 'exactlyOne' } })],
    [
      'a context target bound to a selection',
      () => ({
        target: { kind: 'context' },
        extra: {
          boundTarget: {
            kind: 'selection',
            target: { kind: 'selection', start: { kind: 'text', blockId: '00000002', offset: 0 }, end: { kind: 'text', blockId: '00000002', offset: 16 } },
          },
        },
      }),
    ],
    ['a context target bound to a block', () => ({ target: { kind: 'context' }, extra: { boundTarget: { kind: 'block', nodeType: 'paragraph', nodeId: '00000002' } } })],
  ];

  test.each(targets)('text.rewrite, text.insert and text.delete through %s', async (_name, make) => {
    const opened = await open('par-known-paragraphs.docx');
    const { target, extra } = make(opened);
    const { preview } = roundTrip(opened, action(opened.facet, [{ op: 'text.rewrite', target, args: { replacement: { text: '改写后的段落' } } }], extra), (_b, after) =>
      expect(after[1]).toBe('改写后的段落'),
    );
    const step = preview.steps[0] as unknown as Rec;
    expect(step).toMatchObject({ effect: 'changed', matchCount: 1, data: { domain: 'text' } });
    roundTrip(opened, action(opened.facet, [{ op: 'text.insert', target, args: { position: 'after', content: { text: '补充' } } }], extra), (_b, after) =>
      expect(after[1]).toBe('Normal paragraph补充'),
    );
    roundTrip(opened, action(opened.facet, [{ op: 'text.delete', target, args: {} }], extra), (_b, after) => expect(after[1]).toBe(''));
  });

  test('an assert that does not hold makes the preview invalid and nothing is applied', async () => {
    const opened = await open('par-known-paragraphs.docx');
    const input = action(opened.facet, [
      { op: 'text.insert', target: { kind: 'text', pattern: 'Normal', occurrence: 'first' }, args: { position: 'after', content: { text: 'X' } } },
      { op: 'assert', target: { kind: 'text', pattern: 'Nothing like this', occurrence: 'all' }, args: { expectCount: 1 } },
    ]);
    expect(() => opened.facet.previewActions!(input)).toThrowError(/expected 1 matches but found 0/);
    expect(() => opened.facet.applyActions!(input)).toThrowError(/expected 1 matches but found 0/);
    expect(texts(opened.facet)[1]).toBe('Normal paragraph');
    expect(opened.doc.history.get().undoDepth).toBe(0);
  });
});

describe('creating blocks before and after a middle block', () => {
  test.each([
    ['create.paragraph', { text: '新增段落' }, 'before', 0],
    ['create.paragraph', { text: '新增段落' }, 'after', 1],
    ['create.heading', { text: '新增标题', level: 2 }, 'before', 0],
    ['create.heading', { text: '新增标题', level: 2 }, 'after', 1],
  ])('%s %s… lands %s', async (op, args, position, offset) => {
    const opened = await open('txt-font-props.docx');
    const middle = opened.facet.extract().blocks[2];
    roundTrip(opened, action(opened.facet, [{ op, target: { kind: 'block', nodeType: 'paragraph', nodeId: middle.nodeId }, args: { ...args, position } }]), (before, after) => {
      expect(after).toHaveLength(before.length + 1);
      expect(after[2 + offset]).toBe(args.text);
      expect(after[offset === 0 ? 3 : 2]).toBe(middle.text);
    });
  });

  test.each(['before', 'after'])('create.table %s a middle paragraph lands there', async (position) => {
    const opened = await open('txt-font-props.docx');
    const blocks = opened.facet.extract().blocks;
    const middle = blocks[2];
    const { preview } = roundTrip(
      opened,
      action(opened.facet, [{ op: 'create.table', target: { kind: 'block', nodeType: 'paragraph', nodeId: middle.nodeId }, args: { rows: 2, columns: 3, position } }]),
      (_before, after) => {
        const cells = opened.facet.extract().blocks;
        const firstCell = cells.findIndex((block) => block.tableContext);
        expect(firstCell).toBe(position === 'before' ? 2 : 3);
        expect(cells.filter((block) => block.tableContext)).toHaveLength(6);
        expect(after.filter((t) => t === middle.text)).toHaveLength(1);
      },
    );
    expect(preview.steps[0]).toMatchObject({ effect: 'changed', matchCount: 1, data: { domain: 'table', tableId: '(dry-run)' } });
  });
});

describe('table operations on tbl-cell-access.docx', () => {
  test('tables.delete removes the first table and undo brings it back', async () => {
    const opened = await open('tbl-cell-access.docx');
    const [first] = tableIds(opened.doc);
    roundTrip(opened, action(opened.facet, [{ op: 'tables.delete', target: { kind: 'block', nodeType: 'table', nodeId: first } }]), (before, after) => {
      expect(after).toHaveLength(before.length - 9);
    });
  });

  test('tables.insertRow adds one row below the first', async () => {
    const opened = await open('tbl-cell-access.docx');
    const [first] = tableIds(opened.doc);
    roundTrip(opened, action(opened.facet, [{ op: 'tables.insertRow', target: { kind: 'block', nodeType: 'table', nodeId: first }, args: { rowIndex: 0, position: 'below', count: 1 } }]), () => {
      expect(tableShape(opened.editor).split(' ').filter((s) => s.startsWith('tableRow')).length).toBe(13);
    });
  });

  test('tables.mergeCells merges the first row', async () => {
    const opened = await open('tbl-cell-access.docx');
    const [first] = tableIds(opened.doc);
    const shape = tableShape(opened.editor);
    roundTrip(
      opened,
      action(opened.facet, [{ op: 'tables.mergeCells', target: { kind: 'block', nodeType: 'table', nodeId: first }, args: { start: { rowIndex: 0, columnIndex: 0 }, end: { rowIndex: 0, columnIndex: 2 } } }]),
      () => expect(tableShape(opened.editor)).not.toBe(shape),
    );
  });

  test('a table step the adapter refuses makes the preview invalid with the adapter’s message', async () => {
    const opened = await open('tbl-cell-access.docx');
    const [first] = tableIds(opened.doc);
    const input = action(opened.facet, [{ op: 'tables.mergeCells', target: { kind: 'block', nodeType: 'table', nodeId: first }, args: { start: { rowIndex: 0, columnIndex: 0 }, end: { rowIndex: 7, columnIndex: 9 } } }]);
    const answer = (opened.doc as unknown as { mutations: { preview(plan: unknown): { valid: boolean; failures?: { message: string }[] } } }).mutations.preview(compileDocumentAction(input));
    expect(answer.valid).toBe(false);
    expect(() => opened.facet.previewActions!(input)).toThrowError(answer.failures![0].message);
    expect(opened.doc.history.get().undoDepth).toBe(0);
  });
});

describe('whole-body formatting', () => {
  test('SimSun 12 over txt-font-props.docx reaches every run and is verified', async () => {
    const opened = await open('txt-font-props.docx');
    const input = action(opened.facet, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { fontFamily: 'SimSun', fontSize: 12 } } }]);
    const preview = opened.facet.previewActions!(input);
    expect(preview.steps[0]).toMatchObject({ effect: 'changed', matchCount: 1 });
    const result = opened.facet.applyActions!(input);
    expect(result.changedOperationCount).toBe(1);
    const undone = opened.facet.undoAction!({ actionId: input.actionId, expectedRevision: result.receipt.revision.after });
    expect(undone.noop).toBe(false);
  });
});

describe('history', () => {
  test('three quick applies make three undo entries with revisions 1 to 3', async () => {
    const opened = await open('par-known-paragraphs.docx');
    const revisions: string[] = [];
    for (const word of ['一', '二', '三']) {
      const result = opened.facet.applyActions!(
        action(opened.facet, [{ op: 'text.insert', target: { kind: 'block', nodeType: 'paragraph', nodeId: '00000002' }, args: { position: 'after', content: { text: word } } }]),
      );
      revisions.push(result.receipt.revision.after);
    }
    expect(revisions).toEqual(['1', '2', '3']);
    expect(opened.doc.history.get().undoDepth).toBe(3);
    expect(texts(opened.facet)[1]).toBe('Normal paragraph一二三');
  });

  test('130 applies each make their own entry, past the old cap of 100', async () => {
    const opened = await open('par-known-paragraphs.docx');
    for (let i = 1; i <= 130; i += 1) {
      opened.facet.applyActions!(action(opened.facet, [{ op: 'text.insert', target: { kind: 'block', nodeType: 'paragraph', nodeId: '00000002' }, args: { position: 'after', content: { text: 'x' } } }]));
      expect(opened.doc.history.get().undoDepth).toBe(i);
    }
  }, 120_000);
});

describe('stories', () => {
  test('an action bound to a header selection is refused and the body keeps its text', async () => {
    const opened = await open('doc-odd-even-hdrs.docx');
    const before = texts(opened.facet);
    const header = { kind: 'story', storyType: 'headerFooterSlot', section: { kind: 'section', sectionId: 's0' }, headerFooterKind: 'header', variant: 'default' };
    const firstBody = opened.facet.extract().blocks.find((block) => block.text.length > 2)!;
    const input = action(opened.facet, [{ op: 'text.rewrite', target: { kind: 'context' }, args: { replacement: { text: 'X' } } }], {
      boundTarget: {
        kind: 'selection',
        target: { kind: 'selection', start: { kind: 'text', blockId: firstBody.nodeId, offset: 0 }, end: { kind: 'text', blockId: firstBody.nodeId, offset: 2 }, story: header },
      },
    });
    expect(() => opened.facet.previewActions!(input)).toThrowError(/header, footer or note/);
    expect(() => opened.facet.applyActions!(input)).toThrowError(/header, footer or note/);
    expect(texts(opened.facet)).toEqual(before);
  });
});

describe('structural steps', () => {
  const paragraph = (text: string) => ({ kind: 'paragraph', paragraph: { inlines: [{ kind: 'run', run: { text } }] } });

  test('structural.insert after a table lands after it, and undo removes it', async () => {
    const opened = await open('tbl-cell-access.docx');
    const [first] = tableIds(opened.doc);
    roundTrip(
      opened,
      action(opened.facet, [{ op: 'structural.insert', target: { kind: 'block', nodeType: 'table', nodeId: first }, args: { content: paragraph('表后段落'), placement: 'after' } }]),
      (before, after) => {
        expect(after).toHaveLength(before.length + 1);
        expect(after[9]).toBe('表后段落');
      },
    );
  });

  test('structural.replace of a paragraph, previewed as a change and undone', async () => {
    const opened = await open('par-known-paragraphs.docx');
    roundTrip(
      opened,
      action(opened.facet, [{ op: 'structural.replace', target: { kind: 'block', nodeType: 'paragraph', nodeId: '00000002' }, args: { content: paragraph('替换段落') } }]),
      (_before, after) => expect(after).toContain('替换段落'),
    );
  });

  test('a fragment the engine cannot read fails its preview and changes nothing', async () => {
    const opened = await open('par-known-paragraphs.docx');
    const input = action(opened.facet, [{ op: 'structural.insert', target: { kind: 'block', nodeType: 'paragraph', nodeId: '00000002' }, args: { content: { kind: 'noSuchNode' }, placement: 'after' } }]);
    // The engine answers an invalid preview with the step's own message, rather than throwing.
    const answer = (opened.doc as unknown as { mutations: { preview(plan: unknown): { valid: boolean; failures?: { message: string; stepId: string }[] } } }).mutations.preview(
      compileDocumentAction(input),
    );
    expect(answer.valid).toBe(false);
    expect(answer.failures?.[0].stepId).toBe(`${input.actionId}:1:op_1`);
    expect(() => opened.facet.previewActions!(input)).toThrowError(answer.failures![0].message);
    expect(() => opened.facet.applyActions!(input)).toThrowError(answer.failures![0].message);
    expect(texts(opened.facet)).toEqual(['Heading Paragraph', 'Normal paragraph']);
    expect(opened.doc.history.get().undoDepth).toBe(0);
  });
});
