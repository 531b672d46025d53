// Document actions through the engine host controller in Debian's chromium:
// an applied change shows on the rendered page and its undo takes it away;
// two applies in quick succession stay two undo entries.
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { docxCorpus, docxFixturesDir } from './harness';
import { enginePageDir, useEnginePage } from './engine-page/build';

const screenshotPath = process.env.ACTIONS_SCREENSHOT ?? join(enginePageDir, 'actions.png');

// Without the shared corpus both cases are skipped, with one line saying
// what is missing (a failure under CI).
const engine = useEnginePage(docxCorpus(), () => ({ '/fixtures/': docxFixturesDir }));

async function openReady(name: string, { automated = false } = {}) {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  // Marked as automated, the page lists its engine instance, whose editor the test then reads.
  if (automated) await page.evaluate(() => Object.assign(window, { __VREL_AUTOMATION__: { engines: new Map() } }));
  await page.evaluate(([url, file]) => window.engineTest.open(url, file), [`/fixtures/${name}`, name]);
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 60_000 });
}

// Runs in the page: builds an insertion after the second paragraph's text and applies it.
const applyInsert = (word: string) =>
  engine.session.page.evaluate((text) => {
    const controller = (window as unknown as { controller: import('../../documents/SuperDocController').SuperDocController }).controller;
    const extracted = controller.extractDocument();
    const action = {
      schemaVersion: 'vrel-document-actions/1.2',
      actionId: `act_${extracted.revision}_${text.length}`,
      summary: '插入文字',
      expectedRevision: extracted.revision,
      operations: [{ id: 'a', op: 'text.insert', target: { kind: 'block', nodeType: 'paragraph', nodeId: extracted.blocks[1].nodeId }, args: { position: 'after', content: { text } } }],
    };
    const preview = controller.previewDocumentActions(action);
    const result = controller.applyDocumentActions(action);
    return { actionId: action.actionId, after: result.receipt.revision.after, previewValid: preview.valid, dirty: window.engineTest.state?.dirty };
  }, word);

const undo = (actionId: string, expectedRevision: string) =>
  engine.session.page.evaluate(
    ([id, revision]) => (window as unknown as { controller: { undoDocumentAction(r: unknown): unknown } }).controller.undoDocumentAction({ actionId: id, expectedRevision: revision }),
    [actionId, expectedRevision],
  );

const pageShows = (text: string, shown: boolean) =>
  engine.session.page.waitForFunction(([t, s]) => (document.getElementById('mount')!.innerText.includes(t as string)) === s, [text, shown], { timeout: 30_000 });

test('an applied insertion shows on the page and its undo removes it', async () => {
  await openReady('par-known-paragraphs.docx');
  const applied = await applyInsert('甲乙丙');
  expect(applied.previewValid).toBe(true);
  await pageShows('甲乙丙', true);
  await engine.session.page.waitForFunction(() => window.engineTest.state?.dirty === true, null, { timeout: 10_000 });
  await engine.session.page.screenshot({ path: screenshotPath });
  const undone = (await undo(applied.actionId, applied.after)) as { noop: boolean };
  expect(undone.noop).toBe(false);
  await pageShows('甲乙丙', false);
  expect(engine.session.outsideRequests).toEqual([]);
});

test('two applies within 500 ms are two undo entries', async () => {
  await openReady('par-known-paragraphs.docx');
  const started = Date.now();
  await applyInsert('一号');
  const second = await applyInsert('二号');
  expect(Date.now() - started).toBeLessThan(500);
  await undo(second.actionId, second.after);
  // Undoing the second change leaves the first in place.
  await pageShows('二号', false);
  await pageShows('一号', true);
  const text = await engine.session.page.evaluate(() => (window as unknown as { controller: { extractDocument(): { blocks: { text: string }[] } } }).controller.extractDocument().blocks[1].text);
  expect(text).toBe('Normal paragraph一号');
});

// Runs in the page: one operation as an action at the current revision; answers the preview's
// refusal or the applied receipt's revision and the number of text blocks before and after.
const runOne = (operation: Record<string, unknown>, apply: boolean) =>
  engine.session.page.evaluate(
    ([op, doApply]) => {
      const controller = (window as unknown as { controller: import('../../documents/SuperDocController').SuperDocController }).controller;
      const extracted = controller.extractDocument();
      const action = { schemaVersion: 'vrel-document-actions/1.2', actionId: `act_page_${extracted.revision}`, summary: '修改', expectedRevision: extracted.revision, operations: [op] };
      try {
        controller.previewDocumentActions(action);
      } catch (error) {
        return { refused: (error as Error).message };
      }
      if (!doApply) return { previewed: true };
      const result = controller.applyDocumentActions(action);
      return { actionId: action.actionId, after: result.receipt.revision.after, blocks: controller.extractDocument().blocks.length, before: extracted.blocks.length };
    },
    [operation, apply] as const,
  );

// Runs in the page: each text span's textStyle mark and each run's properties.
const pageFormatting = () =>
  engine.session.page.evaluate(() => {
    type Node = { type: { name: string }; isText: boolean; marks: { type: { name: string }; attrs: unknown }[]; attrs: { runProperties?: unknown }; descendants(f: (n: Node) => boolean): void };
    const engines = (window as unknown as { __VREL_AUTOMATION__: { engines: Map<Element, { activeEditor: { state: { doc: Node } } }> } }).__VREL_AUTOMATION__.engines;
    const editor = [...engines.values()][0].activeEditor;
    const lines: string[] = [];
    editor.state.doc.descendants((node) => {
      if (node.type.name === 'run') lines.push(JSON.stringify(node.attrs.runProperties ?? null));
      if (node.isText) lines.push(JSON.stringify(node.marks.map((mark) => [mark.type.name, mark.attrs])));
      return true;
    });
    return lines;
  });

test('a table step with nothing to do is refused at preview; a table change applied on the page is undone', async () => {
  await openReady('tbl-cell-access.docx', { automated: true });
  const tableId = await engine.session.page.evaluate(() => {
    type Found = { items: { address: { nodeId: string } }[] };
    const engines = (window as unknown as { __VREL_AUTOMATION__: { engines: Map<Element, { activeEditor: { doc: { find(q: unknown): Found } } }> } }).__VREL_AUTOMATION__.engines;
    return [...engines.values()][0].activeEditor.doc.find({ select: { type: 'node', nodeType: 'table' } }).items[0].address.nodeId;
  });
  const target = { kind: 'block', nodeType: 'table', nodeId: tableId };
  expect(await runOne({ id: 'a', op: 'tables.distributeRows', target, args: {} }, true)).toEqual({ refused: 'ui.document action operation a would not change the document.' });
  const applied = (await runOne({ id: 'a', op: 'tables.insertRow', target, args: { rowIndex: 0, position: 'below', count: 1 } }, true)) as { actionId: string; after: string; blocks: number; before: number };
  expect(applied.blocks).toBe(applied.before + 3);
  await undo(applied.actionId, applied.after);
  expect(await engine.session.page.evaluate(() => (window as unknown as { controller: { extractDocument(): { blocks: unknown[] } } }).controller.extractDocument().blocks.length)).toBe(applied.before);
});

test('an undone whole-body font change gives the page’s text its marks and run properties back', async () => {
  await openReady('txt-font-props.docx', { automated: true });
  const before = await pageFormatting();
  const applied = (await runOne({ id: 'a', op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { fontFamily: 'SimSun', fontSize: 12 } } }, true)) as { actionId: string; after: string };
  expect(await pageFormatting()).not.toEqual(before);
  await undo(applied.actionId, applied.after);
  expect(await pageFormatting()).toEqual(before);
});
