// @vitest-environment node
// A walk over part of a long document (the nodes between two positions, a
// cut of a slice) visits what a walk from the first block visits, and looks
// only at the blocks from the one holding the range's start: otherwise every
// step near the end of a long document costs as many looks as there are
// blocks before it; and a step that replaces a block by one of the same size
// (a format) does not make the next look-up of a position walk every block
// again. Both builds of the engine.
import { describe, expect, test } from 'vitest';
import { documentOpener } from './actionRun';
import { bodyParagraph, chineseDocx, chineseRun } from './chineseDocument';

interface WalkNode {
  nodeSize: number;
  mark(marks: unknown[]): WalkNode;
  type: { name: string };
  textContent: string;
  content: WalkFragment;
}

interface WalkFragment {
  content: WalkNode[];
  size: number;
  findIndex(pos: number): { index: number; offset: number };
  replaceChild(index: number, node: WalkNode): WalkFragment;
  nodesBetween(from: number, to: number, f: (node: WalkNode, pos: number) => boolean | void): void;
  cut(from: number, to?: number): WalkFragment;
}

const BLOCKS = 600;
const bytes = chineseDocx(Array.from({ length: BLOCKS }, (_, i) => bodyParagraph((i + 1).toString(16).padStart(8, '0').toUpperCase(), chineseRun(`第${i + 1}段 正文。`))).join(''));

/** The nodes between two positions as a walk from the first child finds them. */
function walkedFromTheFirst(fragment: WalkFragment, from: number, to: number): string[] {
  const seen: string[] = [];
  const visit = (children: WalkNode[], start: number) => {
    for (let i = 0, pos = start; i < children.length && pos < to; i += 1) {
      const child = children[i];
      const end = pos + child.nodeSize;
      if (end > from) {
        seen.push(`${child.type.name}@${pos}`);
        if (child.content.content.length) visit(child.content.content, pos + 1);
      }
      pos = end;
    }
  };
  visit(fragment.content, 0);
  return seen;
}

/** The fragment's children array made to count which children are looked at. */
function counted(fragment: WalkFragment): { looked: Set<number>; restore(): void } {
  const children = fragment.content;
  const looked = new Set<number>();
  const proxy = new Proxy(children, {
    get(target, key, receiver) {
      if (typeof key === 'string' && /^\d+$/.test(key)) looked.add(Number(key));
      return Reflect.get(target, key, receiver);
    },
  });
  Object.defineProperty(fragment, 'content', { value: proxy, configurable: true, writable: true });
  return { looked, restore: () => Object.defineProperty(fragment, 'content', { value: children, configurable: true, writable: true }) };
}

describe('a walk over part of a long document', () => {
  const open = documentOpener();

  test('visits the nodes a walk from the first block visits, looking only from the block holding the start', async () => {
    const opened = await open(bytes);
    const body = (opened.editor.state.doc as unknown as WalkNode).content;
    expect(body.content.length).toBeGreaterThanOrEqual(BLOCKS);
    const sizes = body.content.map((child) => child.nodeSize);
    const startOf = (index: number) => sizes.slice(0, index).reduce((sum, size) => sum + size, 0);
    for (const [first, last] of [[0, 3], [BLOCKS - 5, BLOCKS - 1], [BLOCKS / 2, BLOCKS / 2]]) {
      const from = startOf(first) + 2;
      const to = startOf(last) + sizes[last] - 1;
      const seen: string[] = [];
      body.nodesBetween(from, to, (node, pos) => void seen.push(`${node.type.name}@${pos}`));
      expect(seen).toEqual(walkedFromTheFirst(body, from, to));
      // from inside the first block's run to the last block's close: every text of the blocks between
      expect(body.cut(from, to).content.map((node) => node.textContent)).toEqual(body.content.slice(first, last + 1).map((node) => node.textContent));
    }

    const near = startOf(BLOCKS - 2) + 2;
    const walk = counted(body);
    try {
      body.nodesBetween(near, near + 1, () => {});
      body.cut(near, near + 1);
    } finally {
      walk.restore();
    }
    // a halving search and the blocks of the range, not the blocks before it
    expect(walk.looked.size).toBeLessThan(40);
    expect(Math.min(...walk.looked)).toBeGreaterThan(BLOCKS / 2);
  }, 120_000);

  test('a list with one block replaced by one of the same size finds positions without walking every block', async () => {
    const opened = await open(bytes);
    const body = (opened.editor.state.doc as unknown as WalkNode).content;
    const sizes = body.content.map((child) => child.nodeSize);
    const near = sizes.slice(0, BLOCKS - 3).reduce((sum, size) => sum + size, 0) + 1;
    const found = body.findIndex(near);
    // a format's step: the same block with other marks, of the same size
    const replaced = body.replaceChild(10, body.content[10].mark([]));
    expect(replaced).not.toBe(body);
    const walk = counted(replaced);
    try {
      expect(replaced.findIndex(near)).toEqual(found);
    } finally {
      walk.restore();
    }
    expect(walk.looked.size).toBeLessThan(40);
  }, 120_000);
});
