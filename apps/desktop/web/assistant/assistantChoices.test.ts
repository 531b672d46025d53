// The assistant's choices alone, over a bridge that answers only the
// catalogue and knowledge-base commands: what the loads keep of the choices
// web storage remembers.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { VrelIpc } from '../shell/ipc';
import { AssistantChoices } from './assistantChoices';
import { AssistantStateStore } from './assistantState';
import { SELECTED_MODEL_STORAGE_KEY } from './conversationMemory';
import { catalogModel as model } from './testing/catalogModel';

let cloud: { catalog: unknown; knowledge: unknown };

beforeEach(() => {
  window.localStorage.clear();
  cloud = { catalog: { revision: 1, updatedAt: 'x', defaults: { chat: 'm1' }, models: [model('m1'), model('m2', { recommended: true })], account: null }, knowledge: { items: [] } };
  window.__VREL_IPC__ = {
    invoke: async (command: string) => {
      if (command === 'ai_get_model_catalog') return cloud.catalog;
      if (command === 'ai_list_knowledge_bases') return cloud.knowledge;
      throw new Error(`unexpected command ${command}`);
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
    listen: async () => 0,
    unlisten: async () => {},
  } as VrelIpc;
});
afterEach(() => {
  delete window.__VREL_IPC__;
});

function choicesOfOneView() {
  const stateStore = new AssistantStateStore(() => ({ document: { id: 'doc1', name: '合同.docx' }, getController: () => null, reportError: () => {} }));
  return { choices: new AssistantChoices(stateStore), state: () => stateStore.getState() };
}

test('a stored model that is no longer usable gives way to the default and is stored; a vanished base is dropped', async () => {
  window.localStorage.setItem(SELECTED_MODEL_STORAGE_KEY, 'gone');
  window.localStorage.setItem('vrel-office.ai.knowledge-bases.v1', JSON.stringify(['kb1', 'kb-gone']));
  cloud.knowledge = { items: [{ id: 'kb1', name: '合同库', status: 'ready', documentCount: 3 }] };
  const m = choicesOfOneView();
  m.choices.setOpen(true);
  await vi.waitFor(() => expect(m.state().selectedModelId).toBe('m1'));
  await vi.waitFor(() => expect(m.state().selectedKnowledgeBaseIds).toEqual(['kb1']));
  expect(window.localStorage.getItem(SELECTED_MODEL_STORAGE_KEY)).toBe('m1');
  expect(JSON.parse(window.localStorage.getItem('vrel-office.ai.knowledge-bases.v1')!)).toEqual(['kb1']);
});
