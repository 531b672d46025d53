import { act, render, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ChatMessage, CompletedMarkdown } from './ChatMessage';
import { KATEX_OPTIONS, MATH_CHARACTERS_PER_ANSWER, MAX_FORMULAS_PER_ANSWER, MAX_MARKDOWN_ANSWER_CHARACTERS } from './chatMarkdown';
import { clearFormulaCache, prepareDisplayMath, renderChatMarkdown, splitSettledBlocks } from './chatMarkdown';
import type { PanelConversationMessage } from './panelTypes';

function rendered(text: string): HTMLElement {
  return render(<div>{renderChatMarkdown(text)}</div>).container.firstElementChild as HTMLElement;
}

describe('renderChatMarkdown', () => {
  it.each<[string, string, (root: HTMLElement) => void]>([
    [
      'a formula alone between "$$" marks is block math',
      'Before\n\n$$x^2$$\n\nAfter',
      (root) => {
        const display = root.querySelector('div[data-vrel-math="display"]')!;
        expect(display).not.toBeNull();
        expect(display.firstElementChild!.hasAttribute('data-vrel-math-canvas')).toBe(true);
        expect(display.querySelector('[data-vrel-math-canvas] > .katex-display .katex')).not.toBeNull();
        expect(root.querySelector('[data-vrel-math="inline"]')).toBeNull();
      },
    ],
    [
      'a block holding a formula is marked (it is left unpainted while out of view), a block without none',
      '面积为 $\\pi r^2$ 平方米\n\n- 一项 $x$\n\n没有公式的段落',
      (root) => {
        expect([...root.children].map((child) => `${child.tagName}:${child.getAttribute('data-vrel-math-block')}`)).toEqual(['P:true', 'UL:true', 'P:null']);
      },
    ],
    [
      'the same line inside a fence stays code',
      '```\n$$x^2$$\n```',
      (root) => {
        expect(root.querySelector('pre code')!.textContent).toBe('$$x^2$$\n');
        expect(root.querySelector('.katex')).toBeNull();
      },
    ],
    [
      'inline math is kept on one line by its wrapper',
      '面积为 $\\pi r^2$ 平方米',
      (root) => {
        const inline = root.querySelector('span[data-vrel-math="inline"]')!;
        expect(inline.firstElementChild!.classList.contains('katex')).toBe(true);
        expect(inline.closest('p')).not.toBeNull();
      },
    ],
    [
      'a script block is dropped whole',
      '<script>window.__x = 1</script>\n\ntext',
      (root) => {
        expect(root.querySelector('script')).toBeNull();
        expect(root.textContent).not.toContain('window.__x');
        expect(root.textContent).toContain('text');
      },
    ],
    [
      'inline tags go, their text stays',
      'a <b>bold</b> word',
      (root) => {
        expect(root.querySelector('b')).toBeNull();
        expect(root.textContent).toBe('a bold word');
      },
    ],
    [
      'an HTML image is neither loaded nor shown',
      'x <img src="http://127.0.0.1:9/a.png" onerror="alert(1)"> y',
      (root) => {
        expect(root.querySelector('img')).toBeNull();
        expect(root.textContent).not.toContain('onerror');
      },
    ],
    [
      'a link is an inert span titled with its target',
      '见 [官网](https://example.com/a?b=1)',
      (root) => {
        expect(root.querySelector('a')).toBeNull();
        const link = root.querySelector('[data-chat-link]')!;
        expect(link.tagName).toBe('SPAN');
        expect(link.textContent).toBe('官网');
        expect(link.getAttribute('title')).toBe('https://example.com/a?b=1');
        expect(link.hasAttribute('href')).toBe(false);
      },
    ],
    [
      'a script link keeps no target',
      '[点我](javascript:alert(1))',
      (root) => {
        expect(root.querySelector('a')).toBeNull();
        expect(root.querySelector('[data-chat-link]')!.getAttribute('title')).toBe('');
      },
    ],
    [
      'an autolink is inert too',
      'see https://example.com now',
      (root) => {
        expect(root.querySelector('a')).toBeNull();
        expect(root.querySelector('[data-chat-link]')!.getAttribute('title')).toBe('https://example.com');
      },
    ],
    [
      'an image is a span with its alternative text',
      '![季度图表](http://127.0.0.1:9/chart.png) 和 ![](http://127.0.0.1:9/x.png)',
      (root) => {
        expect(root.querySelector('img')).toBeNull();
        const spans = [...root.querySelectorAll('p > span')].map((span) => span.textContent);
        expect(spans).toEqual(['图片：季度图表', '图片']);
      },
    ],
    [
      'a bad formula shows KaTeX error rendering',
      '坏公式 $\\frac{1}{$ 之后',
      (root) => {
        const error = root.querySelector('.katex-error')!;
        expect(error).not.toBeNull();
        expect(error.getAttribute('title')).toMatch(/ParseError|KaTeX/);
        expect(root.textContent).toContain('之后');
      },
    ],
    [
      '\\href renders no link',
      '$\\href{https://example.com}{x}$ and $\\url{https://example.com}$ and $\\includegraphics{http://127.0.0.1:9/a.png}$',
      (root) => {
        expect(root.querySelector('a')).toBeNull();
        expect(root.querySelector('img')).toBeNull();
      },
    ],
    [
      'a strut keeps its height',
      '$x^2$',
      (root) => {
        const strut = root.querySelector('.katex-html .strut') as HTMLElement;
        expect(strut).not.toBeNull();
        expect(strut.style.height).toMatch(/^[\d.]+em$/);
        const shifted = root.querySelector('.katex-html [style*="top"]') as HTMLElement;
        expect(shifted.style.top).toMatch(/em$/);
      },
    ],
    [
      'a table sits in a scrolling box',
      '| 项目 | 数量 |\n| --- | --- |\n| 苹果 | 3 |',
      (root) => {
        const box = root.querySelector('[data-chat-table]')!;
        expect(box.tagName).toBe('DIV');
        expect(box.firstElementChild!.tagName).toBe('TABLE');
        expect(box.querySelectorAll('td')).toHaveLength(2);
      },
    ],
    [
      'task lists, strikethrough and footnotes are read',
      '- [x] 完成\n- [ ] 未完成\n\n~~删除~~ 正文[^1]\n\n[^1]: 注释',
      (root) => {
        expect(root.querySelectorAll('input[type="checkbox"]')).toHaveLength(2);
        expect(root.querySelector('del')!.textContent).toBe('删除');
        expect(root.querySelector('section[data-footnotes]')).not.toBeNull();
        expect(root.querySelector('a')).toBeNull();
      },
    ],
    [
      'footnotes carry the panel\'s Chinese labels, no English',
      '正文[^1]\n\n[^1]: 注释',
      (root) => {
        const section = root.querySelector('section[data-footnotes]')!;
        expect(section.querySelector('h2')!.textContent).toBe('脚注');
        expect(section.outerHTML).not.toMatch(/Footnotes|Back to/);
      },
    ],
  ])('%s', (_name, text, check) => {
    check(rendered(text));
  });

  it('renders a cached formula exactly as a fresh one', () => {
    clearFormulaCache();
    const first = rendered('$$\\sum_{i=1}^n i$$ 与 $a_b$').innerHTML;
    const second = rendered('$$\\sum_{i=1}^n i$$ 与 $a_b$').innerHTML;
    expect(second).toBe(first);
  });
});

