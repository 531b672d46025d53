import { describe, expect, test } from 'vitest';
import { DocumentContextIndex, makeExcerpt, renderBlock, tokenizeForSearch, type ExtractedBlockInput } from './documentContextIndex';
import { DEFAULT_TRUNCATION_MARKER, estimateTokens } from './tokenBudget';
import { hasLoneSurrogate } from './hostLimits';

const p = (nodeId: string, text: string, extra: Partial<ExtractedBlockInput> = {}): ExtractedBlockInput => ({ nodeId, type: 'paragraph', text, ...extra });
const h = (nodeId: string, text: string, headingLevel: number): ExtractedBlockInput => ({ nodeId, type: 'heading', text, headingLevel });
const index = (blocks: ExtractedBlockInput[], revision = '0') => new DocumentContextIndex({ revision, blocks });

describe('tokenizeForSearch', () => {
  test.each([
    ['Hello, World! a b c_d 文档助手 中 abc中文 x1', ['hello', 'world', 'c_d', '文档', '档助', '助手', '中', 'abc', '中文', 'x1']],
    ['a b 1 ! ?', []],
    ['かな ひらがな 한국어 Ünï ＡＢＣ', []], // kana, Hangul, accented and full-width letters separate runs
    ['the the THE', ['the', 'the', 'the']],
    ['文', ['文']],
    ['ab😀cd', ['ab', 'cd']],
  ])('%j', (text, tokens) => {
    expect(tokenizeForSearch(text)).toEqual(tokens);
  });
});

describe('renderBlock', () => {
  test.each([
    [h('H1', 'Intro', 2), '[heading id=H1 level=2]\nIntro'],
    [p('P7', 'cell', { tableContext: { tableOrdinal: 0, rowIndex: 0, columnIndex: 2 } }), '[paragraph id=P7 table=0 row=0 column=2]\ncell'],
    [p('P1', 'plain'), '[paragraph id=P1]\nplain'],
    [p('P2', 'styled', { headingLevel: 3 }), '[paragraph id=P2 level=3]\nstyled'], // the level is rendered whatever the type
    [h('H0', 'zero', 0), '[heading id=H0]\nzero'],
    [p('P3', 'lone \ud800 half'), '[paragraph id=P3]\nlone \ufffd half'],
    [p('L1', '其他约定', { type: 'listItem', label: '第十一条' }), '[listItem id=L1 label="第十一条"]\n其他约定'],
    [p('L2', 'a "b"', { type: 'listItem', label: '"1]\n' }), '[listItem id=L2 label="\\"1]\\n"]\na "b"'],
    [p('L3', 'no label', { label: '' }), '[paragraph id=L3]\nno label'],
    [p('L5', 'cell', { type: 'listItem', label: '1.', tableContext: { tableOrdinal: 0, rowIndex: 1, columnIndex: 0 } }), '[listItem id=L5 table=0 row=1 column=0 label="1."]\ncell'],
    [p('L4', 'heading', { type: 'heading', headingLevel: 1, label: '第一章' }), '[heading id=L4 level=1 label="第一章"]\nheading'],
  ])('%j', (block, rendered) => {
    expect(renderBlock(block)).toBe(rendered);
  });
});

