// Dates are shown in local time: the zone is pinned so a date near midnight
// UTC tells local from UTC.
process.env.TZ = 'Asia/Shanghai';

import { describe, expect, test } from 'vitest';
import { accountCredits, accountIdentity, checkedPhone, digitsField, formatExpiry, maskPhone, quotaBar } from './format';
import { signedOutAuthState, type AuthSnapshot, type BillingQuotaSnapshot, type CloudUser } from './types';

describe('phone rule', () => {
  test.each([
    ['13800138000', '13800138000'],
    [' 138 0013 8000 ', '13800138000'],
    ['138\t0013\u30008000', '13800138000'],
    ['23800138000', null],
    ['1380013800', null],
    ['138001380001', null],
    ['138-0013-8000', null],
    ['', null],
  ])('%j -> %j', (typed, expected) => {
    expect(checkedPhone(typed)).toBe(expected);
  });
});

describe('digits-only fields apply the length limit before dropping the rest', () => {
  test.each([
    ['138 0013 8000', 11, '138001380'],
    ['13800138000', 11, '13800138000'],
    ['1a2b3c', 11, '123'],
    ['12 34 56', 6, '1234'],
    ['１２３', 6, ''],
  ])('%j (limit %i) -> %j', (text, limit, kept) => {
    expect(digitsField(text, limit)).toBe(kept);
  });
});

const user = (fields: Partial<CloudUser>): CloudUser => ({
  id: 'u_1',
  email: null,
  phone: null,
  displayName: null,
  role: 'member',
  organizationId: null,
  plan: 'free',
  billingStatus: 'active',
  membershipExpiresAt: null,
  ...fields,
});

describe('identity', () => {
  test.each([
    [{ displayName: '王小明', phone: '13800138000' }, { name: '王小明', secondLine: '138****8000', badge: '王' }],
    [{ phone: '13800138000' }, { name: '138****8000', secondLine: '138****8000', badge: '1' }],
    [{ displayName: 'alice', email: 'a@example.com' }, { name: 'alice', secondLine: 'a@example.com', badge: 'A' }],
    [{ email: 'bob@example.com' }, { name: 'bob@example.com', secondLine: 'bob@example.com', badge: 'B' }],
    [{ phone: '+8613800' }, { name: '+8613800', secondLine: '+8613800', badge: '+' }],
    [{}, { name: 'Vrel 用户', secondLine: 'u_1', badge: 'V' }],
    [{ displayName: '', phone: '' }, { name: 'Vrel 用户', secondLine: 'u_1', badge: 'V' }],
  ])('%j', (fields, expected) => {
    expect(accountIdentity(user(fields))).toEqual(expected);
  });

  test.each([
    [null, ''],
    ['', ''],
    ['13800138000', '138****8000'],
    ['138001380', '138001380'],
  ])('masked %j -> %j', (phone, masked) => {
    expect(maskPhone(phone)).toBe(masked);
  });
});

const quota = (fields: Partial<BillingQuotaSnapshot>): BillingQuotaSnapshot => ({
  planId: 'p',
  periodStart: 's',
  periodEnd: 'e',
  openingCredits: null,
  courtesyCredits: null,
  usedCredits: null,
  reservedCredits: null,
  remainingCredits: null,
  courtesyUsedCredits: null,
  courtesyRemainingCredits: null,
  spendableCredits: null,
  usedPercent: 0,
  remainingPercent: 100,
  exhausted: false,
  expiresAt: null,
  ...fields,
});

describe('credits', () => {
  test.each([
    [quota({ spendableCredits: 12345, remainingCredits: 9 }), '12,345'],
    [quota({ spendableCredits: null, remainingCredits: 0 }), '0'],
    [quota({ spendableCredits: null, remainingCredits: 1234567 }), '1,234,567'],
    [quota({}), '—'],
    [null, '—'],
  ])('%#: %s', (held, shown) => {
    const snapshot: AuthSnapshot = { ...signedOutAuthState, status: 'authenticated', quota: held };
    expect(accountCredits(snapshot)).toBe(shown);
  });
});

describe('quota bar', () => {
  test.each([
    [104.6, '额度剩余 105%', 100],
    [49.5, '额度剩余 50%', 49.5],
    [-3, '额度剩余 -3%', 0],
    [0, '额度剩余 0%', 0],
  ])('%d -> %j, %d', (percent, label, fill) => {
    expect(quotaBar(percent)).toEqual({ label, fill });
  });
});

describe('expiry date', () => {
  test.each([
    ['2026-04-30T20:00:00Z', '2026/05/01'],
    ['2026-05-01T08:00:00+08:00', '2026/05/01'],
    ['abc', 'abc'],
    ['', ''],
  ])('%j -> %j', (text, shown) => {
    expect(formatExpiry(text)).toBe(shown);
  });
});
