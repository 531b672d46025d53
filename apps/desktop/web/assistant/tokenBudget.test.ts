import { describe, expect, test } from 'vitest';
import { DEFAULT_TRUNCATION_MARKER, estimateTokens, planTokenBudget, truncateToTokens } from './tokenBudget';
import { HOST_MAX_OUTPUT_TOKENS, hasLoneSurrogate } from './hostLimits';

describe('estimateTokens', () => {
  test.each([
    ['', 0],
    ['a', 1],
    ['Hello world', 3],
    ['abc def', 2],
    ['12345678', 3],
    ['你好，世界', 5],
    ['Ünïcödé', 3],
    ['😀', 1],
    ['😀😀', 1], // one code point each: two "other" make one token, not two
    ['한국', 1],
    ['\u3000', 1],
    ['\u3000'.repeat(8), 8], // the ideographic space is CJK, not white space
    ['\ufeff'.repeat(16), 2], // U+FEFF is white space
    ['\u0085'.repeat(8), 4], // U+0085 is not
    ['\u00a0'.repeat(8), 1],
    ['abcdefg', 2], // exactly 2: no floating-point rounding pushes it to 3
    ['abcdefgh', 3],
    ['\ud800', 1], // a lone surrogate still counts
  ])('%j gives %i', (text, tokens) => {
    expect(estimateTokens(text)).toBe(tokens);
  });

  test('absent text gives 0', () => {
    expect(estimateTokens(undefined)).toBe(0);
    expect(estimateTokens(null)).toBe(0);
  });

  test('the default marker estimates 30', () => {
    expect(estimateTokens(DEFAULT_TRUNCATION_MARKER)).toBe(30);
  });
});

describe('truncateToTokens', () => {
  const hundred = '你'.repeat(100);
  test.each([
    { name: 'estimate equal to the allowance comes back whole', text: 'Hello world', budget: 3, marker: undefined, want: { text: 'Hello world', estimatedTokens: 3, partial: false } },
    { name: 'allowance 0 empties a text', text: 'abc', budget: 0, marker: undefined, want: { text: '', estimatedTokens: 0, partial: true } },
    { name: 'a negative allowance empties a text', text: 'abc', budget: -4, marker: undefined, want: { text: '', estimatedTokens: 0, partial: true } },
    { name: 'an empty text is not partial', text: '', budget: 0, marker: undefined, want: { text: '', estimatedTokens: 0, partial: false } },
    { name: 'a fraction of an allowance is floored', text: 'Hello world', budget: 2.99, marker: '', want: { text: 'Hello w', estimatedTokens: 2, partial: true } },
    { name: 'a hundred 你 at 40 keep ten', text: hundred, budget: 40, marker: undefined, want: { text: '你'.repeat(10) + DEFAULT_TRUNCATION_MARKER, estimatedTokens: 40, partial: true } },
    { name: 'a marker longer than the allowance keeps one 你', text: hundred, budget: 10, marker: undefined, want: { text: '你' + DEFAULT_TRUNCATION_MARKER, estimatedTokens: 10, partial: true } },
    { name: 'trailing white space of the cut goes, inner stays', text: 'hello world  '.repeat(10), budget: 5, marker: '', want: { text: 'hello world  hello', estimatedTokens: 5, partial: true } },
  ])('$name', ({ text, budget, marker, want }) => {
    expect(truncateToTokens(text, budget, marker)).toEqual(want);
  });

  test('the kept prefix is the longest that fits', () => {
    const text = 'abcdefghij,'.repeat(200);
    for (const budget of [7, 31, 100, 299]) {
      const { text: cut } = truncateToTokens(text, budget, '');
      expect(text.startsWith(cut)).toBe(true);
      expect(estimateTokens(cut)).toBeLessThanOrEqual(budget);
      expect(estimateTokens(text.slice(0, cut.length + 1))).toBeGreaterThan(budget);
    }
  });

  test('never cuts between the halves of a surrogate pair', () => {
    const emoji = '😀'.repeat(100);
    const cut = truncateToTokens(emoji, 5, '');
    expect(cut.text).toBe('😀'.repeat(10));
    const odd = truncateToTokens(emoji, 1_000, '', 7);
    expect(odd.text).toBe('😀'.repeat(3));
    expect(hasLoneSurrogate(odd.text)).toBe(false);
  });

  describe('with a character limit', () => {
    test.each([
      { name: 'a text within its tokens but over the characters is cut, marker included', text: 'a'.repeat(1_000), budget: 10_000, limit: 100 },
      { name: 'a text over both', text: '你'.repeat(5_000), budget: 3_000, limit: 2_000 },
      { name: 'English prose far over the characters', text: 'The quick brown fox jumps. '.repeat(5_000), budget: 24_000, limit: 40_000 },
    ])('$name', ({ text, budget, limit }) => {
      const cut = truncateToTokens(text, budget, undefined, limit);
      expect(cut.partial).toBe(true);
      expect(cut.text.length).toBeLessThanOrEqual(limit);
      expect(cut.text.endsWith(DEFAULT_TRUNCATION_MARKER)).toBe(true);
      expect(cut.estimatedTokens).toBeLessThanOrEqual(budget);
      expect(text.startsWith(cut.text.slice(0, -DEFAULT_TRUNCATION_MARKER.length))).toBe(true);
    });

    test('a marker longer than the limit is left out', () => {
      const cut = truncateToTokens('abcdefghijklmnopqrstuvwxyz', 100, undefined, 10);
      expect(cut).toEqual({ text: 'abcdefghij', estimatedTokens: 3, partial: true });
    });

    test('a text within both comes back whole', () => {
      expect(truncateToTokens('short', 10, undefined, 5)).toEqual({ text: 'short', estimatedTokens: 2, partial: false });
    });

    test('a limit of 0 empties the text', () => {
      expect(truncateToTokens('short', 10, undefined, 0)).toEqual({ text: '', estimatedTokens: 0, partial: true });
    });
  });
});

