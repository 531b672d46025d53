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

async function openReady(name: string) {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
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
