// @vitest-environment jsdom
import { afterEach, describe, expect, test } from 'vitest';
import { listForAutomation } from './automation';

const global = globalThis as { __VREL_AUTOMATION__?: unknown };
afterEach(() => {
  delete global.__VREL_AUTOMATION__;
});

describe('engine listing for automation', () => {
  test('an unmarked page lists nothing', () => {
    const remove = listForAutomation(document.createElement('div'), {});
    expect(global.__VREL_AUTOMATION__).toBeUndefined();
    expect(() => remove()).not.toThrow();
  });

  test.each([
    ['a mark without a map', { engines: [] }],
    ['a mark that is not an object', true],
  ])('%s lists nothing', (_, value) => {
    global.__VREL_AUTOMATION__ = value;
    expect(() => listForAutomation(document.createElement('div'), {})()).not.toThrow();
    expect(global.__VREL_AUTOMATION__).toEqual(value);
  });

  test('a marked page lists each engine under its element until it goes', () => {
    const engines = new Map<Element, unknown>();
    global.__VREL_AUTOMATION__ = { engines };
    const first = document.createElement('div');
    const second = document.createElement('div');
    const a = {};
    const b = {};
    const removeA = listForAutomation(first, a);
    const removeB = listForAutomation(second, b);
    expect([...engines]).toEqual([
      [first, a],
      [second, b],
    ]);
    removeA();
    expect([...engines]).toEqual([[second, b]]);
    // A replaced entry is not removed by the old instance's removal.
    const c = {};
    listForAutomation(second, c);
    removeB();
    expect(engines.get(second)).toBe(c);
  });

  test('a selector that is not an element is not listed', () => {
    const engines = new Map<Element, unknown>();
    global.__VREL_AUTOMATION__ = { engines };
    listForAutomation('#mount', {});
    expect(engines.size).toBe(0);
  });

  test('controllers are listed in their own map beside the engines', () => {
    const engines = new Map<Element, unknown>();
    const controllers = new Map<Element, unknown>();
    global.__VREL_AUTOMATION__ = { engines, controllers };
    const mount = document.createElement('div');
    const controller = {};
    const remove = listForAutomation(mount, controller, 'controllers');
    expect(controllers.get(mount)).toBe(controller);
    expect(engines.size).toBe(0);
    remove();
    expect(controllers.size).toBe(0);
  });
});
