import { describe, expect, test, vi } from 'vitest';
import { UnsavedActions, type UnsavedActionRecord, type UnsavedActionSend } from './unsavedActions';

const record = (n: number): UnsavedActionRecord => ({ action: { actionId: `a${n}` }, blocks: [] });

function host({ refuseRecords = 0 } = {}) {
  const calls: unknown[][] = [];
  let refusals = refuseRecords;
  const send: UnsavedActionSend = {
    record: async (sessionId, actionId, kept) => {
      calls.push(['record', sessionId, actionId, kept]);
      if (kept !== null && refusals > 0) {
        refusals -= 1;
        throw { code: 'invalid_action_record', message: '文档修改记录无效，未能记下这次修改。' };
      }
    },
    undo: async (sessionId, actionId) => void calls.push(['undo', sessionId, actionId]),
    restored: async (sessionId, ids) => void calls.push(['restored', sessionId, ids]),
  };
  return { calls, send };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the unsaved actions sent to the host', () => {
  test('go out in the order they happened', () => {
    const { calls, send } = host();
    const actions = new UnsavedActions('s1', send);
    actions.applied('a1', record(1));
    actions.applied('a2', null);
    actions.undone('a2');
    actions.restored(['a1']);
    expect(calls).toEqual([
      ['record', 's1', 'a1', record(1)],
      ['record', 's1', 'a2', null],
      ['undo', 's1', 'a2'],
      ['restored', 's1', ['a1']],
    ]);
  });

  test('a record the host refuses is sent again as applied and not kept', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { calls, send } = host({ refuseRecords: 1 });
    new UnsavedActions('s1', send).applied('a1', record(1));
    await settle();
    expect(calls).toEqual([
      ['record', 's1', 'a1', record(1)],
      ['record', 's1', 'a1', null],
    ]);
    warn.mockRestore();
  });

  describe('while a save runs', () => {
    test('wait; after a save that failed they go out as they were', () => {
      const { calls, send } = host();
      const actions = new UnsavedActions('s1', send);
      const end = actions.beginSave();
      actions.applied('a1', record(1));
      actions.undone('a1');
      actions.applied('a2', record(2));
      expect(calls).toEqual([]);
      end(false);
      expect(calls).toEqual([
        ['record', 's1', 'a1', record(1)],
        ['undo', 's1', 'a1'],
        ['record', 's1', 'a2', record(2)],
      ]);
    });

    test('after a save that wrote, the file may or may not hold them: the record is given up', () => {
      const { calls, send } = host();
      const actions = new UnsavedActions('s1', send);
      const end = actions.beginSave();
      actions.applied('a1', record(1));
      end(true);
      // An undo of an action the host, its record cleared by the save, does not hold.
      expect(calls).toEqual([['undo', 's1', 'a1']]);
      actions.applied('a3', record(3));
      expect(calls.at(-1)).toEqual(['record', 's1', 'a3', record(3)]);
    });

    test('a save with nothing applied meanwhile sends nothing; an end told twice counts once', () => {
      const { calls, send } = host();
      const actions = new UnsavedActions('s1', send);
      const end = actions.beginSave();
      end(true);
      end(false);
      expect(calls).toEqual([]);
    });
  });
});
