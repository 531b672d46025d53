// The update section's state. Nothing here checks by itself: the version is
// read each time the dialog opens, a check or an install starts only with
// the user's click. Loads and answers that were overtaken, or that arrive
// after the owner went away, change nothing.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { normalizeError } from '../styles/errors';
import { updateApi } from './updateApi';
import type { AppUpdateEvent, AppUpdateOverview, PendingAppUpdate } from './types';

export type AppUpdatePhase = 'loading' | 'idle' | 'available' | 'checking' | 'current' | 'downloading' | 'installing' | 'error';

export interface AppUpdateFields {
  overview: AppUpdateOverview | null;
  phase: AppUpdatePhase;
  error: string;
  downloaded: number;
  contentLength: number | null;
}

export interface AppUpdateController extends AppUpdateFields {
  currentVersion: string | null;
  configured: boolean;
  pending: PendingAppUpdate | null;
  progressPercent: number | null;
  check(): Promise<void>;
  install(): Promise<void>;
}

export const initialUpdateFields: AppUpdateFields = { overview: null, phase: 'loading', error: '', downloaded: 0, contentLength: null };

/** Whole per cent of the download, halves up, never above 100; null without a length. */
export function progressPercent(downloaded: number, contentLength: number | null): number | null {
  if (typeof contentLength !== 'number' || !(contentLength > 0)) return null;
  return Math.min(100, Math.floor((downloaded / contentLength) * 100 + 0.5));
}

// A reading that fails counts as unsaved: nothing is lost by not installing.
function readUnsaved(read: () => boolean): boolean {
  try {
    return read() !== false;
  } catch {
    return true;
  }
}

const isCount = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value >= 0;

/** One install event applied to the state; anything malformed is ignored. */
export function applyUpdateEvent(fields: AppUpdateFields, event: AppUpdateEvent): AppUpdateFields {
  if (!event || typeof event !== 'object') return fields;
  const data = (event as { data?: unknown }).data as Record<string, unknown> | undefined;
  switch (event.event) {
    case 'started':
      return { ...fields, phase: 'downloading', contentLength: isCount(data?.contentLength) ? data.contentLength : null };
    case 'progress':
      return {
        ...fields,
        phase: 'downloading',
        downloaded: isCount(data?.downloaded) ? data.downloaded : fields.downloaded,
        contentLength: isCount(data?.contentLength) ? data.contentLength : fields.contentLength,
      };
    case 'finished':
    case 'installing':
      return { ...fields, phase: 'installing' };
    default:
      return fields;
  }
}

/** The confirmation an `installing` event carries for the page's word, or null. */
function installConfirmation(event: AppUpdateEvent): string | null {
  if (!event || typeof event !== 'object' || event.event !== 'installing') return null;
  const data = (event as { data?: unknown }).data as Record<string, unknown> | undefined;
  const confirmation = data?.confirmation;
  return typeof confirmation === 'string' && confirmation !== '' && confirmation.length <= 64 ? confirmation : null;
}

/**
 * `isAnyDocumentUnsaved` is asked once more when the host is about to start
 * the installer: a document may have become unsaved while the package
 * downloaded, and the installer's start ends the application.
 */
export function useAppUpdate(open: boolean, isAnyDocumentUnsaved: () => boolean = () => false): AppUpdateController {
  const [fields, setFields] = useState<AppUpdateFields>(initialUpdateFields);
  const unsavedRef = useRef(isAnyDocumentUnsaved);
  unsavedRef.current = isAnyDocumentUnsaved;
  const fieldsRef = useRef(fields);
  fieldsRef.current = fields;
  const mounted = useRef(true);
  const loadEpoch = useRef(0);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    const epoch = ++loadEpoch.current;
    if (!open) return;
    setFields(initialUpdateFields);
    let current = true;
    updateApi.getState().then(
      (overview) => {
        if (!current || epoch !== loadEpoch.current) return;
        setFields({ ...initialUpdateFields, overview, phase: overview?.pending ? 'available' : 'idle' });
      },
      (error: unknown) => {
        if (!current || epoch !== loadEpoch.current) return;
        setFields({ ...initialUpdateFields, phase: 'error', error: normalizeError(error, '无法读取当前版本，请重新打开此窗口。').message });
      },
    );
    return () => {
      current = false;
    };
  }, [open]);

  const check = useCallback(async () => {
    setFields((previous) => ({ ...previous, phase: 'checking', error: '', downloaded: 0, contentLength: null }));
    try {
      const overview = await updateApi.check();
      if (!mounted.current) return;
      setFields({ overview, phase: overview?.pending ? 'available' : 'current', error: '', downloaded: 0, contentLength: null });
    } catch (error) {
      if (!mounted.current) return;
      setFields((previous) => ({ ...previous, phase: 'error', error: normalizeError(error, '检查更新失败，请确认网络后重试。').message }));
    }
  }, []);

  const install = useCallback(async () => {
    if (!fieldsRef.current.overview?.pending) return;
    setFields((previous) => ({ ...previous, phase: 'downloading', error: '', downloaded: 0, contentLength: null }));
    let answered = false;
    try {
      await updateApi.install((event) => {
        // The word is given even after the owner went away: without a yes
        // the host starts nothing.
        const confirmation = installConfirmation(event);
        if (!answered && confirmation !== null) {
          answered = true;
          const proceed = mounted.current && !readUnsaved(unsavedRef.current);
          updateApi.confirmInstall(proceed, confirmation).catch(() => {});
        }
        if (mounted.current) setFields((previous) => applyUpdateEvent(previous, event));
      });
    } catch (error) {
      if (!mounted.current) return;
      setFields((previous) => ({ ...previous, phase: 'error', error: normalizeError(error, '更新安装失败，请确认网络后重试。').message }));
    }
  }, []);

  return useMemo(() => {
    const overview = fields.overview;
    return {
      ...fields,
      currentVersion: overview?.currentVersion ?? null,
      configured: overview?.configured ?? false,
      pending: overview?.pending ?? null,
      progressPercent: progressPercent(fields.downloaded, fields.contentLength),
      check,
      install,
    };
  }, [fields, check, install]);
}
