// @vitest-environment node
// The action operations over a scripted Document API: every answer the
// engine could give that does not match the action is caught, a failed apply
// is rolled back, and undo follows the one latest applied action.
import { describe, expect, test } from 'vitest';
import { createDocumentActionOperations, type ActionEditor } from './documentActions';
import type { ModelNode } from './formatVerification';

type Rec = Record<string, unknown>;
type Outcome = Rec;

const rewrite = (id = 'op_a') => ({ id, op: 'text.rewrite', target: { kind: 'text', pattern: 'x', occurrence: 'first' }, args: { replacement: { text: 'y' } } });
const assertOp = (id = 'op_z') => ({ id, op: 'assert', target: { kind: 'text', pattern: 'y', occurrence: 'all' }, args: { expectCount: 1 } });

function action(operations: Rec[] = [rewrite()], patch: Rec = {}): Rec {
  return { schemaVersion: 'vrel-document-actions/1.2', actionId: 'act', summary: 's', expectedRevision: '0', operations, ...patch };
}

const outcome = (stepId: string, op: string, extra: Rec = {}): Outcome => ({
  stepId,
  op,
  effect: op === 'assert' ? 'assert_passed' : 'changed',
  matchCount: 1,
  data: { domain: 'text', resolutions: [] },
  ...extra,
});

/** A Document API whose answers the test scripts; by default it behaves like a sound engine. */
function fakeEngine() {
  const engine = {
    revision: 0,
    depth: 0,
    applies: 0,
    undos: 0,
    /** Entries one apply adds to the undo stack. */
    entriesPerApply: 1,
    model: undefined as ModelNode | undefined,
    preview: null as null | ((plan: Rec) => unknown),
    receipt: null as null | ((plan: Rec, base: Rec) => unknown),
    undoAnswer: null as null | (() => unknown),
    outcomesFor(plan: Rec) {
      return (plan.steps as Rec[]).map((step) => outcome(step.id as string, step.op as string));
    },
  };
  const doc = {
    mutations: {
      preview(plan: Rec) {
        if (engine.preview) return engine.preview(plan);
        return { valid: true, evaluatedRevision: String(engine.revision), steps: engine.outcomesFor(plan) };
      },
      apply(plan: Rec) {
        if (plan.expectedRevision !== String(engine.revision)) throw new Error('REVISION_MISMATCH');
        const before = String(engine.revision);
        engine.applies += 1;
        engine.revision += 1;
        engine.depth += engine.entriesPerApply;
        const base = { success: true, revision: { before, after: String(engine.revision) }, steps: engine.outcomesFor(plan), timing: { totalMs: 1 } };
        return engine.receipt ? engine.receipt(plan, base) : base;
      },
    },
    history: {
      get: () => ({ undoDepth: engine.depth }),
      undo() {
        if (engine.undoAnswer) return engine.undoAnswer();
        const before = String(engine.revision);
        if (engine.depth === 0) return { noop: true, reason: 'EMPTY_UNDO_STACK', revision: { before, after: before } };
        engine.undos += 1;
        engine.depth -= 1;
        engine.revision += 1;
        return { noop: false, revision: { before, after: String(engine.revision) } };
      },
    },
    extract: () => ({ revision: String(engine.revision) }),
  };
  const editor: ActionEditor = { doc: doc as never, state: { get doc() { return engine.model; } } as never };
  const ops = createDocumentActionOperations(() => editor);
  return { engine, doc, ops, editor };
}

