import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { installHostDouble } from '../tests/browser/host-double';
import { TitleBar } from './TitleBar';

afterEach(() => {
  cleanup();
  delete window.__VREL_IPC__;
  delete window.__hostDouble;
});

const buttons = [
  { label: '最小化', command: 'window|minimize', fallback: '窗口最小化失败。', icon: 'tabler-icon-minus', size: '14' },
  { label: '最大化或还原', command: 'window|toggle_maximize', fallback: '窗口最大化或还原失败。', icon: 'tabler-icon-square', size: '13' },
  { label: '关闭', command: 'window|close', fallback: '应用关闭失败。', icon: 'tabler-icon-x', size: '15' },
];

describe('TitleBar', () => {
  it('shows no title text, only the drag strip and the three window buttons', () => {
    const { container } = render(<TitleBar onActionError={vi.fn()} />);
    const bar = container.querySelector('header.titleBar')!;
    expect(bar.textContent).toBe('');
    expect(bar.querySelector('.content')).toBeNull();
    expect(bar.querySelector('.dragRegion')).not.toBeNull();
    expect([...bar.querySelectorAll('.controls > button.control')].map((button) => button.getAttribute('title'))).toEqual(
      buttons.map((button) => button.label),
    );
    expect(screen.getByRole('button', { name: '关闭' })).toHaveClass('close');
  });

  it.each(buttons)('"$label" runs $command inside the application window', async ({ label, command, icon, size }) => {
    installHostDouble();
    render(<TitleBar onActionError={vi.fn()} />);
    const button = screen.getByRole('button', { name: label });
    expect(button.querySelector('svg')).toHaveClass(icon);
    expect(button.querySelector('svg')!.getAttribute('width')).toBe(size);
    await userEvent.click(button);
    expect(window.__hostDouble!.calls.map((call) => call.command)).toEqual([command]);
  });

  it.each(buttons)('a failing "$label" reports the failure with "$fallback"', async ({ label, command, fallback }) => {
    installHostDouble();
    const failure = { code: 'window_error', message: '' };
    window.__hostDouble!.failNext(command, failure);
    const onActionError = vi.fn();
    render(<TitleBar onActionError={onActionError} />);
    await userEvent.click(screen.getByRole('button', { name: label }));
    await vi.waitFor(() => expect(onActionError).toHaveBeenCalledWith(failure, fallback));
  });

  it('outside the application window the buttons do nothing', async () => {
    const onActionError = vi.fn();
    render(<TitleBar onActionError={onActionError} />);
    for (const { label } of buttons) await userEvent.click(screen.getByRole('button', { name: label }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(onActionError).not.toHaveBeenCalled();
  });

  it('the strip moves the window only once a press is followed by motion; a double press maximises or restores', async () => {
    // The page half of the bridge, as the host installs it, acting on the real strip.
    const source = readFileSync(resolve(__dirname, '../../host/lib/page_bridge.js'), 'utf8');
    const fetchMock = vi.fn(async () => new Response('null', { status: 200, headers: { 'content-type': 'application/json' } }));
    const page: EventTarget & { top?: unknown } = new EventTarget();
    page.top = page;
    const headers = class extends Map<string, string> {
      constructor(record: Record<string, string>) {
        super(Object.entries(record));
      }
    };
    new Function('window', 'document', 'fetch', 'Headers', 'key', 'byteReplies', 'handlerName', source)(page, document, fetchMock, headers, 'k', [], 'vrelIpc');
    // The page half's own word that a page started is not the strip's.
    fetchMock.mockClear();
    const commands = () => fetchMock.mock.calls.map((call) => decodeURIComponent(String((call as unknown[])[0]).replace('app://localhost/ipc/', '')));

    const { container } = render(
      <TitleBar onActionError={vi.fn()}>
        <span>标签</span>
      </TitleBar>,
    );
    const strip = container.querySelector('.dragRegion')!;
    const user = userEvent.setup();

    // A single click moves nothing.
    await user.pointer([{ keys: '[MouseLeft]', target: strip, coords: { screenX: 100, screenY: 10 } }]);
    expect(commands()).toEqual([]);

    // Press, then motion: one move.
    await user.pointer([
      { keys: '[MouseLeft>]', target: strip, coords: { screenX: 100, screenY: 10 } },
      { target: strip, coords: { screenX: 101, screenY: 10 } },
      { target: strip, coords: { screenX: 130, screenY: 25 } },
      { target: strip, coords: { screenX: 160, screenY: 40 } },
      { keys: '[/MouseLeft]', target: strip },
    ]);
    expect(commands()).toEqual(['window|start_dragging']);

    // A double press toggles maximise, and starts no move.
    await user.dblClick(strip);
    expect(commands()).toEqual(['window|start_dragging', 'window|internal_toggle_maximize']);

    // Presses on the tabs or with another button never drag.
    await user.pointer([
      { keys: '[MouseLeft>]', target: screen.getByText('标签'), coords: { screenX: 10, screenY: 10 } },
      { target: screen.getByText('标签'), coords: { screenX: 60, screenY: 30 } },
      { keys: '[/MouseLeft]' },
      { keys: '[MouseRight>]', target: strip, coords: { screenX: 100, screenY: 10 } },
      { target: strip, coords: { screenX: 160, screenY: 40 } },
      { keys: '[/MouseRight]' },
    ]);
    expect(commands()).toEqual(['window|start_dragging', 'window|internal_toggle_maximize']);
  });
});
