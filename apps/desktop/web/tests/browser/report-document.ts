// A report as reporting tools export it: a landscape Letter page with narrow
// margins, a header and a footer built of tables holding tables, and a body
// that is one two-column table whose rows each hold, in their first cell, a
// table of two to four borderless columns followed by an empty paragraph, the
// second cell left empty. One inner cell holds 2,000 characters, so its row is
// taller than a page and must break across pages.
import { writeZip } from '../../../../../bench/engine/documents.mjs';

const NS =
  'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
/** The outer tables' two columns, in twips: 15,222 of the page's 15,552 between the margins. */
const GRID = [13575, 1647];
const NO_BORDERS = '<w:tblBorders>' + ['top', 'left', 'bottom', 'right', 'insideH', 'insideV'].map((side) => `<w:${side} w:val="nil"/>`).join('') + '</w:tblBorders>';
const NO_CELL_MARGINS = '<w:tblCellMar>' + ['top', 'left', 'bottom', 'right'].map((side) => `<w:${side} w:w="0" w:type="dxa"/>`).join('') + '</w:tblCellMar>';
const EMPTY = '<w:p><w:pPr><w:spacing w:before="0" w:after="0"/><w:rPr><w:sz w:val="2"/></w:rPr></w:pPr></w:p>';
const WORDS = 'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee zulu'.split(' ');
/** A 1 × 1 PNG, the footer's logo. */
const LOGO = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/pHC4GQAAAABJRU5ErkJggg==';

const run = (text: string, bold = false) =>
  `<w:r><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/>${bold ? '<w:b/>' : ''}<w:sz w:val="20"/></w:rPr><w:t xml:space="preserve">${text}</w:t></w:r>`;
const paragraph = (content: string) => `<w:p><w:pPr><w:spacing w:before="0" w:after="0" w:line="240" w:lineRule="auto"/></w:pPr>${content}</w:p>`;
const cell = (width: number, content: string) => `<w:tc><w:tcPr><w:tcW w:w="${width}" w:type="dxa"/></w:tcPr>${content}</w:tc>`;
const row = (cells: string) => `<w:tr>${cells}</w:tr>`;
const grid = (widths: number[]) => `<w:tblGrid>${widths.map((width) => `<w:gridCol w:w="${width}"/>`).join('')}</w:tblGrid>`;
/** A table of auto width, fixed columns and no cell margins; `inner` ones have no borders. */
const table = (widths: number[], rows: string[], inner: boolean) =>
  `<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/><w:tblLayout w:type="fixed"/>${inner ? NO_BORDERS : ''}${NO_CELL_MARGINS}</w:tblPr>${grid(widths)}${rows.join('')}</w:tbl>`;
const innerTable = (widths: number[], texts: string[][]) => table(widths, texts.map((cells) => row(cells.map((text, i) => cell(widths[i], paragraph(text ? run(text) : ''))).join(''))), true);
const image = (cx: number, cy: number) =>
  `<w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="${cx}" cy="${cy}"/><wp:docPr id="1" name="Logo"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="1" name="logo.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="rIdLogo"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="${cx}" cy="${cy}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>`;

export interface ReportDocument {
  readonly bytes: Buffer;
  /** The body's words in document order (the 2,000 characters of `unbroken` count as one). */
  readonly words: string[];
  readonly title: string;
  readonly printed: string;
}

/**
 * The report, with 702 words in its body. `unbroken`: the long inner cell is
 * one word of 2,000 characters rather than 2,000 characters of words.
 */
