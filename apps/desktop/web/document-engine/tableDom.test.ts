// What a point's entities are, over hand-made pages: the order of the walk,
// the public ids of tracked changes and the images found by their boxes.
import { describe, expect, test } from 'vitest';
import { entitiesAt, objectEntityOf } from './tableDom';
import type { TablesEditor } from './tablesFacet';

// A document in which every position holds an image one wide, inside a text block.
const editor = {
  state: {
    doc: {
      content: { size: 1000 },
      nodeAt: () => ({ type: { name: 'image' }, nodeSize: 1 }),
      resolve: () => ({ depth: 1, node: () => ({ isTextblock: true, type: { name: 'paragraph' } }), before: () => 0 }),
    },
  },
} as unknown as TablesEditor;

function page(html: string) {
  const host = document.createElement('div');
  host.innerHTML = html;
  document.body.replaceChildren(host);
  return host;
}

const byId = (host: Element, id: string) => host.querySelector(`#${id}`)!;
const aliases = new Map([
  ['raw-1', 'p1'],
  ['p1#inserted', 'p1'],
  ['raw-2', 'p2'],
  ['p3', 'p3'],
]);
const publicId = (id: string) => aliases.get(id) ?? null;

function box(element: Element, left: number, top: number, width: number, height: number) {
  (element as HTMLElement).getBoundingClientRect = () => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
}

describe('the walk', () => {
  test('each element gives its own things before those of the elements beneath it', () => {
    const host = page(`
      <span id="top" data-comment-ids="c1"></span>
      <div data-track-change-id="raw-2"><img id="under" data-pm-start="5" data-pm-end="6"></div>`);
    const entities = entitiesAt(editor, host, [byId(host, 'top'), byId(host, 'under')], { x: 0, y: 0 }, publicId);
    expect(entities).toEqual([
      { type: 'comment', id: 'c1' },
      { type: 'image', from: 5, to: 6, kind: 'inline' },
      { type: 'trackedChange', id: 'p2' },
    ]);
  });

  test('per element: tracked changes (the preferred first), comments, then the content control; inner before outer', () => {
    const host = page(`
      <div data-sdt-type="structuredContent" data-sdt-id="outer" data-sdt-scope="block">
        <span id="at" data-track-change-ids="raw-2, raw-1" data-track-change-preferred-target-id="raw-1" data-comment-ids="c2,c1,"
          data-sdt-type="structuredContent" data-sdt-id="inner" data-sdt-scope="other" data-sdt-tag="t"></span>
      </div>`);
    const entities = entitiesAt(editor, host, [byId(host, 'at')], { x: 0, y: 0 }, publicId);
    expect(entities).toEqual([
      { type: 'trackedChange', id: 'p1' },
      { type: 'trackedChange', id: 'p2' },
      { type: 'comment', id: 'c2' },
      { type: 'comment', id: 'c1' },
      { type: 'contentControl', id: 'inner', tag: 't' },
      { type: 'contentControl', id: 'outer', scope: 'block' },
    ]);
  });

  test('tracked changes take their public id once; one the list does not know is dropped', () => {
    const host = page(`<span id="a" data-track-change-ids="raw-1,gone,p1#inserted"></span><span id="b" data-track-change-id="p3"></span>`);
    const entities = entitiesAt(editor, host, [byId(host, 'a'), byId(host, 'b')], { x: 0, y: 0 }, publicId);
    expect(entities).toEqual([
      { type: 'trackedChange', id: 'p1' },
      { type: 'trackedChange', id: 'p3' },
    ]);
  });

  test('elements outside the page host give nothing', () => {
    const host = page('<span id="in" data-comment-ids="c1"></span>');
    const outside = document.createElement('span');
    outside.setAttribute('data-comment-ids', 'c9');
    document.body.append(outside);
    expect(entitiesAt(editor, host, [outside, byId(host, 'in')], { x: 0, y: 0 }, publicId)).toEqual([{ type: 'comment', id: 'c1' }]);
  });
});

describe('images painted under the point', () => {
  const painted = `
    <div class="superdoc-page-header"><img id="header" class="superdoc-inline-image" data-pm-start="1" data-pm-end="2"></div>
    <div data-behind-doc-section="body"><div id="behind" class="superdoc-image-fragment" data-pm-start="3" data-pm-end="4"></div></div>
    <img id="inline" class="superdoc-inline-image" data-pm-start="10" data-pm-end="11">
    <div id="block" class="superdoc-image-fragment" data-pm-start="20" data-pm-end="21"></div>
    <div id="flat" class="superdoc-image-fragment" data-pm-start="30" data-pm-end="31"></div>
    <div id="backwards" class="superdoc-image-fragment" data-pm-start="41" data-pm-end="40"></div>
    <div id="unplaced" class="superdoc-image-fragment" data-pm-start="x" data-pm-end="51"></div>
    <span id="text" data-comment-ids="c1"></span>`;

  function paintedPage() {
    const host = page(painted);
    for (const id of ['header', 'behind', 'inline', 'block', 'backwards', 'unplaced']) box(byId(host, id), 10, 10, 100, 50);
    box(byId(host, 'flat'), 10, 10, 100, 0);
    return host;
  }

  test('without an image in the walk, the body images whose box holds the point go first, last painted first', () => {
    const host = paintedPage();
    const entities = entitiesAt(editor, host, [byId(host, 'text')], { x: 110, y: 60 }, publicId);
    expect(entities).toEqual([
      { type: 'image', from: 20, to: 21, kind: 'block' },
      { type: 'image', from: 10, to: 11, kind: 'inline' },
      { type: 'comment', id: 'c1' },
    ]);
  });

  test('a point outside every box finds none', () => {
    const host = paintedPage();
    expect(entitiesAt(editor, host, [byId(host, 'text')], { x: 111, y: 30 }, publicId)).toEqual([{ type: 'comment', id: 'c1' }]);
  });

  test('an image found by the walk leaves the painted ones alone', () => {
    const host = paintedPage();
    const entities = entitiesAt(editor, host, [byId(host, 'inline')], { x: 20, y: 20 }, publicId);
    expect(entities).toEqual([{ type: 'image', from: 10, to: 11, kind: 'inline' }]);
  });
});

test('a formula names the block it lies in when the engine knows it, and no block otherwise', () => {
  const withBlock = (blockAt: () => unknown) =>
    ({
      state: { doc: { content: { size: 100 }, nodeAt: () => ({ type: { name: 'mathInline' }, nodeSize: 1 }) } },
      blockIdentity: () => ({ revision: '0', nodeIdOf: () => undefined, project: () => undefined, blockAt }),
    }) as unknown as TablesEditor;
  const element = document.createElement('span');
  element.setAttribute('data-pm-start', '7');
  element.setAttribute('data-pm-end', '8');
  expect(objectEntityOf(withBlock(() => ({ nodeType: 'paragraph', nodeId: 'P7' })), element)).toEqual({ type: 'math', from: 7, to: 8, blockId: 'P7' });
  expect(objectEntityOf(withBlock(() => null), element)).toEqual({ type: 'math', from: 7, to: 8 });
});
