// @vitest-environment node
// The turn context over real documents through the engine without a page.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeEach, describe, expect, test } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { createDocumentFacet } from '../document-engine/documentFacet';
import { docxCorpus, docxFixturesDir } from '../tests/fixtures';
import { buildSystemPrompt } from './prompts';
import { buildTurnContext, type ContextExtraction, type TurnContextController } from './turnContext';

// Without the shared corpus every case here is skipped, with one line saying
// what is missing (a failure under CI).
const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

const ENGINE_TIMEOUT = 120_000;
const opened: Editor[] = [];
afterAll(() => {
  for (const editor of opened) editor.destroy();
});

async function open(name: string): Promise<TurnContextController> {
  const editor = await Editor.open(Buffer.from(readFileSync(join(docxFixturesDir, name))), { isHeadless: true, telemetry: { enabled: false } });
  opened.push(editor);
  const facet = createDocumentFacet({ activeEditor: editor as never, config: { documentMode: 'viewing' } }, { begin: () => () => [] });
  return {
    extractDocument: () => facet.extract() as unknown as ContextExtraction,
    materializeEntity: (entity) => facet.materializeEntity(entity as never) as never,
    // table snapshots come with the tables-and-context work
    getTargetTableSnapshot: () => null,
    validateTableSnapshot: () => ({ valid: false }),
  };
}

describe('turn context on the headless engine', () => {
  test(
    'both paragraphs of par-known-paragraphs.docx selected',
    async () => {
      const engine = await open('par-known-paragraphs.docx');
      const [heading, paragraph] = engine.extractDocument().blocks;
      const target = {
        kind: 'selection' as const,
        target: { kind: 'selection', start: { kind: 'text', blockId: heading.nodeId, offset: 0 }, end: { kind: 'text', blockId: paragraph.nodeId, offset: paragraph.text.length } },
        textTarget: { segments: [{ blockId: heading.nodeId, range: { start: 0, end: heading.text.length } }, { blockId: paragraph.nodeId, range: { start: 0, end: paragraph.text.length } }] },
        quotedText: `${heading.text}\n${paragraph.text}`,
      };
      const context = buildTurnContext(engine, 'Make both more formal', target, 'live');
      expect(context.write.selectionStructure).toEqual({
        blockCount: 2,
        blocks: [
          { index: 1, blockId: heading.nodeId, nodeType: 'heading', selectedText: 'Heading Paragraph', fullBlockSelected: true },
          { index: 2, blockId: paragraph.nodeId, nodeType: 'paragraph', selectedText: 'Normal paragraph', fullBlockSelected: true },
        ],
      });
      expect(context.read.content.startsWith('<active_target kind="selection" label="已选文字">\nHeading Paragraph\nNormal paragraph\n</active_target>')).toBe(true);
      expect(context.write.actionScope.blockTargets.map((entry) => entry.nodeId)).toEqual([heading.nodeId, paragraph.nodeId]);
      const prompt = buildSystemPrompt('par-known-paragraphs.docx', context, [], null);
      expect(prompt).toContain('"selectedText": "Normal paragraph"');
    },
    ENGINE_TIMEOUT,
  );

  test(
    'a comment of comments-rich-para.docx',
    async () => {
      const engine = await open('comments-rich-para.docx');
      const comment = engine.extractDocument().comments?.find((entry) => entry.author);
      expect(comment).toBeDefined();
      const context = buildTurnContext(engine, 'What does this comment ask?', { kind: 'comment', entity: { id: comment!.entityId } }, 'context-action');
      expect(context.read.kind).toBe('comment');
      expect(context.read.content).toContain(`<active_target kind="comment" label="批注">\n批注：${comment!.text}\n锚定文字：${comment!.anchoredText}\n作者：${comment!.author}\n状态：${comment!.status}\n</active_target>`);
      expect(context.write.binding).toBeUndefined();
      expect(context.write.actionScope.document).toBe(true);
    },
    ENGINE_TIMEOUT,
  );

  // The engine's table snapshots are not in this tree yet: the merged table of
  // tbl-cell-access.docx and a cell of tbl-2x2-table.docx wait for them.
  test.skip('tbl-cell-access.docx merged table and a tbl-2x2-table.docx cell (needs the engine table snapshots)', () => {});
});
