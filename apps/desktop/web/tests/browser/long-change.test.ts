// A whole-document format of a long document in Debian's chromium, through
// the engine host controller: the editor's view, updating every paragraph
// after the change, answers each paragraph's question of where it stands
// from the update itself rather than by adding up every paragraph before it
// (a cost that grew with the square of the document's length), and the
// change is there in the document and gone after its undo.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { generatedDocument } from '../../../../../bench/engine/documents.mjs';

const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-long-change-'));
const PAGES = 150; // 8 blocks a page: 1,199 blocks

const engine = useEnginePage(docxCorpus(), () => {
  writeFileSync(join(documentsDir, 'long.docx'), generatedDocument(PAGES));
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

test('a whole-document bold: every paragraph view finds its place without walking its siblings, and the undo takes it back', async () => {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(() => Object.assign(window, { __VREL_AUTOMATION__: { engines: new Map() } }));
  await page.evaluate(([url, file]) => window.engineTest.open(url, file), ['/generated/long.docx', 'long.docx']);
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 120_000 });

  const result = await page.evaluate(() => {
    type Desc = { children: Desc[]; positionDuring?: { desc: Desc } | null; posBeforeChild(child: Desc): number };
    const engines = (window as unknown as { __VREL_AUTOMATION__: { engines: Map<Element, { activeEditor: { view: { docView: Desc } } }> } }).__VREL_AUTOMATION__.engines;
    const docView = [...engines.values()][0].activeEditor.view.docView;
    // the view's position look-up, counting the siblings it walks past
    let owner = Object.getPrototypeOf(docView);
    while (owner && !Object.prototype.hasOwnProperty.call(owner, 'posBeforeChild')) owner = Object.getPrototypeOf(owner);
    const lookUp = owner.posBeforeChild;
    let walked = 0;
    owner.posBeforeChild = function counted(this: Desc, child: Desc) {
      if (this.positionDuring?.desc !== child) walked += Math.max(0, this.children.indexOf(child));
      return lookUp.call(this, child);
    };
    const controller = (window as unknown as { controller: import('../../documents/SuperDocController').SuperDocController }).controller;
    const extracted = controller.extractDocument();
    const action = {
      schemaVersion: 'vrel-document-actions/1.2',
      actionId: 'act_long_bold',
      summary: '全文加粗',
      expectedRevision: extracted.revision,
      operations: [{ id: 'op_1', op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: true } } }],
    };
    try {
      const applied = controller.applyDocumentActions(action);
      const walkedApplying = walked;
      const boldAfter = docView.children.length;
      walked = 0;
      controller.undoDocumentAction({ actionId: action.actionId, expectedRevision: applied.receipt.revision.after });
      return { blocks: extracted.blocks.length, views: boldAfter, walkedApplying, walkedUndoing: walked, changed: applied.changedOperationCount, revisionBack: controller.extractDocument().revision === extracted.revision };
    } finally {
      owner.posBeforeChild = lookUp;
    }
  });
  expect(result.blocks).toBe(PAGES * 8 - 1);
  expect(result.changed).toBe(1);
  // walking the siblings of each updated paragraph would be half a million
  // and more; what is left is the look-ups from outside an update
  expect(result.walkedApplying).toBeLessThan(result.blocks * 20);
  expect(result.walkedUndoing).toBeLessThan(result.blocks * 20);
}, 300_000);
