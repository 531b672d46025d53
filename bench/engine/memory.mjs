// Where an open document's memory goes, for the first-page benchmark.
//
// - `CENSUS`: a page script that counts, for every engine on the page, what
//   each stage of the load still holds (elements of the parsed package parts,
//   characters of the package's text, nodes of the document model, elements of
//   the off-screen editor and how many of its blocks are drawn, painted pages,
//   layout blocks and measures, media, font faces). Any host: it needs the
//   engines listed for automation (the program's --automation mode, or the
//   list set up before the engine is made, as the test page does here).
// - `heapBreakdown`: in chromium, a heap snapshot split by stage (what each
//   stage's structures keep alive, see HeapGraph.attribute) and by constructor.
import { HeapSnapshotReader } from './heap-snapshot.mjs';

/** Makes the page list its engines, as the program's automation mode does (run before the open). */
export const LIST_ENGINES = `
  window.__VREL_AUTOMATION__ ??= { engines: new Map(), controllers: new Map() };
  return true;`;

export const CENSUS = `
  const MAX = 5e7;
  const elementsOf = (root) => {
    let count = 0;
    const stack = [root];
    while (stack.length > 0 && count < MAX) {
      const node = stack.pop();
      if (!node || typeof node !== 'object') continue;
      count += 1;
      if (Array.isArray(node.elements)) for (const child of node.elements) stack.push(child);
    }
    return count;
  };
  const engines = [...(window.__VREL_AUTOMATION__?.engines?.values() ?? [])];
  const faces = [...document.fonts].filter((face) => face.status === 'loaded').length;
  return engines.map((engine) => {
    const editor = engine.activeEditor;
    const converter = editor?.converter;
    const view = editor?.view;
    const parts = {};
    let xml = 0;
    for (const [name, part] of Object.entries(converter?.convertedXml ?? {})) {
      const count = elementsOf(part);
      xml += count;
      if (count >= 1000) parts[name] = count;
    }
    const body = converter?.savedTagsToRestore?.find?.((entry) => entry?.name === 'w:body');
    let modelNodes = 0;
    editor?.state?.doc?.descendants(() => void (modelNodes += 1));
    const blocks = view?.dom ? [...view.dom.children] : [];
    const snapshot = editor?.presentationEditor?.getLayoutSnapshot?.();
    const host = view?.dom?.closest?.('.vrel-engine-frame') ?? document;
    const media = Object.values(converter?.media ?? {});
    return {
      xmlElements: xml,
      xmlParts: parts,
      savedBodyElements: body ? elementsOf(body) : 0,
      packageChars: (converter?.docx ?? []).reduce((sum, file) => sum + (typeof file?.content === 'string' ? file.content.length : 0), 0),
      modelNodes,
      offscreenElements: view?.dom ? view.dom.getElementsByTagName('*').length : 0,
      offscreenBlocks: blocks.length,
      // Blocks (or, of a long table, parts of it) not drawn yet.
      offscreenBlocksHidden: view?.dom ? [...view.dom.querySelectorAll('[style*="display"]')].filter((el) => el.style.getPropertyValue('display') === 'none').length : 0,
      paintedPages: host.querySelectorAll('.superdoc-page').length,
      layoutBlocks: snapshot?.blocks?.length ?? 0,
      layoutMeasures: snapshot?.measures?.length ?? 0,
      layoutPages: snapshot?.layout?.pages?.length ?? 0,
      mediaItems: media.length,
      mediaChars: media.reduce((sum, item) => sum + (typeof item === 'string' ? item.length : 0), 0),
      fontFaces: faces,
    };
  });`;

/** One line per engine of a census. */
export function censusLines(census) {
  const k = (n) => (n >= 10000 ? `${Math.round(n / 1000)}k` : String(n));
  return (census ?? []).map((c, at) => {
    const parts = Object.entries(c.xmlParts)
      .sort((a, b) => b[1] - a[1])
      .slice(0, 3)
      .map(([name, n]) => `${name} ${k(n)}`)
      .join(', ');
    return (
      `document ${at + 1}: parsed XML ${k(c.xmlElements)} elements (${parts || 'no large part'}; kept body ${k(c.savedBodyElements)}), ` +
      `package text ${k(c.packageChars)} chars, model ${k(c.modelNodes)} nodes, ` +
      `off-screen editor ${k(c.offscreenElements)} elements, ${c.offscreenBlocks} blocks, ${c.offscreenBlocksHidden} parts not drawn yet, ` +
      `painted pages ${c.paintedPages}, layout ${k(c.layoutBlocks)} blocks / ${k(c.layoutMeasures)} measures / ${c.layoutPages} pages, ` +
      `media ${c.mediaItems} (${k(c.mediaChars)} chars), font faces loaded ${c.fontFaces}`
    );
  });
}

