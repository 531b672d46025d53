import { beforeEach, describe, expect, test } from 'vitest';
import type { AiKnowledgeSearchItem } from './aiApi';
import { setDocumentActionContractLoader } from './documentActionCatalog';
import { buildDocumentActionToolRegistry } from './documentActionTools';
import { buildKnowledgeQuery, buildSystemPrompt, buildUserTurnChatMessage, buildUserTurnMessage, formatKnowledgeSource, opensComposer, QUICK_ACTION_PROMPTS, quickActionPrompt, renderKnowledgeContext } from './prompts';
import { estimateTokens } from './tokenBudget';
import { contractDouble } from './testing/contractDouble';
import { selectionTarget } from './testing/contextTargets';
import { expectGolden } from './testing/golden';
import { buildTurnContext, type ContextExtraction, type TurnContext, type TurnContextController } from './turnContext';

beforeEach(() => setDocumentActionContractLoader(async () => contractDouble()));

function engine(extraction: ContextExtraction): TurnContextController {
  return {
    extractDocument: () => extraction,
    materializeEntity: () => ({ kind: 'none' }),
    getTargetTableSnapshot: () => null,
    validateTableSnapshot: () => ({ valid: false }),
  };
}

const contract: ContextExtraction = {
  revision: '12',
  blocks: [
    { nodeId: 'h1', type: 'heading', text: '第一条 交付', headingLevel: 1 },
    { nodeId: 'p1', type: 'paragraph', text: '乙方应在签约后 30 日内完成交付。' },
    { nodeId: 'p2', type: 'paragraph', text: '逾期交付的，每日支付违约金。' },
  ],
};

function hit(extra: Partial<AiKnowledgeSearchItem>): AiKnowledgeSearchItem {
  return { knowledgeBaseId: 'kb1', knowledgeBaseName: '', documentId: null, documentName: '', versionId: null, chunkId: null, text: '', score: null, sourceReference: null, page: null, slide: null, sheet: null, section: null, citationId: '', ...extra };
}

const hits = [
  hit({ knowledgeBaseName: '合同范本库', documentName: '采购合同范本.docx', page: 3, section: '交付条款', text: '交付期限一般为签约后 30 日。' }),
  hit({ knowledgeBaseName: '内部制度', documentName: '违约金标准.xlsx', sheet: '标准', text: '违约金按日千分之一计。' }),
];

describe('system prompt and user turns', () => {
  test('empty document', () => {
    const context = buildTurnContext(engine({ revision: '1', blocks: [] }), '这份文档讲什么？', null, null);
    const prompt = buildSystemPrompt('空白.docx', context, [], null);
    expect(prompt).toContain('\n<document_context>\n</document_context>');
    expect(prompt).not.toContain('[K1]');
    expect(prompt).not.toContain('<knowledge_context>');
    expect(prompt).not.toContain('按问题筛选的相关片段');
    expectGolden('system-prompt-empty-document.txt', `${prompt}\n`);
    expectGolden('user-turn-document.txt', `${buildUserTurnMessage('  这份文档讲什么？ \n', context)}\n`);
  });

  test('partial document with two knowledge hits, read tools spent', () => {
    const blocks = Array.from({ length: 120 }, (_, i) => ({ nodeId: `b${i}`, type: 'paragraph', text: `第 ${i + 1} 条：${i % 7 === 0 ? '交付期限与验收' : '一般约定'}的详细内容。` }));
    const context = buildTurnContext(engine({ revision: '8', blocks }), '交付期限', null, null, { documentTokenBudget: 200 });
    expect(context.read.partial).toBe(true);
    const prompt = buildSystemPrompt('采购合同.docx', context, hits, null, { readToolsEnabled: false, knowledgeTokenBudget: 4_000 });
    expect(prompt).toContain('\n当前提供的是长文档中按问题筛选的相关片段；信息不足时请明确说明。\n');
    expect(prompt).toContain('\n引用知识库事实时请在对应句末使用 [K1]、[K2] 这样的标记。\n');
    expect(prompt.endsWith('</knowledge_context>')).toBe(true);
    expectGolden('system-prompt-partial-two-hits.txt', `${prompt}\n`);
  });

  test('two-block selection with the action tools', async () => {
    const target = selectionTarget([{ blockId: 'p1', range: { start: 8, end: 18 } }, { blockId: 'p2', range: { start: 0, end: 4 } }], '30 日内完成交付。\n逾期交付');
    const context = buildTurnContext(engine(contract), '把这两句改得更正式', target, 'live');
    const registry = await buildDocumentActionToolRegistry({ label: context.write.label, binding: context.write.binding, selectionStructure: context.write.selectionStructure, scope: context.write.actionScope });
    const prompt = buildSystemPrompt('采购合同.docx', context, [], registry);
    expect(prompt).toContain('\n提案目标状态：全文正文与当前活动对象均已建立可信目标\n');
    expect(prompt).toContain('\n<selection_structure>\n{\n  "blockCount": 2,\n  "blocks": [\n    {\n      "index": 1,\n      "nodeType": "paragraph",\n      "selectedText": "30 日内完成交付。",\n      "fullBlockSelected": false\n    },');
    expect(prompt).not.toContain('"blockId"');
    expectGolden('system-prompt-two-block-selection.txt', `${prompt}\n`);
    expectGolden('user-turn-selection.txt', `${buildUserTurnMessage('把这两句改得更正式', context)}\n`);
  });

  test('an object without a target source says activeTarget="none"; a label with a quote is escaped only in the tag', () => {
    const context: TurnContext = {
      read: { kind: 'comment', label: '当前文档 · 批注', content: '<active_target kind="comment" label="批注&quot;x">\n状态：open\n</active_target>', revision: '3', partial: false },
      write: { label: '全文正文或批注', revision: '3', actionScope: { document: true, blockTargets: [], literalText: '' } },
      resolution: { source: 'agent-document', targetSource: null, reason: '当前文档可用，未检测到活动对象' },
    };
    expect(buildUserTurnMessage('q', context).split('\n')[0]).toBe('<current_document_state source="agent-document" activeTarget="none">');
    const prompt = buildSystemPrompt('a.docx', context, [], null);
    expect(prompt).toContain('\n提案目标状态：全文正文目标已建立；当前没有活动对象\n');
  });

  test('an image target: a text part, then the image', () => {
    const context = {
      read: { kind: 'image', label: '当前文档 · 图片', content: '位置类型：inline', revision: '3', partial: false, image: { dataUrl: 'data:image/png;base64,AA==', mimeType: 'image/png', byteLength: 1 } },
      write: { label: '全文正文或图片', revision: '3', actionScope: { document: true, blockTargets: [], literalText: '' } },
      resolution: { source: 'context-action', targetSource: 'context-action', reason: '右键菜单提供了活动对象；当前文档同时保持可用' },
    } satisfies TurnContext;
    expect(buildUserTurnChatMessage('描述', context)).toEqual({
      role: 'user',
      content: [
        { type: 'text', text: buildUserTurnMessage('描述', context) },
        { type: 'image_url', image_url: { url: 'data:image/png;base64,AA==' } },
      ],
    });
  });
});

