// Documents for the assistant's tests and benchmark: the engine benchmark's
// generated English document, and a mixed one on the same package with
// headings of three levels, Chinese text, emoji and tables.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { zipEntries } from '../../tests/e2e/zip.mjs';
import { SMALL_FIXTURE, fixtures, generatedDocument, writeZip } from '../engine/documents.mjs';

export { generatedDocument };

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