describe('prepareDisplayMath', () => {
  it.each([
    ['a formula line', '$$a+b$$', '$$\na+b\n$$'],
    ['leading spaces kept on the marks, trailing spaces dropped', '  $$a$$   ', '  $$\na\n  $$'],
    ['a formula starting with a space is left alone', '$$ a$$', '$$ a$$'],
    ['a formula ending with a space is left alone', '$$a $$', '$$a $$'],
    ['text around the marks is left alone', 'x $$a$$', 'x $$a$$'],
    ['CRLF lines are joined with LF', 'p\r\n$$a$$\r\nq', 'p\n$$\na\n$$\nq'],
    ['inside a backtick fence', '```md\n$$a$$\n```\n$$b$$', '```md\n$$a$$\n```\n$$\nb\n$$'],
    ['a tilde fence closes only on tildes at least as long', '~~~~\n~~~\n$$a$$\n````\n~~~~\n$$b$$', '~~~~\n~~~\n$$a$$\n````\n~~~~\n$$\nb\n$$'],
    ['an unclosed fence runs to the end', '```\n$$a$$', '```\n$$a$$'],
  ])('%s', (_name, input, expected) => {
    expect(prepareDisplayMath(input)).toBe(expected);
  });
});

describe('splitSettledBlocks', () => {
  it.each([
    ['paragraphs', 'a\n\nb\n\nc', ['a', 'b'], 'c'],
    ['a fence with blank lines is one block', 'a\n\n```\nx\n\ny\n```\n\nz', ['a', '```\nx\n\ny\n```'], 'z'],
    ['display math with blank lines is one block', '$$\nx\n\ny\n$$\n\nz', ['$$\nx\n\ny\n$$'], 'z'],
    ['an open fence is the unsettled tail', 'a\n\n```\nx\n\n', ['a'], '```\nx\n\n'],
    ['text ending in a blank line leaves an empty tail', 'a\n\n', ['a'], ''],
  ])('%s', (_name, text, settled, tail) => {
    expect(splitSettledBlocks(text)).toEqual({ settled, tail });
  });
});