export function reportDocument({ unbroken = false }: { unbroken?: boolean } = {}): ReportDocument {
  const words: string[] = [];
  let next = 0;
  const take = (count: number) => {
    const taken = Array.from({ length: count }, () => WORDS[next++ % WORDS.length]);
    words.push(...taken);
    return taken.join(' ');
  };
  const long = () => {
    if (!unbroken) {
      let text = '';
      while (text.length < 2000) text += (text ? ' ' : '') + WORDS[next % WORDS.length], next++;
      words.push(...text.split(' '));
      return text;
    }
    const word = 'x'.repeat(2000);
    words.push(word);
    return word;
  };
  const rows: string[] = [];
  rows.push(innerTable([3000, 10575], [[take(2), take(6)], [take(2), take(8)]]));
  rows.push(innerTable([3000, 4000, 6575], [[take(1), take(3), take(10)], [take(1), take(4), take(12)], [take(2), take(3), take(9)]]));
  rows.push(innerTable([2000, 2000, 2000, 7575], [[take(1), take(1), take(2), take(20)], [take(1), take(2), take(2), take(25)]]));
  // narrow enough that the row is taller than a page
  rows.push(innerTable([12675, 900], [[take(2), long()]]));
  for (let i = 0; i < 6; i += 1) rows.push(innerTable([3000, 10575], [[take(2), take(15)], [take(2), take(18)]]));
  rows.push(innerTable([3000, 3000, 7575], [[take(2), take(3), take(702 - words.length - 5)]]));
  const body = table(GRID, rows.map((inner) => row(cell(GRID[0], inner + EMPTY) + cell(GRID[1], EMPTY))), false);

  const title = 'Quarterly Service Report';
  const header = table(GRID, [row(cell(GRID[0], innerTable([9000, 4575], [[title, 'Region North']]) + EMPTY) + cell(GRID[1], paragraph(run('Page 1'))))], false);
  const printed = 'Printed 2024-05-17';
  const footerTables = [printed, 'Prepared by the reporting service', 'Confidential', 'Version 3'].map((text) => innerTable([4000], [[text]]) + EMPTY).join('');
  const footer = table(GRID, [row(cell(GRID[0], footerTables) + cell(GRID[1], paragraph(image(457200, 228600))))], false);
  const section =
    '<w:sectPr><w:headerReference w:type="default" r:id="rIdHeader"/><w:footerReference w:type="default" r:id="rIdFooter"/><w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/><w:pgMar w:top="144" w:right="144" w:bottom="144" w:left="144" w:header="0" w:footer="0" w:gutter="0"/></w:sectPr>';

  const xml = (text: string) => Buffer.from(`<?xml version="1.0" encoding="UTF-8" standalone="yes"?>${text}`, 'utf8');
  const bytes = writeZip([
    {
      name: '[Content_Types].xml',
      data: xml(
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/><Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/><Override PartName="/word/footer1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/></Types>',
      ),
    },
    { name: '_rels/.rels', data: xml(`<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`) },
    {
      name: 'word/_rels/document.xml.rels',
      data: xml(
        `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdStyles" Type="${REL}/styles" Target="styles.xml"/><Relationship Id="rIdHeader" Type="${REL}/header" Target="header1.xml"/><Relationship Id="rIdFooter" Type="${REL}/footer" Target="footer1.xml"/></Relationships>`,
      ),
    },
    { name: 'word/_rels/footer1.xml.rels', data: xml(`<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdLogo" Type="${REL}/image" Target="media/logo.png"/></Relationships>`) },
    { name: 'word/media/logo.png', data: Buffer.from(LOGO, 'base64') },
    {
      name: 'word/styles.xml',
      data: xml(
        `<w:styles ${NS}><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style><w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:name w:val="Normal Table"/><w:tblPr><w:tblInd w:w="0" w:type="dxa"/><w:tblCellMar><w:top w:w="0" w:type="dxa"/><w:left w:w="108" w:type="dxa"/><w:bottom w:w="0" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style></w:styles>`,
      ),
    },
    { name: 'word/header1.xml', data: xml(`<w:hdr ${NS}>${header}${EMPTY}</w:hdr>`) },
    { name: 'word/footer1.xml', data: xml(`<w:ftr ${NS}>${footer}${EMPTY}</w:ftr>`) },
    { name: 'word/document.xml', data: xml(`<w:document ${NS}><w:body>${body}${EMPTY}${section}</w:body></w:document>`) },
  ]);
  return { bytes, words, title, printed };
}
