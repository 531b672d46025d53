// The window's short notices ("已保存", "正在保存…"): one at a time, each
// replacing the one before and living NOTICE_LIFETIME_MS from when it was
// shown. Any part of the page shows one through `useNotices`; the shell draws
// the current one.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { ToastTone } from './Toast';

export const NOTICE_LIFETIME_MS = 2200;

export interface Notice {
  id: number;
  message: string;
  tone: ToastTone;
}

export interface Notices {
  notice: Notice | null;
  showNotice(message: string, tone: ToastTone): void;
}

const NoticesContext = createContext<Notices | null>(null);

export function NoticesProvider({ children }: { children: ReactNode }) {
  const [notice, setNotice] = useState<Notice | null>(null);
  const counter = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const showNotice = useCallback((message: string, tone: ToastTone) => {
    if (timer.current !== null) clearTimeout(timer.current);
    counter.current += 1;
    setNotice({ id: counter.current, message, tone });
    timer.current = setTimeout(() => {
      timer.current = null;
      setNotice(null);
    }, NOTICE_LIFETIME_MS);
  }, []);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const value = useMemo(() => ({ notice, showNotice }), [notice, showNotice]);
  return <NoticesContext.Provider value={value}>{children}</NoticesContext.Provider>;
}

export function useNotices(): Notices {
  const value = useContext(NoticesContext);
  if (!value) throw new Error('useNotices: no NoticesProvider around this component.');
  return value;
}