describe('a streamed answer', () => {
  it('ends in the same DOM as the one-shot rendering of its text', async () => {
    const text = [
      '# 标题',
      '',
      '第一段有 $a^2+b^2=c^2$ 和脚注[^n]。',
      '',
      '$$\\int_0^1 x\\,dx$$',
      '',
      '- 一',
      '- 二',
      '',
      '| a | b |',
      '| - | - |',
      '| 1 | 2 |',
      '',
      '[^n]: 脚注正文',
    ].join('\n');
    const base: PanelConversationMessage = { id: 'a1', role: 'assistant', text: '', state: 'streaming', citations: [] };
    const { container, rerender } = render(<ChatMessage message={base} />);
    for (let end = 7; end < text.length; end += 7) {
      rerender(<ChatMessage message={{ ...base, text: text.slice(0, end) }} />);
      await act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
    }
    expect(container.querySelector('[data-agent-stream-cursor]')).not.toBeNull();
    rerender(<ChatMessage message={{ ...base, text, state: 'complete' }} />);
    expect(container.querySelector('[data-agent-stream-cursor]')).toBeNull();
    const oneShot = render(<CompletedMarkdown text={text} />).container;
    expect(container.querySelector('article')!.innerHTML).toBe(oneShot.innerHTML);
  });
});

describe('hostile answers', () => {
  it.each([
    ['quotes nested past the limit', '>'.repeat(20_000) + ' x'],
    ['lists nested past the limit', Array.from({ length: 300 }, (_, i) => `${' '.repeat(i * 2)}- 项`).join('\n')],
    ['a run of unmatched brackets', '['.repeat(50_000)],
    ['a run of emphasis marks', '*a '.repeat(20_000)],
  ])('%s are shown as plain text, quickly', (_name, text) => {
    const start = performance.now();
    const root = rendered(text);
    expect(performance.now() - start).toBeLessThan(5_000);
    expect(root.querySelectorAll('blockquote, ul, em')).toHaveLength(0);
    expect(root.textContent).toBe(text);
  });

  it('keeps ordinary nesting as Markdown', () => {
    const root = rendered('> > 引用\n\n- 一\n  - 二\n    - 三\n\n**粗** 与 *斜* 和 [链接](https://example.com)');
    expect(root.querySelectorAll('blockquote')).toHaveLength(2);
    expect(root.querySelectorAll('ul')).toHaveLength(3);
    expect(root.querySelector('strong')).not.toBeNull();
  });
});

