// @vitest-environment node
// The assistant's view of real documents, through the real engine without a
// page: the index of every fixture and of generated long documents, the read
// tools at the budgets of common context windows, and an index per revision.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test } from 'vitest';
import { createDocumentFacet } from '../document-engine/documentFacet';
import { docxCorpus, docxFixturesDir } from '../tests/fixtures';
import { headlessEditors } from '../tests/headlessEditor';
import { generatedDocument, mixedDocument } from '../../../../bench/assistant/documents.mjs';
import type { AgentToolCall } from './chatTypes';
import { ACTION_TARGET_BLOCK_TYPES, DocumentContextIndex, type DocumentExtraction } from './documentContextIndex';
import { documentActionContractAvailable, setDocumentActionContractLoader } from './documentActionCatalog';
import { buildDocumentActionToolRegistry, findOperation } from './documentActionTools';
import { EVIDENCE_CHARACTER_LIMIT, READ_TOOL_MESSAGE_CHARACTER_LIMIT, hasLoneSurrogate } from './hostLimits';
import { executeReadTools } from './readTools';
import { planTokenBudget } from './tokenBudget';
import { compileToolPlan } from './toolPlan';

// Without the shared corpus every case here is skipped, with one line saying
// what is missing (a failure under CI).
const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

const WINDOWS = [8_192, 32_000, 64_000, 128_000, 1_000_000];
const ENGINE_TIMEOUT = 120_000;
const fixtures = corpus === null ? [] : readdirSync(docxFixturesDir).filter((name) => name.endsWith('.docx')).sort();
const openEditor = headlessEditors();

async function open(bytes: Uint8Array) {
  const editor = await openEditor(bytes);
  const facet = createDocumentFacet({ activeEditor: editor as never, config: { documentMode: 'viewing' } }, { begin: () => () => [] });
  return { editor, facet, extract: () => facet.extract() as unknown as DocumentExtraction };
}

// JSON text with the escape of a surrogate that has no partner: the host refuses the whole request.
const LONE_ESCAPE = /\\ud[89ab][0-9a-f]{2}(?!\\ud[c-f][0-9a-f]{2})|(?<!\\ud[89ab][0-9a-f]{2})\\ud[c-f][0-9a-f]{2}/i;

function checkIndex(index: DocumentContextIndex, extraction: DocumentExtraction) {
  expect(index.revision).toBe(extraction.revision);
  expect(index.blocks).toHaveLength(extraction.blocks.length);
  extraction.blocks.forEach((source, i) => {
    const block = index.blocks[i];
    const header = block.rendered.slice(0, block.rendered.indexOf('\n'));
    expect(header.startsWith(`[${source.type} id=${source.nodeId}`)).toBe(true);
    if (source.tableContext) expect(header.endsWith(` table=${source.tableContext.tableOrdinal} row=${source.tableContext.rowIndex} column=${source.tableContext.columnIndex}]`)).toBe(true);
    else expect(header).not.toContain(' table=');
    if (source.headingLevel) expect(header).toContain(` level=${source.headingLevel}`);
    if (block.headingLevel !== null) expect(block.headingPath.at(-1)).toEqual({ nodeId: block.nodeId, text: block.text, level: block.headingLevel });
    const levels = block.headingPath.map((entry) => entry.level);
    expect(levels).toEqual([...levels].sort((a, b) => a - b));
    expect(new Set(levels).size).toBe(levels.length);
  });
  const ids = extraction.blocks.map((b) => b.nodeId);
  expect(index.getActionTargets(ids)).toEqual(extraction.blocks.filter((b) => ACTION_TARGET_BLOCK_TYPES.has(b.type)).map((b) => ({ kind: 'block', nodeType: b.type, nodeId: b.nodeId })));
}

let callCounter = 0;
const call = (name: string, args: Record<string, unknown>): AgentToolCall => {
  callCounter += 1;
  return { id: `call_${callCounter}`, name, arguments: args, rawArguments: JSON.stringify(args) };
};

