// The choices a turn of the assistant is asked under: the model, from the
// account's catalogue, the knowledge bases searched for it, both kept in web
// storage between sessions, and the document target a context action locked
// for the turns that follow.
import { aiApi } from './aiApi';
import { isPlainObject } from './chatTypes';
import {
  chooseModel,
  isUsableModel,
  keepListedKnowledgeBases,
  readSelectedModel,
  toggleKnowledgeBase as toggledKnowledgeBases,
  writeSelectedKnowledgeBases,
  writeSelectedModel,
} from './conversationMemory';
import { AssistantStorePart, type AiKnowledgeBase, type AiModelDefinition } from './assistantState';
import type { ContextTarget } from './turnContext';

export interface ModelCatalog {
  defaults: { chat?: string | null };
  models: AiModelDefinition[];
}

function readCatalog(value: unknown): ModelCatalog {
  const record = isPlainObject(value) ? value : {};
  const defaults = isPlainObject(record.defaults) ? (record.defaults as ModelCatalog['defaults']) : {};
  const models = (Array.isArray(record.models) ? record.models : []).filter(
    (model): model is AiModelDefinition => isPlainObject(model) && typeof model.id === 'string' && typeof model.displayName === 'string',
  );
  return { defaults, models: models.map((model) => ({ ...model, capabilities: Array.isArray(model.capabilities) ? model.capabilities.filter((c) => typeof c === 'string') : [] })) };
}

function readKnowledgeBases(value: unknown): AiKnowledgeBase[] {
  const items = isPlainObject(value) && Array.isArray(value.items) ? value.items : [];
  return items.filter((item): item is AiKnowledgeBase => isPlainObject(item) && typeof item.id === 'string');
}

export class AssistantChoices extends AssistantStorePart {
  /** Null until a load succeeds; a turn without it loads it itself. */
  catalog: ModelCatalog | null = null;
  private catalogLoaded = false;
  private knowledgeLoaded = false;
  /** The target a context action locked; the turns that follow read it until it is cleared or no longer resolves. */
  lockedContext: { target: ContextTarget; label: string } | null = null;

  readonly setOpen = (open: boolean) => {
    this.set({ open });
    if (open) this.loadChoices();
  };

  readonly selectModel = (id: string) => {
    this.set({ selectedModelId: id });
    writeSelectedModel(id);
  };

  readonly toggleKnowledgeBase = (id: string) => {
    const next = toggledKnowledgeBases(this.state.selectedKnowledgeBaseIds, id);
    this.set({ selectedKnowledgeBaseIds: next });
    writeSelectedKnowledgeBases(next);
  };

  readonly clearContext = () => {
    this.lockedContext = null;
    this.set({ activeContextLabel: null });
  };

  /** The two loads the open panel needs, each at most once while the view lives. */
  loadChoices(): void {
    if (!this.state.open || !this.mounted) return;
    if (!this.catalog && !this.catalogLoaded && !this.state.modelsLoading) this.loadCatalog().catch((error) => this.showError(error));
    if (!this.knowledgeLoaded && !this.state.knowledgeLoading) this.loadKnowledgeBases().catch((error) => this.showError(error));
  }

  async loadCatalog(): Promise<ModelCatalog | null> {
    this.set({ modelsLoading: true });
    try {
      const catalog = readCatalog(await aiApi.getModelCatalog());
      if (!this.mounted) return null;
      this.catalog = catalog;
      const usable = catalog.models.filter(isUsableModel);
      const stored = readSelectedModel();
      const chosen = chooseModel(usable, catalog.defaults.chat, stored !== '' ? stored : this.state.selectedModelId);
      this.set({ models: usable, selectedModelId: chosen });
      writeSelectedModel(chosen);
      return catalog;
    } finally {
      if (this.mounted) {
        this.catalogLoaded = true;
        this.set({ modelsLoading: false });
      }
    }
  }

  private async loadKnowledgeBases(): Promise<void> {
    this.set({ knowledgeLoading: true });
    try {
      const items = readKnowledgeBases(await aiApi.listKnowledgeBases());
      if (!this.mounted) return;
      const kept = keepListedKnowledgeBases(this.state.selectedKnowledgeBaseIds, items.map((item) => item.id));
      this.set({ knowledgeBases: items, selectedKnowledgeBaseIds: kept });
      writeSelectedKnowledgeBases(kept);
    } finally {
      if (this.mounted) {
        this.knowledgeLoaded = true;
        this.set({ knowledgeLoading: false });
      }
    }
  }
}
