// Documents for the engine benchmarks: the small fixture and a generated
// document of many pages built on its package.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { crc32, deflateRawSync } from 'node:zlib';
import { zipEntries } from '../../tests/e2e/zip.mjs';

const here = new URL('.', import.meta.url).pathname;
export const fixtures = process.env.VREL_FIXTURES_DIR ? join(process.env.VREL_FIXTURES_DIR, 'docx') : resolve(here, '../../../shared/fixtures/docx');
export const SMALL_FIXTURE = 'par-known-paragraphs.docx';

// --- a minimal zip writer, enough to rewrite one part of a .docx
export function writeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const packed = deflateRawSync(data);
    const crc = crc32(data);
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0);
    header.writeUInt16LE(20, 4);
    header.writeUInt16LE(8, 8);
    header.writeUInt32LE(crc, 14);
    header.writeUInt32LE(packed.length, 18);
    header.writeUInt32LE(data.length, 22);
    header.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(header, nameBytes, packed);
    centrals.push(central, nameBytes);
    offset += header.length + nameBytes.length + packed.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

/** The package `base` with its body's content replaced by `body`, its section properties kept. */
function withBody(base, body) {
  const entries = base.map((entry) => {
    if (entry.name !== 'word/document.xml') return entry;
    const xml = entry.data.toString('utf8');
    const start = xml.indexOf('<w:body>') + '<w:body>'.length;
    const sect = xml.lastIndexOf('<w:sectPr');
    return { name: entry.name, data: Buffer.from(xml.slice(0, start) + body + xml.slice(sect), 'utf8') };
  });
  return writeZip(entries);
}

// --- a 100-page document: the small fixture's package with a generated body
export function generatedDocument(pages) {
  const base = zipEntries(readFileSync(join(fixtures, SMALL_FIXTURE)));
  const sentence = 'The quick brown fox jumps over the lazy dog while the committee reviews the quarterly figures in detail. ';
  const para = (text) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;
  let body = '';
  for (let page = 1; page <= pages; page += 1) {
    body += `<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Section ${page}</w:t></w:r></w:p>`;
    for (let i = 0; i < 6; i += 1) body += para(sentence.repeat(3));
    if (page < pages) body += '<w:p><w:r><w:br w:type="page"/></w:r></w:p>';
  }
  return withBody(base, body);
}

// --- one table of the given size, each cell holding its coordinates
export function generatedTableDocument(rows, columns, { shortRow = -1, cellContent = () => null, fixed = false } = {}) {
  const base = zipEntries(readFileSync(join(fixtures, SMALL_FIXTURE)));
  // `cellContent(r, c)` may give a cell's own body XML in place of its coordinates.
  const cell = (text, own) => `<w:tc><w:tcPr><w:tcW w:w="1100" w:type="dxa"/></w:tcPr>${own ?? `<w:p><w:r><w:t>${text}</w:t></w:r></w:p>`}</w:tc>`;
  // `fixed`: the table's columns are the grid's (fixed layout) instead of fitted to the cells' content.
  let table = `<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/>${fixed ? '<w:tblLayout w:type="fixed"/>' : ''}</w:tblPr><w:tblGrid>${'<w:gridCol w:w="1100"/>'.repeat(columns)}</w:tblGrid>`;
  for (let r = 0; r < rows; r += 1) {
    table += '<w:tr>';
    for (let c = 0; c < (r === shortRow ? columns - 1 : columns); c += 1) table += cell(`r${r}c${c}`, cellContent(r, c));
    table += '</w:tr>';
  }
  table += '</w:tbl><w:p/>';
  return withBody(base, table);
}