describe('building the index', () => {
  const blocks = [p('P0', 'preface'), h('H1', 'Chapter one', 1), p('P1', 'alpha beta'), h('H2', 'Part A', 2), p('P2', 'gamma'), h('H3', 'Chapter two', 1), p('P3', 'delta delta'), h('HX', 'not a heading', 0)];
  const built = index(blocks, '7');

  test('heading paths, outline and heading levels', () => {
    expect(built.revision).toBe('7');
    expect(built.blocks.map((b) => b.headingPath.map((e) => e.nodeId))).toEqual([[], ['H1'], ['H1'], ['H1', 'H2'], ['H1', 'H2'], ['H3'], ['H3'], ['H3']]);
    expect(built.outline).toEqual([
      { nodeId: 'H1', text: 'Chapter one', level: 1, blockIndex: 1 },
      { nodeId: 'H2', text: 'Part A', level: 2, blockIndex: 3 },
      { nodeId: 'H3', text: 'Chapter two', level: 1, blockIndex: 5 },
    ]);
    expect(built.byId.get('HX')?.headingLevel).toBeNull();
    expect(Object.keys(built.blocks[0])).toEqual(['index', 'nodeId', 'type', 'text', 'label', 'headingLevel', 'headingPath', 'rendered', 'estimatedTokens']);
    expect(built.blocks[1].estimatedTokens).toBe(estimateTokens(built.blocks[1].rendered));
  });

  test('document frequency and the mean distinct token count', () => {
    expect(built.documentFrequency.get('delta')).toBe(1);
    expect(built.documentFrequency.get('chapter')).toBe(2);
    // distinct tokens per block, at least 1 each: 1,2,2,1 ("a" drops),1,2,1 (delta twice),2
    expect(built.averageTokenCount).toBe(12 / 8);
    expect(index([]).averageTokenCount).toBe(1);
  });

  test('a repeated node id refuses the build', () => {
    expect(() => index([p('X', 'a'), p('Y', 'b'), p('X', 'c')])).toThrow('文档中存在重复的块标识：X，无法建立安全上下文索引。');
  });
});

describe('search', () => {
  const built = index([p('P0', 'intro text here'), h('H1', 'Budget plan', 1), p('P1', 'the budget for next year'), h('H2', 'Other', 1), p('P2', 'nothing'), p('P3', '文档助手说明'), p('P4', '助')]);

  test('a query without search tokens ranks headings first, then the early blocks', () => {
    expect(built.search('a', 20).map((hit) => hit.nodeId)).toEqual(['H1', 'H2', 'P0', 'P1', 'P2', 'P3', 'P4']);
    expect(built.search('!!', 2).map((hit) => [hit.nodeId, hit.score])).toEqual([
      ['H1', 2],
      ['H2', 2],
    ]);
  });

  test('a heading matched by the query gets the heading and the section bonus', () => {
    const hits = built.search('budget');
    expect(hits[0].nodeId).toBe('H1');
    const heading = built.byId.get('H1')!;
    const paragraph = built.byId.get('P1')!;
    const tokens = tokenizeForSearch('budget');
    // P1 sits under H1, so it has the section bonus too, but not the heading bonus
    expect(built.scoreBlock(heading, 'budget', tokens) - built.scoreBlock(paragraph, 'budget', tokens)).toBeGreaterThan(1.5 - 1);
    // every heading scores its bonus, matched or not
    expect(hits.map((hit) => hit.nodeId)).toEqual(['H1', 'P1', 'H2']);
    expect(hits[1].headingPath).toEqual(['Budget plan']);
  });

  test('one CJK character is a token without a phrase bonus; longer CJK queries match by pairs', () => {
    const single = built.byId.get('P4')!;
    expect(built.scoreBlock(single, '助', ['助'])).toBeLessThan(8);
    expect(built.search('助').map((hit) => hit.nodeId)).toEqual(['P4', 'H1', 'H2']);
    const pair = built.search('文档助手');
    expect(pair[0].nodeId).toBe('P3');
    expect(pair[0].score).toBeGreaterThan(8);
  });

  test('scores are rounded to four places; the limit is clamped', () => {
    for (const hit of built.search('a', 20)) expect(Math.round(hit.score * 10_000) / 10_000).toBe(hit.score);
    expect(built.search('a', 0)).toHaveLength(1);
    expect(built.search('a', 2.7)).toHaveLength(2);
    expect(built.search('   ')).toEqual([]);
  });

  test('an empty document answers nothing', () => {
    const empty = index([]);
    expect(empty.search('anything')).toEqual([]);
    expect(empty.getOutline()).toEqual({ content: '', blockIds: [], partial: false, estimatedTokens: 0 });
    expect(empty.getInitialEvidence('anything', 1_000)).toEqual({ content: '', blockIds: [], partial: false, estimatedTokens: 0 });
  });
});

