// The document assistant's controller over the recorded replies: the host's
// bridge is the host double (chat runs) plus the catalogue and knowledge
// commands answered here; the document is a small engine host whose preview,
// apply and undo behave as the engine's do, with hooks to make them lie.
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AiKnowledgeSearchItem } from './aiApi';
import { catalogModel as model } from './testing/catalogModel';
import { installHostDouble, recordedEvents, type HostDouble, type RecordedEvent } from './testing/hostDouble';
import { planTokenBudget } from './tokenBudget';
import type { ContextTarget } from './turnContext';
import { useDocumentAssistant, type AssistantDocumentHost, type AssistantController } from './useDocumentAssistant';

type Rec = Record<string, unknown>;

const ORIGINAL = '合同约定的交付期限是签约后 30 日内。';
const REWRITTEN = '合同约定的交付期限是签约后 15 日内。';

const hit: AiKnowledgeSearchItem = {
  knowledgeBaseId: 'kb1',
  knowledgeBaseName: '合同库',
  documentId: 'd1',
  documentName: '范本.docx',
  versionId: null,
  chunkId: null,
  text: '交付期限以合同为准。',
  score: 0.9,
  sourceReference: null,
  page: 2,
  slide: null,
  sheet: null,
  section: null,
  citationId: 'K1',
};

interface Cloud {
  catalog: unknown;
  catalogFailure: unknown;
  knowledge: unknown;
  calls: string[];
}

/** The engine host of one small document: one paragraph, one comment. */
function fakeDocument() {
  let revision = 0;
  let text = ORIGINAL;
  let comments = [{ entityId: 'c1', status: 'open', text: '请核对期限', blockId: 'p1' }];
  let latest: { actionId: string; after: string; before: string; text: string } | null = null;
  const doc = {
    tamperReceipt: null as ((result: Rec) => Rec) | null,
    failUndo: null as string | null,
    onExtract: null as (() => void) | null,
    /** While set, a long change's apply and undo wait for it, the page given back. */
    held: null as Promise<void> | null,
    applies: 0,
    get text() {
      return text;
    },
    edit(next: string) {
      text = next;
      revision += 1;
    },
    dropComment() {
      comments = [];
    },
    stepsOf(action: Rec) {
      const operations = action.operations as Rec[];
      return operations.map((operation, i) => ({
        stepId: `${String(action.actionId)}:${i + 1}:${String(operation.id)}`,
        op: operation.op,
        effect: 'changed',
        matchCount: 1,
        data: { domain: 'text', resolutions: [{ target: { kind: 'text', blockId: 'p1', range: { start: 0, end: text.length } }, range: { start: 0, end: text.length }, text }] },
      }));
    },
  };
  const host: AssistantDocumentHost = {
    extractDocument: () => {
      doc.onExtract?.();
      return { revision: String(revision), blocks: [{ nodeId: 'p1', type: 'paragraph', text }], comments, trackedChanges: [] };
    },
    materializeEntity: () => {
      throw new Error('no objects here');
    },
    getTargetTableSnapshot: () => null,
    validateTableSnapshot: () => ({ valid: false, reason: 'missing-table' }),
    captureCurrentDocumentTarget: () => null,
    previewDocumentActions: (action) => {
      const a = action as Rec;
      if (a.expectedRevision !== String(revision)) throw new Error('REVISION_MISMATCH: the document changed.');
      return { valid: true, evaluatedRevision: String(revision), steps: doc.stepsOf(a) };
    },
    applyDocumentActions: (action) => {
      const a = action as Rec;
      if (a.expectedRevision !== String(revision)) throw new Error('REVISION_MISMATCH: the document changed.');
      const steps = doc.stepsOf(a);
      const before = String(revision);
      const previous = text;
      const operation = (a.operations as Rec[])[0];
      text = String(((operation.args as Rec).replacement as Rec).text);
      revision += 1;
      doc.applies += 1;
      latest = { actionId: String(a.actionId), after: String(revision), before, text: previous };
      const result = { actionId: a.actionId, summary: a.summary, changedOperationCount: 1, operationCount: 1, receipt: { revision: { before, after: String(revision) }, steps } };
      return doc.tamperReceipt ? doc.tamperReceipt(result) : result;
    },
    applyDocumentActionsGivingBack: async (action) => {
      await doc.held;
      return host.applyDocumentActions(action);
    },
    undoDocumentActionGivingBack: async (request) => {
      await doc.held;
      return host.undoDocumentAction(request);
    },
    undoDocumentAction: (request) => {
      if (doc.failUndo) throw new Error(doc.failUndo);
      if (!latest || latest.actionId !== request.actionId) throw new Error('ui.document.undoAction: this action is no longer the latest applied action.');
      if (request.expectedRevision !== String(revision)) throw new Error('ui.document.undoAction: the document changed after this action.');
      const before = String(revision);
      text = latest.text;
      revision += 1;
      latest = null;
      return { noop: false, revision: { before, after: String(revision) } };
    },
  };
  return { doc, host };
}

// The first request loads the engine's action contract, which takes seconds on a busy machine.
vi.setConfig({ testTimeout: 120_000 });
const until = (check: () => void) => waitFor(check, { timeout: 60_000 });

let host: HostDouble;
let cloud: Cloud;

function installCloud(mode: 'whole' | 'step' = 'whole') {
  host = installHostDouble(mode);
  cloud = { catalog: { revision: 1, updatedAt: 'x', defaults: { chat: 'm1' }, models: [model('m1'), model('m2', { recommended: true })], account: null }, catalogFailure: null, knowledge: { items: [] }, calls: [] };
  const ipc = window.__VREL_IPC__!;
  const base = ipc.invoke.bind(ipc);
  ipc.invoke = (command, args, options) => {
    cloud.calls.push(command);
    if (command === 'ai_get_model_catalog') return cloud.catalogFailure ? Promise.reject(cloud.catalogFailure) : Promise.resolve(cloud.catalog);
    if (command === 'ai_list_knowledge_bases') return Promise.resolve(cloud.knowledge);
    if (command === 'ai_search_knowledge') return Promise.resolve({ query: 'q', requestId: 'r', degraded: false, items: [hit] });
    return base(command, args, options);
  };
}

