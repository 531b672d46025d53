// The headless engine for a test file: `open` reads a package with the
// engine's usage reporting off (as everywhere, tests included), and every
// editor it opened is destroyed after the file's tests.
import { afterAll } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { createDocumentFacet, type FacetHost } from '../document-engine/documentFacet';

type OpenOptions = NonNullable<Parameters<typeof Editor.open>[1]>;

export function headlessEditors(): (bytes: Uint8Array, options?: Partial<OpenOptions>) => Promise<Editor> {
  const opened: Editor[] = [];
  afterAll(() => {
    for (const editor of opened.splice(0)) editor.destroy();
  });
  return async (bytes, options = {}) => {
    const editor = await Editor.open(Buffer.from(bytes), { ...options, isHeadless: true, telemetry: { enabled: false } });
    opened.push(editor);
    return editor;
  };
}

/**
 * The document facet over a headless editor in viewing mode, as the page
 * makes it; with `exportable` its export is the engine's own.
 */
export function viewingFacet(editor: Editor, { exportable = false } = {}): ReturnType<typeof createDocumentFacet> {
  const host: FacetHost = {
    activeEditor: editor as never,
    config: { documentMode: 'viewing' },
    ...(exportable ? { export: async () => editor.exportDocx<Buffer>() } : {}),
  };
  return createDocumentFacet(host, { begin: () => () => [] });
}
