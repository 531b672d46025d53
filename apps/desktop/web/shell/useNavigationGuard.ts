// A script that sends the page's own frame elsewhere, or reloads it, would
// drop every open document with its unsaved work. While any document is
// unsaved the frame is held; only the close guard ends such a session.
import { useEffect } from 'react';
import { holdNavigation } from './ipc';

export function useNavigationGuard(hasUnsavedDocuments: boolean): void {
  useEffect(() => {
    holdNavigation(hasUnsavedDocuments);
  }, [hasUnsavedDocuments]);
  useEffect(() => () => holdNavigation(false), []);
}