beforeEach(() => {
  window.localStorage.clear();
});
afterEach(() => {
  host?.uninstall();
});

function mount(options: { document?: ReturnType<typeof fakeDocument> } = {}) {
  const document = options.document ?? fakeDocument();
  const reportError = vi.fn();
  const hook = renderHook(({ id }) => useDocumentAssistant({ id, name: '合同.docx' }, () => document.host, reportError), { initialProps: { id: 'doc1' } });
  return { ...hook, document, reportError, get c(): AssistantController {
    return hook.result.current;
  } };
}

async function ask(m: ReturnType<typeof mount>, text: string) {
  act(() => m.c.setDraft(text));
  act(() => m.c.send());
}

const idle = (m: ReturnType<typeof mount>) => until(() => expect(m.c.phase).toBe('idle'));

async function propose(m: ReturnType<typeof mount>) {
  host.queue('rewrite-proposal');
  await ask(m, '把期限改成 15 日');
  await until(() => expect(m.c.pendingAction).not.toBeNull());
  await idle(m);
}

function toolResults(request: { messages: unknown[] }): Rec[] {
  return request.messages.filter((message) => (message as Rec).role === 'tool').map((message) => JSON.parse(String((message as Rec).content)) as Rec);
}

function systemTexts(request: { messages: unknown[] }): string {
  return request.messages
    .filter((message) => (message as Rec).role === 'system')
    .map((message) => String((message as Rec).content))
    .join('\n');
}