// --- a long table-heavy document: many tables, tables nested in cells and
// long runs, the shape of real reports that load slowly. About 480 KB of
// document part with the default arguments.
export function generatedTableHeavyDocument({ tables = 120, rows = 12, columns = 5, nestEvery = 3, runWords = 60 } = {}) {
  const base = zipEntries(readFileSync(join(fixtures, SMALL_FIXTURE)));
  const words = 'budget review committee quarterly figures detail region margin forecast variance'.split(' ');
  const run = (seed, count) => Array.from({ length: count }, (_, i) => words[(seed + i * 7) % words.length]).join(' ');
  const para = (text) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;
  const table = (id, rowCount, columnCount, inner) => {
    const w = Math.floor(9000 / columnCount);
    let xml = `<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/><w:tblBorders><w:top w:val="single" w:sz="4"/><w:left w:val="single" w:sz="4"/><w:bottom w:val="single" w:sz="4"/><w:right w:val="single" w:sz="4"/><w:insideH w:val="single" w:sz="4"/><w:insideV w:val="single" w:sz="4"/></w:tblBorders></w:tblPr><w:tblGrid>${`<w:gridCol w:w="${w}"/>`.repeat(columnCount)}</w:tblGrid>`;
    for (let r = 0; r < rowCount; r += 1) {
      xml += '<w:tr>';
      for (let c = 0; c < columnCount; c += 1) {
        const text = r === 0 ? `T${id} C${c}` : c === 1 ? run(id + r, runWords) : `${id}.${r}.${c} ${run(r + c, 4)}`;
        const nested = inner && r === 2 && c === 2 ? inner() : '';
        xml += `<w:tc><w:tcPr><w:tcW w:w="${w}" w:type="dxa"/></w:tcPr>${para(text)}${nested}${nested ? '<w:p/>' : ''}</w:tc>`;
      }
      xml += '</w:tr>';
    }
    return `${xml}</w:tbl>`;
  };
  let body = '';
  for (let t = 0; t < tables; t += 1) {
    body += `<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Table ${t + 1}</w:t></w:r></w:p>`;
    body += para(run(t, runWords));
    const inner = t % nestEvery === 0 ? () => table(`${t}n`, 3, 3, () => table(`${t}nn`, 2, 2, null)) : null;
    body += table(t, rows, columns, inner);
  }
  return withBody(base, body);
}

// --- a long contract of many small tables: numbered clauses, a small table
// per article (a header cell spanning the columns, cells merged down a
// column), a table nested in a cell every third article (a table in it
// again every sixth), and every fifth article a schedule long enough to run
// over pages, whose header row repeats on each page. With the default
// arguments about 180 pages and about 1 MB of document part (42 KiB packed).
export function generatedContractDocument({ articles = 80, clauses = 4, scheduleRows = 36 } = {}) {
  const base = zipEntries(readFileSync(join(fixtures, SMALL_FIXTURE)));
  const words = 'party agreement obligation delivery payment term notice liability warranty service schedule amount period'.split(' ');
  const text = (seed, count) => Array.from({ length: count }, (_, i) => words[(seed * 3 + i * 5) % words.length]).join(' ');
  const para = (value, style) => `<w:p>${style ? `<w:pPr><w:pStyle w:val="${style}"/></w:pPr>` : ''}<w:r><w:t xml:space="preserve">${value}</w:t></w:r></w:p>`;
  const borders = '<w:tblBorders><w:top w:val="single" w:sz="4"/><w:left w:val="single" w:sz="4"/><w:bottom w:val="single" w:sz="4"/><w:right w:val="single" w:sz="4"/><w:insideH w:val="single" w:sz="4"/><w:insideV w:val="single" w:sz="4"/></w:tblBorders>';
  const cell = (width, body, { span = 1, merge = '' } = {}) =>
    `<w:tc><w:tcPr><w:tcW w:w="${width * span}" w:type="dxa"/>${span > 1 ? `<w:gridSpan w:val="${span}"/>` : ''}${merge ? `<w:vMerge${merge === 'restart' ? ' w:val="restart"' : ''}/>` : ''}</w:tcPr>${body}</w:tc>`;
  const table = (columns, total, rows) => {
    const width = Math.floor(total / columns);
    return `<w:tbl><w:tblPr><w:tblW w:w="${width * columns}" w:type="dxa"/>${borders}</w:tblPr><w:tblGrid>${`<w:gridCol w:w="${width}"/>`.repeat(columns)}</w:tblGrid>${rows(width)}</w:tbl>`;
  };
  const row = (cells, header = false) => `<w:tr>${header ? '<w:trPr><w:tblHeader/></w:trPr>' : ''}${cells}</w:tr>`;
  const nested = (id, depth) =>
    table(2, 3000, (w) => {
      let rows = row(cell(w, para(`Annex ${id}`), { span: 2 }), true);
      for (let r = 0; r < 3; r += 1) rows += row(cell(w, para(`${id}.${r} ${text(r, 3)}`)) + cell(w, para(text(r + 1, 4)) + (depth > 0 && r === 1 ? `${nested(`${id}a`, depth - 1)}<w:p/>` : '')));
      return rows;
    });
  let body = para('Master Services Agreement', 'Heading1');
  for (let a = 1; a <= articles; a += 1) {
    body += para(`Article ${a}. ${text(a, 3)}`, 'Heading1');
    for (let c = 1; c <= clauses; c += 1) body += para(`${a}.${c} ${text(a + c, 70)}`);
    body += table(4, 9000, (w) => {
      let rows = row(cell(w, para(`Table ${a}: ${text(a, 2)}`), { span: 4 }), true);
      for (let r = 0; r < 5; r += 1) {
        const first = r % 2 === 0 ? cell(w, para(`Item ${a}.${r}`), { merge: 'restart' }) : cell(w, '<w:p/>', { merge: 'continue' });
        const inner = a % 3 === 0 && r === 2 ? `${nested(`${a}`, a % 6 === 0 ? 1 : 0)}<w:p/>` : '';
        rows += row(first + cell(w, para(text(a + r, 6)) + inner) + cell(w, para(`${(a * 97 + r * 13) % 1000}.00`)) + cell(w, para(text(r, 2))));
      }
      return rows;
    });
    body += para(text(a, 40));
    if (a % 5 === 0) {
      body += para(`Schedule ${a / 5}`, 'Heading1');
      body += table(5, 9000, (w) => {
        let rows = row(['No.', 'Service', 'Period', 'Amount', 'Notes'].map((h) => cell(w, para(h))).join(''), true);
        for (let r = 1; r <= scheduleRows; r += 1) rows += row([`${a}-${r}`, text(r, 3), `${r} months`, `${r * 120}.00`, text(a + r, 5)].map((v) => cell(w, para(v))).join(''));
        return rows;
      });
      body += '<w:p/>';
    }
  }
  return withBody(base, body);
}

