import { describe, expect, test } from 'vitest';
import { isContextMenuKey, LINE_STEP_PX, readingScroll, type ReadingKey } from './readingKeys';

const key = (name: string, modifiers: Partial<Omit<ReadingKey, 'key'>> = {}): ReadingKey => ({
  key: name,
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...modifiers,
});

// A view 600 px high and 800 px wide over pages 5,000 px high and 1,000 px wide.
const box = { top: 1000, left: 100, width: 800, height: 600, scrollWidth: 1000, scrollHeight: 5000 };
const page = 600 - LINE_STEP_PX;

describe('readingScroll', () => {
  test.each([
    ['ArrowDown', {}, { top: 1000 + LINE_STEP_PX, left: 100 }],
    ['ArrowUp', {}, { top: 1000 - LINE_STEP_PX, left: 100 }],
    ['ArrowRight', {}, { top: 1000, left: 100 + LINE_STEP_PX }],
    ['ArrowLeft', {}, { top: 1000, left: 100 - LINE_STEP_PX }],
    ['PageDown', {}, { top: 1000 + page, left: 100 }],
    ['PageUp', {}, { top: 1000 - page, left: 100 }],
    [' ', {}, { top: 1000 + page, left: 100 }],
    [' ', { shiftKey: true }, { top: 1000 - page, left: 100 }],
    ['Home', {}, { top: 0, left: 100 }],
    ['End', {}, { top: 5000 - 600, left: 100 }],
    ['Home', { ctrlKey: true }, { top: 0, left: 100 }],
    ['End', { ctrlKey: true }, { top: 5000 - 600, left: 100 }],
  ])('%j with %j scrolls to %j', (name, modifiers, to) => {
    expect(readingScroll(key(name, modifiers), box)).toEqual(to);
  });

  test.each([
    // Keys that are not a reader's, and modified ones the view leaves to the page.
    ['a', {}],
    ['Enter', {}],
    ['Tab', {}],
    ['ArrowDown', { shiftKey: true }],
    ['ArrowDown', { ctrlKey: true }],
    ['ArrowRight', { altKey: true }],
    ['PageDown', { metaKey: true }],
    ['PageDown', { ctrlKey: true }],
    [' ', { ctrlKey: true }],
    ['End', { shiftKey: true }],
    ['Home', { ctrlKey: true, shiftKey: true }],
  ])('%j with %j is not a reading key', (name, modifiers) => {
    expect(readingScroll(key(name, modifiers), box)).toBeNull();
  });

  test.each([
    ['ArrowUp', { ...box, top: 10 }, 0],
    ['PageUp', { ...box, top: 100 }, 0],
    ['ArrowDown', { ...box, top: 4390 }, 4400],
    ['PageDown', { ...box, top: 4000 }, 4400],
    // Pages shorter than the view do not scroll.
    ['PageDown', { ...box, top: 0, scrollHeight: 400 }, 0],
    ['End', { ...box, top: 0, scrollHeight: 400 }, 0],
  ])('%j stops at the end of the pages (%j)', (name, at, top) => {
    expect(readingScroll(key(name), at)?.top).toBe(top);
  });

  test('a page is at least a line, in a view lower than two lines', () => {
    expect(readingScroll(key('PageDown'), { ...box, height: 50 })?.top).toBe(1000 + LINE_STEP_PX);
  });
});

describe('isContextMenuKey', () => {
  test.each([
    ['ContextMenu', {}, true],
    ['F10', { shiftKey: true }, true],
    ['F10', {}, false],
    ['ContextMenu', { shiftKey: true }, false],
    ['F10', { shiftKey: true, ctrlKey: true }, false],
    ['ContextMenu', { altKey: true }, false],
    ['F9', { shiftKey: true }, false],
  ])('%j with %j: %j', (name, modifiers, expected) => {
    expect(isContextMenuKey(key(name, modifiers))).toBe(expected);
  });
});