// Structures of one document, by the engine's own names (the benchmark's page
// is built without minifying, so constructor names stay).
function documentStages(g) {
  const follow = (nodes, ...path) => path.reduce((at, label) => at.flatMap((n) => g.follow(n, label)), nodes);
  const editors = g.nodesNamed('Editor');
  const main = editors.filter((e) => g.follow(e, 'presentationEditor').length > 0);
  const converter = follow(main, 'converter');
  const presentation = follow(main, 'presentationEditor');
  const view = follow(main, 'view');
  return [
    // The view's own DOM, ahead of the model, which its node views reach
    // through the model's nodes; the model's node objects themselves stay
    // with the model (`reserved` below).
    ['off-screen editor (view, its DOM and styles)', [...view, ...follow(presentation, '#hiddenHost'), ...follow(presentation, '#hiddenHostWrapper')]],
    ['media', [...follow(converter, 'media'), ...follow(converter, 'addedMedia')]],
    ['parsed XML', [...follow(converter, 'convertedXml'), ...follow(converter, 'initialJSON'), ...follow(converter, 'savedTagsToRestore')]],
    ['package text', [...follow(converter, 'docx'), ...follow(converter, 'fileSource'), ...follow(main, 'options', 'content'), ...follow(main, 'options', 'fileSource')]],
    ['converter records', converter],
    [
      'layout (blocks, measures, caches)',
      [
        ...follow(presentation, '#layoutState'),
        ...follow(presentation, '#layoutLookupBlocks'),
        ...follow(presentation, '#layoutLookupMeasures'),
        ...follow(presentation, '#fontPlanBlocks'),
        ...follow(presentation, '#flowBlockCache'),
        ...g.nodesNamed('MeasureCache'),
        ...g.nodesNamed('LruCache'),
        ...g.nodesNamed('HeaderFooterLayoutCache'),
      ],
    ],
    ['painted pages', [...g.nodesNamed('DomPainter'), ...follow(presentation, '#painterHost')]],
    ['header and footer editors', editors.filter((e) => !main.includes(e))],
    ['document model (state, history)', [...follow(main, '_state'), ...follow(view, 'state')]],
    ['engine objects', [...g.nodesNamed('SuperDocController'), ...g.nodesNamed('SuperDoc'), ...editors, ...presentation]],
  ];
}

const MODEL_TYPES = new Set(['Node$1', 'Node', 'TextNode', 'Fragment', 'Mark']);
const SHARED_TYPES = new Set(['code', 'closure', 'hidden', 'object shape', 'synthetic']);
const PAGE_ELEMENTS = ['HTMLDocument', '<html', '<body', '<head', '<div id="mount"', 'Window', 'system / NativeContext'];
const SHARED_OBJECTS = ['system / Context', 'Window', 'system / Map', 'system / Script', 'system / SharedFunctionInfo'];

/**
 * The page's heap after a collection, from a chromium snapshot: V8's and the
 * DOM's heap sizes, what each stage of the open documents keeps alive, and
 * the largest constructors. Takes tens of seconds and GBs on a long document.
 */
export async function heapBreakdown(cdp) {
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  const usage = await cdp.send('Runtime.getHeapUsage');
  const dom = await cdp.send('Memory.getDOMCounters');
  const reader = new HeapSnapshotReader();
  const onChunk = ({ chunk }) => reader.write(chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  try {
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false, captureNumericValue: false });
  } finally {
    cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  }
  const g = reader.end();
  const stages = documentStages(g);
  const hubs = new Set(stages.at(-1)[1]);
  const shared = (graph, n) => {
    if (hubs.has(n)) return true;
    const type = graph.nodeTypeName(n);
    if (SHARED_TYPES.has(type)) return true;
    const name = graph.nodeName(n);
    if (type === 'native') return PAGE_ELEMENTS.some((start) => name.startsWith(start));
    return SHARED_OBJECTS.some((start) => name.startsWith(start));
  };
  const reserved = { stage: stages.at(-2)[0], test: (graph, n) => graph.nodeTypeName(n) === 'object' && MODEL_TYPES.has(graph.nodeName(n)) };
  const found = g.attribute(stages, { shared, reserved });
  const missing = stages.filter(([, nodes]) => nodes.length === 0).map(([name]) => name);
  return {
    v8Used: usage.usedSize,
    domHeapUsed: usage.embedderHeapUsedSize,
    domNodes: dom.nodes,
    snapshotTotal: g.totalSize,
    stages: found,
    missing,
    constructors: g.byConstructor(g.reachable([]), 12),
  };
}

const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(1)}`;

/** The breakdown as printed lines. */
export function breakdownLines(b) {
  const staged = b.stages.reduce((sum, s) => sum + s.bytes, 0);
  const lines = [
    `heap after a collection: V8 ${mib(b.v8Used)} MiB, DOM heap ${mib(b.domHeapUsed)} MiB, ${b.domNodes} DOM nodes; snapshot ${mib(b.snapshotTotal)} MiB, of it the documents' stages ${mib(staged)} MiB:`,
    ...b.stages.map((s) => `  ${s.name.padEnd(46)} ${mib(s.bytes).padStart(8)} MiB ${String(s.objects).padStart(9)} objects`),
    `  ${'the rest (page, code, fonts list, shared)'.padEnd(46)} ${mib(b.snapshotTotal - staged).padStart(8)} MiB`,
    'largest constructors (own size):',
    ...b.constructors.map((c) => `  ${c.name.slice(0, 60).padEnd(62)} ${mib(c.bytes).padStart(8)} MiB ${String(c.count).padStart(9)}`),
  ];
  if (b.missing.length > 0) lines.push(`(not found in the snapshot: ${b.missing.join(', ')})`);
  return lines;
}
