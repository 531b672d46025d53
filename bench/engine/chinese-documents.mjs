// Chinese documents as a Chinese Word installation writes them (its default
// template: settings, document defaults, theme fonts by script, an A4 section
// with a line grid), for the layout tests and the comparison with the
// reference word processor. Every part can be replaced where a case needs it.
import { writeZip } from './documents.mjs';

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml';

/** A run of text, with its run properties (the inside of w:rPr) when given. */
export const run = (text, rPr = '') => `<w:r>${rPr ? `<w:rPr>${rPr}</w:rPr>` : ''}<w:t xml:space="preserve">${text}</w:t></w:r>`;

/** A paragraph: its properties (the inside of w:pPr) and its runs (plain text becomes one run). */
export const paragraph = (pPr, ...runs) => `<w:p>${pPr ? `<w:pPr>${pPr}</w:pPr>` : ''}${runs.map((r) => (r.startsWith('<w:') ? r : run(r))).join('')}</w:p>`;

/** Run fonts as hand formatting writes them: a Latin font and an East Asian one. */
export const fonts = (eastAsia, latin = 'Times New Roman') => `<w:rFonts w:ascii="${latin}" w:eastAsia="${eastAsia}" w:hAnsi="${latin}"/>`;

/** A table of the given rows (each a list of cell texts), with single borders and cells of `width` twips. */
export function table(rows, { width = 2000, rPr = '' } = {}) {
  const border = (side) => `<w:${side} w:val="single" w:sz="4" w:space="0" w:color="000000"/>`;
  const borders = `<w:tblBorders>${['top', 'left', 'bottom', 'right', 'insideH', 'insideV'].map(border).join('')}</w:tblBorders>`;
  const columns = Math.max(...rows.map((cells) => cells.length));
  return (
    `<w:tbl><w:tblPr><w:tblW w:w="${width * columns}" w:type="dxa"/>${borders}<w:tblLayout w:type="fixed"/></w:tblPr>` +
    `<w:tblGrid>${Array.from({ length: columns }, () => `<w:gridCol w:w="${width}"/>`).join('')}</w:tblGrid>` +
    rows.map((cells) => `<w:tr>${cells.map((text) => `<w:tc><w:tcPr><w:tcW w:w="${width}" w:type="dxa"/></w:tcPr>${paragraph('', run(text, rPr))}</w:tc>`).join('')}</w:tr>`).join('') +
    '</w:tbl>'
  );
}

/** The docGrid of Word's Chinese template: a line grid of 15.6 pt. */
export const LINE_GRID = '<w:docGrid w:type="lines" w:linePitch="312"/>';

/** An A4 section with Word's default Chinese margins and the given grid. */
export const a4Section = (grid = LINE_GRID, margins = { top: 1440, right: 1800, bottom: 1440, left: 1800 }) =>
  `<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="${margins.top}" w:right="${margins.right}" w:bottom="${margins.bottom}" w:left="${margins.left}" w:header="851" w:footer="992" w:gutter="0"/><w:cols w:space="425"/>${grid}</w:sectPr>`;

const SETTINGS =
  '<w:zoom w:percent="100"/><w:bordersDoNotSurroundHeader/><w:bordersDoNotSurroundFooter/><w:defaultTabStop w:val="420"/>' +
  '<w:drawingGridVerticalSpacing w:val="156"/><w:displayHorizontalDrawingGridEvery w:val="0"/><w:displayVerticalDrawingGridEvery w:val="2"/>' +
  '<w:characterSpacingControl w:val="compressPunctuation"/>';

/** The template's compatibility settings; `adjustLineHeightInTable` puts table text on the line grid too. */
export const CHINESE_COMPAT =
  '<w:spaceForUL/><w:balanceSingleByteDoubleByteWidth/><w:doNotLeaveBackslashAlone/><w:ulTrailSpace/><w:doNotExpandShiftReturn/>' +
  '<w:adjustLineHeightInTable/><w:useFELayout/><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/>';

