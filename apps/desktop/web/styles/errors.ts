// Turns whatever a failure is (a thrown error, a host error value, a text)
// into the text the user sees. A failure is never shown as nothing: a blank
// message falls back to the caller's text.

export const DEFAULT_ERROR_FALLBACK = '操作失败，请重试。';

export interface NormalizedError {
  code?: string;
  message: string;
}

function isBlank(text: string): boolean {
  return text.trim() === '';
}

export function normalizeError(error: unknown, fallback: string = DEFAULT_ERROR_FALLBACK): NormalizedError {
  if (error instanceof Error) {
    return { message: isBlank(error.message) ? fallback : error.message };
  }
  if (typeof error === 'string') {
    return { message: isBlank(error) ? fallback : error };
  }
  if (typeof error === 'object' && error !== null) {
    const record = error as { code?: unknown; message?: unknown };
    if (typeof record.message === 'string') {
      const normalized: NormalizedError = { message: isBlank(record.message) ? fallback : record.message };
      if (typeof record.code === 'string') normalized.code = record.code;
      return normalized;
    }
  }
  return { message: fallback };
}

export function errorMessage(error: unknown, fallback: string = DEFAULT_ERROR_FALLBACK): string {
  return normalizeError(error, fallback).message;
}