function queryOf(index: DocumentContextIndex): string {
  for (const block of index.blocks) {
    const word = /[A-Za-z]{3,}|[\u4e00-\u9fff]{2}/.exec(block.text);
    if (word) return word[0];
  }
  return 'the';
}

/** Every read tool at the budgets of the common windows: within the allowance, the message limit, no lone surrogate. */
function checkReads(index: DocumentContextIndex) {
  const query = queryOf(index);
  const heading = index.outline[0]?.nodeId;
  for (const contextWindow of WINDOWS) {
    const budget = planTokenBudget({ contextWindow });
    const evidence = index.getInitialEvidence(query, budget.initialDocumentTokens);
    expect(evidence.estimatedTokens).toBeLessThanOrEqual(budget.initialDocumentTokens);
    expect(evidence.content.length).toBeLessThanOrEqual(EVIDENCE_CHARACTER_LIMIT);
    expect(hasLoneSurrogate(evidence.content)).toBe(false);

    const calls = [
      call('document_get_outline', {}),
      call('document_search', { query, limit: 20 }),
      call('document_read_blocks', { blockIds: index.blocks.slice(0, 20).map((b) => b.nodeId) }),
      ...(heading ? [call('document_read_section', { headingId: heading })] : []),
    ];
    const remaining = budget.documentReadTokens;
    const allowance = Math.max(128, Math.floor(remaining / calls.length));
    const round = executeReadTools({ calls, index, remainingTokens: remaining });
    expect(round.failures).toBe(0);
    for (const message of round.messages.slice(1)) {
      const content = (message as { content: string }).content;
      expect(content.length).toBeLessThanOrEqual(READ_TOOL_MESSAGE_CHARACTER_LIMIT);
      expect(hasLoneSurrogate(content)).toBe(false);
      expect(content).not.toMatch(LONE_ESCAPE);
      const result = JSON.parse(content);
      expect(result).toMatchObject({ ok: true, revision: index.revision });
      expect(result.estimatedTokens).toBeLessThanOrEqual(allowance);
    }
  }
}

describe.each(fixtures)('%s', (name) => {
  test(
    'index and read tools',
    async () => {
      const { extract } = await open(new Uint8Array(readFileSync(join(docxFixturesDir, name))));
      const extraction = extract();
      expect(extraction.revision).toBe('0');
      const index = new DocumentContextIndex(extraction);
      checkIndex(index, extraction);
      checkReads(index);
    },
    ENGINE_TIMEOUT,
  );
});

describe('generated documents', () => {
  test(
    'a 100-page English document',
    async () => {
      const { extract } = await open(generatedDocument(100));
      const extraction = extract();
      const index = new DocumentContextIndex(extraction);
      expect(index.outline).toHaveLength(100);
      checkIndex(index, extraction);
      checkReads(index);
      // a whole section is far over a small allowance: the read is cut, not refused
      const round = executeReadTools({ calls: [call('document_read_section', { headingId: index.outline[0].nodeId })], index, remainingTokens: 500 });
      expect(JSON.parse((round.messages[1] as { content: string }).content)).toMatchObject({ ok: true, partial: true });
    },
    ENGINE_TIMEOUT,
  );

  test(
    'a mixed document: three heading levels, Chinese, emoji and tables',
    async () => {
      const { extract } = await open(mixedDocument(30));
      const extraction = extract();
      const index = new DocumentContextIndex(extraction);
      expect(new Set(index.outline.map((entry) => entry.level))).toEqual(new Set([1, 2, 3]));
      expect(index.blocks.some((b) => /\p{Extended_Pictographic}/u.test(b.text))).toBe(true);
      expect(index.blocks.some((b) => b.rendered.includes(' table=5 row=2 column=3]'))).toBe(true);
      const sub = index.blocks.find((b) => b.headingLevel === 3)!;
      expect(sub.headingPath.map((entry) => entry.level)).toEqual([1, 2, 3]);
      checkIndex(index, extraction);
      checkReads(index);
      // small allowances cut through Chinese and emoji on character boundaries
      for (const remaining of [129, 300, 1_000, 3_333]) {
        const round = executeReadTools({ calls: [call('document_read_section', { headingId: index.outline[0].nodeId }), call('document_search', { query: '预算' })], index, remainingTokens: remaining });
        for (const message of round.messages.slice(1)) expect((message as { content: string }).content).not.toMatch(LONE_ESCAPE);
      }
    },
    ENGINE_TIMEOUT,
  );

  test(
    'a change gives a new revision and index; the old index still answers its own',
    async () => {
      const { editor, extract } = await open(mixedDocument(3));
      const before = extract();
      const oldIndex = new DocumentContextIndex(before);
      editor.dispatch(editor.state.tr.insertText('新增', 2));
      const after = extract();
      expect(after.revision).toBe('1');
      const newIndex = new DocumentContextIndex(after);
      expect(newIndex.blocks.map((b) => b.nodeId)).toEqual(oldIndex.blocks.map((b) => b.nodeId));
      expect(newIndex.blocks[0].text).not.toBe(oldIndex.blocks[0].text);
      const read = (index: DocumentContextIndex) => JSON.parse((executeReadTools({ calls: [call('document_read_blocks', { blockIds: [index.blocks[0].nodeId] })], index, remainingTokens: 2_000 }).messages[1] as { content: string }).content);
      expect(read(oldIndex)).toMatchObject({ revision: '0', content: oldIndex.blocks[0].rendered });
      expect(read(newIndex)).toMatchObject({ revision: '1', content: newIndex.blocks[0].rendered });
    },
    ENGINE_TIMEOUT,
  );
});