describe('preview', () => {
  test('answers the Document API’s preview unchanged and changes nothing', () => {
    const { engine, ops } = fakeEngine();
    const preview = ops.previewActions(action([rewrite(), assertOp()]));
    expect(preview.valid).toBe(true);
    expect(preview.steps.map((s) => s.stepId)).toEqual(['act:1:op_a', 'act:2:op_z']);
    expect(engine.applies).toBe(0);
  });

  test('outcomes are matched by step id, not by position', () => {
    const { engine, ops } = fakeEngine();
    engine.preview = (plan) => ({ valid: true, evaluatedRevision: '0', steps: engine.outcomesFor(plan).reverse() });
    expect(() => ops.previewActions(action([assertOp(), rewrite()]))).not.toThrow();
  });

  const cases: [string, (plan: Rec, steps: Outcome[]) => unknown, string][] = [
    ['invalid with messages a, empty, b', () => ({ valid: false, failures: [{ message: 'a' }, { message: '' }, { message: 'b' }] }), 'a; b'],
    ['invalid with empty messages only', () => ({ valid: false, failures: [{ message: '' }, {}] }), 'ui.document actions were rejected by the Document API preview.'],
    ['no record at all', () => undefined, 'ui.document actions were rejected by the Document API preview.'],
    ['another revision', (_p, steps) => ({ valid: true, evaluatedRevision: '1', steps }), 'ui.document action preview was evaluated against a different document revision.'],
    ['steps cut to their ids (1.45.0 unpatched)', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: steps.map((s) => ({ stepId: s.stepId, op: s.op })) }), 'ui.document action preview step 1 returned an invalid match count.'],
    ['one step too many', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [...steps, steps[0]] }), 'ui.document action preview returned 3 steps for 2 operations.'],
    ['a repeated step id', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [steps[0], steps[0]] }), 'ui.document action preview contains a missing or duplicate step id.'],
    ['a step id that is no text', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [steps[0], { ...steps[1], stepId: 2 }] }), 'ui.document action preview contains a missing or duplicate step id.'],
    ['another op', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [{ ...steps[0], op: 'text.delete' }, steps[1]] }), 'ui.document action preview step 1 does not match the submitted operation.'],
    ['an unknown step id', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [{ ...steps[0], stepId: 'act:1:other' }, steps[1]] }), 'ui.document action preview step 1 does not match the submitted operation.'],
    ['tracked-change ids', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [{ ...steps[0], trackedChangeIds: ['t1'] }, steps[1]] }), 'ui.document direct action preview unexpectedly contains tracked-change ids.'],
    ['a match count of 1.5', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [{ ...steps[0], matchCount: 1.5 }, steps[1]] }), 'ui.document action preview step 1 returned an invalid match count.'],
    ['a match count of -1', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [steps[0], { ...steps[1], matchCount: -1 }] }), 'ui.document action preview step 2 returned an invalid match count.'],
    ['an assert that failed', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [steps[0], { ...steps[1], effect: 'assert_failed' }] }), 'ui.document action precondition op_z did not pass.'],
    ['a change of nothing', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [{ ...steps[0], matchCount: 0 }, steps[1]] }), 'ui.document action operation op_a would not change the document.'],
    ['a noop effect', (_p, steps) => ({ valid: true, evaluatedRevision: '0', steps: [{ ...steps[0], effect: 'noop' }, steps[1]] }), 'ui.document action operation op_a would not change the document.'],
  ];
  test.each(cases)('%s', (_name, answer, message) => {
    const { engine, ops } = fakeEngine();
    engine.preview = (plan) => answer(plan, engine.outcomesFor(plan));
    expect(() => ops.previewActions(action([rewrite(), assertOp()]))).toThrowError(new Error(message));
    expect(() => ops.applyActions(action([rewrite(), assertOp()]))).toThrowError(new Error(message));
    expect(engine.applies).toBe(0);
  });

  test('without the preview capability', () => {
    const { ops, doc } = fakeEngine();
    delete (doc.mutations as Partial<typeof doc.mutations>).preview;
    expect(() => ops.previewActions(action())).toThrowError('ui.document.previewActions: host has no active Document API mutation preview capability.');
    expect(() => ops.applyActions(action())).toThrowError('ui.document.applyActions: host has no active Document API mutation capability.');
  });

  test('a plan bound to a header story is refused before the Document API sees it', () => {
    const { engine, ops } = fakeEngine();
    let seen = 0;
    engine.preview = () => ((seen += 1), undefined);
    const story = { kind: 'story', storyType: 'headerFooterPart', refId: 'rId7' };
    const bound = { kind: 'selection', target: { kind: 'selection', start: { kind: 'text', blockId: 'h', offset: 0 }, end: { kind: 'text', blockId: 'h', offset: 1 }, story } };
    const inHeader = action([{ ...rewrite(), target: { kind: 'context' } }], { boundTarget: bound });
    expect(() => ops.previewActions(inHeader)).toThrowError(/^ui\.document\.previewActions: actions bound to a header, footer or note selection cannot be run/);
    expect(() => ops.applyActions(inHeader)).toThrowError(/^ui\.document\.applyActions: actions bound to a header, footer or note selection cannot be run/);
    expect(seen).toBe(0);
    expect(engine.applies).toBe(0);
  });
});