/**
 * The styles part: the template's document defaults (theme fonts, 五号 text,
 * Chinese language) and a Normal style justified on both sides; `normal` adds
 * to the Normal style's paragraph properties, `extra` adds styles.
 */
export const chineseStyles = ({ size = 21, normal = '', extra = '' } = {}) =>
  `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles ${W}><w:docDefaults><w:rPrDefault><w:rPr>` +
  '<w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia" w:hAnsiTheme="minorHAnsi" w:cstheme="minorBidi"/>' +
  `<w:kern w:val="2"/><w:sz w:val="${size}"/><w:szCs w:val="22"/><w:lang w:val="en-US" w:eastAsia="zh-CN" w:bidi="ar-SA"/></w:rPr></w:rPrDefault>` +
  '<w:pPrDefault/></w:docDefaults>' +
  `<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/><w:pPr><w:widowControl w:val="0"/><w:jc w:val="both"/>${normal}</w:pPr></w:style>` +
  '<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont"><w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/></w:style>' +
  `${extra}</w:styles>`;

/** The theme's fonts: Latin text in `latin`, Simplified Chinese text in `hans`. */
const theme = (latin, hans) =>
  '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office 主题"><a:themeElements>' +
  '<a:clrScheme name="Office"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1></a:clrScheme>' +
  `<a:fontScheme name="Office"><a:majorFont><a:latin typeface="${latin}"/><a:ea typeface=""/><a:cs typeface=""/><a:font script="Hans" typeface="${hans}"/><a:font script="Hant" typeface="新細明體"/></a:majorFont>` +
  `<a:minorFont><a:latin typeface="${latin}"/><a:ea typeface=""/><a:cs typeface=""/><a:font script="Hans" typeface="${hans}"/><a:font script="Hant" typeface="新細明體"/></a:minorFont></a:fontScheme>` +
  '<a:fmtScheme name="Office"><a:fillStyleLst/><a:lnStyleLst/><a:effectStyleLst/><a:bgFillStyleLst/></a:fmtScheme></a:themeElements></a:theme>';

/**
 * A .docx package (bytes) of `body`, closed by `section` (A4 with the line
 * grid unless given). `styles` replaces the styles part, `settings` adds to
 * the settings part (before its compatibility settings, `compat`), `numbering` is the inside of a numbering part; the
 * theme's fonts are `latin` and `hans`.
 */
export function chineseDocument(body, { section = a4Section(), styles = chineseStyles(), settings = '', compat = CHINESE_COMPAT, numbering, latin = 'Calibri', hans = '宋体' } = {}) {
  const parts = [
    [
      '[Content_Types].xml',
      '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
        `<Override PartName="/word/document.xml" ContentType="${TYPE}.document.main+xml"/>` +
        `<Override PartName="/word/styles.xml" ContentType="${TYPE}.styles+xml"/>` +
        `<Override PartName="/word/settings.xml" ContentType="${TYPE}.settings+xml"/>` +
        '<Override PartName="/word/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>' +
        (numbering !== undefined ? `<Override PartName="/word/numbering.xml" ContentType="${TYPE}.numbering+xml"/>` : '') +
        '</Types>',
    ],
    ['_rels/.rels', `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`],
    ['word/document.xml', `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ${W}><w:body>${body}${section}</w:body></w:document>`],
    [
      'word/_rels/document.xml.rels',
      '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
        `<Relationship Id="rId1" Type="${REL}/styles" Target="styles.xml"/><Relationship Id="rId2" Type="${REL}/settings" Target="settings.xml"/>` +
        `<Relationship Id="rId3" Type="${REL}/theme" Target="theme/theme1.xml"/>` +
        (numbering !== undefined ? `<Relationship Id="rId4" Type="${REL}/numbering" Target="numbering.xml"/>` : '') +
        '</Relationships>',
    ],
    ['word/styles.xml', styles],
    ['word/settings.xml', `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:settings ${W}>${SETTINGS}${settings}<w:compat>${compat}</w:compat><w:themeFontLang w:val="en-US" w:eastAsia="zh-CN"/></w:settings>`],
    ['word/theme/theme1.xml', theme(latin, hans)],
  ];
  if (numbering !== undefined) parts.push(['word/numbering.xml', `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering ${W}>${numbering}</w:numbering>`]);
  return writeZip(parts.map(([name, text]) => ({ name, data: Buffer.from(text, 'utf8') })));
}