// --- a large table-heavy contract of the class that opens slowest: the size
// and structure of a real 180-page contract of forms, not of a typical
// document (its narrower cells wrap more: it lays out to about 690 pages).
// About 12 MB of document part: 21 tables of 110 rows on a 12-column grid
// (13,400 cells), more than half the cells spanning columns and over a
// quarter merged down (two label columns merged over row groups), every
// paragraph and run with the properties a word processor writes out, about
// 2,500 paragraphs of clauses between the tables (15,900 in all), 15
// sections, and a styles part of about 2.5 MB (1,700 paragraph styles in
// chains of four and 380 table styles with a conditional format per part,
// many of them used). Takes a few seconds to generate.
export function generatedLargeContractDocument({ tables = 21, rows = 110, sections = 15, paragraphStyles = 1700, tableStyles = 380 } = {}) {
  const base = zipEntries(readFileSync(join(fixtures, SMALL_FIXTURE)));
  const words = 'party agreement obligation delivery payment term notice liability warranty service schedule amount period 甲方 乙方 合同 付款 交付 条款 期限'.split(' ');
  const text = (seed, count) => Array.from({ length: count }, (_, i) => words[(seed * 3 + i * 5) % words.length]).join(' ');
  const rsid = (seed) => (0x00a10000 + ((seed * 2654435761) >>> 8) % 0xffff).toString(16).toUpperCase().padStart(8, '0');
  const fonts = '<w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体" w:hAnsi="Times New Roman" w:cs="Times New Roman" w:hint="eastAsia"/>';
  const runProps = (size, bold) => `<w:rPr>${fonts}${bold ? '<w:b/><w:bCs/>' : ''}<w:sz w:val="${size}"/><w:szCs w:val="${size}"/></w:rPr>`;
  const para = (seed, value, { style, jc = 'left', size = 18, bold = false, sectPr = '' } = {}) =>
    `<w:p w:rsidR="${rsid(seed)}" w:rsidP="${rsid(seed + 2)}"><w:pPr>${style ? `<w:pStyle w:val="${style}"/>` : ''}<w:spacing w:before="0" w:after="0" w:line="240" w:lineRule="auto"/><w:jc w:val="${jc}"/>${sectPr}</w:pPr>` +
    `<w:r w:rsidRPr="${rsid(seed + 3)}">${runProps(size, bold)}<w:t xml:space="preserve">${value}</w:t></w:r></w:p>`;
  const border = (side) => `<w:${side} w:val="single" w:sz="4" w:space="0" w:color="000000"/>`;
  const cellBorders = `<w:tcBorders>${['top', 'left', 'bottom', 'right'].map(border).join('')}</w:tcBorders>`;
  // The grid: two narrow label columns, a third label column, nine value columns.
  const grid = [700, 700, 1100, ...Array(9).fill(680)];
  const cell = (seed, at, span, body, merge) => {
    const width = grid.slice(at, at + span).reduce((a, b) => a + b, 0);
    return `<w:tc><w:tcPr><w:tcW w:w="${width}" w:type="dxa"/>${span > 1 ? `<w:gridSpan w:val="${span}"/>` : ''}${merge ? `<w:vMerge${merge === 'restart' ? ' w:val="restart"' : ''}/>` : ''}${cellBorders}${seed % 7 === 0 ? '<w:shd w:val="clear" w:color="auto" w:fill="F2F2F2"/>' : ''}</w:tcPr>${body}</w:tc>`;
  };
  // Five rows repeat: 6, 6, 5, 6, 6 cells; the first label merged over the
  // five, the second over rows 1-3; the value columns' spans per row.
  const valueSpans = [[1, 2, 3, 3], [1, 2, 3, 3], [1, 1, 7], [1, 1, 2, 5], [1, 1, 2, 5]];
  const row = (t, r) => {
    const seed = t * 1000 + r;
    const k = r % 5;
    const first = cell(seed, 0, 2, k === 0 ? para(seed, `${t + 1}.${r / 5 + 1} ${text(seed, 2)}`, { style: `GenPara${seed % 40}`, bold: true }) : para(seed, ''), k === 0 ? 'restart' : 'continue');
    const secondMerge = k === 1 ? 'restart' : k === 2 || k === 3 ? 'continue' : '';
    const second = cell(seed + 1, 2, 1, para(seed + 1, secondMerge === 'continue' ? '' : text(seed, 2), { style: `GenPara${(seed + 1) % 40}` }), secondMerge);
    let at = 3;
    const values = valueSpans[k].map((span, i) => {
      const value = span === 1 ? `${(seed * 37 + i * 11) % 1000}.00` : text(seed + i, span * 2 + 2);
      const out = cell(seed + 2 + i, at, span, para(seed + 2 + i, value, { jc: span === 1 ? 'right' : 'both', style: `GenPara${(seed + i) % 40}` }));
      at += span;
      return out;
    });
    return `<w:tr w:rsidR="${rsid(seed)}" w:rsidTr="${rsid(seed + 5)}"><w:trPr>${r === 0 ? '<w:tblHeader/>' : ''}<w:trHeight w:val="340"/><w:jc w:val="center"/></w:trPr>${first}${second}${values.join('')}</w:tr>`;
  };
  const table = (t) =>
    `<w:tbl><w:tblPr><w:tblStyle w:val="GenTable${t % tableStyles}"/><w:tblW w:w="${grid.reduce((a, b) => a + b, 0)}" w:type="dxa"/><w:jc w:val="center"/><w:tblBorders>${['top', 'left', 'bottom', 'right', 'insideH', 'insideV'].map(border).join('')}</w:tblBorders><w:tblLayout w:type="fixed"/><w:tblCellMar><w:left w:w="57" w:type="dxa"/><w:right w:w="57" w:type="dxa"/></w:tblCellMar><w:tblLook w:val="04A0" w:firstRow="1" w:lastRow="0" w:firstColumn="1" w:lastColumn="0" w:noHBand="0" w:noVBand="1"/></w:tblPr>` +
    `<w:tblGrid>${grid.map((w) => `<w:gridCol w:w="${w}"/>`).join('')}</w:tblGrid>${Array.from({ length: rows }, (_, r) => row(t, r)).join('')}</w:tbl>`;
  const sectPr = (s) =>
    `<w:sectPr w:rsidR="${rsid(s)}" w:rsidSect="${rsid(s + 9)}"><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="720" w:footer="720" w:gutter="0"/><w:pgNumType w:start="1"/><w:cols w:space="720"/><w:docGrid w:type="lines" w:linePitch="312"/></w:sectPr>`;
  const clausesPerTable = 117;
  let body = para(1, 'Master Services Agreement 主服务合同', { style: 'Heading1', jc: 'center', size: 32, bold: true });
  for (let t = 0; t < tables; t += 1) {
    body += para(t * 7 + 2, `Part ${t + 1}. ${text(t, 3)}`, { style: 'Heading1', size: 24, bold: true });
    for (let c = 0; c < clausesPerTable; c += 1) body += para(t * 500 + c, `${t + 1}.${c + 1} ${text(t + c, c % 4 === 0 ? 24 : 10)}`, { style: `GenPara${(t + c) % 60}`, jc: 'both', size: 21 });
    body += table(t);
    // A section ends after each of the first tables: `sections` in all with the body's own.
    body += para(t * 7 + 5, '', t < sections - 1 ? { sectPr: sectPr(t) } : {});
  }
  const entries = base.map((entry) => (entry.name === 'word/styles.xml' ? { name: entry.name, data: withStyles(entry.data, paragraphStyles, tableStyles, runProps) } : entry));
  return withBody(entries, body);
}

