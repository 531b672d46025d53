import { describe, expect, test, vi } from 'vitest';
import { createDocumentFacet, imageSource, type ExportFailureSink, type FacetEditor, type FacetHost, type FacetNode } from './documentFacet';
import type { DocumentState } from './types';

class FakeHost implements FacetHost {
  handlers = new Map<string, Set<(...args: unknown[]) => void>>();
  editorHandlers = new Set<(...args: unknown[]) => void>();
  nodes = new Map<number, FacetNode>();
  media: Record<string, unknown> = {};
  exportImpl: () => Promise<unknown> = async () => new Blob(['PK']);
  config = { documentMode: 'viewing' as const };
  activeEditor: FacetEditor = {
    on: (event, handler) => event === 'transaction' && this.editorHandlers.add(handler),
    off: (event, handler) => event === 'transaction' && this.editorHandlers.delete(handler),
    doc: { extract: () => ({ revision: '3', blocks: [], comments: [], trackedChanges: [] }) },
    state: { doc: { nodeAt: (pos) => this.nodes.get(pos) ?? null } },
    storage: { image: { media: this.media } },
  };
  on(event: string, handler: (...args: unknown[]) => void) {
    if (!this.handlers.has(event)) this.handlers.set(event, new Set());
    this.handlers.get(event)!.add(handler);
  }
  off(event: string, handler: (...args: unknown[]) => void) {
    this.handlers.get(event)?.delete(handler);
  }
  change(meta?: string) {
    const transaction = { docChanged: true, getMeta: (key: string) => (key === meta ? true : undefined) };
    for (const handler of this.editorHandlers) handler({ transaction });
  }
  export() {
    return this.exportImpl();
  }
}

