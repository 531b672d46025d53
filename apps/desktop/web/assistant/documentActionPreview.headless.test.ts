// @vitest-environment node
// The preview check, the verified apply and the undo check on the real engine
// without a page: a compiled rewrite, its cards and signature, the apply and
// its receipt, the undo, and a host whose receipt lies about the new revision.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test } from 'vitest';
import { createDocumentFacet } from '../document-engine/documentFacet';
import { docxCorpus, docxFixturesDir } from '../tests/fixtures';
import { headlessEditors } from '../tests/headlessEditor';
import type { AgentToolCall } from './chatTypes';
import { setDocumentActionContractLoader } from './documentActionCatalog';
import { applyDocumentActionWithVerification, previewCompiledPlan, undoLatestDocumentAction, type DocumentActionHost } from './documentActionPreview';
import { buildDocumentActionToolRegistry } from './documentActionTools';
import { DocumentContextIndex, type DocumentExtraction } from './documentContextIndex';
import { compileToolPlan } from './toolPlan';

const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

const ENGINE_TIMEOUT = 180_000;
const openEditor = headlessEditors();

type Rec = Record<string, unknown>;

async function openHost(name: string) {
  const editor = await openEditor(readFileSync(join(docxFixturesDir, name)));
  const facet = createDocumentFacet({ activeEditor: editor as never, config: { documentMode: 'viewing' } }, { begin: () => () => [] });
  const host: DocumentActionHost = {
    previewDocumentActions: (action) => facet.previewActions!(action),
    applyDocumentActions: (action) => facet.applyActions!(action),
    undoDocumentAction: (request) => facet.undoAction!(request),
  };
  return { host, extract: () => facet.extract() as unknown as DocumentExtraction };
}

let sequence = 0;
async function rewritePlan(extract: () => DocumentExtraction) {
  setDocumentActionContractLoader(null);
  const extraction = extract();
  const index = new DocumentContextIndex(extraction);
  const evidence = index.getInitialEvidence('paragraph', 4_000);
  const scope = { document: true, blockTargets: index.getActionTargets(evidence.blockIds), literalText: index.getBlocks(evidence.blockIds).map((b) => b.text).join('\n') };
  const registry = await buildDocumentActionToolRegistry({ label: '当前文档', scope });
  const source = index.getBlocks(evidence.blockIds).find((b) => b.text.trim().length >= 8)!;
  const args = { summary: '改写一句', target: { kind: 'block', nodeType: source.type, nodeId: source.nodeId }, args: { replacement: { text: '改写后的段落' } } };
  const call: AgentToolCall = { id: 'call_1', name: 'document_rewrite_text', arguments: args, rawArguments: JSON.stringify(args) };
  sequence += 1;
  const plan = compileToolPlan([call], { revision: extraction.revision, scope, registry, createActionId: () => `document_action_${sequence}`, boundTarget: null });
  return { plan, source, extraction };
}