describe('the controller', () => {
  test('its keys in order; the two loads only while open, once', async () => {
    installCloud();
    const m = mount();
    expect(Object.keys(m.c)).toEqual([
      'open', 'phase', 'messages', 'draft', 'error', 'models', 'selectedModelId', 'modelsLoading', 'knowledgeBases', 'selectedKnowledgeBaseIds', 'knowledgeLoading',
      'activeContextLabel', 'pendingAction', 'latestAction', 'focusVersion', 'setOpen', 'setDraft', 'selectModel', 'toggleKnowledgeBase', 'clearContext',
      'clearConversation', 'send', 'stop', 'runAction', 'confirmPendingAction', 'discardPendingAction', 'undoLatestAction',
    ]);
    expect(cloud.calls).toEqual([]);
    act(() => m.c.setOpen(true));
    await until(() => expect(m.c.models.map((x) => x.id)).toEqual(['m1', 'm2']));
    expect(m.c.selectedModelId).toBe('m1');
    act(() => m.c.setOpen(false));
    act(() => m.c.setOpen(true));
    await until(() => expect(m.c.knowledgeLoading).toBe(false));
    expect(cloud.calls.filter((c) => c === 'ai_get_model_catalog')).toHaveLength(1);
    expect(cloud.calls.filter((c) => c === 'ai_list_knowledge_bases')).toHaveLength(1);
  });

  test('a failed catalogue load is not repeated by the panel, but a request loads it again and fails with its error', async () => {
    installCloud();
    cloud.catalogFailure = { code: 'cloud_http_error', message: '模型目录暂不可用。', status: 503, kind: null, retryable: true, requestId: null };
    const m = mount();
    act(() => m.c.setOpen(true));
    await until(() => expect(m.c.error).toBe('模型目录暂不可用。'));
    act(() => m.c.setOpen(false));
    act(() => m.c.setOpen(true));
    await until(() => expect(m.c.modelsLoading).toBe(false));
    expect(cloud.calls.filter((c) => c === 'ai_get_model_catalog')).toHaveLength(1);
    await ask(m, '你好');
    await idle(m);
    expect(cloud.calls.filter((c) => c === 'ai_get_model_catalog')).toHaveLength(2);
    expect(m.c.error).toBe('模型目录暂不可用。');
    expect(m.c.messages).toEqual([]);
  });

  test('no usable model: the error, the question back in the composer, nothing sent', async () => {
    installCloud();
    cloud.catalog = { revision: 1, updatedAt: 'x', defaults: { chat: 'm1' }, models: [model('m1', { capabilities: ['chat', 'streaming'] })], account: null };
    const m = mount();
    await ask(m, '你好');
    await until(() => expect(m.c.error).toBe('当前账号没有支持文档操作的可用模型。'));
    await idle(m);
    expect(m.c.draft).toBe('你好');
    expect(m.c.messages).toEqual([]);
    expect(host.accepted).toEqual([]);
  });

  test('a failed knowledge search: the question back in the composer', async () => {
    installCloud();
    cloud.knowledge = { items: [{ id: 'kb1', name: '合同库', status: 'ready', documentCount: 3 }] };
    const ipc = window.__VREL_IPC__!;
    const base = ipc.invoke.bind(ipc);
    ipc.invoke = (command, args, options) =>
      command === 'ai_search_knowledge' ? Promise.reject({ code: 'cloud_http_503', message: '知识库暂不可用。', status: 503, kind: null, retryable: true, requestId: null }) : base(command, args, options);
    const m = mount();
    act(() => m.c.setOpen(true));
    await until(() => expect(m.c.knowledgeBases).toHaveLength(1));
    act(() => m.c.toggleKnowledgeBase('kb1'));
    await ask(m, '交付期限是多久？');
    await idle(m);
    expect(m.c.error).toBe('知识库暂不可用。');
    expect(m.c.draft).toBe('交付期限是多久？');
    expect(m.c.messages).toEqual([]);
  });

  test('a stop during the summary run: the question back in the composer, the chat as it was', async () => {
    installCloud();
    const m = mount();
    for (let i = 1; i <= 5; i += 1) {
      host.queue('answer-text');
      await ask(m, `第 ${i} 问`);
      await idle(m);
    }
    host.queue('held-open');
    await ask(m, '第 6 问');
    await until(() => expect(host.accepted).toHaveLength(6));
    expect(host.accepted[5].messageId).toMatch(/^memory_/);
    act(() => m.c.stop());
    await idle(m);
    expect(m.c.messages).toHaveLength(10);
    expect(m.c.draft).toBe('第 6 问');
    expect(m.c.error).toBeNull();
  });

  test('an answer with citations: knowledge searched, hits on the message, the request in its key order', async () => {
    installCloud();
    cloud.knowledge = { items: [{ id: 'kb1', name: '合同库', status: 'ready', documentCount: 3 }] };
    host.queue('answer-text');
    const m = mount();
    act(() => m.c.setOpen(true));
    await until(() => expect(m.c.knowledgeBases).toHaveLength(1));
    act(() => m.c.toggleKnowledgeBase('kb1'));
    await ask(m, '交付期限是多久？');
    await idle(m);
    expect(m.c.error).toBeNull();
    const [user, answer] = m.c.messages;
    expect(user).toMatchObject({ role: 'user', text: '交付期限是多久？', state: 'complete', citations: [] });
    expect(user.id).toMatch(/^user_[0-9a-f-]{36}$/);
    expect(answer).toMatchObject({ role: 'assistant', text: '合同约定的交付期限是签约后 30 日内。', state: 'complete', citations: [hit] });
    expect(answer.turnContext).toEqual(user.turnContext);
    expect(Object.keys(user.turnContext!)).toEqual(['turnId', 'documentId', 'readKind', 'scopeLabel', 'scopeSource', 'revision', 'partial', 'proposalTargets']);
    expect(user.turnContext!.proposalTargets).toEqual(['document', 'object']);
    const request = host.accepted[0];
    expect(Object.keys(request)).toEqual(['runId', 'conversationId', 'messageId', 'model', 'temperature', 'maxTokens', 'messages', 'tools', 'toolChoice']);
    expect(request).toMatchObject({ model: 'm1', temperature: 0.2, toolChoice: 'auto' });
    expect(request.runId).toMatch(/^run_/);
    expect(systemTexts(request)).toContain('[K1]');
    expect(cloud.calls).toContain('ai_search_knowledge');
  });

  test('other messages keep their identity while one streams', async () => {
    installCloud('step');
    host.queue('answer-text', 'answer-text');
    const m = mount();
    await ask(m, '第一问');
    await until(() => expect(host.accepted).toHaveLength(1));
    while (await host.step()) {
      /* play the first answer */
    }
    await idle(m);
    const [first, second] = m.c.messages;
    await ask(m, '第二问');
    await until(() => expect(host.accepted).toHaveLength(2));
    await until(() => expect(m.c.messages).toHaveLength(4));
    const fourth = m.c.messages[3];
    const texts: string[] = [];
    while (await host.step()) {
      expect(m.c.messages[0]).toBe(first);
      expect(m.c.messages[1]).toBe(second);
      expect(m.c.messages[2].id).toBe(m.c.messages[2].id);
      texts.push(m.c.messages[3].text);
    }
    await idle(m);
    expect(texts).toContain('合同约定的交付期限是');
    expect(m.c.messages[3]).not.toBe(fourth);
    expect(m.c.messages[3].state).toBe('complete');
  });

  test('stop while generating: the text kept, cancelled, no error line, the host told', async () => {
    installCloud();
    host.queue('held-open');
    const m = mount();
    await ask(m, '写一段很长的说明');
    await until(() => expect(m.c.messages[1]?.text ?? '').not.toBe(''));
    expect(m.c.phase).toBe('generating');
    const streamed = m.c.messages[1].text;
    act(() => m.c.stop());
    await idle(m);
    expect(m.c.messages[1]).toMatchObject({ text: streamed, state: 'cancelled' });
    expect(m.c.error).toBeNull();
    expect(host.cancels).toEqual([host.accepted[0].runId]);
  });

  test('stop is ignored while validating', async () => {
    installCloud('step');
    const m = mount();
    host.queue('rewrite-proposal');
    await ask(m, '把期限改成 15 日');
    await until(() => expect(host.accepted).toHaveLength(1));
    // the tool step reads the document again before its preview: a stop then changes nothing
    const stop = m.c.stop;
    let stops = 0;
    m.document.doc.onExtract = () => {
      stops += 1;
      stop();
    };
    while (await host.step()) {
      /* the proposal's round */
    }
    expect(stops).toBeGreaterThan(0);
    await until(() => expect(m.c.pendingAction).not.toBeNull());
    expect(host.cancels).toEqual([]);
    expect(m.c.messages[1].state).toBe('complete');
  });

  test('unmount mid-request: the run is cancelled and nothing is updated later', async () => {
    installCloud();
    host.queue('held-open');
    const m = mount();
    const errors = vi.spyOn(console, 'error');
    await ask(m, '写一段很长的说明');
    await until(() => expect(m.c.phase).toBe('generating'));
    m.unmount();
    await host.settle();
    expect(host.cancels).toEqual([host.accepted[0].runId]);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  test('runAction: ".ask" only locks and focuses; a prepared action sends at once; while busy only the note', async () => {
    installCloud();
    host.queue('held-open');
    const m = mount();
    const comment: ContextTarget = { kind: 'comment', entity: { type: 'comment', id: 'c1' } };
    act(() => m.c.runAction('comment.ask', comment));
    expect(m.c).toMatchObject({ open: true, activeContextLabel: '批注', focusVersion: 1 });
    expect(host.accepted).toEqual([]);
    act(() => m.c.runAction('comment.explain', comment));
    await until(() => expect(m.c.phase).toBe('generating'));
    expect(m.c.messages[0].text).toBe('请解释这条批注的含义及其对正文的影响。');
    act(() => m.c.runAction('comment.summarize', comment));
    expect(m.c.error).toBe('文档助手正在处理请求，请先等待或停止当前生成。');
    expect(m.c.messages).toHaveLength(2);
    act(() => m.c.stop());
    await idle(m);
  });

  test('lease fallback: a locked target that no longer resolves is dropped and the request reads the document', async () => {
    installCloud();
    host.queue('answer-text');
    const m = mount();
    act(() => m.c.runAction('comment.ask', { kind: 'comment', entity: { type: 'comment', id: 'c1' } }));
    expect(m.c.activeContextLabel).toBe('批注');
    m.document.doc.dropComment();
    await ask(m, '这条批注说了什么？');
    await idle(m);
    expect(m.c.error).toBeNull();
    expect(m.c.activeContextLabel).toBeNull();
    expect(m.c.messages[0].turnContext?.readKind).not.toBe('comment');
    expect(m.c.messages[1].state).toBe('complete');
  });
});

describe('the tool step', () => {
  test('a round mixing a read and a change is answered with the mixed-round replies and counts as failed', async () => {
    installCloud();
    const rewrite = recordedEvents('rewrite-proposal').find((event) => event.type === 'tool_call')!;
    host.queue(
      [
        { type: 'started', runId: '{runId}' },
        { type: 'tool_call', runId: '{runId}', id: 'call_s', name: 'document_search', arguments: { query: '期限' }, rawArguments: '{"query":"期限"}' },
        rewrite,
        { type: 'done', runId: '{runId}', usage: null },
      ],
      'answer-text',
    );
    const m = mount();
    await ask(m, '查一下再改');
    await idle(m);
    expect(m.c.pendingAction).toBeNull();
    expect(toolResults(host.accepted[1]).map((result) => (result.error as Rec).code)).toEqual(['mixed_read_write_tools', 'mixed_read_write_tools']);
    // the change half was never written: no tick on its row, and the client says so under the answer
    expect(m.c.messages[1].activities?.[0]).toMatchObject({ kind: 'edit', label: '文档修改未应用', state: 'failed' });
    expect(m.c.messages[1]).toMatchObject({ text: '合同约定的交付期限是签约后 30 日内。\n\n本轮没有修改文档。', state: 'complete' });
  });

  test('a document changed while the model planned: failure replies and the refresh, no preview', async () => {
    installCloud('step');
    host.queue('rewrite-proposal', 'answer-text');
    const m = mount();
    await ask(m, '把期限改成 15 日');
    await until(() => expect(host.accepted).toHaveLength(1));
    m.document.doc.edit('有人在此期间改了文字');
    while (host.accepted.length < 2 || (await host.step())) {
      if (host.accepted.length < 2 && !(await host.step())) await host.settle();
    }
    await idle(m);
    expect(m.c.pendingAction).toBeNull();
    expect(toolResults(host.accepted[1])[0]).toMatchObject({ error: { code: 'document_revision_changed' } });
    expect(systemTexts(host.accepted[1])).toContain('文档在计划生成期间发生了变化。');
    expect(systemTexts(host.accepted[1])).toContain('新修订 1');
  });

  test('each read round costs at least 3,000 tokens; then the read tools are gone and the prompt says so', async () => {
    installCloud();
    cloud.catalog = { revision: 1, updatedAt: 'x', defaults: { chat: 'small' }, models: [model('small', { contextWindow: 16_000, defaultMaxTokens: 1_000, hardMaxTokens: 2_000 })], account: null };
    const allowance = planTokenBudget({ contextWindow: 16_000, defaultMaxTokens: 1_000, hardMaxTokens: 2_000 }).documentReadTokens;
    let rounds = 0;
    for (let left = allowance; left > 128; left = Math.max(0, left - 3_000)) rounds += 1;
    expect(rounds).toBeLessThan(12);
    host.queue(...Array.from({ length: rounds }, () => 'read-search'), 'answer-text');
    const m = mount();
    await ask(m, '交付期限？');
    await idle(m);
    expect(m.c.error).toBeNull();
    const names = (i: number) => (host.accepted[i].tools ?? []).map((tool) => tool.function.name);
    expect(names(0)).toContain('document_search');
    expect(names(rounds - 1)).toContain('document_search');
    expect(names(rounds)).not.toContain('document_search');
    expect(String(host.accepted[rounds].messages[0].content)).toContain('本轮的文档读取预算已经用完');
  });
});

describe('change approval and undo', () => {
  test('proposal, confirm: applied and verified, the ledger "applied", the completion text', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    const pending = m.c.pendingAction!;
    expect(Object.keys(pending)).toEqual(['actionId', 'summary', 'changeCount', 'preconditionCount', 'changes', 'riskReasons', 'structureChanges', 'input', 'previewSignature', 'assistantMessageId', 'turnContext']);
    expect(pending).toMatchObject({ summary: '改写交付期限', changeCount: 1, preconditionCount: 0 });
    expect(pending.changes[0].hunks[0]).toMatchObject({ before: ORIGINAL, after: REWRITTEN });
    expect(m.c.messages[1]).toMatchObject({ text: '已生成本地修改预览。文档尚未改变，请检查下方差异后决定是否应用。', state: 'complete' });
    expect(m.document.doc.text).toBe(ORIGINAL);
    act(() => m.c.confirmPendingAction());
    await idle(m);
    expect(m.document.doc.text).toBe(REWRITTEN);
    expect(m.c.pendingAction).toBeNull();
    expect(m.c.latestAction).toMatchObject({ summary: '改写交付期限', changedOperationCount: 1, verificationLabel: '已验证 1 项操作', revisionAfter: '1', undone: false, assistantMessageId: pending.assistantMessageId });
    expect(Object.keys(m.c.latestAction!)).toEqual(['actionId', 'summary', 'changedOperationCount', 'verificationLabel', 'revisionAfter', 'undone', 'assistantMessageId']);
    expect(m.c.messages[1].text).toBe('已完成文档修改：改写交付期限\n\n已验证 1 项操作，文档已直接更新。你可以撤销，或保存 DOCX。');
    expect(m.c.messages[1].activities?.map((a) => [a.kind, a.label, a.state])).toEqual([
      ['edit', '已生成修改预览', 'complete'],
      ['apply', '已应用文档修改', 'complete'],
    ]);
    // the ledger reaches the model through the next request's memory block
    host.queue('answer-text');
    await ask(m, '好了吗？');
    await idle(m);
    expect(systemTexts(host.accepted[1])).toContain('- 已应用并验证：改写交付期限（已验证 1 项操作）');
  });

  test('a long change: the panel says it is being applied, and then being undone, while the page is given back', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    let release = () => {};
    m.document.doc.held = new Promise<void>((resolve) => (release = resolve));
    act(() => m.c.confirmPendingAction());
    await until(() => expect(m.c.phase).toBe('applying'));
    expect(m.c.messages[1].activities?.at(-1)).toMatchObject({ kind: 'apply', label: '正在应用文档修改', state: 'running' });
    expect(m.document.doc.text).toBe(ORIGINAL);
    act(() => release());
    await idle(m);
    expect(m.document.doc.text).toBe(REWRITTEN);
    expect(m.c.latestAction).toMatchObject({ verificationLabel: '已验证 1 项操作', undone: false });

    m.document.doc.held = new Promise<void>((resolve) => (release = resolve));
    act(() => m.c.undoLatestAction());
    await until(() => expect(m.c.phase).toBe('undoing'));
    expect(m.document.doc.text).toBe(REWRITTEN);
    act(() => release());
    await idle(m);
    expect(m.document.doc.text).toBe(ORIGINAL);
    expect(m.c.latestAction?.undone).toBe(true);
  });

  test('confirm after the document changed: no write, "document_precondition_failed" to the model, ledger "failed", no error line', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    m.document.doc.edit('别人改过的文字');
    host.queue('answer-text');
    act(() => m.c.confirmPendingAction());
    await idle(m);
    expect(m.document.doc.applies).toBe(0);
    expect(m.c.error).toBeNull();
    expect(m.c.latestAction).toBeNull();
    const replan = host.accepted[1];
    const failure = toolResults(replan)[0];
    expect(failure).toMatchObject({ ok: false, error: { code: 'document_precondition_failed' } });
    expect(String((failure.error as Rec).message)).toContain('客户端没有确认任何写入结果。 请依据当前文档和工具 Schema 重新生成完整方案。');
    expect(systemTexts(replan)).toContain('上一次修改在 precondition 阶段失败。 客户端未确认写入生效。');
    expect(systemTexts(replan)).toContain('新修订 1');
    expect(m.c.messages[1]).toMatchObject({ text: '合同约定的交付期限是签约后 30 日内。\n\n本轮没有修改文档。', state: 'complete' });
    host.queue('answer-text');
    await ask(m, '再看看');
    await idle(m);
    expect(systemTexts(host.accepted[2])).toContain('- 应用失败：改写交付期限（');
  });

  test('a write that does not verify is undone: "；已自动撤销" in the ledger, "document_verification_failed" to the model', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    m.document.doc.tamperReceipt = (result) => ({ ...result, changedOperationCount: 0 });
    host.queue('answer-text');
    act(() => m.c.confirmPendingAction());
    await idle(m);
    expect(m.document.doc.text).toBe(ORIGINAL);
    expect(m.c.error).toBeNull();
    expect(toolResults(host.accepted[1])[0]).toMatchObject({ error: { code: 'document_verification_failed' } });
    expect(String((toolResults(host.accepted[1])[0].error as Rec).message)).toContain('客户端已自动撤销本次写入；文档没有保留这次失败修改。');
    host.queue('answer-text');
    await ask(m, '再看看');
    await idle(m);
    expect(systemTexts(host.accepted[2])).toContain('SuperDoc 回执中的实际修改数量不正确。；已自动撤销');
  });

  test('a failed rollback ends the request: the error line, the workspace told, the message failed', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    m.document.doc.tamperReceipt = (result) => ({ ...result, changedOperationCount: 0 });
    m.document.doc.failUndo = 'ui.document.undoAction: action could not be undone (no effect).';
    act(() => m.c.confirmPendingAction());
    await idle(m);
    const message = 'SuperDoc 回执中的实际修改数量不正确。 自动撤销失败：ui.document.undoAction: action could not be undone (no effect).';
    expect(m.c.error).toBe(message);
    expect(m.reportError).toHaveBeenCalledWith(expect.objectContaining({ message, stage: 'rollback' }), '无法继续文档修改。');
    expect(m.c.messages[1].state).toBe('error');
    // the write is still in the document: the row says so rather than "not applied"
    expect(m.c.messages[1].activities?.at(-1)).toMatchObject({ kind: 'apply', label: '修改仍在文档中，未通过验证', state: 'failed' });
    expect(host.accepted).toHaveLength(1);
  });

  test('a failed rollback: the message says the change is in the document, unverified, and its undo stays offered', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    m.document.doc.tamperReceipt = (result) => ({ ...result, changedOperationCount: 0 });
    m.document.doc.failUndo = 'ui.document.undoAction: action could not be undone (no effect).';
    act(() => m.c.confirmPendingAction());
    await idle(m);
    expect(m.document.doc.text).toBe(REWRITTEN);
    const owner = m.c.messages[1];
    expect(owner.text).toBe('修改仍在文档中，未通过验证：改写交付期限\n\n自动撤销没有成功，文档已经改变。请检查文档，你可以再次撤销，或在保存前核对。');
    expect(owner.text).not.toContain('文档尚未改变');
    expect(m.c.latestAction).toMatchObject({ summary: '改写交付期限', verificationLabel: '未通过验证', revisionAfter: '1', undone: false, assistantMessageId: owner.id });
    // the undo may fail again: its own message, the change still offered
    act(() => m.c.undoLatestAction());
    await idle(m);
    expect(m.c.error).toBe('ui.document.undoAction: action could not be undone (no effect).');
    expect(m.reportError).toHaveBeenLastCalledWith(expect.any(Error), '无法撤销文档修改。');
    expect(m.c.latestAction?.undone).toBe(false);
    expect(m.document.doc.text).toBe(REWRITTEN);
    m.document.doc.failUndo = null;
    act(() => m.c.undoLatestAction());
    await idle(m);
    expect(m.c.error).toBeNull();
    expect(m.document.doc.text).toBe(ORIGINAL);
    expect(m.c.latestAction?.undone).toBe(true);
    expect(m.c.messages.at(-1)).toMatchObject({ text: '已撤销文档修改：改写交付期限', state: 'complete' });
    host.queue('answer-text');
    await ask(m, '现在呢？');
    await idle(m);
    expect(systemTexts(host.accepted.at(-1)!)).toContain('改写交付期限');
  });

  test.each<[string, (m: ReturnType<typeof mount>) => void, string, string]>([
    ['discard', (m) => m.c.discardPendingAction(), '该修改方案已取消，文档没有变化。', '用户放弃预览'],
    [
      'a new message',
      (m) => {
        m.c.setDraft('换个问题');
      },
      '该方案已被后续请求取代，未应用。',
      '被后续请求取代',
    ],
    ['a context action', (m) => m.c.runAction('comment.ask', { kind: 'comment', entity: { type: 'comment', id: 'c1' } }), '目标已经切换，这个旧方案未应用。', '目标已切换'],
  ])('dropped by %s: its note, the document unchanged', async (name, drop, note, detail) => {
    installCloud();
    const m = mount();
    await propose(m);
    act(() => drop(m));
    if (name === 'a new message') {
      host.queue('answer-text');
      act(() => m.c.send());
      await idle(m);
    }
    expect(m.c.pendingAction).toBeNull();
    expect(m.c.messages[1].text).toBe(`已生成本地修改预览。文档尚未改变，请检查下方差异后决定是否应用。\n\n${note}`);
    expect(m.document.doc.text).toBe(ORIGINAL);
    expect(m.document.doc.applies).toBe(0);
    host.queue('answer-text');
    await ask(m, '继续');
    await idle(m);
    expect(systemTexts(host.accepted.at(-1)!)).toContain(`- 已放弃：改写交付期限（${detail}）`);
  });

  test('undo: the text back, the receipt undone, a notice; a second undo does nothing', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    act(() => m.c.confirmPendingAction());
    await idle(m);
    const owner = m.c.latestAction!.assistantMessageId;
    act(() => m.c.undoLatestAction());
    await idle(m);
    expect(m.document.doc.text).toBe(ORIGINAL);
    expect(m.c.latestAction?.undone).toBe(true);
    expect(m.c.messages.find((x) => x.id === owner)!.text.endsWith('\n\n这项修改后来已撤销。')).toBe(true);
    expect(m.c.messages.at(-1)).toMatchObject({ role: 'assistant', text: '已撤销文档修改：改写交付期限', state: 'complete', citations: [] });
    expect(m.c.messages.at(-1)!.turnContext).toBeUndefined();
    const count = m.c.messages.length;
    act(() => m.c.undoLatestAction());
    expect(m.c.messages).toHaveLength(count);
    expect(m.reportError).not.toHaveBeenCalled();
  });

  test('an undo the engine refuses: its message shown, the workspace told, the receipt kept', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    act(() => m.c.confirmPendingAction());
    await idle(m);
    m.document.doc.edit('后来又改了');
    act(() => m.c.undoLatestAction());
    await idle(m);
    expect(m.c.error).toBe('ui.document.undoAction: the document changed after this action.');
    expect(m.reportError).toHaveBeenCalledWith(expect.any(Error), '无法撤销文档修改。');
    expect(m.c.latestAction?.undone).toBe(false);
    expect(m.document.doc.text).toBe('后来又改了');
  });

  test('a stale proposal is refused at confirmation', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    act(() => m.rerender({ id: 'doc2' }));
    act(() => m.c.confirmPendingAction());
    expect(m.c.error).toBe('修改预览已失效，请重新生成。');
    expect(m.c.pendingAction).toBeNull();
    expect(m.document.doc.applies).toBe(0);
  });
});

