import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { DocumentPanePlaceholder, PLACEHOLDER_DIRTY_EVENT } from '../tests/DocumentPanePlaceholder';
import { useHostDouble } from '../tests/useHostDouble';
import { App } from './App';

const host = useHostDouble();

function setDirty(name: string, dirty: boolean) {
  const pane = document.querySelector(`.documentPlaceholder[aria-label="${name} 文档视图"]`)!;
  act(() => {
    pane.dispatchEvent(new CustomEvent(PLACEHOLDER_DIRTY_EVENT, { detail: dirty }));
  });
}

it('holds the page frame exactly while a document is unsaved', async () => {
  const held: boolean[] = [];
  window.__VREL_IPC__!.holdNavigation = (value) => held.push(value);
  const view = render(<App DocumentPane={DocumentPanePlaceholder} />);
  for (const path of ['/docs/a.docx', '/docs/b.docx']) {
    host().dialogAnswers.push(path);
    await userEvent.click(screen.queryByRole('button', { name: '打开另一个文档' }) ?? screen.getByRole('button', { name: '打开文档' }));
    await screen.findByRole('button', { name: path.split('/').pop()! });
  }
  await waitFor(() => expect(document.querySelectorAll('.documentPlaceholder[data-status="ready"]')).toHaveLength(2));
  const last = () => held[held.length - 1];
  expect(last()).toBe(false);

  setDirty('a.docx', true);
  expect(last()).toBe(true);
  setDirty('b.docx', true);
  setDirty('a.docx', false);
  expect(last()).toBe(true);
  setDirty('b.docx', false);
  expect(last()).toBe(false);

  setDirty('b.docx', true);
  view.unmount();
  expect(last()).toBe(false);
});
