// Keys as the web view reports them.

/**
 * Whether a key press is Tab or Shift+Tab. WebKitGTK reports Shift+Tab with
 * the key "Unidentified" and the code "Tab" (the X key ISO_Left_Tab), so a
 * test of the key alone lets Shift+Tab through; the direction is the Shift
 * key's.
 */
export function isTabKey(event: Pick<KeyboardEvent, 'key' | 'code'>): boolean {
  return event.key === 'Tab' || event.code === 'Tab';
}
