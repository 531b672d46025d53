// The context menu's assistant items and the assistant's handlers are two
// lists in two places: every item the menu offers must have exactly one
// handler (a fixed prompt, or the composer), and every fixed prompt must be
// reachable from the menu, so a rename on either side fails here.
import { expect, test } from 'vitest';
import { contextMenuModel, tableSelectionLabels } from '../documents/contextMenuModel';
import type { ContextTarget } from '../documents/SuperDocController.types';
import { QUICK_ACTION_PROMPTS, opensComposer, quickActionPrompt } from './prompts';

const targets: ContextTarget[] = [
  { kind: 'selection' } as ContextTarget,
  ...Object.keys(tableSelectionLabels).map((scope) => ({ kind: 'tableSelection', target: { scope } }) as unknown as ContextTarget),
  ...['tableCell', 'table', 'image', 'math', 'comment', 'trackedChange', 'contentControl'].map(
    (kind) => ({ kind, entity: { type: kind } }) as unknown as ContextTarget,
  ),
];
const menuIds = [...new Set(targets.flatMap((target) => contextMenuModel(target)?.aiActions.map((item) => item.id) ?? []))];

test('the menu offers 26 assistant items', () => expect(menuIds).toHaveLength(26));

test.each(menuIds)('menu item %s has exactly one handler', (id) => {
  expect([opensComposer(id), quickActionPrompt(id) !== null].filter(Boolean)).toHaveLength(1);
});

test('every fixed prompt belongs to a menu item', () => {
  expect(Object.keys(QUICK_ACTION_PROMPTS).filter((id) => !menuIds.includes(id))).toEqual([]);
  expect(Object.keys(QUICK_ACTION_PROMPTS)).toHaveLength(18);
});
