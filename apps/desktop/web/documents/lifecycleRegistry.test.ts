import { deferred } from '../tests/deferred';
import type { FileSessionSaveResult } from './fileSessionApi';
import { DocumentLifecycleRegistry, type DocumentLifecycleHandle, type DocumentLifecycleSnapshot } from './lifecycleRegistry';

const result: FileSessionSaveResult = {
  sessionId: 'a',
  path: '/docs/a.docx',
  size: 10,
  fingerprint: 'f'.repeat(64),
  modifiedUnixMs: 1,
  unchanged: false,
};

function fakeHandle(snapshot: Partial<DocumentLifecycleSnapshot> = {}, save?: () => Promise<FileSessionSaveResult>) {
  const state = { ready: true, dirty: true, saving: false, ...snapshot };
  const handle: DocumentLifecycleHandle & { state: DocumentLifecycleSnapshot } = {
    state,
    getSnapshot: () => ({ ...state }),
    save: vi.fn(save ?? (() => Promise.resolve(result))),
  };
  return handle;
}

describe('DocumentLifecycleRegistry', () => {
  it('runs one save per document: a second request shares the running one', async () => {
    const registry = new DocumentLifecycleRegistry();
    const pending = deferred<FileSessionSaveResult>();
    const handle = fakeHandle({}, () => pending.promise);
    registry.register('a', handle);
    const first = registry.save('a');
    const second = registry.save('a');
    expect(second).toBe(first);
    expect(handle.save).toHaveBeenCalledTimes(1);
    expect(registry.isSaving('a')).toBe(true);
    expect(registry.isSaving()).toBe(true);
    pending.resolve(result);
    await expect(first).resolves.toBe(result);
    expect(registry.isSaving('a')).toBe(false);
    expect(registry.isSaving()).toBe(false);
  });

  it.each(['fulfilled', 'rejected'] as const)('after a save %s a new save calls the handle again', async (outcome) => {
    const registry = new DocumentLifecycleRegistry();
    const handle = fakeHandle({}, () => (outcome === 'fulfilled' ? Promise.resolve(result) : Promise.reject(new Error('写入失败'))));
    registry.register('a', handle);
    await registry.save('a').catch(() => undefined);
    expect(registry.isSaving('a')).toBe(false);
    await registry.save('a').catch(() => undefined);
    expect(handle.save).toHaveBeenCalledTimes(2);
  });

  it('passes a failed save on unchanged to every caller sharing it', async () => {
    const registry = new DocumentLifecycleRegistry();
    const failure = { code: 'fingerprint_mismatch', message: '文件已被其他程序修改。' };
    const pending = deferred<FileSessionSaveResult>();
    registry.register('a', fakeHandle({}, () => pending.promise));
    const first = registry.save('a');
    const second = registry.save('a');
    pending.reject(failure);
    await expect(first).rejects.toBe(failure);
    await expect(second).rejects.toBe(failure);
  });

  const refusals: { name: string; snapshot: Partial<DocumentLifecycleSnapshot> | null; message: string }[] = [
    { name: 'no handle', snapshot: null, message: '文档编辑会话尚未准备完成。' },
    { name: 'not ready', snapshot: { ready: false }, message: '文档尚未加载完成。' },
    { name: 'not ready and saving', snapshot: { ready: false, saving: true }, message: '文档尚未加载完成。' },
    { name: 'ready, saving on its own', snapshot: { saving: true }, message: '文档正在保存，请稍候。' },
  ];

  it.each(refusals)('refuses to save with $name', async ({ snapshot, message }) => {
    const registry = new DocumentLifecycleRegistry();
    const handle = fakeHandle(snapshot ?? {});
    if (snapshot) registry.register('a', handle);
    await expect(registry.save('a')).rejects.toThrow(message);
    expect(handle.save).not.toHaveBeenCalled();
  });

  it('a handle whose save throws at once gives a rejection and records nothing', async () => {
    const registry = new DocumentLifecycleRegistry();
    const thrown = new Error('导出失败');
    registry.register('a', fakeHandle({}, () => {
      throw thrown;
    }));
    await expect(registry.save('a')).rejects.toBe(thrown);
    expect(registry.isSaving('a')).toBe(false);
    expect(registry.isSaving()).toBe(false);
  });

  it('isSaving reads the snapshots of all handles and the running saves', () => {
    const registry = new DocumentLifecycleRegistry();
    expect(registry.isSaving()).toBe(false);
    expect(registry.isSaving('')).toBe(false);
    const a = fakeHandle();
    const b = fakeHandle();
    registry.register('a', a);
    registry.register('b', b);
    expect(registry.isSaving()).toBe(false);
    b.state.saving = true;
    expect(registry.isSaving()).toBe(true);
    expect(registry.isSaving('')).toBe(true);
    expect(registry.isSaving('b')).toBe(true);
    expect(registry.isSaving('a')).toBe(false);
  });

  it('keeps a running save counted after its handle is gone', async () => {
    const registry = new DocumentLifecycleRegistry();
    const pending = deferred<FileSessionSaveResult>();
    registry.register('a', fakeHandle({}, () => pending.promise));
    const saving = registry.save('a');
    registry.unregister('a');
    expect(registry.getSnapshot('a')).toBeNull();
    expect(registry.isSaving('a')).toBe(true);
    expect(registry.isSaving()).toBe(true);
    pending.resolve(result);
    await saving;
    expect(registry.isSaving()).toBe(false);
  });

  it('a second handle replaces the first, and the first one\'s unregister leaves the second alone', () => {
    const registry = new DocumentLifecycleRegistry();
    const first = fakeHandle({ dirty: true });
    const second = fakeHandle({ dirty: false });
    const unregisterFirst = registry.register('a', first);
    registry.register('a', second);
    expect(registry.getSnapshot('a')).toEqual({ ready: true, dirty: false, saving: false });
    unregisterFirst();
    expect(registry.getSnapshot('a')).toEqual({ ready: true, dirty: false, saving: false });
    void registry.save('a');
    expect(first.save).not.toHaveBeenCalled();
    expect(second.save).toHaveBeenCalledTimes(1);
  });

  it('getSnapshot of an unknown id is null', () => {
    expect(new DocumentLifecycleRegistry().getSnapshot('nope')).toBeNull();
  });
});