// A plan compiled here must be one the engine's own dry run accepts.
const contractPresent = documentActionContractAvailable();
describe.runIf(contractPresent)('a compiled plan in the engine preview', () => {
  test(
    'a literal-text rewrite of a fixture is accepted by the dry run',
    async () => {
      setDocumentActionContractLoader(null);
      const { editor, facet, extract } = await open(new Uint8Array(readFileSync(join(docxFixturesDir, 'par-known-paragraphs.docx'))));
      expect(typeof facet.previewActions).toBe('function');
      const preview = (action: unknown) => facet.previewActions!(action);
      const extraction = extract();
      const index = new DocumentContextIndex(extraction);
      const evidence = index.getInitialEvidence('paragraph', 4_000);
      const literalText = index.getBlocks(evidence.blockIds).map((b) => b.text).join('\n');
      const scope = { document: true, blockTargets: index.getActionTargets(evidence.blockIds), literalText };
      const registry = await buildDocumentActionToolRegistry({ label: '当前文档', scope });
      const source = index.getBlocks(evidence.blockIds).find((b) => b.text.trim().length >= 8)!;
      expect(source).toBeDefined();
      const rewrite = findOperation(registry, 'text.rewrite')!;
      const plan = compileToolPlan(
        [call('document_rewrite_text', { summary: '改写一句', target: { kind: 'text', pattern: source.text.trim().slice(0, 8), occurrence: 'first' }, args: rewrite.descriptor.exampleArgs })],
        { revision: extraction.revision, scope, registry, createActionId: () => 'document_action_test', boundTarget: null },
      );
      const dryRun = preview(plan.input);
      expect(dryRun.valid).toBe(true);
      expect(dryRun.evaluatedRevision).toBe(extraction.revision);
      expect(dryRun.steps.map((step) => step.op)).toEqual(plan.input.operations.map((operation) => operation.op));
      expect(dryRun.steps.every((step) => step.matchCount >= 1)).toBe(true);
      // A dry run leaves the document as it was.
      const afterwards = extract();
      expect(afterwards.revision).toBe(extraction.revision);
      expect(afterwards.blocks.map((b) => b.text)).toEqual(extraction.blocks.map((b) => b.text));
      // Once the document has moved on, the plan made for the old revision is not accepted.
      editor.dispatch(editor.state.tr.insertText('新增', 2));
      expect(extract().revision).not.toBe(extraction.revision);
      expect(() => preview(plan.input)).toThrow(/REVISION_MISMATCH/);
    },
    ENGINE_TIMEOUT,
  );
});
if (!contractPresent) test.skip('engine preview of a compiled plan: document-engine/contract.ts is not on this branch yet', () => {});
