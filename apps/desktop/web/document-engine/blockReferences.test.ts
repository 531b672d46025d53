import { describe, expect, test } from 'vitest';
import { blockReferences, retargetAction, textFingerprint, type IndexedBlockEntry } from './blockReferences';

const block = (nodeId: string, text: string, nodeType = 'paragraph', sdBlockId?: string): IndexedBlockEntry => ({
  node: { textContent: text, attrs: sdBlockId ? { sdBlockId } : {} },
  nodeType,
  nodeId,
});

// The document as first read, and the same document read again: every
// block under a new id.
const before = [block('p1', 'Title'), block('p2', 'Body text'), block('t1', '', 'table'), block('p3', 'Body text')];
const after = [block('n1', 'Title'), block('n2', 'Body text'), block('n3', '', 'table'), block('n4', 'Body text')];

const rewrite = (nodeId: string) => ({
  actionId: 'act_1',
  summary: '改写',
  expectedRevision: '7',
  operations: [{ id: 'o1', op: 'text.rewrite', target: { kind: 'block', nodeType: 'paragraph', nodeId }, args: { text: 'New', styleId: 'Heading1' } }],
});

describe('text fingerprints', () => {
  test('equal texts give equal fingerprints; any other text another', () => {
    expect(textFingerprint('Body text')).toBe(textFingerprint('Body text'));
    expect(textFingerprint('Body text')).not.toBe(textFingerprint('Body tex'));
    expect(textFingerprint('')).toBe('0:811c9dc5');
    expect(textFingerprint('中文')).toMatch(/^2:[0-9a-f]{8}$/);
  });
});

describe('block references', () => {
  test('name each block the action names once, with its place, type and text', () => {
    const action = {
      ...rewrite('p3'),
      boundTarget: { kind: 'selection', target: { kind: 'selection', start: { blockId: 'p2', offset: 1 }, end: { blockId: 'p3', offset: 2 } } },
    };
    expect(blockReferences(action, before)).toEqual([
      { id: 'p3', index: 3, nodeType: 'paragraph', text: textFingerprint('Body text'), occurrence: 1 },
      { id: 'p2', index: 1, nodeType: 'paragraph', text: textFingerprint('Body text'), occurrence: 0 },
    ]);
  });

  test('leave out the action id, style ids and ids that name no block of the document', () => {
    const action = { ...rewrite('p1'), operations: [...rewrite('p1').operations, { id: 'o2', op: 'create.table', target: { kind: 'block', nodeId: 'nowhere' }, args: { tableId: 'act_1' } }] };
    expect(blockReferences(action, before).map((reference) => reference.id)).toEqual(['p1']);
  });

  test('find a block by the id the engine gave it beside the file’s', () => {
    expect(blockReferences(rewrite('sd-9'), [block('p1', 'Title', 'paragraph', 'sd-9')])).toEqual([
      { id: 'sd-9', index: 0, nodeType: 'paragraph', text: textFingerprint('Title'), occurrence: 0 },
    ]);
  });

  test('refuse an action too deep to read', () => {
    let deep: unknown = 'p1';
    for (let i = 0; i < 40; i += 1) deep = { nodeId: deep };
    expect(() => blockReferences(deep, before)).toThrow('too large');
  });
});

describe('retargeting', () => {
  test('names the same blocks in the document read again and expects its revision', () => {
    const action = rewrite('p3');
    const moved = retargetAction(action, blockReferences(action, before), after, '12') as ReturnType<typeof rewrite>;
    expect(moved.operations[0].target.nodeId).toBe('n4');
    expect(moved.expectedRevision).toBe('12');
    // The action id and the style are the action's own; the kept action is left as it was.
    expect(moved.actionId).toBe('act_1');
    expect(moved.operations[0].args.styleId).toBe('Heading1');
    expect(action.operations[0].target.nodeId).toBe('p3');
  });

  test('when the place moved, takes the block with as many like it before it, else the nearest like it', () => {
    const action = rewrite('p3');
    const shifted = [block('x0', 'New first'), ...after];
    const moved = retargetAction(action, blockReferences(action, before), shifted, '3') as ReturnType<typeof rewrite>;
    expect(moved.operations[0].target.nodeId).toBe('n4');
    // One of the two like it is gone: the one left, the nearest.
    const fewer = [block('x0', 'New first'), block('n1', 'Title'), block('n3', '', 'table'), block('n4', 'Body text')];
    const nearest = retargetAction(action, blockReferences(action, before), fewer, '3') as ReturnType<typeof rewrite>;
    expect(nearest.operations[0].target.nodeId).toBe('n4');
  });

  test('fails rather than change another block when the block is gone', () => {
    const action = rewrite('p1');
    const changed = [block('n1', 'Other title'), ...after.slice(1)];
    expect(() => retargetAction(action, blockReferences(action, before), changed, '3')).toThrow('no longer in the document');
  });

  test('refuses references that are not references, and an action that is no record', () => {
    expect(() => retargetAction(rewrite('p1'), [{ id: 'p1', index: -1, nodeType: 'paragraph', text: '', occurrence: 0 }], after, '3')).toThrow('invalid');
    expect(() => retargetAction(rewrite('p1'), 'p1', after, '3')).toThrow('invalid');
    expect(() => retargetAction(['p1'], [], after, '3')).toThrow('not a record');
  });

  test('leaves an action that names no block as it was, but for the revision', () => {
    const action = { actionId: 'a', expectedRevision: '1', operations: [{ id: 'o', op: 'format.apply', target: { kind: 'document', scope: 'body' } }] };
    expect(retargetAction(action, [], after, '5')).toEqual({ ...action, expectedRevision: '5' });
  });
});