// Generated styles after the package's own: paragraph styles based on one
// another in chains of four, table styles with a conditional format for each part.
function withStyles(data, paragraphStyles, tableStyles, runProps) {
  let styles = '';
  for (let i = 0; i < paragraphStyles; i += 1) {
    const basedOn = i % 4 === 0 ? 'Normal' : `GenPara${i - 1}`;
    styles += `<w:style w:type="paragraph" w:customStyle="1" w:styleId="GenPara${i}"><w:name w:val="Gen Para ${i}"/><w:basedOn w:val="${basedOn}"/><w:qFormat/><w:rsid w:val="00${(0xa10000 + i).toString(16).toUpperCase()}"/><w:pPr><w:widowControl w:val="0"/><w:spacing w:before="${(i % 5) * 20}" w:after="${(i % 3) * 20}" w:line="${240 + (i % 4) * 20}" w:lineRule="auto"/><w:ind w:firstLine="${(i % 2) * 420}"/><w:jc w:val="${i % 3 === 0 ? 'both' : 'left'}"/></w:pPr>${runProps(18 + (i % 4), i % 9 === 0)}</w:style>`;
  }
  const part = (type, fill) => `<w:tblStylePr w:type="${type}"><w:pPr><w:spacing w:before="0" w:after="0" w:line="240" w:lineRule="auto"/></w:pPr>${runProps(18, type === 'firstRow')}<w:tblPr/><w:tcPr><w:tcBorders><w:top w:val="single" w:sz="8" w:space="0" w:color="000000"/><w:bottom w:val="single" w:sz="8" w:space="0" w:color="000000"/></w:tcBorders><w:shd w:val="clear" w:color="auto" w:fill="${fill}"/></w:tcPr></w:tblStylePr>`;
  for (let i = 0; i < tableStyles; i += 1) {
    styles += `<w:style w:type="table" w:customStyle="1" w:styleId="GenTable${i}"><w:name w:val="Gen Table ${i}"/><w:basedOn w:val="TableNormal"/><w:uiPriority w:val="59"/><w:rsid w:val="00${(0xb10000 + i).toString(16).toUpperCase()}"/><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr>${runProps(18, false)}<w:tblPr><w:tblBorders><w:top w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:left w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:bottom w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:right w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:insideH w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:insideV w:val="single" w:sz="4" w:space="0" w:color="000000"/></w:tblBorders><w:tblCellMar><w:left w:w="108" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr>${['firstRow', 'lastRow', 'firstCol', 'lastCol', 'band1Vert', 'band1Horz'].map((type, k) => part(type, ['D9D9D9', 'F2F2F2', 'EAEAEA', 'FAFAFA', 'F7F7F7', 'EFEFEF'][k])).join('')}</w:style>`;
  }
  const xml = data.toString('utf8');
  const end = xml.lastIndexOf('</w:styles>');
  return Buffer.from(xml.slice(0, end) + styles + xml.slice(end), 'utf8');
}