function sink(): ExportFailureSink & { report(event: unknown): void } {
  let collecting: unknown[] | null = null;
  return {
    begin() {
      const mine: unknown[] = [];
      collecting = mine;
      return () => ((collecting = null), mine);
    },
    report(event) {
      collecting?.push(event);
    },
  };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup() {
  const host = new FakeHost();
  const failures = sink();
  const facet = createDocumentFacet(host, failures);
  const seen: DocumentState[] = [];
  facet.observe((state) => seen.push(state));
  return { host, failures, facet, seen };
}

const exportOptions = { exportType: ['docx'], exportedName: 'a.docx', triggerDownload: false };

describe('document state', () => {
  test('observe calls at once; a burst of changes gives one more call; repeats give none', async () => {
    const { host, seen } = setup();
    expect(seen).toEqual([{ ready: true, mode: 'viewing', dirty: false }]);
    for (let i = 0; i < 5; i += 1) host.change();
    await tick();
    expect(seen).toHaveLength(2);
    expect(seen[1].dirty).toBe(true);
    host.change();
    await tick();
    expect(seen).toHaveLength(2);
  });

  test('block identity repairs do not make the document unsaved', async () => {
    const { host, facet } = setup();
    host.change('superdoc/block-identity-repair');
    await tick();
    expect(facet.getSnapshot().dirty).toBe(false);
  });

  test('a successful export clears the flag', async () => {
    const { host, facet, seen } = setup();
    host.change();
    await facet.export(exportOptions);
    await tick();
    expect(seen.at(-1)!.dirty).toBe(false);
  });

  test('a change applied while the export runs keeps the document unsaved', async () => {
    const { host, facet } = setup();
    host.change();
    let finish!: () => void;
    host.exportImpl = () => new Promise((ok) => (finish = () => ok(new Blob(['PK']))));
    const exporting = facet.export(exportOptions);
    host.change();
    finish();
    await exporting;
    expect(facet.getSnapshot().dirty).toBe(true);
  });

  test('a failed serialisation rejects the export and keeps the flag', async () => {
    const { host, facet, failures } = setup();
    host.change();
    // the engine reports the failure and answers the file as first opened
    host.exportImpl = async () => {
      failures.report({ error: new Error('serialiser broke'), editor: {} });
      return new Blob(['PK original']);
    };
    await expect(facet.export(exportOptions)).rejects.toThrow('ui.document.export: the document could not be serialised: serialiser broke');
    expect(facet.getSnapshot().dirty).toBe(true);
  });

  test('an export error passes through and keeps the flag', async () => {
    const { host, facet } = setup();
    host.change();
    host.exportImpl = () => Promise.reject(new Error('disk'));
    await expect(facet.export(exportOptions)).rejects.toThrow('disk');
    expect(facet.getSnapshot().dirty).toBe(true);
  });

  // A save gives up an export that does not answer in time; what the engine
  // answers afterwards was never saved, so it must not make the document clean.
  test('an export given up through its signal fails with the reason and a late answer leaves the flag', async () => {
    const { host, facet, failures, seen } = setup();
    host.change();
    let finish!: () => void;
    host.exportImpl = () => new Promise((ok) => (finish = () => ok(new Blob(['PK']))));
    const abort = new AbortController();
    const exporting = facet.export(exportOptions, { signal: abort.signal });
    const reason = new Error('given up');
    abort.abort(reason);
    await expect(exporting).rejects.toBe(reason);
    // the engine's reports after it are not held for the given-up export
    failures.report({ error: new Error('later fault') });
    finish();
    await tick();
    expect(facet.getSnapshot().dirty).toBe(true);
    expect(seen.at(-1)!.dirty).toBe(true);
  });

  test('an export whose signal is already aborted does not start', async () => {
    const { host, facet } = setup();
    host.change();
    let started = 0;
    host.exportImpl = async () => ((started += 1), new Blob(['PK']));
    const abort = new AbortController();
    abort.abort(new Error('too late'));
    await expect(facet.export(exportOptions, { signal: abort.signal })).rejects.toThrow('too late');
    expect(started).toBe(0);
    expect(facet.getSnapshot().dirty).toBe(true);
  });

  test('an export that answers before its signal aborts is an ordinary export', async () => {
    const { host, facet } = setup();
    host.change();
    const abort = new AbortController();
    await facet.export(exportOptions, { signal: abort.signal });
    abort.abort(new Error('after the answer'));
    await tick();
    expect(facet.getSnapshot().dirty).toBe(false);
  });

  test('a new editor means a document loaded anew', async () => {
    const { host, facet } = setup();
    host.change();
    for (const handler of host.handlers.get('editorCreate') ?? []) handler({});
    await tick();
    expect(facet.getSnapshot().dirty).toBe(false);
  });

  test('no export on the host is a clear error', async () => {
    const host = new FakeHost() as FacetHost;
    delete (host as { export?: unknown }).export;
    (host as { export?: unknown }).export = undefined;
    const facet = createDocumentFacet(host, sink());
    await expect(facet.export(exportOptions)).rejects.toThrow('ui.document.export: host SuperDoc instance does not implement export().');
  });
});

describe('materializeEntity', () => {
  const image = (attrs: Record<string, unknown>, nodeSize = 1): FacetNode => ({ type: { name: 'image' }, nodeSize, attrs });

  test.each([
    ['a range that is not whole numbers', { type: 'image', from: 1.5, to: 3, kind: 'inline' }, 'object range is invalid.'],
    ['an empty range', { type: 'image', from: 4, to: 4, kind: 'inline' }, 'object range is invalid.'],
    ['no node at the range', { type: 'image', from: 9, to: 10, kind: 'inline' }, 'object no longer exists at the captured range.'],
    ['a node that grew', { type: 'image', from: 2, to: 3, kind: 'inline' }, 'captured object range is stale.'],
    ['a formula range that now holds an image', { type: 'math', from: 5, to: 6 }, 'captured object is no longer a formula.'],
    ['an image range that now holds a formula', { type: 'image', from: 7, to: 8, kind: 'block' }, 'captured object is no longer an image.'],
    ['a deleted content control', { type: 'contentControl', id: 'cc-9' }, 'content control no longer exists.'],
  ])('%s fails', (_name, entity, message) => {
    const { host, facet } = setup();
    host.nodes.set(2, image({}, 3));
    host.nodes.set(5, image({}));
    host.nodes.set(7, { type: { name: 'mathInline' }, nodeSize: 1, attrs: {} });
    expect(() => facet.materializeEntity(entity as never)).toThrow(`ui.document.materializeEntity: ${message}`);
  });

  test('an image record carries revision, sizes and its source', () => {
    const { host, facet } = setup();
    host.media['word/media/a.png'] = 'data:image/png;base64,iVBORw0K';
    host.nodes.set(4, image({ src: 'word/media/a.png', alt: 'Logo', size: { width: 120, height: -1 } }));
    expect(facet.materializeEntity({ type: 'image', from: 4, to: 5, kind: 'inline', blockId: 'b1' })).toEqual({
      kind: 'image',
      revision: '3',
      from: 4,
      to: 5,
      imageKind: 'inline',
      blockId: 'b1',
      alt: 'Logo',
      title: null,
      width: 120,
      height: null,
      source: { kind: 'dataUrl', dataUrl: 'data:image/png;base64,iVBORw0K', mimeType: 'image/png', byteLength: 6 },
    });
  });

  test('a formula record gives display and linear text', () => {
    const { host, facet } = setup();
    host.nodes.set(1, { type: { name: 'mathBlock' }, nodeSize: 1, attrs: { textContent: 'x^2', originalXml: { name: 'm:oMath' } } });
    expect(facet.materializeEntity({ type: 'math', from: 1, to: 2 })).toMatchObject({
      kind: 'math',
      display: 'block',
      linearText: 'x^2',
      ommlJson: { name: 'm:oMath' },
    });
  });
});

describe('image sources', () => {
  test.each([
    ['JPG in capitals with a space in the payload', 'data:image/JPG;base64,AAAA AAA=', { kind: 'dataUrl', dataUrl: 'data:image/jpeg;base64,AAAAAAA=', mimeType: 'image/jpeg', byteLength: 5 }],
    ['two padding characters', 'data:image/png;base64,AAAAAA==', { kind: 'dataUrl', dataUrl: 'data:image/png;base64,AAAAAA==', mimeType: 'image/png', byteLength: 4 }],
    ['a GIF', 'data:image/gif;base64,R0lG', { kind: 'unavailable', reason: 'unsupported-source' }],
    ['no source', undefined, { kind: 'unavailable', reason: 'missing-source' }],
  ])('%s', (_name, src, expected) => {
    expect(imageSource(src, {})).toEqual(expected);
  });
});

describe('document mode and file replacement', () => {
  test('setMode hands the mode to the instance; a failure is logged, not thrown; no setter does nothing', () => {
    const { host, facet } = setup();
    const modes: unknown[] = [];
    const withSetter = host as FakeHost & { setDocumentMode?(mode: unknown): void };
    facet.setMode!('editing');
    withSetter.setDocumentMode = (mode) => modes.push(mode);
    facet.setMode!('editing');
    expect(modes).toEqual(['editing']);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('no mode');
    withSetter.setDocumentMode = () => {
      throw failure;
    };
    expect(() => facet.setMode!('viewing')).not.toThrow();
    expect(logged).toHaveBeenCalledWith('[superdoc/ui] ui.document.setMode failed:', failure);
    logged.mockRestore();
  });

  test('replaceFile needs an editor that can replace its document', async () => {
    const { facet } = setup();
    await expect(facet.replaceFile!(new Blob(['PK']))).rejects.toThrow('ui.document.replaceFile: host has no active editor with replaceFile().');
  });

  test('replaceFile replaces the document, clears the unsaved flag and announces the comments again', async () => {
    const { host, facet, seen } = setup();
    const file = new Blob(['PK']);
    const calls: unknown[] = [];
    const comments = [{ commentId: 'c1' }];
    Object.assign(host.activeEditor, {
      replaceFile: async (given: unknown) => {
        calls.push(['replace', given]);
        host.change();
      },
      emit: (event: string, payload: Record<string, unknown>) => calls.push([event, payload]),
      options: { replacedFile: true },
      converter: { comments },
    });
    host.change();
    await tick();
    expect(seen.at(-1)?.dirty).toBe(true);
    await facet.replaceFile!(file);
    await tick();
    expect(seen.at(-1)?.dirty).toBe(false);
    expect(calls).toEqual([
      ['replace', file],
      ['commentsLoaded', { editor: host.activeEditor, replacedFile: true, comments }],
    ]);
  });

  test('a failed announcement is logged; without the replaced flag or comments the event says so', async () => {
    const { host, facet } = setup();
    const payloads: unknown[] = [];
    Object.assign(host.activeEditor, { replaceFile: async () => {}, emit: (_event: string, payload: unknown) => payloads.push(payload) });
    await facet.replaceFile!(new Blob(['PK']));
    expect(payloads).toEqual([{ editor: host.activeEditor, comments: [] }]);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('listener broke');
    Object.assign(host.activeEditor, {
      emit: () => {
        throw failure;
      },
    });
    await expect(facet.replaceFile!(new Blob(['PK']))).resolves.toBeUndefined();
    expect(logged).toHaveBeenCalledWith('[superdoc/ui] ui.document.replaceFile commentsLoaded re-emit failed:', failure);
    logged.mockRestore();
  });
});
