// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { compileDocumentAction } from './actionCompile';

type Rec = Record<string, unknown>;

const paragraph = { kind: 'block', nodeType: 'paragraph', nodeId: 'p1' };
const text = (pattern: string, extra: Rec = {}) => ({ kind: 'text', pattern, occurrence: 'first', ...extra });
const op = (id: string, name: string, target: unknown = paragraph, args: unknown = {}) => ({ id, op: name, target, args });
const selection = (story?: unknown) => ({
  kind: 'selection',
  start: { kind: 'text', blockId: 'p1', offset: 0 },
  end: { kind: 'text', blockId: 'p1', offset: 3 },
  ...(story ? { story } : {}),
});
const header = { kind: 'story', storyType: 'headerFooterPart', refId: 'rId7' };

function action(patch: Rec = {}): Rec {
  return {
    schemaVersion: 'vrel-document-actions/1.2',
    actionId: 'act_7',
    summary: '改写一句话',
    expectedRevision: '3',
    operations: [op('op_a', 'text.rewrite', paragraph, { replacement: { text: 'x' } })],
    ...patch,
  };
}

const ops = (...list: unknown[]) => ({ operations: list });
const many = (count: number) => Array.from({ length: count }, (_, i) => op(`o${i}`, 'text.insert', text('a'), {}));
const bigArgs = (units: number) => ({ v: 'x'.repeat(units - '{"v":""}'.length) });

const rejections: [string, unknown, string][] = [
  ['not a record', 'text', 'ui.document actions require schema vrel-document-actions/1.2.'],
  ['another schema', action({ schemaVersion: 'vrel-document-actions/1.1' }), 'ui.document actions require schema vrel-document-actions/1.2.'],
  ['an unsafe actionId', action({ actionId: '_x' }), 'ui.document actions require a safe actionId.'],
  ['a blank summary', action({ summary: '   ' }), 'ui.document actions require a non-empty summary.'],
  ['a summary of 501 units', action({ summary: 'x'.repeat(501) }), 'ui.document action summary exceeds the safe length limit.'],
  ['no revision', action({ expectedRevision: undefined }), 'ui.document actions require the frozen document revision.'],
  ['51 operations', action(ops(...many(51))), 'ui.document actions require 1-50 operations.'],
  ['an operation that is no record', action(ops(null)), 'ui.document action operation is invalid.'],
  ['a target that is no record', action(ops(op('a', 'text.insert', 'p1'))), 'ui.document action target is invalid.'],
  ['only asserts', action(ops(op('a', 'assert', text('x'), { expectCount: 1 }))), 'ui.document actions require at least one document-changing operation.'],
  [
    'a table command beside a text command',
    action(ops(op('a', 'tables.delete', { kind: 'block', nodeType: 'table', nodeId: 't1' }), op('b', 'text.rewrite', text('x')))),
    'ui.document actions cannot combine table or structural commands with other mutations in one atomic action.',
  ],
  [
    'text.rewrite on the document',
    action(ops(op('a', 'text.rewrite', { kind: 'document', scope: 'body' }))),
    'ui.document actions require a document-wide target to be the only mutation and to use format.apply.',
  ],
  ['a bound selection without its target', action({ boundTarget: { kind: 'selection', target: { kind: 'text' } } }), 'ui.document action context requires an exact SelectionTarget.'],
  ['a block type outside the nine', action(ops(op('a', 'text.insert', { kind: 'block', nodeType: 'section', nodeId: 'p1' }))), 'ui.document action block type is invalid: section.'],
  ['a blank block id', action(ops(op('a', 'text.insert', { kind: 'block', nodeType: 'paragraph', nodeId: ' ' }))), 'ui.document action block id is invalid.'],
  ['an unsafe operation id', action(ops(op('a b', 'text.insert', text('x')))), 'ui.document actions require a safe operation id.'],
  ['a repeated operation id', action(ops(op('a', 'text.insert', text('x')), op('a', 'text.insert', text('y')))), 'ui.document action operation id is duplicated: a.'],
  ['the internal bridge op', action(ops(op('a', 'domain.command', text('x')))), 'ui.document action operation is not public: domain.command.'],
  ['scope "all"', action(ops(op('a', 'format.apply', { kind: 'document', scope: 'all' }, { inline: { bold: true } }))), 'ui.document action document target requires scope "body".'],
  ['a pattern of 2,001 units', action(ops(op('a', 'text.insert', text('x'.repeat(2001))))), 'ui.document action literal text target is invalid.'],
  ['an unknown occurrence', action(ops(op('a', 'text.insert', text('x', { occurrence: 'last' })))), 'ui.document action text occurrence is invalid.'],
  ['caseSensitive null', action(ops(op('a', 'text.insert', text('x', { caseSensitive: null })))), 'ui.document action text caseSensitive must be boolean.'],
  ['wholeWord as text', action(ops(op('a', 'text.insert', text('x', { wholeWord: 'yes' })))), 'ui.document action text wholeWord must be boolean.'],
  ['args as a list', action(ops(op('a', 'text.insert', text('x'), []))), 'ui.document action operation a requires an argument object.'],
  ['args holding a BigInt', action(ops(op('a', 'text.insert', text('x'), { n: 1n }))), 'ui.document action arguments must be JSON serializable.'],
  ['args over 100,000 units', action(ops(op('a', 'text.insert', text('x'), bigArgs(100_001)))), 'ui.document action operation arguments exceed the safe size limit.'],
  ['args whose toJSON gives a text', action(ops(op('a', 'text.insert', text('x'), { toJSON: () => 'text' }))), 'ui.document action operation arguments must be an object.'],
  [
    'args over 400,000 in all',
    action(ops(...[1, 2, 3, 4, 5].map((i) => op(`o${i}`, 'text.insert', text('x'), bigArgs(i < 5 ? 100_000 : 1 + '{"v":""}'.length))))),
    'ui.document actions exceed the total argument size limit.',
  ],
  ['context without a bound target', action(ops(op('a', 'text.insert', { kind: 'context' }))), 'ui.document action refers to context without a bound document target.'],
  [
    'a story-bound selection with a text target',
    action({ boundTarget: { kind: 'selection', target: selection(header) }, operations: [op('a', 'text.insert', { kind: 'context' }), op('b', 'assert', text('x'), { expectCount: 1 })] }),
    'ui.document actions cannot mix a story-bound selection with document-wide targets.',
  ],
];