describe('apply', () => {
  test('answers the result in order and records the latest action', () => {
    const { engine, ops } = fakeEngine();
    const result = ops.applyActions(action([rewrite(), assertOp()]));
    expect(Object.keys(result)).toEqual(['actionId', 'summary', 'changedOperationCount', 'operationCount', 'receipt']);
    expect(result).toMatchObject({ actionId: 'act', summary: 's', changedOperationCount: 1, operationCount: 2 });
    expect(result.receipt.revision).toEqual({ before: '0', after: '1' });
    expect(ops.latestAppliedAction()).toEqual({ actionId: 'act', revisionAfter: '1', undoSteps: 1 });
    expect(engine.depth).toBe(1);
  });

  test('without history it changes nothing', () => {
    const { engine, ops, doc } = fakeEngine();
    delete (doc.history as Partial<typeof doc.history>).undo;
    expect(() => ops.applyActions(action())).toThrowError('ui.document actions require active Document API history for rollback and undo.');
    expect(engine.applies).toBe(0);
  });

  test('a stale action fails with the engine’s own error and leaves the latest record as it was', () => {
    const { engine, ops } = fakeEngine();
    ops.applyActions(action());
    engine.preview = (plan) => ({ valid: true, evaluatedRevision: '0', steps: engine.outcomesFor(plan) });
    expect(() => ops.applyActions(action([rewrite()], { actionId: 'act2' }))).toThrowError('REVISION_MISMATCH');
    expect(ops.latestAppliedAction()?.actionId).toBe('act');
    expect(engine.depth).toBe(1);
  });

  const receipts: [string, (plan: Rec, base: Rec) => unknown, string][] = [
    ['another starting revision', (_p, b) => ({ ...b, revision: { before: '7', after: '8' } }), 'ui.document action receipt started from an unexpected document revision.'],
    ['an unchanged revision', (_p, b) => ({ ...b, revision: { before: '0', after: '0' } }), 'ui.document action completed without changing the document revision.'],
    ['tracked changes', (_p, b) => ({ ...b, trackedChanges: [{ id: 't' }] }), 'ui.document direct action unexpectedly produced tracked changes.'],
    ['no steps', (_p, b) => ({ ...b, steps: [] }), 'ui.document action receipt returned 0 steps for 1 operations.'],
    ['a step that changed nothing', (_p, b) => ({ ...b, steps: [{ ...(b.steps as Rec[])[0], effect: 'noop', matchCount: 0 }] }), 'ui.document action operation op_a would not change the document.'],
  ];
  test.each(receipts)('a receipt with %s is rolled back and its text thrown alone', (_name, receipt, message) => {
    const { engine, ops } = fakeEngine();
    engine.receipt = receipt;
    expect(() => ops.applyActions(action())).toThrowError(new Error(message));
    expect(engine.applies).toBe(1);
    expect(engine.undos).toBe(1);
    expect(engine.depth).toBe(0);
    expect(ops.latestAppliedAction()).toBeNull();
  });

  // A rewrite given one block per resulting paragraph: every place it matched must hold that many text blocks.
  const blocksRewrite = (count: number) => ({ ...rewrite(), args: { replacement: { blocks: Array.from({ length: count }, (_, i) => ({ text: `p${i}` })) } } });
  const counted = (counts: unknown[]) => (_plan: Rec, base: Rec) => ({ ...base, steps: (base.steps as Rec[]).map((step) => ({ ...step, data: { domain: 'text', selectionResolutions: counts.map((resultBlockCount) => ({ resultBlockCount })) } })) });
  test.each<[string, unknown[], string | null]>([
    ['three blocks for three', [3], null],
    ['one block where three were asked (a merge)', [1], 'ui.document action receipt of operation op_a left 1 text blocks for 3 replacement blocks.'],
    ['no count', [undefined], 'ui.document action receipt of operation op_a left no count of text blocks for 3 replacement blocks.'],
    ['no place at all', [], 'ui.document action receipt of operation op_a left no count of text blocks for 3 replacement blocks.'],
  ])('a rewrite of three replacement blocks whose receipt counts %s', (_name, counts, message) => {
    const { engine, ops } = fakeEngine();
    engine.preview = (plan) => ({ valid: true, evaluatedRevision: '0', steps: counted([3])(plan, { steps: engine.outcomesFor(plan) }).steps });
    engine.receipt = counted(counts);
    const run = () => ops.applyActions(action([blocksRewrite(3)]));
    if (message === null) expect(run).not.toThrow();
    else {
      expect(run).toThrowError(new Error(message));
      expect(engine.undos).toBe(1);
    }
  });

  test('a preview that counts another number of blocks is refused before the apply', () => {
    const { engine, ops } = fakeEngine();
    engine.preview = (plan) => ({ valid: true, evaluatedRevision: '0', steps: counted([1])(plan, { steps: engine.outcomesFor(plan) }).steps });
    expect(() => ops.previewActions(action([blocksRewrite(3)]))).toThrowError('ui.document action preview of operation op_a left 1 text blocks for 3 replacement blocks.');
    expect(() => ops.applyActions(action([blocksRewrite(3)]))).toThrowError('ui.document action preview of operation op_a left 1 text blocks for 3 replacement blocks.');
    expect(engine.applies).toBe(0);
  });

  // A model the engine's plugins took back to what it was, only its blocks' change counters moved; and one with a tracked change nobody asked for.
  interface Pm extends ModelNode {
    childCount: number;
    child(index: number): Pm;
  }
  const TEXT = { name: 'text' };
  const PARAGRAPH = { name: 'paragraph' };
  const DOC = { name: 'doc' };
  const pm = (type: { name: string }, attrs: Rec, children: Pm[] = [], extra: Partial<Pm> = {}): Pm => ({
    type,
    attrs,
    marks: [],
    childCount: children.length,
    child: (index) => children[index],
    descendants(visit) {
      const walk = (node: Pm) => {
        for (let i = 0; i < node.childCount; i += 1) if (visit(node.child(i), 0, node) !== false) walk(node.child(i));
      };
      walk(this as Pm);
    },
    ...extra,
  });
  const text = (value: string, marks: { type: { name: string }; attrs: Rec }[] = []) => pm(TEXT, {}, [], { text: value, marks });
  const docOf = (rev: number, content: Pm) => pm(DOC, {}, [pm(PARAGRAPH, { sdBlockId: 'b1', sdBlockRev: rev }, [content])]);
  test.each<[string, Pm, string | null]>([
    ['only the change counter moved', docOf(2, text('x')), 'ui.document action receipt contains no effective document changes.'],
    ['the text changed', docOf(2, text('y')), null],
    ['a new tracked change', docOf(2, text('y', [{ type: { name: 'trackFormat' }, attrs: { id: 'f1' } }])), 'ui.document direct action unexpectedly produced tracked changes.'],
  ])('a model after the apply where %s', (_name, after, message) => {
    const { engine, ops } = fakeEngine();
    engine.model = docOf(1, text('x'));
    engine.receipt = (_plan, base) => ((engine.model = after), base);
    const run = () => ops.applyActions(action());
    if (message === null) expect(run).not.toThrow();
    else {
      expect(run).toThrowError(new Error(message));
      expect(engine.undos).toBe(1);
    }
  });

  test('a tracked change the document held before is not one the apply produced', () => {
    const { engine, ops } = fakeEngine();
    const held = [{ type: { name: 'trackInsert' }, attrs: { id: 'i1' } }];
    engine.model = docOf(1, text('x', held));
    engine.receipt = (_plan, base) => ((engine.model = docOf(2, text('y', held))), base);
    expect(() => ops.applyActions(action())).not.toThrow();
  });

  test('a failed rollback joins both texts', () => {
    const { engine, ops } = fakeEngine();
    engine.receipt = (_p, b) => ({ ...b, trackedChanges: [{}] });
    engine.undoAnswer = () => ({ noop: true, revision: { before: '1', after: '1' } });
    expect(() => ops.applyActions(action())).toThrowError(
      new Error('ui.document direct action unexpectedly produced tracked changes. Automatic rollback failed: ui.document action rollback failed (NO_EFFECT).'),
    );
  });

  test('a rollback that leaves the stack elsewhere says so', () => {
    const { engine, ops } = fakeEngine();
    engine.entriesPerApply = 2;
    engine.receipt = (_p, b) => ({ ...b, trackedChanges: [{}] });
    let calls = 0;
    engine.undoAnswer = () => {
      calls += 1;
      engine.depth += calls === 1 ? -1 : 0;
      return { noop: false, revision: { before: '1', after: '2' } };
    };
    expect(() => ops.applyActions(action())).toThrowError(
      'ui.document direct action unexpectedly produced tracked changes. Automatic rollback failed: ui.document action rollback did not restore the previous history boundary.',
    );
  });

  test('an engine error after a change without a history entry cannot be rolled back', () => {
    const { engine, ops } = fakeEngine();
    engine.entriesPerApply = 0;
    engine.receipt = () => {
      throw new Error('engine fault');
    };
    expect(() => ops.applyActions(action())).toThrowError(
      'engine fault Automatic rollback failed: ui.document action rollback is unavailable because no isolated history entry was created.',
    );
  });

  test('an apply that left no undo entry is refused with the undo-entry text', () => {
    const { engine, ops } = fakeEngine();
    engine.entriesPerApply = 0;
    expect(() => ops.applyActions(action())).toThrowError('ui.document.applyActions: the mutation did not create an isolated undo history entry.');
    expect(ops.latestAppliedAction()).toBeNull();
  });

  test('two undo entries are recorded and both undone', () => {
    const { engine, ops } = fakeEngine();
    engine.entriesPerApply = 2;
    const result = ops.applyActions(action());
    expect(ops.latestAppliedAction()?.undoSteps).toBe(2);
    const undone = ops.undoAction({ actionId: 'act', expectedRevision: result.receipt.revision.after });
    expect(undone).toEqual({ noop: false, revision: { before: '1', after: '3' } });
    expect(engine.depth).toBe(0);
  });
});

