// The account dialog's text rules: the phone check, field filters and the
// formatting of the account figures.
import type { AuthSnapshot } from './types';

const PHONE_RULE = /^1\d{10}$/;

/** The phone without whitespace when it is a valid number, else null. */
export function checkedPhone(text: string): string | null {
  const stripped = text.replace(/\s+/g, '');
  return PHONE_RULE.test(stripped) ? stripped : null;
}

/**
 * What a digits-only field keeps of typed or pasted text: first the field's
 * length limit (as the input's own maxLength does), then only the digits.
 */
export function digitsField(text: string, maxLength: number): string {
  return text.slice(0, maxLength).replace(/\D+/g, '');
}

export function maskPhone(phone: string | null | undefined): string {
  if (!phone) return '';
  if (phone.length !== 11) return phone;
  return `${phone.slice(0, 3)}****${phone.slice(7)}`;
}

const creditFormat = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 0, useGrouping: true });

export function formatCredits(value: number | null | undefined): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  return creditFormat.format(value);
}

export function formatExpiry(text: string): string {
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  return new Intl.DateTimeFormat('zh-CN', { year: 'numeric', month: '2-digit', day: '2-digit' }).format(new Date(time));
}

const present = (text: string | null | undefined): text is string => typeof text === 'string' && text !== '';

export interface AccountIdentity {
  name: string;
  secondLine: string;
  badge: string;
}

export function accountIdentity(user: NonNullable<AuthSnapshot['user']>): AccountIdentity {
  const masked = maskPhone(user.phone);
  const secondLine = [masked, user.email, user.id].find(present) ?? '';
  const name = [user.displayName, masked, user.email].find(present) ?? 'Vrel 用户';
  const first = Array.from(name)[0] ?? '';
  return { name, secondLine, badge: first.toUpperCase() };
}

export function accountCredits(snapshot: AuthSnapshot): string {
  const quota = snapshot.quota;
  if (!quota) return '—';
  return formatCredits(quota.spendableCredits ?? quota.remainingCredits);
}

/** The quota bar: its label's whole per cent and its fill clamped to 0..100. */
export function quotaBar(remainingPercent: number): { label: string; fill: number } {
  const value = Number.isFinite(remainingPercent) ? remainingPercent : 0;
  return { label: `额度剩余 ${Math.round(value)}%`, fill: Math.min(100, Math.max(0, value)) };
}
