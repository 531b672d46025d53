import { errorMessage, normalizeError } from './errors';

const FALLBACK = '文档保存失败。';

describe('normalizeError', () => {
  const cases: { name: string; error: unknown; expected: { code?: string; message: string } }[] = [
    { name: 'error object with a message', error: new Error('磁盘已满。'), expected: { message: '磁盘已满。' } },
    { name: 'error object with an empty message', error: new Error(''), expected: { message: FALLBACK } },
    { name: 'error object with a blank message', error: new Error('  \n'), expected: { message: FALLBACK } },
    {
      name: 'error object carrying a code property keeps no code',
      error: Object.assign(new Error('坏了'), { code: 'io_error' }),
      expected: { message: '坏了' },
    },
    { name: 'text', error: '参数无效', expected: { message: '参数无效' } },
    { name: 'empty text', error: '', expected: { message: FALLBACK } },
    {
      name: 'host error value with a text code',
      error: { code: 'io_error', message: '写入 DOCX 失败：拒绝访问' },
      expected: { code: 'io_error', message: '写入 DOCX 失败：拒绝访问' },
    },
    {
      name: 'record whose code is a number',
      error: { code: 409, message: '文件已被其他程序修改。' },
      expected: { message: '文件已被其他程序修改。' },
    },
    {
      name: 'record with an empty message still shows something',
      error: { code: 'cloud_http_500', message: '' },
      expected: { code: 'cloud_http_500', message: FALLBACK },
    },
    { name: 'record whose message is not a text', error: { code: 'x', message: 42 }, expected: { message: FALLBACK } },
    { name: 'record without a message', error: { code: 'x' }, expected: { message: FALLBACK } },
    { name: 'null', error: null, expected: { message: FALLBACK } },
    { name: 'undefined', error: undefined, expected: { message: FALLBACK } },
    { name: 'number', error: 7, expected: { message: FALLBACK } },
  ];

  it.each(cases)('$name', ({ error, expected }) => {
    expect(normalizeError(error, FALLBACK)).toEqual(expected);
  });

  it('uses the general fallback when the caller gives none', () => {
    expect(normalizeError(null)).toEqual({ message: '操作失败，请重试。' });
    expect(errorMessage(new Error(''))).toBe('操作失败，请重试。');
  });

  it('errorMessage is the normalized message', () => {
    expect(errorMessage({ code: 'io_error', message: '打开 DOCX 失败：x' }, FALLBACK)).toBe('打开 DOCX 失败：x');
    expect(errorMessage(undefined, FALLBACK)).toBe(FALLBACK);
  });
});
