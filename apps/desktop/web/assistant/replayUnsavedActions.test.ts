import { describe, expect, test } from 'vitest';
import { replayUnsavedActions, type ReplayHost } from './replayUnsavedActions';

type Rec = Record<string, unknown>;

const kept = (actionId: string) => ({
  action: { schemaVersion: 'vrel-document-actions/1.2', actionId, summary: '改写', expectedRevision: 'old', operations: [{ id: 'o1', op: 'structural.replace', target: { kind: 'block', nodeType: 'paragraph', nodeId: 'p1' }, args: {} }] },
  blocks: [{ id: 'p1', index: 0, nodeType: 'paragraph', text: '2:00000000', occurrence: 0 }],
});

const step = (actionId: string) => ({ stepId: `${actionId}:1:o1`, op: 'structural.replace', effect: 'changed', matchCount: 1, data: { domain: 'structural' } });

// A document at revision `revision` that takes every action, unless told to
// answer one's apply with a receipt that does not prove it.
function document({ unproven = '' } = {}) {
  let revision = 1;
  const log: string[] = [];
  const host: ReplayHost = {
    retargetAction: (action, references) => {
      log.push(`retarget ${(action as Rec).actionId} ${JSON.stringify(references)}`);
      return { ...(action as Rec), expectedRevision: String(revision) };
    },
    previewDocumentActions: (action) => ({ valid: true, evaluatedRevision: (action as Rec).expectedRevision, steps: [step((action as Rec).actionId as string)] }),
    applyDocumentActions: (action) => {
      const { actionId, summary } = action as Rec;
      log.push(`apply ${actionId}`);
      const before = String(revision);
      revision += 1;
      const steps = actionId === unproven ? [] : [step(actionId as string)];
      return { actionId, summary, operationCount: 1, changedOperationCount: 1, receipt: { revision: { before, after: String(revision) }, steps } };
    },
    undoDocumentAction: (request) => {
      log.push(`undo ${request.actionId}`);
      const before = String(revision);
      revision += 1;
      return { noop: false, revision: { before, after: String(revision) } };
    },
  };
  return { host, log };
}

describe('replaying kept actions', () => {
  test('each is named again, previewed, applied and proved, in order', () => {
    const { host, log } = document();
    expect(replayUnsavedActions(host, [kept('a1'), kept('a2')])).toEqual({ appliedIds: ['a1', 'a2'], failure: null });
    expect(log).toEqual([`retarget a1 ${JSON.stringify(kept('a1').blocks)}`, 'apply a1', `retarget a2 ${JSON.stringify(kept('a2').blocks)}`, 'apply a2']);
  });

  test('one that does not prove itself is undone, and none after it is applied', () => {
    const { host, log } = document({ unproven: 'a2' });
    const outcome = replayUnsavedActions(host, [kept('a1'), kept('a2'), kept('a3')]);
    expect(outcome.appliedIds).toEqual(['a1']);
    expect(outcome.failure).toBe('SuperDoc 修改回执包含缺失或重复的步骤。');
    expect(log.filter((line) => !line.startsWith('retarget'))).toEqual(['apply a1', 'apply a2', 'undo a2']);
  });

  test('a record that is no record ends the replay before anything is applied', () => {
    const { host, log } = document();
    expect(replayUnsavedActions(host, [null, kept('a1')])).toEqual({ appliedIds: [], failure: '保存的修改记录无效。' });
    expect(log).toEqual([]);
  });
});