describe('an undo history that drops its oldest entries', () => {
  // The editor state's history as the engine keeps it: a list of items, an
  // entry's first item carrying a selection; at its limit one apply adds its
  // entry and drops older ones, so the depth falls.
  function withHistory() {
    const fake = fakeEngine();
    let items: Rec[] = Array.from({ length: 6 }, (_v, i) => ({ selection: {}, step: i }));
    const list = () => {
      const current = items;
      return { length: current.length, get: (index: number) => current[index] };
    };
    let done = { items: list() };
    (fake.editor.state as Rec)['history$'] = { get done() { return done; } };
    fake.engine.depth = 6;
    const apply = fake.doc.mutations.apply.bind(fake.doc.mutations);
    fake.doc.mutations.apply = (plan: Rec) => {
      const receipt = apply(plan);
      // Two older entries dropped, one added (its first item and a second one).
      items = [...items.slice(2), { selection: {}, step: 'new' }, { step: 'new, second part' }];
      done = { items: list() };
      fake.engine.depth = 5;
      return receipt;
    };
    return fake;
  }

  test('an apply that added one entry is reported applied, and its undo undoes that entry', () => {
    const { engine, ops } = withHistory();
    const result = ops.applyActions(action());
    expect(result.changedOperationCount).toBe(1);
    expect(ops.latestAppliedAction()).toEqual({ actionId: 'act', revisionAfter: '1', undoSteps: 1 });
    ops.undoAction({ actionId: 'act', expectedRevision: '1' });
    expect(engine.undos).toBe(1);
  });

  test('a refused apply is rolled back by the entries it added, to the depth the drop left', () => {
    const { engine, ops } = withHistory();
    engine.receipt = (_p, base) => ({ ...base, trackedChanges: [{}] });
    expect(() => ops.applyActions(action())).toThrowError(new Error('ui.document direct action unexpectedly produced tracked changes.'));
    expect(engine.undos).toBe(1);
    expect(engine.depth).toBe(4);
  });
});

