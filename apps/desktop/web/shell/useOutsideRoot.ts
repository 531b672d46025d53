// What lies under <body> outside the application's root: the document
// engine puts each document's off-screen editor there, in an element of its
// own (`.presentation-editor__hidden-host`). That editor takes the focus when
// the user selects in a page, so that keys reach the engine, but a reader
// moving through the window by Tab must never land in it; and while a modal
// dialog is open nothing outside the application's root may take the focus
// or a press either.
import { useEffect } from 'react';
import { isTabKey } from '../styles/keys';

const OFFSCREEN_HOST = '.presentation-editor__hidden-host';

/** Keeps every off-screen editor under `body` out of the Tab order, now and as they come. */
export function keepOffscreenEditorsOutOfTabOrder(body: HTMLElement): () => void {
  // The engine puts each host straight under <body> (in a wrapper) and makes
  // its editor's element inside it. Only that element is touched, never the
  // content the engine redraws, so <body>'s and each host's own children are
  // all there is to watch.
  const watched = new Map<Element, MutationObserver>();
  const untab = (host: Element) => {
    for (const editor of host.querySelectorAll(':scope > .ProseMirror, :scope > * > .ProseMirror')) {
      if (editor.getAttribute('tabindex') !== '-1') editor.setAttribute('tabindex', '-1');
    }
  };
  const watchHosts = () => {
    for (const child of body.children) {
      for (const host of child.matches(OFFSCREEN_HOST) ? [child] : child.querySelectorAll(`:scope > ${OFFSCREEN_HOST}`)) {
        if (watched.has(host)) continue;
        const observer = new MutationObserver(() => untab(host));
        observer.observe(host, { childList: true });
        watched.set(host, observer);
        untab(host);
      }
    }
    for (const [host, observer] of watched) {
      if (host.isConnected) continue;
      observer.disconnect();
      watched.delete(host);
    }
  };
  watchHosts();
  const bodyObserver = new MutationObserver(watchHosts);
  bodyObserver.observe(body, { childList: true });
  return () => {
    bodyObserver.disconnect();
    for (const observer of watched.values()) observer.disconnect();
  };
}

/**
 * The engine hands the focus on to its off-screen editor whenever its page
 * (`.presentation-editor`, a Tab stop) or anything in it takes the focus.
 * Focus that Tab or Shift+Tab brought there stays where the reader sees it:
 * the hand-over is held back, before the engine's own listener hears of it.
 * A press in the page still hands the focus on, as the engine needs.
 */
export function keepTabbedFocusOnThePage(doc: Document): () => void {
  let tabbing = false;
  let clear: ReturnType<typeof setTimeout> | undefined;
  const onKeyDown = (event: KeyboardEvent) => {
    if (!isTabKey(event)) return;
    // The focus moves as the key's default action, before any timer runs.
    tabbing = true;
    clearTimeout(clear);
    clear = setTimeout(() => (tabbing = false), 0);
  };
  const onFocusIn = (event: FocusEvent) => {
    if (tabbing && event.target instanceof Element && event.target.closest('.presentation-editor')) event.stopPropagation();
  };
  const view = doc.defaultView;
  view?.addEventListener('keydown', onKeyDown, true);
  doc.addEventListener('focusin', onFocusIn, true);
  return () => {
    clearTimeout(clear);
    view?.removeEventListener('keydown', onKeyDown, true);
    doc.removeEventListener('focusin', onFocusIn, true);
  };
}

/** Makes every element under `body` that does not hold `root` inert, now and as they come; the returned function undoes it. */
export function makeOutsideRootInert(body: HTMLElement, root: Element): () => void {
  const made = new Set<Element>();
  const cover = () => {
    for (const child of body.children) {
      if (child.contains(root) || child.hasAttribute('inert')) continue;
      child.setAttribute('inert', '');
      made.add(child);
    }
  };
  cover();
  const observer = new MutationObserver(cover);
  observer.observe(body, { childList: true });
  return () => {
    observer.disconnect();
    for (const element of made) element.removeAttribute('inert');
  };
}

/**
 * The application root's part: the off-screen editors never take the focus
 * from the keyboard, and while `modal` everything outside the root is inert.
 */
export function useOutsideRoot(modal: boolean): void {
  useEffect(() => keepOffscreenEditorsOutOfTabOrder(document.body), []);
  useEffect(() => keepTabbedFocusOnThePage(document), []);
  useEffect(() => {
    const root = document.getElementById('root');
    if (!modal || !root) return;
    return makeOutsideRootInert(document.body, root);
  }, [modal]);
}
