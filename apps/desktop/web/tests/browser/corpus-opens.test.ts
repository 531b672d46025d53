// Every document of the shared corpus opens as it did: the valid ones to
// ready with the page count they have always drawn, the broken ones to the
// engine's error, never a hang. A load pass that trips over one node must not
// cost the user the whole document.
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { docxCorpus, fixturesDir } from './harness';
import { useEnginePage } from './engine-page/build';
import type { Page } from 'playwright-core';
import { docxPackage } from '../docxPackage';

const corpus = docxCorpus();
const generatedDir = mkdtempSync(join(tmpdir(), 'vrel-corpus-opens-'));
afterAll(() => rmSync(generatedDir, { recursive: true, force: true }));

const engine = useEnginePage(corpus, () => {
  writeFileSync(join(generatedDir, 'drawings-in-runs.docx'), drawingsInRuns());
  return { '/fixtures/': fixturesDir, '/generated/': generatedDir };
});

// Drawings the converter keeps whole (a diagram, a picture that is only
// linked) sit inside their runs as content a run does not allow, so the
// run-properties load pass cannot change those runs: bold runs around them,
// more than the pass changes one by one.
function drawingsInRuns(): Uint8Array {
  const ns = 'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"';
  const drawing = (graphic: string) =>
    `<w:r><w:rPr><w:noProof/></w:rPr><w:drawing><wp:inline ${ns}><wp:extent cx="978962" cy="964504"/><wp:docPr id="3" name="Drawing"/><a:graphic>${graphic}</a:graphic></wp:inline></w:drawing></w:r>`;
  const diagram = drawing(
    '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/diagram"><dgm:relIds xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram" r:dm="rId90" r:lo="rId91" r:qs="rId92" r:cs="rId93"/></a:graphicData>',
  );
  const linkedPicture = drawing(
    '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:nvPicPr><pic:cNvPr id="0" name="linked.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:link="rId94"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="978962" cy="964504"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>',
  );
  const bold = (i: number) => `<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph ${i}</w:t></w:r></w:p>`;
  return docxPackage(`<w:p><w:r><w:t>Before</w:t></w:r>${diagram}</w:p>${Array.from({ length: 300 }, (_, i) => bold(i)).join('')}<w:p>${linkedPicture}</w:p>`);
}

/** Opens `url` in the engine page and waits for the engine's answer and, when it opens, its page count. */
async function openDocument(page: Page, url: string) {
  await page.goto(`${engine.served.origin}/index.html`, { timeout: 120_000 });
  await page.evaluate(([url, file]) => window.engineTest.open(url, file), [url, url.split('/').pop()!]);
  // the page count comes once the whole layout is known, which may be after ready
  await page.waitForFunction(() => {
    const state = window.engineTest.state;
    return state?.status === 'error' || (state?.status === 'ready' && state.totalPages > 0);
  }, null, { timeout: 120_000 });
  return page.evaluate(() => {
    const { status, totalPages, error } = window.engineTest.state!;
    return { status, totalPages, error };
  });
}

