// @vitest-environment node
// Unsaved changes applied again on the real engine: a block an action made
// gets a new id each time the action is applied; actions kept with where
// their blocks stood are applied to the document read again from the same
// file, in order, through the same preview, check, apply and proof, and
// leave it holding what the first reading held.
import { describe, expect, test, vi } from 'vitest';
import { replayUnsavedActions, type ReplayHost } from '../../assistant/replayUnsavedActions';
import { docxPackage, paragraph } from '../docxPackage';
import { headlessEditors, viewingFacet } from '../headlessEditor';

vi.setConfig({ testTimeout: 60_000 });

type Rec = Record<string, unknown>;
type Facet = ReturnType<typeof viewingFacet>;
const openEditor = headlessEditors();

// Two paragraphs with the same text.
const FILE = docxPackage(paragraph('Title') + paragraph('Same words') + paragraph('Middle') + paragraph('Same words'));

async function open(): Promise<Facet> {
  return viewingFacet(await openEditor(FILE));
}

const texts = (facet: Facet) => facet.extract().blocks.map((block) => block.text);
const paragraphs = (facet: Facet) => facet.extract().blocks.filter((block) => (block as unknown as { type: string }).type === 'paragraph');

let sequence = 0;
/** An action of one operation on the paragraph `nodeId`, at the document's revision now. */
function onParagraph(facet: Facet, nodeId: string, op: string, args: Rec): Rec {
  sequence += 1;
  return {
    schemaVersion: 'vrel-document-actions/1.2',
    actionId: `act_${sequence}`,
    summary: op,
    expectedRevision: facet.extract().revision,
    operations: [{ id: 'op_1', op, target: { kind: 'block', nodeType: 'paragraph', nodeId }, args }],
  };
}

const rewrite = (facet: Facet, nodeId: string, text: string) => onParagraph(facet, nodeId, 'text.rewrite', { replacement: { text } });
const insertAfter = (facet: Facet, nodeId: string, text: string) =>
  onParagraph(facet, nodeId, 'structural.insert', { content: { kind: 'paragraph', paragraph: { inlines: [{ kind: 'run', run: { text } }] } }, placement: 'after' });

/** Applies `action` as the page does with a confirmed one, and what the host keeps of it. */
function applyKept(facet: Facet, action: Rec): Rec {
  const blocks = facet.blockReferences!(action);
  facet.applyActions!(action);
  return { action, blocks };
}

function hostOf(facet: Facet): ReplayHost {
  return {
    retargetAction: (action, references) => facet.retargetAction!(action, references),
    previewDocumentActions: (action) => facet.previewActions!(action),
    applyDocumentActions: (action) => facet.applyActions!(action),
    undoDocumentAction: (request) => facet.undoAction!(request),
  };
}

describe('kept actions applied to the document read again', () => {
  test('name the same blocks: one an action before made, one it changed, the second of two alike', async () => {
    const first = await open();
    const last = paragraphs(first)[3];
    const kept = [applyKept(first, insertAfter(first, paragraphs(first)[0].nodeId, 'Same words'))];
    const made = paragraphs(first)[1];
    kept.push(applyKept(first, rewrite(first, made.nodeId, 'Made, then changed')));
    kept.push(applyKept(first, rewrite(first, last.nodeId, 'Changed last')));
    // The block the action before changed, named by the text it has since.
    kept.push(applyKept(first, rewrite(first, last.nodeId, 'Changed twice')));
    const wanted = texts(first);
    expect(wanted).toEqual(['Title', 'Made, then changed', 'Same words', 'Middle', 'Changed twice']);

    const again = await open();
    const outcome = replayUnsavedActions(hostOf(again), JSON.parse(JSON.stringify(kept)));
    expect(outcome).toEqual({ appliedIds: kept.map((entry) => (entry.action as Rec).actionId), failure: null });
    expect(texts(again)).toEqual(wanted);
    // The block made again is another than the one first made.
    expect(paragraphs(again)[1].nodeId).not.toBe(made.nodeId);
    expect(again.getSnapshot().dirty).toBe(true);
  });

  test('stop at the first that does not go through, leaving what came before it', async () => {
    const first = await open();
    const kept = [applyKept(first, rewrite(first, paragraphs(first)[0].nodeId, 'New title')), applyKept(first, rewrite(first, paragraphs(first)[2].nodeId, 'New middle'))];
    // The file changed under the second: its block is not there as it was.
    const other = viewingFacet(await openEditor(docxPackage(paragraph('Title') + paragraph('Same words') + paragraph('Other') + paragraph('Same words'))));
    const outcome = replayUnsavedActions(hostOf(other), kept);
    expect(outcome.appliedIds).toEqual([(kept[0].action as Rec).actionId]);
    expect(outcome.failure).toMatch(/no longer in the document/);
    expect(texts(other)).toEqual(['New title', 'Same words', 'Other', 'Same words']);
  });

  test('a record that is no action fails before anything changes', async () => {
    const facet = await open();
    const outcome = replayUnsavedActions(hostOf(facet), [{ action: { actionId: 'x', operations: [] }, blocks: [] }]);
    expect(outcome.appliedIds).toEqual([]);
    expect(outcome.failure).not.toBeNull();
    expect(texts(facet)).toEqual(['Title', 'Same words', 'Middle', 'Same words']);
  });
});
