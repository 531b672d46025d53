import { render } from '@testing-library/react';
import { Icon, ICON_NAMES, type IconName } from './Icon';

describe('Icon', () => {
  const drawings: [IconName, string][] = [
    ['alert', 'alert-circle'],
    ['check', 'check'],
    ['chevronDown', 'chevron-down'],
    ['chevronUp', 'chevron-up'],
    ['copy', 'copy'],
    ['database', 'database'],
    ['document', 'file-text'],
    ['folder', 'folder'],
    ['maximize', 'square'],
    ['minus', 'minus'],
    ['plus', 'plus'],
    ['lock', 'lock'],
    ['save', 'device-floppy'],
    ['search', 'search'],
    ['send', 'arrow-up'],
    ['sparkles', 'sparkles'],
    ['stop', 'player-stop'],
    ['trash', 'trash'],
    ['undo', 'arrow-back-up'],
    ['user', 'user'],
    ['x', 'x'],
  ];

  it('knows exactly the 21 names', () => {
    expect([...ICON_NAMES].sort()).toEqual(drawings.map(([name]) => name).sort());
  });

  it.each(drawings)('%s draws the %s outline', (name, drawing) => {
    const { container } = render(<Icon name={name} />);
    const svg = container.querySelector('svg')!;
    expect(svg).toHaveClass(`tabler-icon-${drawing}`);
  });

  it('is 16 px with a 1.5 stroke, hidden from assistive technology and never focusable', () => {
    const { container } = render(<Icon name="x" />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('16');
    expect(svg.getAttribute('height')).toBe('16');
    expect(svg.getAttribute('stroke-width')).toBe('1.5');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('focusable')).toBe('false');
  });

  it('passes other attributes on and takes a size', () => {
    const { container } = render(<Icon name="plus" size={27} className="extra" data-part="p" />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('27');
    expect(svg).toHaveClass('extra');
    expect(svg.getAttribute('data-part')).toBe('p');
  });
});