describe('rejections', () => {
  test.each(rejections)('%s', (_name, input, message) => {
    expect(() => compileDocumentAction(input)).toThrowError(new Error(message));
  });
});

const passes: [string, Rec][] = [
  ['a summary of exactly 500 units', action({ summary: 'x'.repeat(500) })],
  ['50 operations', action(ops(...many(50)))],
  ['tables.delete with two asserts', action(ops(op('a', 'tables.delete', { kind: 'block', nodeType: 'table', nodeId: 't' }), op('b', 'assert', text('x'), { expectCount: 1 }), op('c', 'assert', text('y'), { expectCount: 0 })))],
  ['a lone create.table', action(ops(op('a', 'create.table', paragraph, { rows: 2, columns: 2, position: 'after' })))],
  ['create.paragraph beside text.insert', action(ops(op('a', 'create.paragraph', paragraph, { position: 'after', text: 'x' }), op('b', 'text.insert', text('x'))))],
  ['format.apply on the document beside an assert', action(ops(op('a', 'format.apply', { kind: 'document', scope: 'body' }, { inline: { bold: true } }), op('b', 'assert', text('x'), { expectCount: 1 })))],
  ['ids a and A', action(ops(op('a', 'text.insert', text('x')), op('A', 'text.insert', text('y'))))],
  ['a pattern of 2,000 units', action(ops(op('a', 'text.insert', text('x'.repeat(2000)))))],
  ['argument sizes of exactly 400,000', action(ops(...[1, 2, 3, 4].map((i) => op(`o${i}`, 'text.insert', text('x'), bigArgs(100_000)))))],
  ['a bound block of some other kind word', action({ boundTarget: { kind: 'anchor', nodeType: 'table', nodeId: 't9' }, operations: [op('a', 'tables.delete', { kind: 'context' })] })],
  ['a non-model-safe op', action(ops(op('a', 'tables.setStyle', { kind: 'block', nodeType: 'table', nodeId: 't' }, { styleId: 'TableGrid' })))],
];

