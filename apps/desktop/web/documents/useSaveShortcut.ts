// Ctrl/Cmd+S saves the active document. It is taken in the capture phase so
// that neither the engine nor the web view acts on it, and held back (taken,
// but nothing saved) while `held` says so: the close dialog is answering.
import { useEffect, useRef } from 'react';
import type { OpenDocument } from './fileSessionApi';

export function isSaveShortcut(event: KeyboardEvent): boolean {
  // Some synthetic key events (form autofill) carry no key at all.
  if (typeof event.key !== 'string') return false;
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLocaleLowerCase() === 's';
}

export interface SaveShortcutInput {
  documents: OpenDocument[];
  activeId: string | null;
  save(id: string): void;
  held(): boolean;
}

export function useSaveShortcut(input: SaveShortcutInput): void {
  const latest = useRef(input);
  latest.current = input;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isSaveShortcut(event)) return;
      const { documents, activeId, save, held } = latest.current;
      const active = activeId === null ? undefined : documents.find((document) => document.id === activeId);
      if (!active) return;
      event.preventDefault();
      if (held()) return;
      save(active.id);
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, []);
}
