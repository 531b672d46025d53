import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { OpenDocument } from '../documents/fileSessionApi';
import { DocumentTabs, type DocumentTabsProps } from './DocumentTabs';

function doc(id: string, name: string): OpenDocument {
  return { id, sessionId: id, path: `C:\\文档\\${name}`, name, size: 1, fingerprint: '0'.repeat(64), modifiedUnixMs: 0 };
}

const documents = [doc('a', '季度报告.docx'), doc('b', 'notes.docx'), doc('c', '合同.docx')];

function renderTabs(props: Partial<DocumentTabsProps> = {}) {
  const handlers = { onActivate: vi.fn(), onClose: vi.fn(), onOpen: vi.fn() };
  render(<DocumentTabs documents={documents} activeId="b" dirtyDocumentIds={new Set()} opening={false} {...handlers} {...props} />);
  return handlers;
}

describe('DocumentTabs', () => {
  it('is a labelled strip with one tab per document in list order', () => {
    renderTabs();
    const strip = screen.getByRole('navigation', { name: '已打开的文档' });
    const tabs = within(strip).getAllByRole('listitem');
    expect(tabs.map((tab) => tab.textContent)).toEqual(['季度报告.docx', 'notes.docx', '合同.docx']);
    expect(tabs.map((tab) => tab.getAttribute('data-active'))).toEqual(['false', 'true', 'false']);
  });

  it.each([
    { name: 'clean tabs', dirty: [], labels: ['关闭 季度报告.docx', '关闭 notes.docx', '关闭 合同.docx'], marks: [null, null, null] },
    {
      name: 'an unsaved inactive tab',
      dirty: ['c'],
      labels: ['关闭 季度报告.docx', '关闭 notes.docx', '关闭 合同.docx（有未保存的更改）'],
      marks: [null, null, 'true'],
    },
    {
      name: 'every tab unsaved',
      dirty: ['a', 'b', 'c'],
      labels: ['关闭 季度报告.docx（有未保存的更改）', '关闭 notes.docx（有未保存的更改）', '关闭 合同.docx（有未保存的更改）'],
      marks: ['true', 'true', 'true'],
    },
  ])('close buttons of $name', ({ dirty, labels, marks }) => {
    renderTabs({ dirtyDocumentIds: new Set(dirty) });
    const tabs = screen.getAllByRole('listitem');
    expect(tabs.map((tab) => tab.getAttribute('data-dirty'))).toEqual(marks);
    const closes = tabs.map((tab) => tab.querySelector('button.close')!);
    expect(closes.map((button) => button.getAttribute('aria-label'))).toEqual(labels);
    expect(closes.map((button) => button.getAttribute('title'))).toEqual(labels);
    for (const button of closes) {
      expect(button.querySelector('.dirtyDot')).not.toBeNull();
      expect(button.querySelector('svg.closeIcon')).not.toBeNull();
    }
  });

  it('labels carry the path as tooltip and the active one is the current page', () => {
    renderTabs();
    const active = screen.getByRole('button', { name: 'notes.docx' });
    expect(active).toHaveAttribute('aria-current', 'page');
    expect(active).toHaveAttribute('title', 'C:\\文档\\notes.docx');
    expect(screen.getByRole('button', { name: '合同.docx' })).not.toHaveAttribute('aria-current');
  });

  it('a label press activates, a close press closes, the add button opens', async () => {
    const handlers = renderTabs();
    await userEvent.click(screen.getByRole('button', { name: '合同.docx' }));
    await userEvent.click(screen.getByRole('button', { name: '关闭 季度报告.docx' }));
    await userEvent.click(screen.getByRole('button', { name: '打开另一个文档' }));
    expect(handlers.onActivate).toHaveBeenCalledWith('c');
    expect(handlers.onClose).toHaveBeenCalledWith('a');
    expect(handlers.onOpen).toHaveBeenCalledTimes(1);
  });

  it('the add button is disabled while an open runs', async () => {
    const handlers = renderTabs({ opening: true });
    const add = screen.getByRole('button', { name: '打开另一个文档' });
    expect(add).toBeDisabled();
    await userEvent.click(add);
    expect(handlers.onOpen).not.toHaveBeenCalled();
  });
});