describe('passes', () => {
  test.each(passes)('%s', (_name, input) => {
    expect(() => compileDocumentAction(input)).not.toThrow();
  });
});

describe('lengths', () => {
  test.each([
    ['498 characters and three spaces (501 units, untrimmed)', 'x'.repeat(498) + '   ', false],
    ['250 astral characters (500 units)', '😀'.repeat(250), true],
    ['250 astral characters and one more unit', '😀'.repeat(250) + 'x', false],
  ])('summary of %s', (_name, summary, ok) => {
    const run = () => compileDocumentAction(action({ summary }));
    if (ok) expect(run).not.toThrow();
    else expect(run).toThrowError('ui.document action summary exceeds the safe length limit.');
  });

  test('an astral character counts 2 in the argument size', () => {
    const atLimit = { v: '😀'.repeat((100_000 - 8) / 2) };
    expect(() => compileDocumentAction(action(ops(op('a', 'text.insert', text('x'), atLimit))))).not.toThrow();
    const over = { v: '😀'.repeat((100_000 - 8) / 2) + 'x' };
    expect(() => compileDocumentAction(action(ops(op('a', 'text.insert', text('x'), over))))).toThrowError('ui.document action operation arguments exceed the safe size limit.');
  });

  test('a block id of 512 units passes and 513 does not', () => {
    const id = (n: number) => action(ops(op('a', 'text.insert', { kind: 'block', nodeType: 'paragraph', nodeId: 'b'.repeat(n) })));
    expect(() => compileDocumentAction(id(512))).not.toThrow();
    expect(() => compileDocumentAction(id(513))).toThrowError('ui.document action block id is invalid.');
  });

  test('an actionId of 96 units passes and 97 does not', () => {
    expect(() => compileDocumentAction(action({ actionId: 'a'.repeat(96) }))).not.toThrow();
    expect(() => compileDocumentAction(action({ actionId: 'a'.repeat(97) }))).toThrowError('ui.document actions require a safe actionId.');
  });
});

describe('order of the checks', () => {
  test.each([
    [
      'a repeated id before a later bad target',
      ops(op('a', 'text.insert', text('x')), op('a', 'text.insert', text('y')), op('c', 'text.insert', { kind: 'nowhere' })),
      'ui.document action operation id is duplicated: a.',
    ],
    [
      'whole-action rules before an op that is not a string',
      ops(op('a', 42 as unknown as string, text('x')), op('b', 'tables.delete', paragraph)),
      'ui.document actions cannot combine table or structural commands with other mutations in one atomic action.',
    ],
    ['a non-string op, printed as text', ops(op('a', 42 as unknown as string, text('x'))), 'ui.document action operation is not public: 42.'],
    ['a missing op reads undefined', ops({ id: 'a', target: text('x'), args: {} }), 'ui.document action operation is not public: undefined.'],
    ['a null block type reads null', ops(op('a', 'text.insert', { kind: 'block', nodeType: null, nodeId: 'p' })), 'ui.document action block type is invalid: null.'],
    [
      'the operation shapes before the mutation count',
      ops(op('a', 'assert', text('x'), { expectCount: 1 }), 'not a record'),
      'ui.document action operation is invalid.',
    ],
    [
      'the bound target before the operations',
      { boundTarget: { kind: 'block', nodeType: 'row', nodeId: 'r' }, operations: [op('a b', 'text.insert', text('x'))] },
      'ui.document action block type is invalid: row.',
    ],
    [
      'a context target without binding only after its own argument checks',
      ops(op('a', 'text.insert', { kind: 'context' }, [])),
      'ui.document action operation a requires an argument object.',
    ],
    [
      'the operation that crosses the total is checked first on its own',
      ops(...[1, 2, 3, 4].map((i) => op(`o${i}`, 'text.insert', text('x'), bigArgs(100_000))), op('o5', 'text.insert', text('x'), bigArgs(100_001))),
      'ui.document action operation arguments exceed the safe size limit.',
    ],
    [
      'each operation finished before the story rule',
      { boundTarget: { kind: 'selection', target: selection(header) }, operations: [op('a', 'text.insert', text('x')), op('b', 'text.insert', { kind: 'context' }, null)] },
      'ui.document action operation b requires an argument object.',
    ],
  ])('%s', (_name, patch, message) => {
    expect(() => compileDocumentAction(action(patch as Rec))).toThrowError(new Error(message));
  });
});