describe('undo', () => {
  test.each([
    ['no request', undefined, 'ui.document.undoAction: action id and expected revision are required.'],
    ['an empty action id', { actionId: '', expectedRevision: '1' }, 'ui.document.undoAction: action id and expected revision are required.'],
    ['a revision that is no text', { actionId: 'act', expectedRevision: 1 }, 'ui.document.undoAction: action id and expected revision are required.'],
    ['another action', { actionId: 'other', expectedRevision: '1' }, 'ui.document.undoAction: this action is no longer the latest applied action.'],
    ['an older revision', { actionId: 'act', expectedRevision: '0' }, 'ui.document.undoAction: this action is no longer the latest applied action.'],
  ])('%s', (_name, request, message) => {
    const { ops } = fakeEngine();
    ops.applyActions(action());
    expect(() => ops.undoAction(request)).toThrowError(new Error(message));
    expect(ops.latestAppliedAction()).not.toBeNull();
  });

  test('a document changed after the apply is refused', () => {
    const { engine, ops } = fakeEngine();
    ops.applyActions(action());
    engine.revision += 1;
    expect(() => ops.undoAction({ actionId: 'act', expectedRevision: '1' })).toThrowError('ui.document.undoAction: the document changed after this action.');
  });

  test('a second undo of the same action is not the latest any more', () => {
    const { ops } = fakeEngine();
    ops.applyActions(action());
    ops.undoAction({ actionId: 'act', expectedRevision: '1' });
    expect(() => ops.undoAction({ actionId: 'act', expectedRevision: '1' })).toThrowError('ui.document.undoAction: this action is no longer the latest applied action.');
  });

  test('an undo without effect keeps the record and names the reason', () => {
    const { engine, ops } = fakeEngine();
    ops.applyActions(action());
    engine.undoAnswer = () => ({ noop: true, reason: 'EMPTY_UNDO_STACK' });
    expect(() => ops.undoAction({ actionId: 'act', expectedRevision: '1' })).toThrowError('ui.document.undoAction: action could not be undone (EMPTY_UNDO_STACK).');
    expect(ops.latestAppliedAction()).not.toBeNull();
  });

  test('facets keep their own latest action', () => {
    const one = fakeEngine();
    const two = fakeEngine();
    one.ops.applyActions(action());
    expect(two.ops.latestAppliedAction()).toBeNull();
    expect(() => two.ops.undoAction({ actionId: 'act', expectedRevision: '1' })).toThrowError('ui.document.undoAction: this action is no longer the latest applied action.');
  });
});