// ---------------------------------------------------------------------------
// The documents the layout tests and the comparison with the reference word
// processor open: each paragraph is Chinese text with no punctuation, so that
// its lines break between any two characters and a line's character count
// says how wide the line was.

/** Forty characters of contract text, no punctuation. */
export const FILL = '根据本合同的约定双方应当按照诚实信用原则全面履行各自的义务并承担相应的法律责任';
/** `length` characters of FILL, repeated. */
export const filler = (length) => FILL.repeat(Math.ceil(length / FILL.length)).slice(0, length);
const MM = (v) => Math.round((v * 1440) / 25.4);
const SONG = fonts('宋体');
const small4 = chineseStyles({ size: 24 });
/** An A4 section without a document grid. */
export const NO_GRID = a4Section('');
/** The official-document layout: A4, margins 37/35/28/26 mm, 22 lines of 28 characters of 三号 text. */
export const OFFICIAL_SECTION = a4Section('<w:docGrid w:type="linesAndChars" w:linePitch="579" w:charSpace="-849"/>', { top: MM(37), bottom: MM(35), left: MM(28), right: MM(26) });

/** Indented paragraphs of 160 characters of 小四 (12 pt) text, without a grid: the ways an indent is given. */
export const INDENT_CASES = [
  { key: 'firstLine-left', pPr: '<w:jc w:val="left"/><w:ind w:firstLine="480"/>' },
  { key: 'firstLine-both', pPr: '<w:ind w:firstLine="480"/>' },
  { key: 'firstLineChars-left', pPr: '<w:jc w:val="left"/><w:ind w:firstLineChars="200" w:firstLine="480"/>' },
  { key: 'firstLineChars-both', pPr: '<w:ind w:firstLineChars="200"/>' },
  { key: 'leftChars', pPr: '<w:jc w:val="left"/><w:ind w:leftChars="200" w:left="1000"/>' },
  { key: 'hangingChars', pPr: '<w:jc w:val="left"/><w:ind w:leftChars="200" w:left="480" w:hangingChars="200" w:hanging="480"/>' },
  { key: 'rightChars', pPr: '<w:jc w:val="left"/><w:ind w:rightChars="300"/>' },
];

/** Paragraphs that show how a line's slack is spread, 小四 text without a grid. */
export const JUSTIFY_CASES = [
  // A Latin word too long for the end of the first line moves whole to the next, leaving slack; a space sits in the line.
  { key: 'both-space', pPr: '', text: `${filler(12)} ${filler(16)}Internationalization${filler(60)}` },
  { key: 'distribute', pPr: '<w:jc w:val="distribute"/>', text: filler(10) },
  { key: 'both-last', pPr: '', text: filler(10) },
];

/** Text with Latin letters and digits beside Chinese characters: the pairs whose gap is measured, and the paragraph settings. */
export const AUTO_SPACE_TEXT = '质量体系符合ISO9001标准自2025年起生效';
export const AUTO_SPACE_PAIRS = [
  { pair: '合I', kind: 'latin' },
  { pair: '1标', kind: 'digits' },
  { pair: '自2', kind: 'digits' },
  { pair: '5年', kind: 'digits' },
];
export const AUTO_SPACE_CASES = [
  { key: 'default', pPr: '<w:jc w:val="left"/>' },
  { key: 'off', pPr: '<w:jc w:val="left"/><w:autoSpaceDE w:val="0"/><w:autoSpaceDN w:val="0"/>' },
  { key: 'digits-only', pPr: '<w:jc w:val="left"/><w:autoSpaceDE w:val="0"/>' },
];

