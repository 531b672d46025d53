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
export function generatedTableDocument(rows, columns, { shortRow = -1, cellContent = () => null } = {}) {
  const base = zipEntries(readFileSync(join(fixtures, SMALL_FIXTURE)));
  // `cellContent(r, c)` may give a cell's own body XML in place of its coordinates.
  const cell = (text, own) => `<w:tc><w:tcPr><w:tcW w:w="1100" w:type="dxa"/></w:tcPr>${own ?? `<w:p><w:r><w:t>${text}</w:t></w:r></w:p>`}</w:tc>`;
  let table = `<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>${'<w:gridCol w:w="1100"/>'.repeat(columns)}</w:tblGrid>`;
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