describe('knowledge', () => {
  test('source lines and the block', () => {
    expect(formatKnowledgeSource(hits[0])).toBe('合同范本库 / 采购合同范本.docx / 第 3 页 · 交付条款');
    expect(formatKnowledgeSource(hit({ slide: 2, sheet: '总表', page: 1 }))).toBe('第 1 页 · 第 2 张 · 工作表 总表');
    expect(formatKnowledgeSource(hit({}))).toBe('');
    expectGolden('knowledge-block.txt', `${renderKnowledgeContext(hits, 4_000)}\n`);
  });

  test('the block is cut with the marker to its tokens and to 8,000 characters', () => {
    const many = Array.from({ length: 6 }, (_, i) => hit({ documentName: `d${i}`, text: 'evidence '.repeat(2_000) }));
    const block = renderKnowledgeContext(many, 8_000);
    expect(block.length).toBeLessThanOrEqual(8_000);
    expect(block.endsWith('\n…（内容已按本轮上下文预算截断，可继续使用文档读取工具获取）')).toBe(true);
  });

  const prose = Array.from({ length: 400 }, (_, i) => `Clause ${i} sets out how the supplier delivers the goods and   how\nthe buyer accepts them.`).join(' ');
  const documentContext = (content: string): TurnContext => ({
    read: { kind: 'document', label: '当前文档', content, revision: '1', partial: false },
    write: { label: '当前文档', revision: '1', actionScope: { document: true, blockTargets: [], literalText: '' } },
    resolution: { source: 'agent-document', targetSource: null, reason: '' },
  });

  test.each([
    [1_200, true],
    [827, true],
    [180, false],
  ])('an English query at %i tokens stays within the search limit', (budget, characterCapBinds) => {
    const query = buildKnowledgeQuery('When is delivery due?', documentContext(prose), budget);
    expect(query.length).toBeLessThanOrEqual(2_000);
    expect(query.length > 1_900).toBe(characterCapBinds);
    expect(estimateTokens(query)).toBeLessThanOrEqual(budget);
    expect(query.startsWith('When is delivery due?\n上下文：当前文档\nClause 0 sets out how the supplier delivers the goods and how the buyer')).toBe(true);
    expect(query).not.toContain('…');
  });

  test('white space collapsed; an empty context gives the question alone', () => {
    expect(buildKnowledgeQuery('  交付\n\t期限  ', documentContext(' \n '))).toBe('交付 期限');
    expect(buildKnowledgeQuery('交付', documentContext('甲\n\n乙'))).toBe('交付\n上下文：当前文档\n甲 乙');
  });
});

describe('quick actions', () => {
  test('the 18 prompts', () => {
    expect(Object.keys(QUICK_ACTION_PROMPTS)).toHaveLength(18);
    expectGolden('quick-action-prompts.txt', `${Object.entries(QUICK_ACTION_PROMPTS).map(([id, prompt]) => `${id}\t${prompt}`).join('\n')}\n`);
  });

  test.each([
    ['text.ask', true, null],
    ['table.ask', true, null],
    ['text.rewrite', true, null],
    ['text.explain', false, '请准确解释所选文字，说明其含义和必要背景。'],
    ['image.frobnicate', false, null],
    ['toString', false, null],
  ])('%s', (id, composer, prompt) => {
    expect(opensComposer(id)).toBe(composer);
    expect(quickActionPrompt(id)).toBe(prompt);
  });
});