/** The number formats of Chinese, Japanese and Korean lists, with the labels Word draws at LIST_VALUES. */
export const LIST_VALUES = [1, 10, 11, 20, 101];
export const LIST_LABELS = {
  chineseCounting: ['一', '十', '十一', '二十', '一百零一'],
  chineseCountingThousand: ['一', '十', '十一', '二十', '一百零一'],
  chineseLegalSimplified: ['壹', '壹拾', '壹拾壹', '贰拾', '壹佰零壹'],
  ideographTraditional: ['甲', '癸', '11', '20', '101'],
  ideographZodiac: ['子', '酉', '戌', '20', '101'],
  decimalEnclosedCircle: ['①', '⑩', '⑪', '⑳', '101'],
  decimalEnclosedCircleChinese: ['①', '⑩', '⑪', '⑳', '101'],
  japaneseCounting: ['一', '十', '十一', '二十', '百一'],
  koreanCounting: ['일', '십', '십일', '이십', '백일'],
  taiwaneseCounting: ['一', '十', '十一', '二十', '一百零一'],
};
/** The level texts contracts number their articles with, one per format in turn. */
export const LEVEL_TEXTS = ['第%1条', '（%1）', '%1、'];

const TABLE_ROWS = [
  ['序号', '项目名称', '金额（元）', '备注'],
  ['一', '房屋租金', '12000', '按月支付'],
  ['二', '物业管理费', '3600', '含公摊面积分摊的费用按季度结算'],
];

/** Numbering: one list per format and value (a start override), each level text in turn. */
function listNumbering() {
  let abstracts = '';
  let nums = '';
  const paragraphs = [];
  Object.keys(LIST_LABELS).forEach((format, f) => {
    const text = LEVEL_TEXTS[f % LEVEL_TEXTS.length];
    abstracts +=
      `<w:abstractNum w:abstractNumId="${f}"><w:multiLevelType w:val="singleLevel"/><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="${format}"/>` +
      `<w:lvlText w:val="${text}"/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="0" w:firstLine="0"/></w:pPr></w:lvl></w:abstractNum>`;
    LIST_VALUES.forEach((value, v) => {
      const id = f * 10 + v + 1;
      nums += `<w:num w:numId="${id}"><w:abstractNumId w:val="${f}"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="${value}"/></w:lvlOverride></w:num>`;
      paragraphs.push(paragraph(`<w:jc w:val="left"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="${id}"/></w:numPr>`, run(`${format}${value}`, SONG)));
    });
  });
  return { numbering: abstracts + nums, body: paragraphs.join('') };
}

/** A contract of the Chinese template (line grid): a 三号 title, then eight articles of about six lines each. */
function gridContract() {
  const title = paragraph('<w:jc w:val="center"/>', run('房屋租赁合同', `${fonts('黑体')}<w:sz w:val="32"/>`));
  const articles = Array.from({ length: 8 }, () => paragraph('<w:ind w:firstLineChars="200" w:firstLine="420"/>', run(filler(228), SONG)));
  return title + articles.join('');
}

/**
 * The layout documents by file name: indents, justification, the line grid of
 * the Chinese template (one page of text, line heights by size and spacing, a
 * two-page contract), the official-document grid, the spacing beside Latin
 * text, tables on and off the grid, and the Chinese list labels.
 */