describe('what one answer may cost', () => {
  const completed = (text: string) => render(<CompletedMarkdown text={text} />).container;

  it.each([
    ['nested past the brace depth', `$$${'\\frac{1}{'.repeat(60)}x${'}'.repeat(60)}$$`, true],
    ['longer than the formula limit', `$${'x+'.repeat(1_600)}1$`, false],
  ])('a formula %s is shown as its source', (_name, text, display) => {
    const root = completed(text);
    expect(root.querySelector('.katex')).toBeNull();
    const source = root.querySelector('code[data-vrel-math-source]')!;
    expect(source).not.toBeNull();
    expect(source.parentElement!.tagName).toBe(display ? 'PRE' : 'P');
  });

  it('a formula at the limits is still math', () => {
    const root = completed(`$$${'\\sqrt{'.repeat(8)}x${'}'.repeat(8)}$$`);
    expect(root.querySelector('.katex')).not.toBeNull();
  });

  // a long answer is drawn over several frames
  const drawnWhole = async (text: string) => {
    const root = completed(text);
    // looked at now and then, not on every change: a query over a large answer costs jsdom much
    await waitFor(() => expect(root.querySelector('[data-drawing]')).toBeNull(), { timeout: 30_000, interval: 250, container: document.createElement('div') });
    return root;
  };
  const formulaTexts = (root: HTMLElement, selector: string) => [...root.querySelectorAll(selector)].map((node) => node.textContent ?? '');

  it('past the per-answer allowance, across blocks, formulas are shown as source', async () => {
    const text = Array.from({ length: MAX_FORMULAS_PER_ANSWER / 4 + 10 }, (_, i) => `$a_${i}$ $b$ $c$ $d$`).join('\n\n');
    const root = await drawnWhole(text);
    expect(root.querySelectorAll('[data-vrel-math="inline"]').length).toBeLessThanOrEqual(MAX_FORMULAS_PER_ANSWER);
    expect(root.querySelectorAll('code[data-vrel-math-source]').length).toBeGreaterThanOrEqual(40);
  });

  const fraction = (depth: number, i: number) => `${'\\frac{1}{1+'.repeat(depth)}x_{${i}}${'}'.repeat(depth)}`;
  it.each([
    // one block, drawn over frames: past the answer's allowance the rest of it is source
    ['one long paragraph of deep fractions', 62],
    ['one short paragraph of deep fractions', 6],
  ])('%s: math rendered within the characters an answer allows, in order, the rest as source', async (_name, count) => {
    const formulas = Array.from({ length: count }, (_, i) => fraction(20, i));
    const root = await drawnWhole(formulas.map((formula) => `$${formula}$`).join(' '));
    const drawn = formulaTexts(root, '.katex-mathml annotation');
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.join('').length).toBeLessThanOrEqual(MATH_CHARACTERS_PER_ANSWER);
    if (count < 10) expect(drawn).toHaveLength(count);
    expect(root.querySelector('[data-vrel-math-waiting]')).toBeNull();
    expect(drawn).toEqual(formulas.slice(0, drawn.length));
    const source = formulaTexts(root, '[data-vrel-math-source]').join(' ');
    let at = 0;
    for (const formula of formulas.slice(drawn.length)) {
      at = source.indexOf(formula, at);
      expect(at).toBeGreaterThanOrEqual(0);
    }
  });
  it.each([
    ['"\\left(" nested past the depth, without a brace', `$$${'\\left('.repeat(60)}x${'\\right)'.repeat(60)}$$`],
    ['environments and "\\left(" nested past the depth', `$$${'\\begin{matrix}\\left('.repeat(26)}x${'\\right)\\end{matrix}'.repeat(26)}$$`],
  ])('%s: shown as its source', (_name, text) => {
    const root = completed(text);
    expect(root.querySelector('.katex')).toBeNull();
    expect(root.querySelector('code[data-vrel-math-source]')).not.toBeNull();
  });

  // the shapes of answers the system prompt asks for, each all math
  const derivation = [
    'f(x) &= \\int_0^x \\frac{\\sin t}{t}\\,dt',
    '&= \\sum_{n=0}^{\\infty} \\frac{(-1)^n x^{2n+1}}{(2n+1)(2n+1)!}',
    '&= x - \\frac{x^3}{3 \\cdot 3!} + \\frac{x^5}{5 \\cdot 5!} - \\cdots',
    '&\\le |x| + \\frac{|x|^3}{18} + \\frac{|x|^5}{600}',
    '&\\le |x| \\left(1 + \\frac{x^2}{18} + \\frac{x^4}{600}\\right)',
    '&\\approx x \\quad (x \\to 0)',
    "\\Rightarrow f'(x) &= \\frac{\\sin x}{x}",
    "\\Rightarrow \\lim_{x \\to 0} f'(x) &= 1",
  ];
  const SHAPES: [string, string, number][] = [
    ['an 8-line aligned derivation', `推导如下：\n\n$$\n\\begin{aligned}\n${derivation.join(' \\\\\n')}\n\\end{aligned}\n$$\n\n证毕。`, 1],
    ['a list of 40 formulas', Array.from({ length: 40 }, (_, i) => `${i + 1}. 第 ${i + 1} 项：$a_{${i}} = \\frac{${i}}{n^2 + ${i}} + \\sqrt{b_{${i}}}$`).join('\n'), 40],
    ['an answer with a footnote and 160 formulas', `${Array.from({ length: 8 }, (_, b) => Array.from({ length: 20 }, (_, i) => `$x_{${b * 20 + i}}^2 + y_{${b * 20 + i}}$`).join('，')).join('\n\n')}[^1]\n\n[^1]: 以上各式见教材第三章。`, 160],
  ];
  it.each(SHAPES)('%s: every formula drawn as math', async (_name, text, count) => {
    const root = await drawnWhole(text);
    expect(root.querySelectorAll('.katex').length).toBe(count);
    expect(root.querySelectorAll('[data-vrel-math-source], [data-vrel-math-waiting]')).toHaveLength(0);
  });

  it('an answer with footnotes, drawn block by block, reads as the whole answer drawn at once', async () => {
    const text = [
      '第一段 $a^2$ 见注[^a]，另见[教材][book]。',
      '',
      '第二段再引[^a]，又引[^Second]。',
      '',
      '$$\\int_0^1 x\\,dx$$',
      '',
      '- 列表里的注[^third]',
      '',
      '[^a]: 第一条注释，含 $x_1$。',
      '',
      '    第一条注释的第二段。',
      '',
      '[^Second]: 第二条注释。',
      '[^third]: 第三条注释。',
      '[^unused]: 没有被引用。',
      '',
      '[book]: https://example.com/book',
    ].join('\n');
    const blocks = await drawnWhole(text);
    const whole = rendered(text);
    const links = (root: Element) => [...root.querySelectorAll('sup > *, [data-footnote-backref]')].map((node) => `${node.id}|${node.getAttribute('href') ?? node.getAttribute('title')}|${node.textContent}`);
    expect(blocks.querySelectorAll('section[data-footnotes]')).toHaveLength(1);
    expect(links(blocks)).toEqual(links(whole));
    expect(blocks.querySelector('section[data-footnotes]')!.innerHTML).toBe(whole.querySelector('section[data-footnotes]')!.innerHTML);
    // the same text, but for the line breaks React puts between the top-level elements of one piece
    expect(blocks.textContent!.replace(/\n+/g, '\n')).toBe(whole.textContent!.replace(/\n+/g, '\n'));
    expect([...blocks.querySelectorAll('[data-chat-link]')].find((link) => link.textContent === '教材')!.getAttribute('title')).toBe('https://example.com/book');
  });

  it('past the allowance only the formulas that do not fit are source: a short one after a long one is math', async () => {
    const long = `$$${'x+'.repeat(1_450)}1$$`;
    const filler = Array.from({ length: 5 }, (_, i) => `$$${'y+'.repeat(1_400)}${i}$$`).join('\n\n');
    const root = await drawnWhole(`${filler}\n\n${long}\n\n质能方程 $E = mc^2$ 成立。`);
    const sources = formulaTexts(root, '[data-vrel-math-source]');
    expect(sources.some((text) => text.startsWith('x+x+'))).toBe(true);
    expect(formulaTexts(root, '.katex-mathml annotation')).toContain('E = mc^2');
  });

  it.each([
    ['\\def', '\\def\\a{xxxxxxxxxx}\\def\\b{\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a}\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b'],
    ['\\gdef', '\\gdef\\a{x}\\a'],
    ['\\edef', '\\edef\\a{x}\\a'],
    ['\\xdef', '\\xdef\\a{x}\\a'],
    ['\\let', '\\let\\a=x \\a'],
    ['\\newcommand', '\\newcommand{\\a}{x}\\a'],
    ['\\renewcommand', '\\renewcommand{\\vec}{x}\\vec'],
    ['\\providecommand', '\\providecommand{\\a}{x}\\a'],
    ['\\DeclareMathOperator', '\\DeclareMathOperator{\\tr}{tr}\\tr A'],
  ])('a formula that defines a macro with %s is shown as its source', (_name, formula) => {
    for (const text of [`$${formula}$`, `$$\n${formula}\n$$`]) {
      const root = completed(text);
      expect(root.querySelector('.katex')).toBeNull();
      expect(root.querySelector('code[data-vrel-math-source]')!.textContent).toBe(formula);
    }
  });

  it('KaTeX runs with a small expansion limit that ordinary formulas stay within', async () => {
    expect(KATEX_OPTIONS.maxExpand).toBeLessThanOrEqual(100);
    const root = await drawnWhole(`$$\n\\begin{aligned}\n${derivation.join(' \\\\\n')}\n\\end{aligned}\n$$\n\n与 $a_1 + \\cdots + a_n \\le \\dots \\ne \\notin \\iff \\binom{n}{k} \\pmod{p}$`);
    expect(root.querySelector('.katex-error')).toBeNull();
    expect(root.querySelectorAll('.katex').length).toBe(2);
  });

  it('an answer past the size limit is plain text', () => {
    const text = `**粗体** ${'正文'.repeat(MAX_MARKDOWN_ANSWER_CHARACTERS / 2)}`;
    const root = completed(text);
    expect(root.querySelector('strong')).toBeNull();
    expect(root.textContent).toBe(text);
  });
});
