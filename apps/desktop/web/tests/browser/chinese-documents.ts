// Chinese test documents as Word writes them (docDefaults naming the theme's
// fonts and the document's languages, a theme with empty East Asian fonts
// and a script font per language), and opening one on the engine page with
// a given list of installed font faces.
import { execFileSync } from 'node:child_process';
import { docxParts, zipPackage, type PackageEntry } from '../docxPackage';
import type { EnginePage } from './engine-page/build';

export const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
export const run = (text: string, properties = '') => `<w:r>${properties ? `<w:rPr>${properties}</w:rPr>` : ''}<w:t xml:space="preserve">${text}</w:t></w:r>`;
export const allSlots = (family: string) => `<w:rFonts w:ascii="${family}" w:eastAsia="${family}" w:hAnsi="${family}"/>`;

// Defaults: Latin text in the theme's Latin font, East Asian text in 宋体; the
// heading style names 黑体 for East Asian text only.
export const CHINESE_STYLES =
  `<?xml version="1.0"?><w:styles ${W}><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:eastAsia="宋体" w:hAnsiTheme="minorHAnsi"/>` +
  '<w:sz w:val="24"/><w:lang w:val="en-US" w:eastAsia="zh-CN"/></w:rPr></w:rPrDefault></w:docDefaults>' +
  '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>' +
  '<w:style w:type="paragraph" w:styleId="Heading"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:rPr><w:rFonts w:eastAsia="黑体"/><w:sz w:val="32"/></w:rPr></w:style>' +
  '</w:styles>';

/** A theme whose major and minor fonts give each script its East Asian typeface. */
export const theme = (major: Record<string, string>, minor: Record<string, string>) => {
  const scripts = (fonts: Record<string, string>) => Object.entries(fonts).map(([script, face]) => `<a:font script="${script}" typeface="${face}"/>`).join('');
  return (
    '<?xml version="1.0"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office"><a:themeElements>' +
    '<a:clrScheme name="Office"><a:dk1><a:srgbClr val="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1></a:clrScheme>' +
    `<a:fontScheme name="Office"><a:majorFont><a:latin typeface="Calibri Light"/><a:ea typeface=""/><a:cs typeface=""/>${scripts(major)}</a:majorFont>` +
    `<a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>${scripts(minor)}</a:minorFont></a:fontScheme>` +
    '</a:themeElements></a:theme>'
  );
};

export const CHINESE_THEME = theme({ Hans: '黑体' }, { Hans: '宋体' });

export interface ChineseDocumentOptions {
  styles?: string;
  theme?: string;
  /** The children of the font table part; none when absent. */
  fontTable?: string;
  /** The children of the settings part; none when absent. */
  settings?: string;
}

const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

export function chineseDocument(body: string, { styles = CHINESE_STYLES, theme = CHINESE_THEME, fontTable, settings }: ChineseDocumentOptions = {}): Uint8Array {
  const relations =
    `<Relationship Id="rId9" Type="${REL}/theme" Target="theme/theme1.xml"/>` +
    (fontTable !== undefined ? `<Relationship Id="rId10" Type="${REL}/fontTable" Target="fontTable.xml"/>` : '');
  const parts = docxParts(body, { settings }).map(([name, content]): PackageEntry => {
    if (name === 'word/styles.xml') return [name, styles];
    if (name === 'word/_rels/document.xml.rels' && typeof content === 'string') return [name, content.replace('</Relationships>', `${relations}</Relationships>`)];
    return [name, content];
  });
  const extra: PackageEntry[] = [['word/theme/theme1.xml', theme]];
  if (fontTable !== undefined) extra.push(['word/fontTable.xml', `<?xml version="1.0"?><w:fonts ${W}>${fontTable}</w:fonts>`]);
  return zipPackage([...parts, ...extra]);
}

export interface SystemFontFace {
  family: string;
  weight: number;
  style: string;
}

/** The families this machine has installed, as the host lists them (one face each is enough here). */
export function installedFamilies(): SystemFontFace[] {
  const out = execFileSync('fc-list', ['--format', '%{family[0]}\n'], { encoding: 'utf8' });
  return [...new Set(out.split('\n').map((line) => line.trim()).filter(Boolean))].map((family) => ({ family, weight: 400, style: 'normal' }));
}

/** Opens a document served under /generated/ with the given installed faces and waits for every page and font. */
export async function openGenerated(engine: EnginePage, name: string, systemFonts: readonly SystemFontFace[]): Promise<void> {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(
    ([file, fonts]) => {
      window.engineTest.systemFonts = fonts as unknown[];
      void window.engineTest.open(`/generated/${file}`, file as string);
    },
    [name, systemFonts] as const,
  );
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 90_000 });
  await page.waitForFunction(() => document.querySelectorAll('.superdoc-page').length === window.engineTest.state?.totalPages, null, { timeout: 30_000 });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
}
