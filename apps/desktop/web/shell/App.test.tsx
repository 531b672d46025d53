import { render } from '@testing-library/react';
import { App } from './App';

describe('App', () => {
  it('mounts into the page root', () => {
    const { container } = render(<App />);
    expect(container.querySelector('.app-shell')).not.toBeNull();
  });
});
