// Chinese Word documents for engine tests, written as a Chinese installation
// of the word processor writes them from its default template: theme fonts in
// the document defaults (宋体 or 等线 for Han text by the theme's script
// table), 五号 text, justified Normal paragraphs indented by two characters,
// headings under the localized style ids "1" and "2", A4 with a line grid,
// and runs formatted by hand with a direct font record in the shapes such
// documents hold: Latin and East Asian fonts together, the East Asian one
// alone, or the Latin one alone.
import { docxParts, zipPackage } from '../docxPackage';

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';

const STYLES =
  `<?xml version="1.0" encoding="UTF-8"?><w:styles ${W}>` +
  '<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia" w:hAnsiTheme="minorHAnsi" w:cstheme="minorBidi"/>' +
  '<w:kern w:val="2"/><w:sz w:val="21"/><w:szCs w:val="22"/><w:lang w:val="en-US" w:eastAsia="zh-CN" w:bidi="ar-SA"/></w:rPr></w:rPrDefault>' +
  '<w:pPrDefault/></w:docDefaults>' +
  '<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/><w:qFormat/><w:pPr><w:widowControl w:val="0"/><w:jc w:val="both"/></w:pPr></w:style>' +
  '<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/><w:next w:val="a"/><w:qFormat/>' +
  '<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="340" w:after="330" w:line="578" w:lineRule="auto"/><w:outlineLvl w:val="0"/></w:pPr>' +
  '<w:rPr><w:b/><w:bCs/><w:kern w:val="44"/><w:sz w:val="44"/><w:szCs w:val="44"/></w:rPr></w:style>' +
  '<w:style w:type="paragraph" w:styleId="2"><w:name w:val="heading 2"/><w:basedOn w:val="a"/><w:next w:val="a"/><w:qFormat/>' +
  '<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="260" w:after="260" w:line="416" w:lineRule="auto"/><w:outlineLvl w:val="1"/></w:pPr>' +
  '<w:rPr><w:rFonts w:asciiTheme="majorHAnsi" w:eastAsiaTheme="majorEastAsia" w:hAnsiTheme="majorHAnsi" w:cstheme="majorBidi"/><w:b/><w:bCs/><w:sz w:val="32"/><w:szCs w:val="32"/></w:rPr></w:style>' +
  '<w:style w:type="character" w:default="1" w:styleId="a0"><w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/></w:style>' +
  '</w:styles>';

const theme = (hans: string) =>
  '<?xml version="1.0" encoding="UTF-8"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office 主题"><a:themeElements>' +
  '<a:clrScheme name="Office"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1></a:clrScheme>' +
  `<a:fontScheme name="Office"><a:majorFont><a:latin typeface="Calibri Light"/><a:ea typeface=""/><a:cs typeface=""/><a:font script="Hans" typeface="${hans} Light"/><a:font script="Hant" typeface="新細明體"/></a:majorFont>` +
  `<a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/><a:font script="Hans" typeface="${hans}"/><a:font script="Hant" typeface="新細明體"/></a:minorFont></a:fontScheme>` +
  '</a:themeElements></a:theme>';

const SETTINGS =
  '<w:zoom w:percent="100"/><w:bordersDoNotSurroundHeader/><w:defaultTabStop w:val="420"/><w:drawingGridVerticalSpacing w:val="156"/>' +
  '<w:displayHorizontalDrawingGridEvery w:val="0"/><w:characterSpacingControl w:val="compressPunctuation"/><w:compat><w:spaceForUL/><w:doNotExpandShiftReturn/></w:compat>' +
  '<w:themeFontLang w:val="en-US" w:eastAsia="zh-CN"/>';

const A4_SECTION =
  '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/>' +
  '<w:cols w:space="425"/><w:docGrid w:type="lines" w:linePitch="312"/></w:sectPr>';

/** The direct font records of hand-formatted Chinese runs. */
export const FONT_RECORDS = {
  /** Latin Times New Roman, Han text 宋体: the most common shape. */
  latinAndHan: '<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="宋体"/>',
  /** The Han font alone; the Latin one comes from the defaults. */
  hanOnly: '<w:rFonts w:eastAsia="黑体"/>',
  /** The Latin font alone; the Han one comes from the theme. */
  latinOnly: '<w:rFonts w:ascii="Times New Roman"/>',
  /** Latin fonts for both Latin slots, Han from the theme. */
  latinPair: '<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/>',
  /** A Latin theme font beside a direct Han font. */
  themeLatinAndHan: '<w:rFonts w:asciiTheme="minorHAnsi" w:hAnsiTheme="minorHAnsi" w:eastAsia="仿宋"/>',
} as const;

/** A run of text with the given run properties (a font record, a size, bold). */
export const chineseRun = (text: string, properties = '') =>
  `<w:r>${properties ? `<w:rPr>${properties}</w:rPr>` : ''}<w:t xml:space="preserve">${text}</w:t></w:r>`;

/** A body paragraph, first line indented by two characters, with a paragraph identity. */
export const bodyParagraph = (paraId: string, ...runs: string[]) =>
  `<w:p w14:paraId="${paraId}" w14:textId="77777777" xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"><w:pPr><w:ind w:firstLineChars="200" w:firstLine="420"/></w:pPr>${runs.join('')}</w:p>`;

/** A heading of level 1 or 2 under the localized style ids. */
export const headingParagraph = (level: 1 | 2, text: string) => `<w:p><w:pPr><w:pStyle w:val="${level}"/></w:pPr>${chineseRun(text)}</w:p>`;

/** A centred title in 二号 黑体, as hand formatting writes it. */
export const titleParagraph = (text: string) =>
  `<w:p><w:pPr><w:jc w:val="center"/></w:pPr>${chineseRun(text, '<w:rFonts w:ascii="黑体" w:hAnsi="黑体" w:eastAsia="黑体"/><w:b/><w:sz w:val="44"/>')}</w:p>`;

export interface ChineseDocumentOptions {
  /** The theme's font for Han text: 等线 (Word 2016 on) unless given. */
  hans?: string;
  /** Further body-level options of the package (notes, numbering). */
  numbering?: string;
}

/** A package of the given body as a Chinese installation writes it. */
export function chineseDocx(body: string, { hans = '等线', numbering }: ChineseDocumentOptions = {}): Uint8Array {
  const parts = docxParts(body, { section: A4_SECTION, settings: SETTINGS, ...(numbering !== undefined ? { numbering } : {}) }).map(([name, content]): [string, string | Uint8Array] => {
    if (name === 'word/styles.xml') return [name, STYLES];
    if (name === '[Content_Types].xml' && typeof content === 'string') {
      return [name, content.replace('</Types>', '<Override PartName="/word/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/></Types>')];
    }
    if (name === 'word/_rels/document.xml.rels' && typeof content === 'string') {
      return [name, content.replace('</Relationships>', '<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme" Target="theme/theme1.xml"/></Relationships>')];
    }
    return [name, content];
  });
  return zipPackage([...parts, ['word/theme/theme1.xml', theme(hans)]]);
}