describe('planTokenBudget', () => {
  const fields = [
    'modelContextWindow',
    'outputTokens',
    'promptTokens',
    'fixedPromptReserveTokens',
    'initialDocumentTokens',
    'activeTargetTokens',
    'rollingSummaryTokens',
    'actionLedgerTokens',
    'recentConversationTokens',
    'knowledgeTokens',
    'documentReadTokens',
    'knowledgeQueryTokens',
  ] as const;
  test.each([
    [8_192, [8_192, 1_638, 5_530, 1_500, 1_249, 700, 350, 160, 290, 500, 1_000, 180]],
    [32_000, [32_000, 4_096, 25_984, 4_677, 6_605, 2_769, 1_022, 383, 1_791, 2_130, 6_607, 383]],
    [64_000, [64_000, 4_096, 56_064, 10_091, 14_251, 5_976, 2_206, 827, 3_862, 4_597, 14_254, 827]],
    [128_000, [128_000, 4_096, 116_224, 12_000, 18_000, 10_000, 2_500, 900, 6_600, 8_000, 24_000, 1_200]],
    [1_000_000, [1_000_000, 4_096, 935_904, 12_000, 18_000, 10_000, 2_500, 900, 6_600, 8_000, 24_000, 1_200]],
  ])('window %i', (contextWindow, values) => {
    const budget = planTokenBudget({ contextWindow });
    expect(fields.map((field) => budget[field])).toEqual(values);
  });

  test('keys in record order', () => {
    expect(Object.keys(planTokenBudget({}))).toEqual([
      'modelContextWindow',
      'outputTokens',
      'promptTokens',
      'fixedPromptReserveTokens',
      'activeTargetTokens',
      'initialDocumentTokens',
      'recentConversationTokens',
      'rollingSummaryTokens',
      'actionLedgerTokens',
      'knowledgeTokens',
      'documentReadTokens',
      'knowledgeQueryTokens',
    ]);
  });

  test.each([
    { name: 'absent window plans for 64,000', model: {}, window: 64_000, output: 4_096 },
    { name: 'null fields count as absent', model: { contextWindow: null, defaultMaxTokens: null, hardMaxTokens: null }, window: 64_000, output: 4_096 },
    { name: 'no model at all', model: undefined, window: 64_000, output: 4_096 },
    { name: 'a window of 0 is given and raised', model: { contextWindow: 0 }, window: 8_192, output: 1_638 },
    { name: '5,000,000 is lowered', model: { contextWindow: 5_000_000 }, window: 1_000_000, output: 4_096 },
    { name: 'the 20 % cap of the window', model: { contextWindow: 64_000, defaultMaxTokens: 100_000 }, window: 64_000, output: 12_800 },
    { name: 'the smaller of default and hard', model: { defaultMaxTokens: 8_192, hardMaxTokens: 4_096 }, window: 64_000, output: 4_096 },
    { name: 'hard defaults to max(default, 4,096)', model: { defaultMaxTokens: 2_000 }, window: 64_000, output: 2_000 },
    { name: 'never below 1,024', model: { defaultMaxTokens: 10 }, window: 64_000, output: 1_024 },
    // the host refuses maxTokens above 100,000 on every request
    { name: 'a huge window is capped at the host ceiling', model: { contextWindow: 1_000_000, defaultMaxTokens: 128_000, hardMaxTokens: 128_000 }, window: 1_000_000, output: HOST_MAX_OUTPUT_TOKENS },
  ])('$name', ({ model, window, output }) => {
    const budget = planTokenBudget(model);
    expect(budget.modelContextWindow).toBe(window);
    expect(budget.outputTokens).toBe(output);
  });

  test('every window keeps the answer allowance within what the host accepts', () => {
    for (let window = 8_192; window <= 1_000_000; window += 49_999) {
      const { outputTokens } = planTokenBudget({ contextWindow: window, defaultMaxTokens: 1_000_000, hardMaxTokens: 1_000_000 });
      expect(outputTokens).toBeGreaterThanOrEqual(1);
      expect(outputTokens).toBeLessThanOrEqual(HOST_MAX_OUTPUT_TOKENS);
    }
  });
});
