// A bare page for the assistant panel's browser test and benchmark: a view
// laid out like a document view (toolbar row over the page area) holding the
// panel, driven by a scripted controller the test reaches through
// window.__panel.
import { StrictMode, useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import '../../../styles/global.css';
import { AssistantPanel } from '../../../assistant/AssistantPanel';
import { CompletedMarkdown } from '../../../assistant/ChatMessage';
import { clearFormulaCache } from '../../../assistant/chatMarkdown';
import type { AssistantPanelController, PanelConversationMessage } from '../../../assistant/panelTypes';

type ControllerState = Omit<AssistantPanelController, 'setOpen' | 'setDraft' | 'selectModel' | 'toggleKnowledgeBase' | 'clearContext' | 'clearConversation' | 'send' | 'stop' | 'confirmPendingAction' | 'discardPendingAction' | 'undoLatestAction'>;

interface BenchFigures {
  frames: number[];
  /** Of each frame, the part spent in React before layout. */
  scripts: number[];
  completion: number;
  wholeCold: number;
  wholeWarm: number;
}

declare global {
  interface Window {
    __panel?: {
      calls: string[];
      set(partial: Partial<ControllerState>): void;
      state(): ControllerState;
      streamAnswer(question: string, answer: string, chunk: number): Promise<void>;
      bench(answer: string, frames: number): Promise<BenchFigures>;
    };
  }
}

const initial: ControllerState = {
  open: true,
  phase: 'idle',
  messages: [],
  draft: '',
  error: null,
  models: [
    { id: 'model-a', displayName: '通用模型', capabilities: ['chat', 'streaming', 'tool_call', 'vision'], recommended: true },
    { id: 'model-b', displayName: '快速模型', capabilities: ['chat', 'streaming', 'tool_call'], recommended: false },
  ],
  selectedModelId: 'model-a',
  modelsLoading: false,
  knowledgeBases: [{ id: 'kb1', name: '合同范本库', status: 'ready', documentCount: 12 }],
  selectedKnowledgeBaseIds: [],
  knowledgeLoading: false,
  activeContextLabel: null,
  pendingAction: null,
  latestAction: null,
  focusVersion: 0,
};

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
let counter = 0;
const id = (prefix: string) => `${prefix}_${(counter += 1)}`;

function Page() {
  const [state, setState] = useState(initial);
  const stateRef = useRef(state);
  stateRef.current = state;
  const calls = useRef<string[]>([]);
  const [whole, setWhole] = useState<string | null>(null);

  useEffect(() => {
    const update = (partial: Partial<ControllerState>) => setState((current) => ({ ...current, ...partial }));
    const replaceMessage = (messageId: string, change: Partial<PanelConversationMessage>) =>
      setState((current) => ({
        ...current,
        messages: current.messages.map((m) => (m.id === messageId ? { ...m, ...change } : m)),
      }));
    window.__panel = {
      calls: calls.current,
      set: update,
      state: () => stateRef.current,
      async streamAnswer(question, answer, chunk) {
        const assistantId = id('assistant');
        update({
          phase: 'generating',
          messages: [
            ...stateRef.current.messages,
            { id: id('user'), role: 'user', text: question, state: 'complete', citations: [], turnContext: { scopeLabel: '当前文档', scopeSource: 'live' } },
            { id: assistantId, role: 'assistant', text: '', state: 'streaming', citations: [] },
          ],
        });
        await nextFrame();
        for (let end = chunk; end < answer.length + chunk; end += chunk) {
          replaceMessage(assistantId, { text: answer.slice(0, end) });
          await nextFrame();
        }
        replaceMessage(assistantId, { text: answer, state: 'complete' });
        update({ phase: 'idle' });
        await nextFrame();
      },
      async bench(answer, frames) {
        const assistantId = id('assistant');
        flushSync(() =>
          update({
            phase: 'generating',
            messages: [
              { id: id('user'), role: 'user', text: '请写一份带公式的长篇说明', state: 'complete', citations: [] },
              { id: assistantId, role: 'assistant', text: '', state: 'streaming', citations: [] },
            ],
          }),
        );
        clearFormulaCache();
        const size = Math.ceil(answer.length / frames);
        const costs: number[] = [];
        const scripts: number[] = [];
        for (let frame = 1; frame <= frames; frame += 1) {
          await nextFrame();
          const start = performance.now();
          flushSync(() => replaceMessage(assistantId, { text: answer.slice(0, frame * size) }));
          scripts.push(performance.now() - start);
          void document.body.offsetHeight;
          costs.push(performance.now() - start);
        }
        await nextFrame();
        const completionStart = performance.now();
        flushSync(() => {
          replaceMessage(assistantId, { text: answer, state: 'complete' });
          update({ phase: 'idle' });
        });
        void document.body.offsetHeight;
        const completion = performance.now() - completionStart;
        const renderWhole = async (cold: boolean) => {
          flushSync(() => setWhole(null));
          await nextFrame();
          if (cold) clearFormulaCache();
          const start = performance.now();
          flushSync(() => setWhole(answer));
          void document.body.offsetHeight;
          return performance.now() - start;
        };
        const wholeCold = await renderWhole(true);
        const wholeWarm = await renderWhole(false);
        flushSync(() => setWhole(null));
        return { frames: costs, scripts, completion, wholeCold, wholeWarm };
      },
    };
  }, []);

  const record = (name: string) => () => {
    calls.current.push(name);
  };
  const controller: AssistantPanelController = {
    ...state,
    setOpen: (open) => {
      calls.current.push(`setOpen:${open}`);
      setState((s) => ({ ...s, open }));
    },
    setDraft: (draft) => setState((s) => ({ ...s, draft })),
    selectModel: (modelId) => {
      calls.current.push(`selectModel:${modelId}`);
      setState((s) => ({ ...s, selectedModelId: modelId }));
    },
    toggleKnowledgeBase: record('toggleKnowledgeBase'),
    clearContext: record('clearContext'),
    clearConversation: record('clearConversation'),
    send: () => {
      calls.current.push(`send:${stateRef.current.draft}`);
      setState((s) => ({ ...s, draft: '' }));
    },
    stop: record('stop'),
    confirmPendingAction: record('confirmPendingAction'),
    discardPendingAction: record('discardPendingAction'),
    undoLatestAction: record('undoLatestAction'),
  };

  return (
    <div className="panelTestView" style={{ position: 'relative', display: 'grid', gridTemplateRows: 'var(--toolbar-height) minmax(0, 1fr)', height: '100%', overflow: 'hidden', background: 'var(--color-canvas)' }}>
      <div role="toolbar" aria-label="文档工具栏" style={{ borderBottom: '1px solid var(--color-border)', background: 'var(--color-chrome)' }} />
      <div style={{ overflow: 'auto', padding: 24 }}>
        <div style={{ width: 600, maxWidth: '100%', height: 900, margin: '0 auto', background: 'var(--color-paper)', boxShadow: 'var(--shadow-page)' }} />
        {whole !== null && (
          <div data-whole-render="true" style={{ width: 320 }}>
            <CompletedMarkdown text={whole} />
          </div>
        )}
      </div>
      <AssistantPanel controller={controller} />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Page />
  </StrictMode>,
);
