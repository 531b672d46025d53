// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { docxPackage, paragraph, zipPackage } from '../tests/docxPackage';
import { missingText, PACKAGE_LIMITS, PackageTextError, partText, readPackageText } from './packageText';

const textOf = async (bytes: Uint8Array) => [...(await readPackageText(bytes)).parts.values()].join('|');

describe('the text of a package', () => {
  test.each([false, true])('reads the body, headers and notes through the relationships (deflated: %s)', async (deflate) => {
    const bytes = docxPackage(paragraph('Hello ', 'wor', 'ld') + paragraph('a &amp; b &#x4e2d;'), {
      header: paragraph('Head'),
      footnotes: '<w:footnote w:id="1">' + paragraph('Note') + '</w:footnote>',
      deflate,
    });
    expect(await textOf(bytes)).toBe('Hello worlda & b 中|Head|Note');
  });

  test('reads alternate content once and leaves field codes out', () => {
    const xml =
      '<w:p><mc:AlternateContent><mc:Choice><w:r><w:t>box</w:t></w:r></mc:Choice><mc:Fallback><w:r><w:t>box</w:t></w:r></mc:Fallback></mc:AlternateContent>' +
      '<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t a=">">x</w:t><w:t/></w:r><!-- <w:t>no</w:t> --></w:p>';
    expect(partText(xml)).toBe('boxx');
  });

  test('leaves out the shown results of page-number fields, and keeps other field results', () => {
    const field = (instruction: string, result: string) =>
      `<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> ${instruction} </w:instrText></w:r>` +
      `<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>${result}</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>`;
    const xml =
      `<w:p><w:r><w:t>Page </w:t></w:r>${field('PAGE \\* MERGEFORMAT', '3')}<w:r><w:t> of </w:t></w:r>${field('NUMPAGES', '9')}</w:p>` +
      `<w:p>${field('AUTHOR', 'Jane')}<w:fldSimple w:instr=" PAGE "><w:r><w:t>4</w:t></w:r></w:fldSimple><w:fldSimple w:instr="TITLE"><w:r><w:t>T</w:t></w:r></w:fldSimple></w:p>` +
      // a page field inside another field's result: only its own result is left out
      `<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>IF 1 = 1 "a" "b"</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>${field('PAGE', '5')}<w:r><w:t>yes</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>`;
    expect(partText(xml)).toBe('Page  of JaneTyes');
  });

  test('a field that never ends, or one too many open, leaves the rest of the text alone', () => {
    const begins = '<w:r><w:fldChar w:fldCharType="begin"/></w:r>'.repeat(200);
    expect(partText(`<w:p>${begins}<w:r><w:t>after</w:t></w:r></w:p>`)).toBe('after');
  });

  test.each([
    ['not a ZIP file', new Uint8Array(100), 'no ZIP directory'],
    ['too short', new Uint8Array(3), 'too short'],
    ['no main document', zipPackage({ 'a.xml': '<a/>' }), 'no main document part'],
  ])('refuses %s', async (_label, bytes, message) => {
    await expect(readPackageText(bytes)).rejects.toThrow(message);
  });

  test('refuses too many entries, a part that inflates past its bound, and deep nesting', async () => {
    const many: Record<string, string> = {};
    for (let i = 0; i < 11; i += 1) many[`p${i}.xml`] = '<a/>';
    await expect(readPackageText(zipPackage(many), { ...PACKAGE_LIMITS, maxEntries: 10 })).rejects.toThrow('more than 10 entries');

    const bomb = docxPackage(paragraph('x'.repeat(200_000)), { deflate: true });
    await expect(readPackageText(bomb, { ...PACKAGE_LIMITS, maxPartBytes: 100_000 })).rejects.toThrow('inflates to more than 100000 bytes');

    expect(() => partText('<a>'.repeat(PACKAGE_LIMITS.maxDepth + 1))).toThrow(PackageTextError);
    expect(partText('<a>'.repeat(PACKAGE_LIMITS.maxDepth))).toBe('');
  });

  test('refuses a directory that points outside the package', async () => {
    const bytes = docxPackage(paragraph('x'));
    const view = new DataView(bytes.buffer);
    view.setUint32(bytes.length - 22 + 16, 0x7fffffff, true);
    await expect(readPackageText(bytes)).rejects.toThrow(PackageTextError);
  });
});

describe('missing text', () => {
  const counts = async (body: string) => (await readPackageText(docxPackage(body))).counts;

  test.each([
    ['the same text in other runs', paragraph('the first ', 'one here'), [], 0],
    ['a dropped word', paragraph('the first here'), [], 3],
    ['a dropped word the change removed', paragraph('the first here'), [{ removed: 'one', inserted: '' }], 0],
    ['a replacement', paragraph('the first two here'), [{ removed: 'one', inserted: 'two' }], 0],
    ['a change undone, with the word still lost', paragraph('the first here'), [{ removed: 'one', inserted: '' }, { removed: '', inserted: 'one' }], 3],
    ['an insertion the export lost', paragraph('the first one here'), [{ removed: '', inserted: 'new' }], 3],
    ['added text', paragraph('the first one here and more'), [], 0],
    ['only white space differs', paragraph('thefirstonehere'), [], 0],
  ])('%s', async (_label, exported, changes, missing) => {
    const result = missingText(await counts(paragraph('the first one here')), await counts(exported), changes);
    expect(result.missing).toBe(missing);
  });
});
