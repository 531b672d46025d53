#!/usr/bin/env node
// What the math of one answer costs the page in the real program (WebKitGTK
// under Xvfb): the user asks in the assistant panel and the fake cloud
// answers with an answer full of formulas, whole in one frame or in paced
// frames. WebKit has no long-task timing, so a chain of zero-delay timers in
// the page takes the longest gap between two of its turns while the answer
// is drawn: the longest time the page was held. Reports, for each answer, the
// longest gap, the time until the answer was drawn whole, and how many
// formulas were drawn as math and as source.
//
// usage: node bench/assistant/math-answer-cost.mjs [--runs N] [--only TEXT]
//        (needs build/bin/vrel-office, build/bin/vrel-fake-cloud and the shared documents)
import { skipWithoutFixtures, waitFor } from '../../tests/e2e/harness.mjs';
import { doneFrame, textFrame } from '../../tests/e2e/fake_cloud.mjs';
import { assistantPanel, openSignedIn } from '../../tests/e2e/workspace.mjs';

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const runs = Number(option('--runs', 3));
const only = option('--only', '');
const NAME = 'txt-font-props.docx';
if (skipWithoutFixtures(NAME)) process.exit(0);

const fraction = (depth, inner) => `${'\\frac{1}{1+'.repeat(depth)}${inner}${'}'.repeat(depth)}`;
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
// Each run gets formulas no earlier run has drawn (the page keeps a cache of
// drawn formulas), by the numerator of the outermost fraction; the answers
// stay within the size past which an answer is plain text.
const distinct = (run, i) => fraction(20, String(i)).replace('\\frac{1}', `\\frac{${run}}`);
const ANSWERS = {
  '400 paragraphs of distinct 20-deep fractions': (run) => Array.from({ length: 400 }, (_, i) => `$${distinct(run, i)}$`).join('\n\n'),
  '400 distinct 20-deep fractions in one paragraph': (run) => `结果：${Array.from({ length: 400 }, (_, i) => `$${distinct(run, i)}$`).join(' ')}`,
  'an 8-line aligned derivation': (run) => `推导如下（第 ${run} 次）：\n\n$$\n\\begin{aligned}\n${derivation.join(' \\\\\n')} + ${run}\n\\end{aligned}\n$$\n\n证毕。`,
  'a list of 40 formulas': (run) =>
    Array.from({ length: 40 }, (_, i) => `${i + 1}. 第 ${i + 1} 项：$a_{${i}} = \\frac{${i + run}}{n^2 + ${i}} + \\sqrt{b_{${i}}} + \\sum_{k=1}^{${i + 2}} \\binom{${i + 2}}{k}$`).join('\n'),
  'an answer with footnotes and 160 formulas': (run) =>
    `${Array.from({ length: 8 }, (_, b) => `${Array.from({ length: 20 }, (_, i) => `$x_{${b * 20 + i}}^{${run}} + \\frac{y_{${b * 20 + i}}}{2}$`).join('，')}[^${b + 1}]`).join('\n\n')}\n\n${Array.from({ length: 8 }, (_, b) => `[^${b + 1}]: 第 ${b + 1} 组各式见教材第三章。`).join('\n')}`,
  ...Object.fromEntries(
    [8, 16, 24].map((depth) => [`one fraction nested ${depth} deep`, (run) => `结果：$${fraction(depth, String(run))}$`]),
  ),
  '120 formulas that define macros': (run) =>
    Array.from({ length: 120 }, (_, i) => `第 ${i + 1} 式 $\\def\\a{x_{${i}}^{${run}}x}\\def\\b{\\a\\a\\a\\a\\a\\a\\a\\a}\\def\\c{\\b\\b\\b\\b\\b\\b\\b\\b}\\c\\c\\c\\c\\c\\c\\c\\c$`).join('\n\n'),
};

const HEARTBEAT = `
  window.__heartbeat = { longest: 0, last: performance.now(), running: true };
  const beat = () => {
    const now = performance.now();
    const state = window.__heartbeat;
    state.longest = Math.max(state.longest, now - state.last);
    state.last = now;
    if (state.running) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);`;

const READ = `
  const state = window.__heartbeat;
  state.running = false;
  const answer = [...document.querySelectorAll(arguments[0])].at(-1);
  return {
    longest: Math.round(state.longest),
    math: answer?.querySelectorAll('.katex').length ?? 0,
    source: answer?.querySelectorAll('[data-vrel-math-source]').length ?? 0,
    footnotes: answer?.querySelectorAll('section[data-footnotes] li').length ?? 0,
  };`;

const DRAWN = `
  const answer = [...document.querySelectorAll(arguments[0])].at(-1);
  return !!answer && answer.getAttribute('data-state') === 'complete' && !answer.querySelector('[data-drawing="true"]') && answer.textContent.includes(arguments[1]);`;

const workspace = await openSignedIn(NAME);
const { cloud, session } = workspace;
const { panel, press, ask, waitIdle } = assistantPanel(() => session);
const articles = `${panel} article[data-role="assistant"]`;
try {
  await press('.documentPane[data-active="true"] .toolbarAssistant');
  await waitFor(() => session.execute('return !!document.querySelector(arguments[0]);', panel), { what: 'the panel' });
  console.log(`math in answers, real program (WebKitGTK): longest time the page was held while the answer was drawn (ms; ${runs} runs)`);
  for (const [name, make] of Object.entries(ANSWERS)) {
    if (only && !name.includes(only)) continue;
    for (const mode of ['finished', 'streamed']) {
      const figures = [];
      for (let run = 1; run <= runs; run += 1) {
        const text = `${make(mode === 'streamed' ? run + 4 : run)}\n\n（完）`;
        // A fresh conversation each time: no summary run takes a scripted reply.
        await session.execute('document.querySelector(arguments[0])?.click();', `${panel} button[title="清空当前对话"]:not([disabled])`);
        const frames = mode === 'finished' ? [text] : Array.from({ length: 100 }, (_, i) => text.slice(Math.floor((i * text.length) / 100), Math.floor(((i + 1) * text.length) / 100)));
        await cloud.queue({ headDelayMs: 0, gapMs: mode === 'finished' ? 0 : 20, writes: [...frames.map(textFrame), doneFrame], ending: 'clean' });
        await session.execute(HEARTBEAT);
        const started = Date.now();
        await ask(`请给出结果 ${run}`);
        await waitFor(() => session.execute(DRAWN, articles, '（完）'), { timeout: 120000, interval: 50, what: `${name} drawn whole` });
        const drawnAfter = Date.now() - started;
        await waitIdle();
        figures.push({ ...(await session.execute(READ, articles)), drawnAfter });
      }
      const longest = figures.map((f) => f.longest).sort((a, b) => a - b);
      const last = figures.at(-1);
      console.log(
        `${name}, ${mode}: longest held ${longest.join(' / ')} (median ${longest[Math.floor(longest.length / 2)]}); drawn whole after ${figures.map((f) => f.drawnAfter).join(' / ')}; ` +
          `${last.math} formulas as math, ${last.source} as source${last.footnotes ? `, ${last.footnotes} footnotes` : ''}`,
      );
    }
  }
} finally {
  await workspace.stop();
}