// ---- whole-body verification ------------------------------------------------

interface Span {
  text: string;
  mark?: Rec | null;
  run?: Rec | null;
  /** Inside a tracked deletion. */
  deleted?: boolean;
}

/** A body of runs, each holding one text node, walkable like the engine's model (a node, its position, its parent). */
function body(spans: Span[]): ModelNode {
  const nodes: [ModelNode, ModelNode | null][] = [];
  for (const span of spans) {
    const run: ModelNode = { type: { name: 'run' }, textContent: span.text, attrs: { runProperties: span.run === null ? {} : { fontFamily: span.run ?? {} } } };
    nodes.push([run, null]);
    const marks = [...(span.mark === null ? [] : [{ type: { name: 'textStyle' }, attrs: span.mark ?? {} }]), ...(span.deleted ? [{ type: { name: 'trackDelete' }, attrs: {} }] : [])];
    nodes.push([{ type: { name: 'text' }, text: span.text, marks }, run]);
  }
  return { descendants: (visit) => nodes.forEach(([node, parent]) => visit(node, 0, parent)) };
}

const simsunRun = { ascii: 'SimSun', hAnsi: 'SimSun', eastAsia: 'SimSun', cs: 'SimSun' };
const simsunMark = { fontFamily: 'SimSun', fontSize: 12 };
const wholeBody = (inline: Rec) => action([{ id: 'f', op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline } }]);