// A list paragraph's label is drawn before its text but is none of it: what
// the model reads and searches shows it, the text it quotes stays the text.
describe('list labels', () => {
  const built = index([
    h('C1', '总则', 1),
    p('A1', '合同标的', { type: 'listItem', label: '第一条' }),
    p('T1', '出租方将房屋出租给承租方。'),
    p('A11', '其他约定', { type: 'listItem', label: '第十一条' }),
    p('T11', '本合同一式两份。'),
    p('S2', '逾期支付的处理', { type: 'listItem', label: '（二）' }),
  ]);
  const chapter = index([{ ...h('C1', '总则', 1), label: '第一章' }, p('X', '内容'), h('C2', '附则', 1)]);

  test('keep the text as it is and the label beside it', () => {
    expect(built.byId.get('A11')).toMatchObject({ text: '其他约定', label: '第十一条' });
    expect(built.byId.get('T11')!.label).toBeNull();
    expect(built.getBlocks(['A11']).map((block) => block.text)).toEqual(['其他约定']);
  });

  test('are searched with the text: a query for an article by its label finds it first', () => {
    const hits = built.search('第十一条');
    expect(hits[0]).toEqual({ nodeId: 'A11', type: 'listItem', label: '第十一条', headingPath: ['总则'], excerpt: '其他约定', score: hits[0].score });
    expect(hits[0].score).toBeGreaterThan(8);
    expect(built.search('（二）')[0].nodeId).toBe('S2');
    // A hit without a label has no label member.
    expect(Object.keys(built.search('一式两份')[0])).toEqual(['nodeId', 'type', 'headingPath', 'excerpt', 'score']);
  });

  test('the initial evidence for a question about an article holds it, label before text', () => {
    const evidence = built.getInitialEvidence('第十一条规定了什么', 40);
    expect(evidence.blockIds).toContain('A11');
    expect(evidence.content).toContain('[listItem id=A11 label="第十一条"]\n其他约定');
  });

  test('a heading\u2019s label shows in the outline and in the heading paths of hits', () => {
    expect(chapter.getOutline().content).toBe('- [C1 label="第一章"] 总则\n- [C2] 附则');
    expect(chapter.search('内容')[0].headingPath).toEqual(['第一章 总则']);
    expect(chapter.outline[0].text).toBe('总则');
  });
});

describe('makeExcerpt', () => {
  const long = 'x'.repeat(500) + 'NEEDLE' + 'y'.repeat(500);
  test.each([
    { name: 'a short text comes whole', text: 'short text', query: 'zzz', want: 'short text' },
    { name: 'exactly 320 comes whole', text: 'z'.repeat(320), query: 'q', want: 'z'.repeat(320) },
    { name: 'the window opens 106 before the match', text: long, query: 'needle', want: '…' + 'x'.repeat(106) + 'NEEDLE' + 'y'.repeat(208) + '…' },
    { name: 'a missing query starts at 0', text: long, query: 'absent', want: 'x'.repeat(320) + '…' },
    { name: 'a match near the start starts at 0', text: 'ab' + 'NEEDLE' + 'y'.repeat(400), query: 'needle', want: 'abNEEDLE' + 'y'.repeat(312) + '…' },
  ])('$name', ({ text, query, want }) => {
    expect(makeExcerpt(text, query)).toBe(want);
  });

  test('the window counts code points and never opens inside a surrogate pair', () => {
    // the match is 107 units after a pair whose second half would be the window start
    const text = 'a'.repeat(10) + '😀' + 'b'.repeat(105) + 'NEEDLE' + '😀'.repeat(400);
    const excerpt = makeExcerpt(text, 'needle');
    expect(hasLoneSurrogate(excerpt)).toBe(false);
    expect(excerpt.startsWith('…😀')).toBe(true);
    expect([...excerpt.slice(1, -1)]).toHaveLength(320);
  });
});