// What each document draws once its layout is whole: its page count, or
// 'error' where the engine refuses it. A layout change that moves a count
// changes it here and says why in its commit.
const EXPECTED: Record<string, number | 'error'> = {
  'docx/blk-containing-table.docx': 1,
  'docx/blk-inner-content.docx': 1,
  'docx/comments-rich-para.docx': 1,
  'docx/doc-access-sections.docx': 1,
  'docx/doc-coreprops.docx': 1,
  'docx/doc-default.docx': 1,
  'docx/doc-odd-even-hdrs.docx': 2,
  'docx/doc-word-default-blank.docx': 1,
  'docx/having-images.docx': 1,
  'docx/hdr-header-footer.docx': 2,
  'docx/par-alignment.docx': 1,
  'docx/par-hlink-frags.docx': 1,
  'docx/par-known-paragraphs.docx': 1,
  'docx/par-known-styles.docx': 1,
  'docx/run-char-style.docx': 1,
  'docx/run-enumerated-props.docx': 1,
  'docx/sct-inner-content.docx': 3,
  'docx/sct-section-props.docx': 5,
  'docx/shp-inline-shape-access.docx': 1,
  'docx/sty-behav-props.docx': 1,
  'docx/sty-having-styles-part.docx': 1,
  'docx/sty-known-styles.docx': 2,
  'docx/tbl-2x2-table.docx': 1,
  'docx/tbl-cell-access.docx': 1,
  'docx/tbl-col-props.docx': 1,
  'docx/tbl-having-applied-style.docx': 1,
  'docx/tbl-on-off-props.docx': 1,
  'docx/tbl-props.docx': 2,
  'docx/txt-font-highlight-color.docx': 1,
  'docx/txt-font-props.docx': 1,
  'docx-poi/51921-Word-Crash067.docx': 1,
  'docx-poi/52449.docx': 1,
  'docx-poi/55966.docx': 1,
  'docx-poi/57312.docx': 1,
  'docx-poi/58618.docx': 1,
  'docx-poi/59378.docx': 1,
  'docx-poi/60316.docx': 1,
  'docx-poi/61470.docx': 1,
  'docx-poi/61787.docx': 2,
  'docx-poi/65099.docx': 1,
  'docx-poi/Bug54771a.docx': 1,
  'docx-poi/Bug54849.docx': 1,
  'docx-poi/Bug60337.docx': 1,
  'docx-poi/Bug62859.docx': 1,
  'docx-poi/Bug66988.docx': 1,
  'docx-poi/DiffFirstPageHeadFoot.docx': 2,
  'docx-poi/EmptyDocumentWithHeaderFooter.docx': 1,
  'docx-poi/ExternalEntityInText.docx': 'error',
  'docx-poi/FieldCodes.docx': 1,
  'docx-poi/HeaderFooterUnicode.docx': 2,
  'docx-poi/IllustrativeCases.docx': 4,
  'docx-poi/NoHeadFoot.docx': 2,
  'docx-poi/NumberingWOverrides.docx': 1,
  'docx-poi/PageSpecificHeadFoot.docx': 2,
  'docx-poi/SimpleHeadThreeColFoot.docx': 2,
  'docx-poi/TestDocument.docx': 1,
  'docx-poi/TestTableCellAlign.docx': 1,
  'docx-poi/ThreeColFoot.docx': 2,
  'docx-poi/ThreeColHeadFoot.docx': 2,
  'docx-poi/VariousPictures.docx': 1,
  'docx-poi/WithTabs.docx': 1,
  'docx-poi/bib-chernigovka.netdo.ru_download_docs_17459.docx': 13,
  'docx-poi/bug53475-password-is-pass.docx': 'error',
  'docx-poi/bug56075-changeTracking_off.docx': 1,
  'docx-poi/bug56076.docx': 1,
  'docx-poi/bug59058.docx': 49,
  'docx-poi/bug65738.docx': 2,
  'docx-poi/capitalized.docx': 1,
  'docx-poi/clusterfuzz-testcase-minimized-POIFuzzer-6709287337197568.docx': 'error',
  'docx-poi/clusterfuzz-testcase-minimized-POIXWPFFuzzer-4959857092198400.docx': 'error',
  'docx-poi/clusterfuzz-testcase-minimized-POIXWPFFuzzer-5313273089884160.docx': 'error',
  'docx-poi/clusterfuzz-testcase-minimized-POIXWPFFuzzer-5569740188549120.docx': 'error',
  'docx-poi/clusterfuzz-testcase-minimized-POIXWPFFuzzer-6120975439364096.docx': 'error',
  'docx-poi/clusterfuzz-testcase-minimized-POIXWPFFuzzer-6733884933668864.docx': 1,
  'docx-poi/crash-517626e815e0afa9decd0ebb6d1dee63fb9907dd.docx': 'error',
  'docx-poi/documentProperties.docx': 1,
  'docx-poi/documentProtection_forms_no_password.docx': 1,
  'docx-poi/documentProtection_no_protection_tag_existing.docx': 1,
  'docx-poi/documentProtection_trackedChanges_no_password.docx': 1,
  'docx-poi/endnotes.docx': 1,
  'docx-poi/form_footnotes.docx': 2,
  'docx-poi/headerPic.docx': 1,
  'docx-poi/issue_51265_1.docx': 1,
  'docx-poi/issue_51265_3.docx': 1,
  'docx-poi/sample.docx': 1,
  'docx-poi/table_footnotes.docx': 1,
  'docx-poi/tika-3388.docx': 1,
  'docx-poi/truncated62886.docx': 'error',
  'docx-poi/zero-length.docx': 1,
};

const documents = corpus === null ? [] : ['docx', 'docx-poi'].flatMap((dir) => readdirSync(join(fixturesDir, dir)).filter((name) => name.endsWith('.docx')).map((name) => `${dir}/${name}`));

test('every corpus document has its expected outcome', () => {
  expect(documents.filter((path) => !(path in EXPECTED))).toEqual([]);
});

test.each(Object.keys(EXPECTED))('%s opens as it did', async (path) => {
  // a page of its own: one document's trouble does not reach the next
  const page = await engine.session.context.newPage();
  try {
    const outcome = await openDocument(page, `/fixtures/${path}`);
    const expected = EXPECTED[path];
    if (expected === 'error') expect(outcome.status).toBe('error');
    else expect(outcome, outcome.error ?? '').toMatchObject({ status: 'ready', totalPages: expected });
  } finally {
    await page.close();
  }
}, 300_000);

test('a document whose drawings no run can take opens, drawings and all', async () => {
  const { page } = engine.session;
  const outcome = await openDocument(page, '/generated/drawings-in-runs.docx');
  expect(outcome, outcome.error ?? '').toMatchObject({ status: 'ready' });
  expect(outcome.totalPages).toBeGreaterThan(0);
  const text = await page.evaluate(() => document.querySelector('.superdoc')?.textContent ?? '');
  expect(text).toContain('Paragraph 0');
});
