// Documents for the assistant's tests and benchmark: the engine benchmark's
// generated English document, and a mixed one on the same package with
// headings of three levels, Chinese text, emoji and tables.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateRawSync } from 'node:zlib';
import { zipEntries } from '../../tests/e2e/zip.mjs';
import { SMALL_FIXTURE, fixtures, generatedDocument } from '../engine/documents.mjs';

export { generatedDocument };

function writeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const packed = deflateRawSync(data);
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0);
    header.writeUInt16LE(20, 4);
    header.writeUInt16LE(8, 8);
    header.writeUInt32LE(crc32(data), 14);
    header.writeUInt32LE(packed.length, 18);
    header.writeUInt32LE(data.length, 22);
    header.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(crc32(data), 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(header, nameBytes, packed);
    centrals.push(central, nameBytes);
    offset += header.length + nameBytes.length + packed.length;
  }
  const size = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(size, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const run = (text) => `<w:r><w:t xml:space="preserve">${escape(text)}</w:t></w:r>`;
const para = (text, style) => `<w:p>${style ? `<w:pPr><w:pStyle w:val="${style}"/></w:pPr>` : ''}${run(text)}</w:p>`;

function table(rows, columns, label) {
  const grid = Array.from({ length: columns }, () => '<w:gridCol w:w="1800"/>').join('');
  let xml = `<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>${grid}</w:tblGrid>`;
  for (let r = 0; r < rows; r += 1) {
    xml += '<w:tr>';
    for (let c = 0; c < columns; c += 1) xml += `<w:tc><w:tcPr><w:tcW w:w="1800" w:type="dxa"/></w:tcPr>${para(`${label} ${r + 1}-${c + 1} 单元格`)}</w:tc>`;
    xml += '</w:tr>';
  }
  return `${xml}</w:tbl>`;
}

function withBody(body) {
  const base = zipEntries(readFileSync(join(fixtures, SMALL_FIXTURE)));
  return writeZip(
    base.map((entry) => {
      if (entry.name !== 'word/document.xml') return entry;
      const xml = entry.data.toString('utf8');
      const start = xml.indexOf('<w:body>') + '<w:body>'.length;
      const sect = xml.lastIndexOf('<w:sectPr');
      return { name: entry.name, data: Buffer.from(xml.slice(0, start) + body + xml.slice(sect), 'utf8') };
    }),
  );
}

/** About `pages` pages: chapters, sections and subsections, Chinese and English text with emoji, a table every fifth chapter. */
export function mixedDocument(pages) {
  const english = 'The committee reviews the quarterly budget figures in detail before the vote. ';
  const chinese = '委员会在表决前详细审阅了本季度的预算数字，并提出修改意见。';
  let body = '';
  for (let page = 1; page <= pages; page += 1) {
    body += para(`第 ${page} 章 Chapter ${page}`, 'Heading1');
    body += para(`${page}.1 预算 Budget 📊`, 'Heading2');
    body += para(english.repeat(2) + chinese);
    body += para(`${page}.1.1 细节 Details`, 'Heading3');
    body += para(chinese.repeat(3) + ' 🎉👍 ' + english);
    body += para(`${page}.2 人员 Staff`, 'Heading2');
    body += para(`${chinese}${english} 😀 第 ${page} 页。`);
    if (page % 5 === 1) body += table(3, 4, `T${page}`);
    if (page < pages) body += '<w:p><w:r><w:br w:type="page"/></w:r></w:p>';
  }
  return withBody(body);
}
