import { afterEach, expect, test, vi } from 'vitest';
import type { VrelIpc } from '../shell/ipc';
import { aiApi } from './aiApi';
import { createId } from './ids';

afterEach(() => {
  delete window.__VREL_IPC__;
  vi.unstubAllGlobals();
});

test('each wrapper calls its command with the argument keys the host reads', async () => {
  const calls: { command: string; args: unknown }[] = [];
  window.__VREL_IPC__ = {
    invoke: async (command: string, args?: unknown) => {
      calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
      return {};
    },
    transformCallback: () => 7,
    unregisterCallback: () => {},
    listen: async () => 0,
    unlisten: async () => {},
  } as VrelIpc;
  await aiApi.getModelCatalog();
  await aiApi.listKnowledgeBases();
  await aiApi.searchKnowledge('交付', ['kb1', ' kb2 ']);
  await aiApi.streamChat({ runId: 'run_1', conversationId: 'c', messageId: 'm', model: 'x', messages: [{ role: 'user', content: 'q' }] }, () => {});
  await aiApi.cancelRun('run_1');
  expect(calls).toEqual([
    { command: 'ai_get_model_catalog', args: {} },
    { command: 'ai_list_knowledge_bases', args: {} },
    { command: 'ai_search_knowledge', args: { request: { query: '交付', knowledgeBaseIds: ['kb1', ' kb2 '], limit: 6 } } },
    { command: 'ai_stream_chat', args: { request: { runId: 'run_1', conversationId: 'c', messageId: 'm', model: 'x', messages: [{ role: 'user', content: 'q' }] }, onEvent: '__CHANNEL__:7' } },
    { command: 'ai_cancel_run', args: { runId: 'run_1' } },
  ]);
});

test('ids: prefix, underscore and a UUID; a time and a random number without the facility', () => {
  expect(createId('run')).toMatch(/^run_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  expect(createId('run')).not.toBe(createId('run'));
  vi.stubGlobal('crypto', {});
  expect(createId('memory')).toMatch(/^memory_\d+_0\.\d+$|^memory_\d+_0$/);
});