describe('whole-body verification', () => {
  const rows: [string, Rec, Span[], string | null][] = [
    ['SimSun everywhere', { fontFamily: 'SimSun' }, [{ text: 'a', mark: simsunMark, run: simsunRun }], null],
    ["quoted and cased 'SimSun', serif", { fontFamily: ' SimSun ' }, [{ text: 'a', mark: { fontFamily: "'simsun', serif" }, run: { ascii: '"SIMSUN"', hAnsi: 'SimSun', eastAsia: 'simsun', cs: 'SimSun', asciiTheme: '' } }], null],
    [
      'one run still Arial in the East Asian slot',
      { fontFamily: 'SimSun' },
      [{ text: 'a', mark: simsunMark, run: simsunRun }, { text: 'b', mark: simsunMark, run: { ...simsunRun, eastAsia: 'Arial' } }],
      'ui.document whole-body format verification failed: 0 text nodes and 1 runs still resolve to another font; 0 text nodes still resolve to another font size.',
    ],
    [
      'a run that keeps a theme font',
      { fontFamily: 'SimSun' },
      [{ text: 'a', mark: simsunMark, run: { ...simsunRun, cstheme: 'minorBidi' } }],
      'ui.document whole-body format verification failed: 0 text nodes and 1 runs still resolve to another font; 0 text nodes still resolve to another font size.',
    ],
    [
      'a text node whose East Asian family is another',
      { fontFamily: 'SimSun' },
      [{ text: 'a', mark: { fontFamily: 'SimSun', eastAsiaFontFamily: 'KaiTi' }, run: simsunRun }],
      'ui.document whole-body format verification failed: 1 text nodes and 0 runs still resolve to another font; 0 text nodes still resolve to another font size.',
    ],
    [
      'a final character left in Cambria (inline object miss)',
      { fontFamily: 'SimSun' },
      [{ text: 'body', mark: simsunMark, run: simsunRun }, { text: '.', mark: { fontFamily: 'Cambria' }, run: { ascii: 'Cambria' } }],
      'ui.document whole-body format verification failed: 1 text nodes and 1 runs still resolve to another font; 0 text nodes still resolve to another font size.',
    ],
    ['"cstheme" is the run property the csTheme patch lands in', { rFonts: { csTheme: 'minorBidi' } }, [{ text: 'a', run: { cstheme: 'minorBidi' } }], null],
    [
      'a csTheme patch is not met by a csTheme member',
      { rFonts: { csTheme: 'minorBidi' } },
      [{ text: 'a', run: { csTheme: 'minorBidi' } }],
      'ui.document whole-body format verification failed: 0 text nodes and 1 runs still resolve to another font; 0 text nodes still resolve to another font size.',
    ],
    [
      'rFonts eastAsia only: its theme slot must be empty; Latin text keeps its family with the East Asian one beside it, Chinese text shows it',
      { rFonts: { eastAsia: 'KaiTi' } },
      [
        { text: 'a', mark: { fontFamily: 'Arial', eastAsiaFontFamily: 'KaiTi' }, run: { eastAsia: 'KaiTi', ascii: 'Arial' } },
        { text: '中文', mark: { fontFamily: 'KaiTi' }, run: { eastAsia: 'KaiTi', ascii: 'Arial' } },
      ],
      null,
    ],
    [
      'rFonts eastAsia: text whose marks still show another East Asian font',
      { rFonts: { eastAsia: 'KaiTi' } },
      [
        { text: 'a', mark: { fontFamily: 'Arial' }, run: { eastAsia: 'KaiTi', ascii: 'Arial' } },
        { text: '中文', mark: { fontFamily: 'SimSun' }, run: { eastAsia: 'KaiTi', ascii: 'Arial' } },
      ],
      'ui.document whole-body format verification failed: 2 text nodes and 0 runs still resolve to another font; 0 text nodes still resolve to another font size.',
    ],
    [
      'rFonts eastAsia with a theme font still set',
      { rFonts: { eastAsia: 'KaiTi' } },
      [{ text: 'a', mark: { fontFamily: 'KaiTi' }, run: { eastAsia: 'KaiTi', eastAsiaTheme: 'minorEastAsia' } }],
      'ui.document whole-body format verification failed: 0 text nodes and 1 runs still resolve to another font; 0 text nodes still resolve to another font size.',
    ],
    ['rFonts hAnsi alone: no mark shows that slot', { rFonts: { hAnsi: 'KaiTi' } }, [{ text: 'a', mark: { fontFamily: 'Arial' }, run: { hAnsi: 'KaiTi' } }], null],
    ['rFonts null asks the slot empty', { rFonts: { ascii: null } }, [{ text: 'a', run: { ascii: '' } }], null],
    [
      'a run without a font record',
      { fontFamily: 'SimSun' },
      [{ text: 'a', mark: simsunMark, run: null }],
      'ui.document whole-body format verification failed: 0 text nodes and 1 runs still resolve to another font; 0 text nodes still resolve to another font size.',
    ],
    ['size 12 as number, 12pt and 12.0004pt', { fontSize: 12 }, [{ text: 'a', mark: { fontSize: 12 } }, { text: 'b', mark: { fontSize: '12pt' } }, { text: 'c', mark: { fontSize: ' 12.0004PT ' } }], null],
    [
      'size 12.01pt',
      { fontSize: 12 },
      [{ text: 'a', mark: { fontSize: '12.01pt' } }],
      'ui.document whole-body format verification failed: 0 text nodes and 0 runs still resolve to another font; 1 text nodes still resolve to another font size.',
    ],
    [
      'a text node without a textStyle mark',
      { fontSize: 12 },
      [{ text: 'a', mark: null }],
      'ui.document whole-body format verification failed: 0 text nodes and 0 runs still resolve to another font; 1 text nodes still resolve to another font size.',
    ],
    ['a run holding no text (a break alone) is not verified', { fontFamily: 'SimSun' }, [{ text: 'a', mark: simsunMark, run: simsunRun }, { text: '', mark: { fontFamily: 'Arial' }, run: null }], null],
    ['text inside a tracked deletion is left out', { fontFamily: 'SimSun' }, [{ text: 'a', mark: simsunMark, run: simsunRun }, { text: 'gone', mark: { fontFamily: 'Arial' }, run: { ascii: 'Arial' }, deleted: true }], null],
    ['a body whose only text is deleted', { fontFamily: 'SimSun' }, [{ text: 'gone', mark: { fontFamily: 'Arial' }, deleted: true }], 'ui.document whole-body format verification found no auditable body text runs.'],
    ['a body without text', { fontFamily: 'SimSun' }, [], 'ui.document whole-body format verification found no auditable body text runs.'],
    ['bold alone is not verified', { bold: true }, [], null],
    ['a blank family asks nothing', { fontFamily: '  ' }, [], null],
    ['an rFonts member that is a number', { rFonts: { ascii: 3 } }, [{ text: 'a' }], 'ui.document whole-body font verification received an invalid font patch.'],
    ['an rFonts member that is blank', { rFonts: { hAnsi: ' ' } }, [{ text: 'a' }], 'ui.document whole-body font verification received an invalid font patch.'],
    ['a font size of 0', { fontSize: 0 }, [{ text: 'a' }], 'ui.document whole-body format verification received an invalid font-size patch.'],
    ['a font size as text', { fontSize: '12' }, [{ text: 'a' }], 'ui.document whole-body format verification received an invalid font-size patch.'],
  ];

  test.each(rows)('%s', (_name, inline, spans, message) => {
    const { engine, ops } = fakeEngine();
    engine.model = body(spans);
    const run = () => ops.applyActions(wholeBody(inline));
    if (message === null) {
      expect(run).not.toThrow();
      expect(engine.undos).toBe(0);
    } else {
      expect(run).toThrowError(new Error(message));
      expect(engine.undos).toBe(1);
      expect(engine.depth).toBe(0);
    }
  });

  test('without a walkable model the change is undone', () => {
    const { engine, ops } = fakeEngine();
    engine.model = {} as ModelNode;
    expect(() => ops.applyActions(wholeBody({ fontSize: 12 }))).toThrowError('ui.document whole-body format verification requires the active document model.');
    expect(engine.depth).toBe(0);
  });

  test('a text-target format.apply is not verified', () => {
    const { engine, ops } = fakeEngine();
    engine.model = body([{ text: 'a', mark: { fontFamily: 'Arial' } }]);
    expect(() => ops.applyActions(action([{ id: 'f', op: 'format.apply', target: { kind: 'text', pattern: 'a', occurrence: 'all' }, args: { inline: { fontFamily: 'SimSun' } } }]))).not.toThrow();
  });
});
