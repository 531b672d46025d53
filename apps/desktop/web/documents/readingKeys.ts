// The keys a reader uses in a document that is only read: scrolling by line,
// by page and to either end, and the context menu from the keyboard. Once the
// user has clicked in a page the focus is in the engine's off-screen editor,
// which is not editable and scrolls nothing itself, so the view does it for
// the document whose engine holds the focus.
import { useEffect, type RefObject } from 'react';

/** One arrow press, in CSS pixels (what browsers scroll a page by). */
export const LINE_STEP_PX = 40;

export interface ScrollBox {
  top: number;
  left: number;
  /** The visible size of the scrolling element. */
  width: number;
  height: number;
  /** Its whole scrollable size. */
  scrollWidth: number;
  scrollHeight: number;
}

export interface ReadingKey {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

/** The Menu key or Shift+F10, which open the context menu from the keyboard. */
export function isContextMenuKey(event: ReadingKey): boolean {
  if (event.altKey || event.ctrlKey || event.metaKey) return false;
  return (event.key === 'ContextMenu' && !event.shiftKey) || (event.key === 'F10' && event.shiftKey);
}

/**
 * Where a reading key scrolls `box` to, or null for a key that is not one
 * (modified keys other than Shift+Space and Ctrl+Home/End are left alone).
 * A page keeps one line of the last view in sight.
 */
export function readingScroll(event: ReadingKey, box: ScrollBox): { top: number; left: number } | null {
  if (event.altKey || event.metaKey) return null;
  const page = Math.max(LINE_STEP_PX, box.height - LINE_STEP_PX);
  const plain = !event.ctrlKey && !event.shiftKey;
  let top = box.top;
  let left = box.left;
  switch (event.key) {
    case 'ArrowDown':
    case 'ArrowUp':
      if (!plain) return null;
      top += event.key === 'ArrowDown' ? LINE_STEP_PX : -LINE_STEP_PX;
      break;
    case 'ArrowRight':
    case 'ArrowLeft':
      if (!plain) return null;
      left += event.key === 'ArrowRight' ? LINE_STEP_PX : -LINE_STEP_PX;
      break;
    case 'PageDown':
    case 'PageUp':
      if (!plain) return null;
      top += event.key === 'PageDown' ? page : -page;
      break;
    case ' ':
      if (event.ctrlKey) return null;
      top += event.shiftKey ? -page : page;
      break;
    case 'Home':
    case 'End':
      if (event.shiftKey) return null;
      top = event.key === 'Home' ? 0 : box.scrollHeight;
      break;
    default:
      return null;
  }
  const clamp = (value: number, size: number, visible: number) => Math.min(Math.max(0, size - visible), Math.max(0, value));
  return { top: clamp(top, box.scrollHeight, box.height), left: clamp(left, box.scrollWidth, box.width) };
}

/** What the reading keys need of a document's controller. */
export interface ReadingKeysTarget {
  ownsTarget(target: EventTarget | null): boolean;
  scrollContainer(): HTMLElement | null;
  openContextMenuAtSelection(): boolean;
}

/**
 * Listens for the reading keys of the document whose controller `current`
 * holds: only keys aimed at that document's engine, before the engine sees
 * them (the capture phase), and never while an input method composes.
 * `onKeyboardMenu` is told when a key opened the context menu.
 */
export function useReadingKeys(current: RefObject<ReadingKeysTarget | null>, onKeyboardMenu: () => void): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const controller = current.current;
      if (!controller || event.defaultPrevented || event.isComposing || !controller.ownsTarget(event.target)) return;
      if (isContextMenuKey(event)) {
        // Also when no menu opens: the web view's own menu is never the document's.
        event.preventDefault();
        if (controller.openContextMenuAtSelection()) onKeyboardMenu();
        return;
      }
      const scroller = controller.scrollContainer();
      if (!scroller) return;
      const to = readingScroll(event, {
        top: scroller.scrollTop,
        left: scroller.scrollLeft,
        width: scroller.clientWidth,
        height: scroller.clientHeight,
        scrollWidth: scroller.scrollWidth,
        scrollHeight: scroller.scrollHeight,
      });
      if (!to) return;
      event.preventDefault();
      scroller.scrollTo({ top: to.top, left: to.left });
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [current, onKeyboardMenu]);
}