describe('reads', () => {
  const big = 'word '.repeat(2_000);
  const built = index([h('H1', 'One', 1), p('P1', 'first'), p('BIG', big), p('P2', 'second'), h('H2', 'Sub', 2), p('P3', 'third'), h('H3', 'Two', 1), p('P4', 'fourth')]);

  test('blocks come in document order, repeats removed', () => {
    const read = built.readBlocks(['P3', 'P1', 'P3'], 1_000);
    expect(read.blockIds).toEqual(['P1', 'P3']);
    expect(read.content).toBe('[paragraph id=P1]\nfirst\n\n[paragraph id=P3]\nthird');
    expect(read.estimatedTokens).toBe(built.byId.get('P1')!.estimatedTokens + built.byId.get('P3')!.estimatedTokens + 1);
    expect(read.partial).toBe(false);
  });

  test('an unknown id fails', () => {
    expect(() => built.readBlocks(['P1', 'nope'], 100)).toThrow('文档中不存在块 ID：nope。');
  });

  test('a block larger than the allowance is cut when first, skipped when later', () => {
    const first = built.readBlocks(['BIG', 'P2'], 100);
    expect(first.blockIds).toEqual(['BIG']);
    expect(first.partial).toBe(true);
    expect(first.content.endsWith(DEFAULT_TRUNCATION_MARKER)).toBe(true);
    expect(first.estimatedTokens).toBeLessThanOrEqual(100);
    const later = built.readBlocks(['P1', 'BIG', 'P2'], 100);
    expect(later.blockIds).toEqual(['P1', 'P2']);
    expect(later.partial).toBe(true);
  });

  test('a block that breaks the character limit is skipped like one over the tokens', () => {
    const read = built.readBlocks(['P1', 'BIG', 'P2'], 100_000, 1_000);
    expect(read.blockIds).toEqual(['P1', 'P2']);
    expect(read.partial).toBe(true);
    const cut = built.readBlocks(['BIG'], 100_000, 1_000);
    expect(cut.content.length).toBeLessThanOrEqual(1_000);
    expect(cut.partial).toBe(true);
  });

  test('a section runs to the next heading of its level or higher', () => {
    expect(built.readSection('H1', 100_000).blockIds).toEqual(['H1', 'P1', 'BIG', 'P2', 'H2', 'P3']);
    expect(built.readSection('H2', 100_000).blockIds).toEqual(['H2', 'P3']);
    expect(built.readSection('H3', 100_000).blockIds).toEqual(['H3', 'P4']);
    expect(() => built.readSection('P1', 100)).toThrow('文档中不存在标题 ID：P1。');
    expect(() => built.readSection('missing', 100)).toThrow('文档中不存在标题 ID：missing。');
  });

  test('the outline by depth, cut with every heading id kept', () => {
    expect(built.getOutline(1).content).toBe('- [H1] One\n- [H3] Two');
    expect(built.getOutline(2.9)).toEqual({ content: '- [H1] One\n  - [H2] Sub\n- [H3] Two', blockIds: ['H1', 'H2', 'H3'], partial: false, estimatedTokens: estimateTokens('- [H1] One\n  - [H2] Sub\n- [H3] Two') });
    const cut = built.getOutline(9, 5);
    expect(cut.partial).toBe(true);
    expect(cut.blockIds).toEqual(['H1', 'H2', 'H3']);
  });

  test('getBlocks and getActionTargets', () => {
    expect(built.getBlocks(['P2', 'nope', 'P1', 'P2']).map((b) => b.nodeId)).toEqual(['P2', 'P1']);
    const withOthers = index([p('A', 'a'), { nodeId: 'C', type: 'comment', text: 'c' }, h('B', 'b', 1)]);
    expect(withOthers.getActionTargets(['C', 'B', 'A'])).toEqual([
      { kind: 'block', nodeType: 'heading', nodeId: 'B' },
      { kind: 'block', nodeType: 'paragraph', nodeId: 'A' },
    ]);
  });
});

