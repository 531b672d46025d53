// @vitest-environment node
// The save guard over crafted exports: every kind of text a package holds
// outside its ordinary runs (deleted text, field instructions, text boxes,
// comments) counts, and the measured change of an applied action is the only
// loss allowed, wherever the text it removed took its neighbours with it.
import { describe, expect, test } from 'vitest';
import type { TextChange } from '../document-engine';
import { comment, commentedParagraph, complexField, deletedRun, docxPackage, paragraph, textBox } from '../tests/docxPackage';
import { SAVE_LOSES_TEXT_MESSAGE, SAVE_UNCHECKED_MESSAGE, SaveTextGuard } from './saveGuard';

const p = (...parts: string[]) => `<w:p>${parts.join('')}</w:p>`;
const run = (text: string) => `<w:r><w:t xml:space="preserve">${text}</w:t></w:r>`;

interface Doc {
  body: string;
  header?: string;
  comments?: string;
}

const pkg = ({ body, header, comments }: Doc) => docxPackage(body, { header, comments });

async function outcome(file: Doc, exported: Doc, changes: TextChange[] = []): Promise<'accepted' | 'refused'> {
  const guard = new SaveTextGuard(pkg(file));
  try {
    await guard.check(pkg(exported), changes);
    return 'accepted';
  } catch (error) {
    expect((error as Error).message).toBe(SAVE_LOSES_TEXT_MESSAGE);
    return 'refused';
  }
}

test.each([
  ['an export that loses text', SAVE_LOSES_TEXT_MESSAGE, '保存已取消：导出的文档会丢失原文内容。文件没有写入，更改仍保留在打开的文档中，可以撤销。'],
  ['an export that cannot be checked', SAVE_UNCHECKED_MESSAGE, '保存已取消：无法核对导出的文档是否保留了原文内容。文件没有写入，更改仍保留在打开的文档中，可以撤销。'],
])('the refusal of %s tells what became of the change and the file', (_label, message, text) => {
  expect(message).toBe(text);
});

const keep = paragraph('Keep this paragraph.');
const trackedDeletion: Doc = { body: keep + p(run('Kept '), deletedRun('struck words'), run(' end.')) };
const fieldDoc: Doc = { body: keep + p(run('See '), complexField('REF section_two \\h', 'Section 2'), run(' below.')) };
const boxDoc: Doc = { body: keep + p(run('Beside the box '), textBox(paragraph('boxed words'))) };
const headerBoxDoc: Doc = { body: keep, header: p(run('Head '), textBox(paragraph('header box words'))) };
const commentDoc: Doc = { body: keep + commentedParagraph(0, 'Commented sentence.'), comments: comment(0, 'Reviewer remark here.') };

describe('an export that drops text outside the ordinary runs is refused', () => {
  test.each<[string, Doc, Doc, TextChange[]]>([
    ['a tracked deletion', trackedDeletion, { body: keep + p(run('Kept '), run(' end.')) }, []],
    ['the words of a tracked deletion, kept as an empty deletion', trackedDeletion, { body: keep + p(run('Kept '), deletedRun(''), run(' end.')) }, []],
    ['a field instruction, keeping its result', fieldDoc, { body: keep + p(run('See '), run('Section 2'), run(' below.')) }, []],
    ['a simple field’s instruction', { body: keep + p('<w:fldSimple w:instr=" AUTHOR "><w:r><w:t>Jane</w:t></w:r></w:fldSimple>') }, { body: keep + p(run('Jane')) }, []],
    ['a text box', boxDoc, { body: keep + p(run('Beside the box ')) }, []],
    ['a text box of a header', headerBoxDoc, { body: keep, header: p(run('Head ')) }, []],
    ['the comments part', commentDoc, { body: keep + commentedParagraph(0, 'Commented sentence.') }, []],
    ['a comment’s text', commentDoc, { body: keep + commentedParagraph(0, 'Commented sentence.'), comments: comment(0, '') }, []],
    // an action that removed the same words from the body covers none of them
    [
      'a text box whose words an action removed from the body',
      { body: paragraph('boxed words') + boxDoc.body },
      { body: paragraph('boxed words') + keep + p(run('Beside the box ')) },
      [{ removed: 'boxed words', inserted: '' }],
    ],
    [
      'a comment whose words an action removed from the body',
      { body: paragraph('Reviewer remark here.') + commentDoc.body, comments: commentDoc.comments },
      { body: paragraph('Reviewer remark here.') + keep + commentedParagraph(0, 'Commented sentence.') },
      [{ removed: 'Reviewer remark here.', inserted: '' }],
    ],
    [
      'a field whose paragraph an action changed elsewhere',
      fieldDoc,
      { body: keep + p(run('See '), run('Section 2'), run(' further below.')) },
      [{ removed: '', inserted: 'further' }],
    ],
  ])('%s', async (_label, file, exported, changes) => {
    expect(await outcome(file, exported, changes)).toBe('refused');
  });
});

