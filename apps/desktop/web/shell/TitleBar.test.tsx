import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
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

  it('a press on the drag strip moves the window, a double press maximises, presses elsewhere do not drag', async () => {
    installHostDouble();
    const { container } = render(
      <TitleBar onActionError={vi.fn()}>
        <span>标签</span>
      </TitleBar>,
    );
    const strip = container.querySelector('.dragRegion')!;
    await userEvent.pointer({ keys: '[MouseLeft]', target: strip });
    await userEvent.dblClick(strip);
    await userEvent.pointer({ keys: '[MouseLeft]', target: screen.getByText('标签') });
    await userEvent.pointer({ keys: '[MouseRight]', target: strip });
    const commands = window.__hostDouble!.calls.map((call) => call.command);
    expect(commands).toEqual(['window|start_dragging', 'window|start_dragging', 'window|toggle_maximize']);
  });
});