// --- a model's slips: each becomes a repair round or a clear message, and no
// "done" stands where nothing was written.

const NO_CHANGE_LINE = '本轮没有修改文档。';
const ANSWER = '合同约定的交付期限是签约后 30 日内。';
const HOST_NAME = /^[A-Za-z0-9_-]{1,64}$/;

function unknownToolRound(count: number, name = 'functions.document_search'): RecordedEvent[] {
  return [
    { type: 'started', runId: '{runId}' },
    ...Array.from({ length: count }, (_, i) => ({ type: 'tool_call', runId: '{runId}', id: `call_${i}`, name, arguments: { query: '期限' }, rawArguments: '{"query":"期限"}' })),
    { type: 'done', runId: '{runId}', usage: null },
  ];
}

function echoAndReplies(request: { messages: unknown[] }): { echo: Rec; replies: Rec[] } {
  const messages = request.messages as Rec[];
  const at = messages.findIndex((message) => message.role === 'assistant' && Array.isArray(message.toolCalls));
  const echo = messages[at];
  const replies = messages.slice(at + 1).filter((message) => message.role === 'tool');
  return { echo, replies };
}

describe("a model's slips", () => {
  test.each<[string, string | RecordedEvent[], string | null]>([
    ['a dotted tool name', 'malformed-tool-name', 'unknown_tool'],
    ['a tool-call id over 200 characters', 'overlong-tool-call-id', null],
    // JavaScript's trim() takes U+FEFF for white space; the host does not, and refuses the space before it
    ['a tool-call id ending in a space and U+FEFF', 'bom-tool-call-id', null],
    ['two calls under one id', [
      { type: 'started', runId: '{runId}' },
      { type: 'tool_call', runId: '{runId}', id: 'dup', name: 'document_search', arguments: { query: '期限' }, rawArguments: '{"query":"期限"}' },
      { type: 'tool_call', runId: '{runId}', id: 'dup', name: 'document_search', arguments: { query: '签约' }, rawArguments: '{"query":"签约"}' },
      { type: 'done', runId: '{runId}', usage: null },
    ], null],
    ['a name with spaces and a thousand characters', [
      { type: 'started', runId: '{runId}' },
      { type: 'tool_call', runId: '{runId}', id: 'call 1', name: `document rewrite ${'x'.repeat(1_000)}`, arguments: {}, rawArguments: '{}' },
      { type: 'done', runId: '{runId}', usage: null },
    ], 'unknown_tool'],
  ])('%s: the repair round reaches the host and the model answers', async (_name, reply, code) => {
    installCloud();
    host.queue(reply, 'answer-text');
    const m = mount();
    await ask(m, '把期限改成 15 日');
    await idle(m);
    expect(host.refused.map((entry) => entry.message)).toEqual([]);
    expect(m.c.error).toBeNull();
    expect(host.accepted).toHaveLength(2);
    const { echo, replies } = echoAndReplies(host.accepted[1]);
    const calls = echo.toolCalls as { id: string; function: { name: string } }[];
    expect(replies.map((r) => r.toolCallId)).toEqual(calls.map((call) => call.id));
    for (const call of calls) expect(call.function.name.trim()).toMatch(HOST_NAME);
    expect(new Set(calls.map((call) => call.id)).size).toBe(calls.length);
    if (code) expect(JSON.parse(String(replies[0].content))).toMatchObject({ ok: false, error: { code } });
    expect(m.c.messages[1].state).toBe('complete');
    expect(m.c.messages[1].text.startsWith(ANSWER)).toBe(true);
  });

  test.each<[string, string, string[], boolean]>([
    // neither name is a tool: both are refused, and neither echo may pass for the real read tool
    ['a dotted read-tool name and a dotted lookalike', 'misnamed-read-tools', ['functions.document_search', 'document.search'], false],
    ['a read-tool name with spaces round it', 'padded-read-tool', ['document_search'], true],
  ])('a plain question, %s: read as a read-only turn, not a failed change', async (_name, reply, asked, runs) => {
    installCloud();
    host.queue(reply, 'answer-text');
    const m = mount();
    await ask(m, '交付期限是多久？');
    await idle(m);
    expect(m.c.error).toBeNull();
    const { echo, replies } = echoAndReplies(host.accepted[1]);
    const echoed = (echo.toolCalls as { function: { name: string } }[]).map((call) => call.function.name);
    for (const name of echoed) expect(name).toMatch(HOST_NAME);
    if (runs) {
      expect(echoed).toEqual(asked);
      expect(replies.map((r) => JSON.parse(String(r.content)).ok)).toEqual([true]);
    } else {
      expect(echoed.some((name) => name === 'document_search')).toBe(false);
      expect(replies.map((r) => JSON.parse(String(r.content)).ok)).toEqual(asked.map(() => false));
      expect(String(JSON.parse(String(replies[0].content)).error.message)).toContain(asked[0]);
    }
    const message = m.c.messages[1];
    expect(message).toMatchObject({ text: ANSWER, state: 'complete' });
    expect((message.activities ?? []).filter((a) => a.state === 'failed' || a.kind !== 'read')).toEqual([]);
  });

  test('a dotted name: the reply names the tool the model asked for', async () => {
    installCloud();
    host.queue('malformed-tool-name', 'answer-text');
    const m = mount();
    await ask(m, '把期限改成 15 日');
    await idle(m);
    const { replies } = echoAndReplies(host.accepted[1]);
    expect(String((JSON.parse(String(replies[0].content)).error as Rec).message)).toContain('functions.document_rewrite_text');
  });

  test.each([
    ['calls that come without their index', 'unindexed-tool-calls', 2],
    ['an answer that starts with a byte-order mark', 'bom-stream', 0],
  ])('%s: the page gets every call and all the text', async (_name, reply, reads) => {
    installCloud();
    host.queue(reply, 'answer-text');
    const m = mount();
    await ask(m, '交付期限？');
    await idle(m);
    expect(m.c.error).toBeNull();
    if (reads > 0) {
      expect(toolResults(host.accepted[1])).toHaveLength(reads);
      expect(toolResults(host.accepted[1]).every((result) => result.ok === true)).toBe(true);
    }
    expect(m.c.messages[1]).toMatchObject({ text: ANSWER, state: 'complete' });
  });

  test.each([
    // three calls a round: the closing round after the round bound would carry 66 messages
    ['three calls a round up to the round bound', 3, [false, false, false, false, true]],
    // four calls a round: the host's 64 messages come before the round bound
    ['four calls a round', 4, [false, false, false, false, true]],
  ])('%s: the request never passes the host limits; a closing round ends the turn', async (_name, perRound, pattern) => {
    installCloud();
    cloud.catalog = { revision: 1, updatedAt: 'x', defaults: { chat: 'wide' }, models: [model('wide', { contextWindow: 1_000_000 })], account: null };
    const rounds = Array.from({ length: 40 }, (_, i) => (pattern[i % pattern.length] ? 'three-searches' : unknownToolRound(perRound)));
    host.queue(...rounds);
    const m = mount();
    await ask(m, '把所有期限改成 15 日');
    await idle(m);
    const closing = host.accepted.at(-1)!;
    expect(closing.tools).toEqual([]);
    expect(host.accepted.slice(0, -1).every((request) => (request.tools ?? []).length > 0)).toBe(true);
    expect(m.c.error).toBeNull();
    expect(host.refused).toEqual([]);
    for (const request of host.accepted) expect(request.messages.length).toBeLessThanOrEqual(64);
    expect(m.c.messages[1].state).toBe('complete');
    expect(m.c.messages[1].text).not.toContain('请缩小选区');
  });

  test('a retryable failed write, then the model says it is done: the no-change line, no tick on a write', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    m.document.doc.edit('别人改过的文字');
    host.queue('claimed-done');
    act(() => m.c.confirmPendingAction());
    await idle(m);
    expect(m.document.doc.applies).toBe(0);
    const message = m.c.messages[1];
    expect(message.text).toBe(`已完成修改，交付期限已改为签约后 15 日内。\n\n${NO_CHANGE_LINE}`);
    const ticked = (message.activities ?? []).filter((a) => a.state === 'complete' && a.kind !== 'read');
    expect(ticked.map((a) => a.label)).toEqual(['已生成修改预览']);
    expect(message.activities?.find((a) => a.kind === 'apply')).toMatchObject({ label: '文档修改未应用', state: 'failed' });
  });

  test('a write under a prefixed name, then the model says it is done: the repair, the no-change line, no ticked read', async () => {
    installCloud();
    host.queue('malformed-tool-name', 'claimed-done');
    const m = mount();
    await ask(m, '把期限改成 15 日');
    await idle(m);
    expect(m.c.error).toBeNull();
    const { replies } = echoAndReplies(host.accepted[1]);
    expect(JSON.parse(String(replies[0].content))).toMatchObject({ ok: false, error: { code: 'unknown_tool' } });
    const message = m.c.messages[1];
    expect(message.text).toBe(`已完成修改，交付期限已改为签约后 15 日内。\n\n${NO_CHANGE_LINE}`);
    expect(message.activities?.map((a) => [a.kind, a.state])).not.toContainEqual(['read', 'complete']);
    expect(message.activities?.[0]).toMatchObject({ kind: 'edit' });
    expect(m.document.doc.applies).toBe(0);
  });

  test.each([
    ['functions.document_rewrite_text', true],
    ['document.rewrite.text', true],
    ['tools.functions.document_rewrite_text', true],
    ['functions.document_search', false],
    ['document.search', false],
    ['make_coffee', false],
  ])('a call named %s, then a claim of done: the no-change line is %s', async (name, attempted) => {
    installCloud();
    const round: RecordedEvent[] = [
      { type: 'started', runId: '{runId}' },
      { type: 'tool_call', runId: '{runId}', id: 'call_1', name, arguments: { query: '期限' }, rawArguments: '{"query":"期限"}' },
      { type: 'done', runId: '{runId}', usage: null },
    ];
    host.queue(round, 'claimed-done');
    const m = mount();
    await ask(m, '把期限改成 15 日');
    await idle(m);
    expect(m.c.messages[1].text.endsWith(NO_CHANGE_LINE)).toBe(attempted);
    expect(m.c.messages[1].activities?.[0].kind).toBe(attempted ? 'edit' : 'read');
  });

  test('a write the plan check refuses, then the model says it is done: the no-change line', async () => {
    installCloud();
    host.queue('missing-target-rewrite', 'claimed-done');
    const m = mount();
    await ask(m, '把期限改成 15 日');
    await idle(m);
    const message = m.c.messages[1];
    expect(message.text.endsWith(`\n\n${NO_CHANGE_LINE}`)).toBe(true);
    expect((message.activities ?? []).filter((a) => a.state === 'complete' && a.kind !== 'read')).toEqual([]);
  });

  test('an answer-only turn and an applied write carry no no-change line', async () => {
    installCloud();
    host.queue('answer-text');
    const m = mount();
    await ask(m, '交付期限？');
    await idle(m);
    expect(m.c.messages[1].text).toBe(ANSWER);
    await propose(m);
    act(() => m.c.confirmPendingAction());
    await idle(m);
    expect(m.c.messages[3].text).not.toContain(NO_CHANGE_LINE);
  });

  test('a failed automatic undo: the activity says the change is still in the document, unverified', async () => {
    installCloud();
    const m = mount();
    await propose(m);
    m.document.doc.tamperReceipt = (result) => ({ ...result, changedOperationCount: 0 });
    m.document.doc.failUndo = 'ui.document.undoAction: action could not be undone (no effect).';
    act(() => m.c.confirmPendingAction());
    await idle(m);
    expect(m.document.doc.text).toBe(REWRITTEN);
    const apply = m.c.messages[1].activities?.find((a) => a.kind === 'apply');
    expect(apply).toMatchObject({ label: '修改仍在文档中，未通过验证', state: 'failed' });
    expect(m.c.messages[1].text).not.toContain(NO_CHANGE_LINE);
  });
});
