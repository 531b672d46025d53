/**
 * Whether the page runs inside the application window. In a plain browser
 * (development, previews) there is no window to move or close, and the shell
 * skips those operations instead of failing.
 */
export function hasHostBridge(): boolean {
  return typeof window !== 'undefined' && window.__VREL_IPC__ !== undefined;
}