export function chineseLayoutDocuments() {
  const lists = listNumbering();
  const tableBody = table(TABLE_ROWS, { rPr: fonts('宋体', '宋体') }) + paragraph('', run('表后文字', SONG));
  return {
    'indent.docx': chineseDocument(INDENT_CASES.map((c) => paragraph(c.pPr, run(filler(160), SONG))).join(''), { styles: small4, section: NO_GRID }),
    'justify.docx': chineseDocument(JUSTIFY_CASES.map((c) => paragraph(c.pPr, run(c.text, SONG))).join(''), { styles: small4, section: NO_GRID }),
    'grid-page.docx': chineseDocument(paragraph('', run(filler(39 * 60), SONG))),
    'grid-lines.docx': chineseDocument(
      [
        paragraph('', run(filler(60), `${SONG}<w:sz w:val="32"/>`)),
        paragraph('<w:spacing w:line="360" w:lineRule="auto"/>', run(filler(120), SONG)),
        paragraph('<w:spacing w:line="400" w:lineRule="exact"/>', run(filler(120), SONG)),
        // The same text twice, on the grid and off it.
        paragraph('', run(filler(160), SONG)),
        paragraph('<w:snapToGrid w:val="0"/>', run(filler(160), SONG)),
      ].join(''),
    ),
    // The same table in a section without a grid and in one on the template grid.
    'table-sections.docx': chineseDocument(table(TABLE_ROWS, { rPr: fonts('宋体', '宋体') }) + paragraph(NO_GRID, run('表后文字', SONG)) + table(TABLE_ROWS, { rPr: fonts('宋体', '宋体') }) + paragraph('', run('表后文字', SONG))),
    'grid-contract.docx': chineseDocument(gridContract()),
    'official.docx': chineseDocument(paragraph('<w:ind w:firstLineChars="200" w:firstLine="640"/>', run(filler(26 + 28 * 22), fonts('仿宋_GB2312'))), {
      section: OFFICIAL_SECTION,
      styles: chineseStyles({ size: 32 }),
    }),
    'autospace.docx': chineseDocument(AUTO_SPACE_CASES.map((c) => paragraph(c.pPr, run(AUTO_SPACE_TEXT, SONG))).join(''), { styles: small4, section: NO_GRID }),
    'table-grid.docx': chineseDocument(tableBody),
    'table-nogrid.docx': chineseDocument(tableBody, { section: NO_GRID }),
    'lists.docx': chineseDocument(lists.body, { numbering: lists.numbering, section: NO_GRID }),
  };
}

/** The article headings of the contract below, numbered 第一条 to 第十一条 by the list. */
export const CONTRACT_ARTICLES = ['合同标的', '租赁期限', '租金及支付方式', '押金', '房屋交付', '维修责任', '转租', '违约责任', '合同解除', '争议解决', '其他约定'];
/** Characters of each article's clause: a full first line after the two-character indent (37 of 五号), a full line (39), a short last line. */
export const CONTRACT_CLAUSE_LINES = [37, 39, 20];

/**
 * A lease contract as the Chinese template lays it out (line grid, 五号 宋体
 * justified): a 三号 黑体 title, eleven articles whose headings a
 * chineseCounting list numbers "第%1条", each followed by a clause with a
 * two-character first-line indent, a line mixing Chinese text with a Latin
 * word and digits, and a table of payments. On its grid it fills two pages.
 */
export function chineseContractDocument() {
  const numbering =
    '<w:abstractNum w:abstractNumId="0"><w:multiLevelType w:val="singleLevel"/><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="chineseCounting"/>' +
    '<w:lvlText w:val="第%1条"/><w:lvlJc w:val="left"/><w:suff w:val="space"/><w:pPr><w:ind w:left="0" w:firstLine="0"/></w:pPr><w:rPr><w:rFonts w:eastAsia="黑体"/></w:rPr></w:lvl></w:abstractNum>' +
    '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>';
  const clause = filler(CONTRACT_CLAUSE_LINES.reduce((a, b) => a + b, 0));
  const articles = CONTRACT_ARTICLES.map(
    (heading) =>
      paragraph('<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>', run(heading, fonts('黑体'))) +
      paragraph('<w:ind w:firstLineChars="200" w:firstLine="420"/>', run(clause, SONG)),
  );
  const body =
    paragraph('<w:jc w:val="center"/>', run('房屋租赁合同', `${fonts('黑体')}<w:sz w:val="32"/>`)) +
    articles.join('') +
    paragraph('<w:jc w:val="left"/>', run(AUTO_SPACE_TEXT, SONG)) +
    table(TABLE_ROWS, { rPr: fonts('宋体', '宋体') });
  return chineseDocument(body, { numbering });
}
