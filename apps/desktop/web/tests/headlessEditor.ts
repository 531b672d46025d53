// The headless engine for a test file: `open` reads a package with the
// engine's usage reporting off (as everywhere, tests included), and every
// editor it opened is destroyed after the file's tests.
import { afterAll } from 'vitest';
import { Editor } from 'superdoc/super-editor';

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