describe('the plan', () => {
  test('steps carry the action id, position and operation id; where follows each target kind', () => {
    const bound = selection();
    const plan = compileDocumentAction(
      action({
        boundTarget: { kind: 'selection', target: bound },
        operations: [
          op('op_a', 'text.insert', { kind: 'context' }, { position: 'after', content: { text: 'x' } }),
          op('op_b', 'text.rewrite', text('旧', { occurrence: 'exactlyOne', caseSensitive: true }), { replacement: { text: '新' } }),
          op('op_c', 'create.paragraph', paragraph, { position: 'before', text: 'p' }),
        ],
      }),
    );
    expect(plan).toEqual({
      expectedRevision: '3',
      atomic: true,
      changeMode: 'direct',
      steps: [
        { id: 'act_7:1:op_a', op: 'text.insert', where: { by: 'target', target: bound }, args: { position: 'after', content: { text: 'x' } } },
        {
          id: 'act_7:2:op_b',
          op: 'text.rewrite',
          where: { by: 'select', select: { type: 'text', pattern: '旧', mode: 'contains', caseSensitive: true }, require: 'exactlyOne' },
          args: { replacement: { text: '新' } },
        },
        { id: 'act_7:3:op_c', op: 'create.paragraph', where: { by: 'block', nodeType: 'paragraph', nodeId: 'p1' }, args: { position: 'before', text: 'p' } },
      ],
    });
    expect(Object.keys(plan)).toEqual(['expectedRevision', 'atomic', 'changeMode', 'steps']);
    expect('caseSensitive' in (compileDocumentAction(action(ops(op('a', 'text.insert', text('x'))))).steps[0].where as { select: Rec }).select).toBe(false);
  });

  test('a document target compiles to the body story and a bound block to its block', () => {
    const whole = compileDocumentAction(action(ops(op('a', 'format.apply', { kind: 'document', scope: 'body' }, { inline: { bold: true } }))));
    expect(whole.steps[0].where).toEqual({ by: 'story' });
    const block = compileDocumentAction(action({ boundTarget: { kind: 'other', nodeType: 'table', nodeId: 't9' }, operations: [op('a', 'tables.delete', { kind: 'context' })] }));
    expect(block.steps[0].where).toEqual({ by: 'block', nodeType: 'table', nodeId: 't9' });
  });

  test('a selection in a header runs in its story; a body selection has no `in`', () => {
    const inHeader = compileDocumentAction(action({ boundTarget: { kind: 'selection', target: selection(header) }, operations: [op('a', 'text.insert', { kind: 'context' })] }));
    expect(Object.keys(inHeader)[0]).toBe('in');
    expect(inHeader.in).toEqual(header);
    const inBody = compileDocumentAction(action({ boundTarget: { kind: 'selection', target: selection() }, operations: [op('a', 'text.insert', { kind: 'context' }), op('b', 'assert', text('x'), { expectCount: 1 })] }));
    expect('in' in inBody).toBe(false);
  });

  test('the step never shares the caller’s args', () => {
    const args = { replacement: { text: 'x' } };
    const input = action(ops(op('a', 'text.rewrite', text('x'), args)));
    const plan = compileDocumentAction(input);
    expect(plan.steps[0].args).toEqual(args);
    expect(plan.steps[0].args).not.toBe(args);
    expect(plan.steps[0].args.replacement).not.toBe(args.replacement);
    args.replacement.text = 'changed';
    expect((plan.steps[0].args.replacement as Rec).text).toBe('x');
  });

  test('keys not listed are ignored', () => {
    expect(() => compileDocumentAction(action({ extra: 1, operations: [{ ...op('a', 'text.insert', text('x', { regex: true })), note: 'n' }] }))).not.toThrow();
  });
});
