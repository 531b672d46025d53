// Small Word packages for tests, written in memory: stored (uncompressed)
// entries by default, or deflated where a test needs the inflating path.
import { deflateRawSync } from 'node:zlib';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(data: Uint8Array): number {
  let crc = 0xffffffff;
  for (const byte of data) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/** One entry of a package: its name and content. A list may name one part twice. */
export type PackageEntry = readonly [name: string, content: string | Uint8Array];

export function zipPackage(parts: Record<string, string | Uint8Array> | readonly PackageEntry[], { deflate = false } = {}): Uint8Array {
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  const entries: readonly PackageEntry[] = Array.isArray(parts) ? parts : Object.entries(parts);
  for (const [name, content] of entries) {
    const raw = typeof content === 'string' ? encoder.encode(content) : content;
    const data = deflate ? new Uint8Array(deflateRawSync(raw)) : raw;
    const nameBytes = encoder.encode(name);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(8, deflate ? 8 : 0, true);
    local.setUint32(14, crc32(raw), true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, raw.length, true);
    local.setUint16(26, nameBytes.length, true);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 20, true);
    entry.setUint16(10, deflate ? 8 : 0, true);
    entry.setUint32(16, crc32(raw), true);
    entry.setUint32(20, data.length, true);
    entry.setUint32(24, raw.length, true);
    entry.setUint16(28, nameBytes.length, true);
    entry.setUint32(42, offset, true);
    chunks.push(new Uint8Array(local.buffer), nameBytes, data);
    central.push(new Uint8Array(entry.buffer), nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const centralSize = central.reduce((n, c) => n + c.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  const all = [...chunks, ...central, new Uint8Array(end.buffer)];
  const out = new Uint8Array(all.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of all) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

/** A paragraph of one run per text. */
export const paragraph = (...runs: string[]) => `<w:p>${runs.map((text) => `<w:r><w:t xml:space="preserve">${text}</w:t></w:r>`).join('')}</w:p>`;

const LETTER_SECTION = '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr>';

export interface DocxOptions {
  header?: string;
  footer?: string;
  footnotes?: string;
  endnotes?: string;
  numbering?: string;
  comments?: string;
  /** The children of the settings part's `w:settings`. */
  settings?: string;
  section?: string;
  deflate?: boolean;
  /** false for a package without a styles part (and without its relationship and content type). */
  styles?: boolean;
}

/**
 * The entries of a package with the given body and, optionally, a header, a
 * footer, notes, comments (the `w:comment` elements), a numbering part and
 * a settings part.
 * The header and footer parts are related as rId1 and rId7, for the section
 * to reference. `section` closes the body: a letter page unless given ('' for
 * a body with no section properties of its own).
 */
export function docxParts(
  body: string,
  { header, footer, footnotes, endnotes, numbering, comments, settings, section = LETTER_SECTION, styles = true }: DocxOptions = {},
): PackageEntry[] {
  const rels = [
    header !== undefined ? `<Relationship Id="rId1" Type="${REL}/header" Target="header1.xml"/>` : '',
    footnotes !== undefined ? `<Relationship Id="rId2" Type="${REL}/footnotes" Target="footnotes.xml"/>` : '',
    styles ? `<Relationship Id="rId3" Type="${REL}/styles" Target="styles.xml"/>` : '',
    endnotes !== undefined ? `<Relationship Id="rId4" Type="${REL}/endnotes" Target="endnotes.xml"/>` : '',
    numbering !== undefined ? `<Relationship Id="rId5" Type="${REL}/numbering" Target="numbering.xml"/>` : '',
    comments !== undefined ? `<Relationship Id="rId6" Type="${REL}/comments" Target="comments.xml"/>` : '',
    footer !== undefined ? `<Relationship Id="rId7" Type="${REL}/footer" Target="footer1.xml"/>` : '',
    settings !== undefined ? `<Relationship Id="rId8" Type="${REL}/settings" Target="settings.xml"/>` : '',
  ].join('');
  const parts: Record<string, string> = {
    '[Content_Types].xml':
      '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
      (styles ? '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>' : '') +
      '<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>' +
      (footer !== undefined ? '<Override PartName="/word/footer1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/>' : '') +
      '<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>' +
      '<Override PartName="/word/endnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"/>' +
      (numbering !== undefined ? '<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>' : '') +
      (comments !== undefined ? '<Override PartName="/word/comments.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/>' : '') +
      (settings !== undefined ? '<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>' : '') +
      '</Types>',
    '_rels/.rels': `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`,
    'word/document.xml': mainPart(body, section),
    'word/_rels/document.xml.rels': `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rels}</Relationships>`,
  };
  if (styles) parts['word/styles.xml'] = `<?xml version="1.0"?><w:styles ${W}><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style></w:styles>`;
  if (header !== undefined) parts['word/header1.xml'] = `<?xml version="1.0"?><w:hdr ${W}>${header}</w:hdr>`;
  if (footer !== undefined) parts['word/footer1.xml'] = `<?xml version="1.0"?><w:ftr ${W}>${footer}</w:ftr>`;
  if (endnotes !== undefined) parts['word/endnotes.xml'] = `<?xml version="1.0"?><w:endnotes ${W}>${endnotes}</w:endnotes>`;
  if (footnotes !== undefined) parts['word/footnotes.xml'] = `<?xml version="1.0"?><w:footnotes ${W}>${footnotes}</w:footnotes>`;
  if (comments !== undefined) parts['word/comments.xml'] = `<?xml version="1.0"?><w:comments ${W}>${comments}</w:comments>`;
  if (settings !== undefined) parts['word/settings.xml'] = `<?xml version="1.0"?><w:settings ${W}>${settings}</w:settings>`;
  if (numbering !== undefined) parts['word/numbering.xml'] = `<?xml version="1.0"?><w:numbering ${W}>${numbering}</w:numbering>`;
  return Object.entries(parts);
}

/** The main document part of a body, closed by `section` (a letter page unless given). */
export const mainPart = (body: string, section = LETTER_SECTION) =>
  `<?xml version="1.0" encoding="UTF-8"?><w:document ${W}><w:body>${body}${section}</w:body></w:document>`;

/** A package of `docxParts`. */
export function docxPackage(body: string, options: DocxOptions = {}): Uint8Array {
  return zipPackage(docxParts(body, options), { deflate: options.deflate });
}

/**
 * A run holding a floating text box with the given paragraphs, written as Word
 * writes one: a DrawingML shape, and the same box in VML as the fallback.
 */
export function textBox(content: string): string {
  const mc = 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"';
  const wp = 'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"';
  const a = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"';
  const wps = 'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"';
  const size = '<wp:extent cx="914400" cy="914400"/>';
  const anchor =
    `<wp:anchor ${wp} distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="1" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">` +
    '<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH><wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>' +
    `${size}<wp:wrapSquare wrapText="bothSides"/><wp:docPr id="1" name="Text Box 1"/>` +
    `<a:graphic ${a}><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp ${wps}>` +
    '<wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></wps:spPr>' +
    `<wps:txbx><w:txbxContent>${content}</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor>`;
  const vml = `<w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml" style="width:72pt;height:72pt"><v:textbox><w:txbxContent>${content}</w:txbxContent></v:textbox></v:shape></w:pict>`;
  return `<w:r><mc:AlternateContent ${mc}><mc:Choice Requires="wps"><w:drawing>${anchor}</w:drawing></mc:Choice><mc:Fallback>${vml}</mc:Fallback></mc:AlternateContent></w:r>`;
}

/** A complex field: its instruction, and the result Word last showed. */
export const complexField = (instruction: string, result: string) =>
  `<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> ${instruction} </w:instrText></w:r>` +
  `<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t xml:space="preserve">${result}</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>`;

/** A comment of the comments part, of one paragraph per text. */
export const comment = (id: number, ...paragraphs: string[]) =>
  `<w:comment w:id="${id}" w:author="A" w:date="2024-01-01T00:00:00Z">${paragraphs.map((text) => paragraph(text)).join('')}</w:comment>`;

/** A paragraph whose text carries the comment with the given id. */
export const commentedParagraph = (id: number, text: string) =>
  `<w:p><w:commentRangeStart w:id="${id}"/><w:r><w:t xml:space="preserve">${text}</w:t></w:r><w:commentRangeEnd w:id="${id}"/><w:r><w:commentReference w:id="${id}"/></w:r></w:p>`;

/** A run of text a tracked change deleted. */
export const deletedRun = (text: string) =>
  `<w:del w:id="90" w:author="A" w:date="2024-01-01T00:00:00Z"><w:r><w:delText xml:space="preserve">${text}</w:delText></w:r></w:del>`;
