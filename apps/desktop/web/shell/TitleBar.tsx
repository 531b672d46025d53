import type { ReactNode } from 'react';
import { Icon, type IconName } from '../styles/Icon';
import { hasHostBridge } from './hostBridge';
import { appWindow, DRAG_REGION_ATTRIBUTE } from './ipc';
import './TitleBar.css';

export interface TitleBarProps {
  children?: ReactNode;
  onActionError(error: unknown, fallback?: string): void;
}

interface WindowControl {
  key: string;
  label: string;
  icon: IconName;
  iconSize: number;
  run(): Promise<void>;
  fallback: string;
}

const controls: WindowControl[] = [
  { key: 'minimize', label: '最小化', icon: 'minus', iconSize: 14, run: appWindow.minimize, fallback: '窗口最小化失败。' },
  { key: 'maximize', label: '最大化或还原', icon: 'maximize', iconSize: 13, run: appWindow.toggleMaximize, fallback: '窗口最大化或还原失败。' },
  // Only asks: the close guard decides whether the window really closes.
  { key: 'close', label: '关闭', icon: 'x', iconSize: 15, run: appWindow.close, fallback: '应用关闭失败。' },
];

/** The undecorated window's own title bar: no title text, just tabs, a drag strip and the window buttons. */
export function TitleBar({ children, onActionError }: TitleBarProps) {
  const run = (operation: () => Promise<void>, fallback?: string) => {
    // Outside the application window (a plain browser) there is no window to move.
    if (!hasHostBridge()) return;
    operation().catch((failure: unknown) => onActionError(failure, fallback));
  };

  return (
    <header className="titleBar">
      {children !== undefined && children !== null && <div className="content">{children}</div>}
      {/* The bridge's page half moves the window once a press on the strip
          itself is followed by pointer motion, and maximises or restores it on
          a double press; starting the move at the press would hand the pointer
          to the window manager before a second press could arrive. */}
      <div className="dragRegion" {...{ [DRAG_REGION_ATTRIBUTE]: '' }} />
      <div className="controls">
        {controls.map((control) => (
          <button
            key={control.key}
            type="button"
            className={control.key === 'close' ? 'control close' : 'control'}
            aria-label={control.label}
            title={control.label}
            onClick={() => run(control.run, control.fallback)}
          >
            <Icon name={control.icon} size={control.iconSize} />
          </button>
        ))}
      </div>
    </header>
  );
}
