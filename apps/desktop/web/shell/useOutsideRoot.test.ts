import { afterEach, expect, test } from 'vitest';
import { keepOffscreenEditorsOutOfTabOrder, keepTabbedFocusOnThePage, makeOutsideRootInert } from './useOutsideRoot';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** An off-screen editor as the engine makes it: a wrapper under <body>, its host, the editor inside. */
function offscreenEditor(tabindex: string | null = null) {
  const wrapper = document.createElement('div');
  wrapper.className = 'presentation-editor__hidden-host-wrapper';
  const host = document.createElement('div');
  host.className = 'presentation-editor__hidden-host';
  wrapper.append(host);
  const editor = document.createElement('div');
  editor.className = 'ProseMirror';
  editor.contentEditable = 'true';
  if (tabindex !== null) editor.setAttribute('tabindex', tabindex);
  return { wrapper, host, editor };
}

afterEach(() => {
  document.body.replaceChildren();
});

test.each([
  ['there before', 'before'],
  ['added with its editor', 'with'],
  ['whose editor comes after its host', 'after'],
])('an off-screen editor %s leaves the Tab order', async (_, when) => {
  const { wrapper, host, editor } = offscreenEditor('0');
  if (when !== 'after') host.append(editor);
  if (when === 'before') document.body.append(wrapper);
  const stop = keepOffscreenEditorsOutOfTabOrder(document.body);
  if (when !== 'before') document.body.append(wrapper);
  await settle();
  if (when === 'after') host.append(editor);
  await settle();
  expect(editor.tabIndex).toBe(-1);
  stop();
});

test('everything outside the root is inert while asked, as it comes, and only what was made so is given back', async () => {
  const root = document.createElement('div');
  root.id = 'root';
  const before = offscreenEditor().wrapper;
  const alreadyInert = document.createElement('div');
  alreadyInert.setAttribute('inert', '');
  document.body.append(root, before, alreadyInert);
  const undo = makeOutsideRootInert(document.body, root);
  const later = offscreenEditor().wrapper;
  document.body.append(later);
  await settle();
  expect([root, before, alreadyInert, later].map((element) => element.hasAttribute('inert'))).toEqual([false, true, true, true]);
  undo();
  expect([root, before, alreadyInert, later].map((element) => element.hasAttribute('inert'))).toEqual([false, false, true, false]);
});

test('focus that Tab brings to the page stays there; other focus reaches the engine', async () => {
  const page = document.createElement('div');
  page.className = 'presentation-editor';
  page.tabIndex = 0;
  const link = document.createElement('a');
  link.href = '#x';
  page.append(link);
  document.body.append(page);
  const handedOn: string[] = [];
  // The engine's own listener on its page.
  page.addEventListener('focusin', (event) => handedOn.push((event.target as Element).tagName));
  const stop = keepTabbedFocusOnThePage(document);
  const tabOnto = (target: HTMLElement, key: string) => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key, code: 'Tab', shiftKey: key !== 'Tab' }));
    target.focus();
  };
  tabOnto(page, 'Tab');
  tabOnto(link, 'Unidentified');
  await settle();
  expect(handedOn).toEqual([]);
  page.blur();
  page.focus();
  expect(handedOn).toEqual(['DIV']);
  stop();
});
