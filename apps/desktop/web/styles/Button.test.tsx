import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createRef } from 'react';
import { Button } from './Button';
import { Toast } from './Toast';

describe('Button', () => {
  it('is a plain button of the regular secondary kind by default', () => {
    render(<Button>保存</Button>);
    const button = screen.getByRole('button', { name: '保存' });
    expect(button).toHaveAttribute('type', 'button');
    expect(button).toHaveAttribute('data-size', 'regular');
    expect(button).toHaveAttribute('data-variant', 'secondary');
    expect(button).not.toHaveAttribute('data-icon-only');
    expect(button.className).toBe('button');
  });

  it('adds the given class after the shared one and passes every other attribute on', async () => {
    const onClick = vi.fn();
    const ref = createRef<HTMLButtonElement>();
    render(
      <Button ref={ref} size="compact" variant="ghost" iconOnly className="close" type="submit" aria-label="关闭" title="关闭" onClick={onClick} />,
    );
    const button = screen.getByRole('button', { name: '关闭' });
    expect(button.className).toBe('button close');
    expect(button).toHaveAttribute('type', 'submit');
    expect(button).toHaveAttribute('data-icon-only', 'true');
    expect(button).toHaveAttribute('data-size', 'compact');
    expect(button).toHaveAttribute('data-variant', 'ghost');
    expect(button).toHaveAttribute('title', '关闭');
    expect(ref.current).toBe(button);
    await userEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('a disabled button ignores presses', async () => {
    const onClick = vi.fn();
    render(<Button disabled onClick={onClick}>打开</Button>);
    await userEvent.click(screen.getByRole('button', { name: '打开' }));
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe('Toast', () => {
  it.each([
    ['success', 'tabler-icon-check'],
    ['info', 'tabler-icon-device-floppy'],
  ] as const)('tone %s shows the %s icon', (tone, iconClass) => {
    render(<Toast tone={tone} message="“报告.docx”已保存" />);
    const toast = screen.getByRole('status');
    expect(toast).toHaveClass('toast');
    expect(toast).toHaveAttribute('data-tone', tone);
    expect(toast).toHaveTextContent('“报告.docx”已保存');
    expect(toast.querySelector('svg')).toHaveClass(iconClass);
    expect(toast.querySelector('svg')!.getAttribute('width')).toBe('14');
  });
});
