// The installed font faces the host lists inform the engine's font report:
// a document family that is neither one of the engine's substitutes nor
// installed is reported missing, one that is installed is not (the page's
// font set lists no system faces, so loading one finds nothing there).
import { expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import type { FontDiagnostics } from '../../documents/fontMapping';

const corpus = docxCorpus();
const engine = useEnginePage(corpus, (corpus) => ({ '/fixtures/': corpus }));

// txt-font-props.docx asks for Avenir Black, which the font package does not substitute.
test.each([
  ['installed', [{ family: 'Avenir Black', weight: 400, style: 'normal' }], false],
  ['not installed', [{ family: 'DejaVu Sans', weight: 400, style: 'normal' }], true],
])('a document family that is %s', async (_name, systemFonts, missing) => {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(
    ([url, fonts]) => {
      window.engineTest.systemFonts = fonts as unknown[];
      return window.engineTest.open(url as string, 'txt-font-props.docx');
    },
    ['/fixtures/txt-font-props.docx', systemFonts] as const,
  );
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.fontDiagnostics, null, { timeout: 60_000 });
  const diagnostics = (await page.evaluate(() => window.engineTest.state!.fontDiagnostics!)) as FontDiagnostics;
  expect(diagnostics.documentFonts).toContain('Avenir Black');
  expect(diagnostics.missingFonts.includes('Avenir Black')).toBe(missing);
  // Wingdings is declared but never loaded by the page: missing, as it is installed in neither case.
  expect(diagnostics.missingFonts).toContain('Wingdings');
});