describe('on the headless engine', () => {
  test(
    'a rewrite previews to one card, twice to one signature; apply verifies; undo checks',
    async () => {
      const { host, extract } = await openHost('par-known-paragraphs.docx');
      const { plan, source, extraction } = await rewritePlan(extract);
      const first = previewCompiledPlan(host, plan);
      expect(first.changes).toHaveLength(1);
      expect(first.changes[0]).toMatchObject({ kind: 'replace', label: '替换文字', matchCount: 1 });
      // the engine's matched text holds a placeholder for each inline object the extraction leaves out
      expect(first.changes[0].hunks).toHaveLength(1);
      expect(first.changes[0].hunks[0].before.replace(/\uFFFC/g, '')).toBe(source.text);
      expect(first.changes[0].hunks[0].after).toBe('改写后的段落');
      expect(previewCompiledPlan(host, plan).signature).toBe(first.signature);
      expect(extract().revision).toBe(extraction.revision);

      const applied = applyDocumentActionWithVerification(host, plan.input, previewCompiledPlan(host, plan));
      expect(applied.changedOperationCount).toBe(1);
      const revisionAfter = (applied.receipt.receipt as { revision: { after: string } }).revision.after;
      expect(revisionAfter).not.toBe(extraction.revision);
      expect(extract().blocks.find((b) => b.nodeId === source.nodeId)?.text).toBe('改写后的段落');

      undoLatestDocumentAction(host, plan.input.actionId, revisionAfter);
      expect(extract().blocks.map((b) => b.text)).toEqual(extraction.blocks.map((b) => b.text));
      // the same undo again is refused by the engine: the action is no longer the latest
      expect(() => undoLatestDocumentAction(host, plan.input.actionId, revisionAfter)).toThrow(/no longer the latest applied action/);
    },
    ENGINE_TIMEOUT,
  );

  test(
    'a wrapper altering revision.after: undone at once, stage verification, the text as before',
    async () => {
      const { host, extract } = await openHost('par-known-paragraphs.docx');
      const { plan, extraction } = await rewritePlan(extract);
      const confirmed = previewCompiledPlan(host, plan);
      let realAfter = '';
      // The wrapper claims the apply made no new revision and speaks its own
      // numbering to the undo as well, so only the receipt check can catch it.
      const wrapper: DocumentActionHost = {
        ...host,
        applyDocumentActions: (action) => {
          const result = host.applyDocumentActions(action) as { receipt: { revision: { before: string; after: string } } } & Rec;
          realAfter = result.receipt.revision.after;
          return { ...result, receipt: { ...result.receipt, revision: { ...result.receipt.revision, after: result.receipt.revision.before } } };
        },
        undoDocumentAction: (request) => {
          const answer = host.undoDocumentAction({ ...request, expectedRevision: realAfter }) as { revision: Rec } & Rec;
          return { ...answer, revision: { ...answer.revision, before: request.expectedRevision } };
        },
      };
      let failure: Rec | null = null;
      try {
        applyDocumentActionWithVerification(wrapper, plan.input, confirmed);
      } catch (error) {
        failure = error as Rec;
      }
      expect(failure).toMatchObject({ name: 'DocumentActionApplicationFailure', stage: 'verification', retryable: true, rolledBack: true, message: 'SuperDoc 没有产生可验证的新文档版本。' });
      expect(extract().blocks.map((b) => b.text)).toEqual(extraction.blocks.map((b) => b.text));
    },
    ENGINE_TIMEOUT,
  );

  test(
    'a wrapper altering a step of the receipt: automatic undo, stage verification',
    async () => {
      const { host, extract } = await openHost('par-known-paragraphs.docx');
      const { plan, extraction } = await rewritePlan(extract);
      const confirmed = previewCompiledPlan(host, plan);
      const undoRequests: unknown[] = [];
      const wrapper: DocumentActionHost = {
        ...host,
        applyDocumentActions: (action) => {
          const result = host.applyDocumentActions(action) as { receipt: { steps: Rec[]; revision: Rec } } & Rec;
          // a step that no longer matches what the user confirmed
          return { ...result, receipt: { ...result.receipt, steps: result.receipt.steps.map((step) => ({ ...step, matchCount: 2 })) } };
        },
        undoDocumentAction: (request) => {
          undoRequests.push(request);
          return host.undoDocumentAction(request);
        },
      };
      let failure: Rec | null = null;
      try {
        applyDocumentActionWithVerification(wrapper, plan.input, confirmed);
      } catch (error) {
        failure = error as Rec;
      }
      expect(failure).toMatchObject({ stage: 'verification', retryable: true, rolledBack: true, message: 'SuperDoc 未确认第 1 项修改已生效。' });
      expect(undoRequests).toHaveLength(1);
      expect(extract().blocks.map((b) => b.text)).toEqual(extraction.blocks.map((b) => b.text));
    },
    ENGINE_TIMEOUT,
  );
});
