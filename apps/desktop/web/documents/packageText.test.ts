// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { comment, commentedParagraph, complexField, deletedRun, docxPackage, paragraph, textBox, zipPackage } from '../tests/docxPackage';
import { AttachedReading, lostText, missingText, PACKAGE_LIMITS, PackageTextError, partText, readPackageText } from './packageText';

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

describe('text beside the ordinary runs', () => {
  const run = (text: string) => `<w:r><w:t xml:space="preserve">${text}</w:t></w:r>`;
  const items = async (bytes: Uint8Array) => (await readPackageText(bytes)).items.map(({ kind, text, anchors }) => [kind, text, anchors]);

  test('deleted text is story text', () => {
    expect(partText(`<w:p>${run('kept ')}${deletedRun('struck')}</w:p>`)).toBe('kept struck');
  });

  test('field instructions, text boxes and comments are read apart, each with the text it stands in', async () => {
    const bytes = docxPackage(
      `<w:p>${run('See ')}${complexField('REF two \\h', 'Section 2')}</w:p>` +
        `<w:p>${run('Box here ')}${textBox(paragraph('in the box') + `<w:p>${complexField('AUTHOR', '')}</w:p>`)}</w:p>` +
        `<w:p>${textBox(paragraph('lonely box'))}</w:p>` +
        paragraph('After.') +
        commentedParagraph(7, 'Commented words.') +
        `<w:p><w:fldSimple w:instr=" TITLE "><w:r><w:t>The title</w:t></w:r></w:fldSimple>${complexField('HYPERLINK "https://example.com/"', 'a link')}</w:p>`,
      { header: `<w:p>${run('Head ')}${textBox(paragraph('header box'))}</w:p>`, comments: comment(7, 'First remark', 'and more.') },
    );
    const text = await readPackageText(bytes);
    // the boxes' text and the instructions are out of the story text; the fallback's copy of a box is read nowhere
    expect(text.parts.get('word/document.xml')).toBe('See Section 2Box here After.Commented words.The titlea link');
    expect(text.parts.get('word/header1.xml')).toBe('Head ');
    expect(await items(bytes)).toEqual([
      ['instructions', 'REFtwo\\h', ['Section2']],
      ['instructions', 'AUTHOR', ['Boxhere']],
      ['textBoxes', 'inthebox', ['Boxhere']],
      // an empty paragraph's box stands in the text before and after it
      ['textBoxes', 'lonelybox', ['Boxhere', 'After.']],
      ['instructions', 'TITLE', ['Thetitle']],
      ['textBoxes', 'headerbox', ['Head']],
      ['comments', 'Firstremarkandmore.', ['Commentedwords.', 'Commentedwords.']],
    ]);
    expect(text.attached.textBoxes.total).toBe('intheboxlonelyboxheaderbox'.length);
  });

  test('a simple field inside a field, and fields never ended, leave the reading whole', () => {
    const attached = new AttachedReading(PACKAGE_LIMITS);
    const xml = `<w:p><w:fldSimple w:instr="TITLE"><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:t>x</w:t></w:r></w:fldSimple>${run('after')}${complexField('PAGE', '4')}</w:p>`;
    expect(partText(xml, PACKAGE_LIMITS, attached)).toBe('xafter');
    expect(attached.items.map((item) => item.text)).toEqual(['TITLE', 'PAGE']);
  });

  test('refuses more fields, text boxes and comments than its bound', async () => {
    const body = `<w:p>${complexField('AUTHOR', 'a').repeat(11)}</w:p>`;
    await expect(readPackageText(docxPackage(body), { ...PACKAGE_LIMITS, maxAttached: 10 })).rejects.toThrow('more than 10 fields, text boxes and comments');
    await expect(readPackageText(docxPackage(body), { ...PACKAGE_LIMITS, maxAttached: 11 })).resolves.toBeDefined();
  });

  test('each kind is compared on its own: text moved from a text box into the body is a text box lost', async () => {
    const file = await readPackageText(docxPackage(`<w:p>${run('Body ')}${textBox(paragraph('boxed'))}</w:p>`));
    const moved = await readPackageText(docxPackage(`<w:p>${run('Body boxed')}</w:p>`));
    expect(lostText(file, moved)).toMatchObject({ missing: 5, byKind: { stories: 0, instructions: 0, textBoxes: 5, comments: 0 } });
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