describe('getInitialEvidence', () => {
  const plain = (count: number) => index(Array.from({ length: count }, (_, i) => p(`P${i}`, `filler ${i}`)));

  test.each([
    { budget: 12_000, considered: 19 },
    { budget: 5_200, considered: 8 },
    { budget: 650, considered: 8 },
  ])('budget $budget considers the top $considered blocks', ({ budget, considered }) => {
    // no query tokens: every block scores 1/(i+1); the hits and the block after the last hit are taken
    const evidence = plain(40).getInitialEvidence('?', budget);
    expect(evidence.blockIds).toEqual(Array.from({ length: considered + 1 }, (_, i) => `P${i}`));
    expect(evidence.partial).toBe(true);
  });

  test('fewer matches than hit places pull in the start of the document', () => {
    const built = index([...Array.from({ length: 20 }, (_, i) => p(`P${i}`, `filler ${i}`)), p('M', 'the special zebra')]);
    const evidence = built.getInitialEvidence('zebra', 1_000);
    expect(evidence.blockIds.slice(0, 7)).toEqual(['P0', 'P1', 'P2', 'P3', 'P4', 'P5', 'P6']);
    expect(evidence.blockIds).toContain('M');
    expect(evidence.blockIds).toContain('P19'); // the match's neighbour
  });

  test('headings of a hit and the outline start come along', () => {
    const built = index([h('H1', 'Intro', 1), ...Array.from({ length: 30 }, (_, i) => p(`A${i}`, `filler ${i}`)), h('H2', 'Money', 1), p('M', 'zebra budget'), ...Array.from({ length: 30 }, (_, i) => p(`B${i}`, `filler ${i}`))]);
    const evidence = built.getInitialEvidence('zebra', 2_000);
    expect(evidence.blockIds).toEqual(expect.arrayContaining(['H1', 'H2', 'M']));
    // back in document order
    const order = evidence.blockIds.map((id) => built.byId.get(id)!.index);
    expect(order).toEqual([...order].sort((a, b) => a - b));
    expect(evidence.content.split('\n\n')).toHaveLength(evidence.blockIds.length);
  });

  test('a small document is taken whole and is not partial', () => {
    const evidence = plain(3).getInitialEvidence('filler', 10_000);
    expect(evidence).toMatchObject({ blockIds: ['P0', 'P1', 'P2'], partial: false });
  });

  test('nothing fits: the best block cut to the budget', () => {
    const built = index([p('BIG', 'zebra '.repeat(3_000)), p('S', 'x'.repeat(400))]);
    const evidence = built.getInitialEvidence('zebra', 40);
    expect(evidence.blockIds).toEqual(['BIG']);
    expect(evidence.partial).toBe(true);
    expect(evidence.content.endsWith(DEFAULT_TRUNCATION_MARKER)).toBe(true);
  });

  test('budget 0 gives nothing, partial for a document with blocks', () => {
    expect(plain(2).getInitialEvidence('x', 0)).toEqual({ content: '', blockIds: [], partial: true, estimatedTokens: 0 });
  });

  test('the evidence stays within its character allowance', () => {
    const built = index(Array.from({ length: 400 }, (_, i) => p(`P${i}`, `The committee reviews figures ${i}. `.repeat(20))));
    const evidence = built.getInitialEvidence('committee', 18_000);
    expect(evidence.content.length).toBeLessThanOrEqual(32_000);
    expect(evidence.estimatedTokens).toBeLessThanOrEqual(18_000);
    expect(evidence.partial).toBe(true);
  });
});