describe('an export whose only loss is an applied action’s change is accepted', () => {
  test.each<[string, Doc, Doc, TextChange[]]>([
    ['the same package', commentDoc, commentDoc, []],
    ['a rewritten paragraph beside all of them', { ...commentDoc, body: paragraph('Old words.') + trackedDeletion.body + fieldDoc.body + boxDoc.body + commentDoc.body }, { ...commentDoc, body: paragraph('新的') + trackedDeletion.body + fieldDoc.body + boxDoc.body + commentDoc.body }, [{ removed: 'Old words.', inserted: '新的' }]],
    ['a deleted paragraph that held a tracked deletion', trackedDeletion, { body: keep }, [{ removed: 'Kept struck words end.', inserted: '' }]],
    ['a deleted paragraph that held a field', fieldDoc, { body: keep }, [{ removed: 'See Section 2 below.', inserted: '' }]],
    ['a deleted field result, which took its field along', fieldDoc, { body: keep + p(run('See '), run(' below.')) }, [{ removed: 'Section 2', inserted: '' }]],
    ['a deleted paragraph that anchored a text box', boxDoc, { body: keep }, [{ removed: 'Beside the box ', inserted: '' }]],
    [
      'a deleted paragraph beside the empty one that anchored a text box',
      { body: keep + p(textBox(paragraph('boxed words'))) + paragraph('Next paragraph.') },
      { body: keep },
      [{ removed: 'Next paragraph.', inserted: '' }],
    ],
    ['deleted commented text, which took its comment along', commentDoc, { body: keep, comments: '' }, [{ removed: 'Commented sentence.', inserted: '' }]],
    // the engine's own ways of writing the same text
    ['a rejected deletion, written as ordinary text', trackedDeletion, { body: keep + p(run('Kept '), run('struck words'), run(' end.')) }, []],
    ['a simple field written as a complex one', { body: keep + p('<w:fldSimple w:instr=" AUTHOR "><w:r><w:t>Jane</w:t></w:r></w:fldSimple>') }, { body: keep + p(complexField('AUTHOR', 'Jane')) }, []],
    ['a hyperlink field written as a hyperlink', { body: keep + p(complexField('HYPERLINK "https://example.com/"', 'the site')) }, { body: keep + p('<w:hyperlink w:anchor="x"><w:r><w:t>the site</w:t></w:r></w:hyperlink>') }, []],
    ['a text box without its fallback', boxDoc, { body: keep + p(run('Beside the box '), textBox(paragraph('boxed words')).replace(/<mc:Fallback>.*<\/mc:Fallback>/, '')) }, []],
  ])('%s', async (_label, file, exported, changes) => {
    expect(await outcome(file, exported, changes)).toBe('accepted');
  });

  test('an undone deletion allows nothing', async () => {
    const undone: TextChange[] = [
      { removed: 'See Section 2 below.', inserted: '' },
      { removed: '', inserted: 'See Section 2 below.' },
    ];
    expect(await outcome(fieldDoc, { body: keep + p(run('See '), run('Section 2'), run(' below.')) }, undone)).toBe('refused');
  });

  test('after a save, the saved export is the base of the next check', async () => {
    const guard = new SaveTextGuard(pkg(fieldDoc));
    const first = pkg({ body: keep });
    guard.accept(await guard.check(first, [{ removed: 'See Section 2 below.', inserted: '' }]));
    await expect(guard.check(first, [])).resolves.toBeDefined();
    await expect(guard.check(pkg({ body: '' }), [])).rejects.toThrow(SAVE_LOSES_TEXT_MESSAGE);
  });
});
