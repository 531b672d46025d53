// The catalogue of the document-actions contract: for each public operation of
// the Document API, what it does, how a model should use it, which targets it
// takes, a schema of its arguments and a valid example. Built once when the
// module loads by joining the step list with the descriptors below, then
// frozen deeply: the assistant builds its tools from it and must not be able
// to change what another caller reads.
//
// The contract's own checks never consult this catalogue; it is the caller's
// reference.
import { DOCUMENT_API_STEP_LIST, type StepListEntry } from './stepList';

export const DOCUMENT_ACTION_SCHEMA_VERSION = 'vrel-document-actions/1.2';
export const MAX_DOCUMENT_ACTION_OPERATIONS = 50;

/** The nine block types, in the contract's order. */
export const DOCUMENT_ACTION_BLOCK_TYPES = Object.freeze([
  'paragraph',
  'heading',
  'listItem',
  'table',
  'tableRow',
  'tableCell',
  'tableOfContents',
  'image',
  'sdt',
] as const);

export type JsonSchema = Readonly<Record<string, unknown>>;

export interface TargetDescriptor {
  readonly selection: boolean;
  readonly document: boolean;
  readonly literalText: boolean;
  readonly blockNodeTypes: readonly string[];
}

export interface OperationDescriptor {
  readonly op: string;
  readonly domain: string;
  readonly description: string;
  readonly usage: string;
  readonly target: TargetDescriptor;
  readonly argsSchema: JsonSchema;
  readonly exampleArgs: Readonly<Record<string, unknown>>;
  readonly modelSafe: boolean;
  readonly unavailableReason?: string;
}

// ---- schema fragments -------------------------------------------------------

const str = (): JsonSchema => ({ type: 'string' });
const text1 = (): JsonSchema => ({ type: 'string', minLength: 1 });
const bool = (): JsonSchema => ({ type: 'boolean' });
const num = (): JsonSchema => ({ type: 'number' });
const numAtLeast0 = (): JsonSchema => ({ type: 'number', minimum: 0 });
const numAbove0 = (): JsonSchema => ({ type: 'number', exclusiveMinimum: 0 });
const int0 = (): JsonSchema => ({ type: 'integer', minimum: 0 });
const int1 = (): JsonSchema => ({ type: 'integer', minimum: 1 });
const oneOfStrings = (...values: string[]): JsonSchema => ({ type: 'string', enum: values });
const nullable = (schema: JsonSchema): JsonSchema => ({ anyOf: [schema, { type: 'null' }] });

/** An object that admits only the listed members. */
function object(properties: Record<string, JsonSchema>, required: string[] = [], extra: Record<string, unknown> = {}): JsonSchema {
  return {
    type: 'object',
    properties,
    ...(required.length > 0 ? { required } : {}),
    additionalProperties: false,
    ...extra,
  };
}
const atLeastOne = { minProperties: 1 };
const empty = (): JsonSchema => object({});

const marks = (): JsonSchema =>
  object({
    bold: oneOfStrings('on', 'off', 'clear'),
    italic: oneOfStrings('on', 'off', 'clear'),
    underline: oneOfStrings('on', 'off', 'clear'),
    strike: oneOfStrings('on', 'off', 'clear'),
  });

const rewriteStyle = (): JsonSchema =>
  object(
    {
      inline: object(
        {
          mode: oneOfStrings('preserve', 'set', 'clear', 'merge'),
          requireUniform: bool(),
          onNonUniform: oneOfStrings('error', 'useLeadingRun', 'majority', 'union'),
          setMarks: marks(),
        },
        ['mode'],
      ),
      paragraph: object({ mode: oneOfStrings('preserve', 'set', 'clear') }, ['mode']),
    },
    ['inline'],
  );

const insertStyle = (): JsonSchema =>
  object({ inline: object({ mode: oneOfStrings('inherit', 'set', 'clear'), setMarks: marks() }, ['mode']) }, ['inline']);

const replacement = (): JsonSchema => ({
  oneOf: [
    object({ text: str() }, ['text']),
    object({ blocks: { type: 'array', minItems: 1, items: object({ text: str() }, ['text']) } }, ['blocks']),
  ],
});

const delimiter = (): JsonSchema => ({
  oneOf: [oneOfStrings('tab', 'comma', 'paragraph'), object({ custom: { type: 'string', minLength: 1, maxLength: 1 } }, ['custom'])],
});

const rowWidth = (): JsonSchema => object({ value: int0(), type: oneOfStrings('auto', 'dxa', 'nil', 'pct') }, ['value', 'type']);
const edge = (): JsonSchema => oneOfStrings('top', 'bottom', 'left', 'right', 'insideH', 'insideV', 'diagonalDown', 'diagonalUp');
const cell = (): JsonSchema => object({ rowIndex: int0(), columnIndex: int0() }, ['rowIndex', 'columnIndex']);
const padding = (): JsonSchema =>
  object({ topPt: numAtLeast0(), rightPt: numAtLeast0(), bottomPt: numAtLeast0(), leftPt: numAtLeast0() }, ['topPt', 'rightPt', 'bottomPt', 'leftPt']);
const COLOUR_PATTERN = '^(?:[0-9A-Fa-f]{6}|auto)$';
const colour = (): JsonSchema => ({ type: 'string', pattern: COLOUR_PATTERN });
const shadingColour = (): JsonSchema => ({
  oneOf: [{ type: 'string', pattern: COLOUR_PATTERN, description: 'Six hexadecimal digits without #, or "auto".' }, { type: 'null' }],
});
const CONTENT_NODE_DESCRIPTION = 'A complete SDM/1 content node. This payload is application-authored only.';
const contentNode = (): JsonSchema => ({
  oneOf: [
    { type: 'object', description: CONTENT_NODE_DESCRIPTION },
    { type: 'array', minItems: 1, items: { type: 'object', description: CONTENT_NODE_DESCRIPTION } },
  ],
});
const nestingPolicy = (): JsonSchema => object({ tables: oneOfStrings('forbid', 'allow') });

// The Document API's inline property set, in its order, with each value's kind.
type InlineKind = 'boolean' | 'text' | 'number' | 'vertAlign' | 'underline' | 'object' | 'stylisticSets';
const INLINE_KEYS: readonly (readonly [string, InlineKind])[] = [
  ['bold', 'boolean'],
  ['italic', 'boolean'],
  ['strike', 'boolean'],
  ['underline', 'underline'],
  ['highlight', 'text'],
  ['color', 'text'],
  ['fontSize', 'number'],
  ['fontFamily', 'text'],
  ['letterSpacing', 'number'],
  ['vertAlign', 'vertAlign'],
  ['position', 'number'],
  ['dstrike', 'boolean'],
  ['smallCaps', 'boolean'],
  ['caps', 'boolean'],
  ['shading', 'object'],
  ['border', 'object'],
  ['outline', 'boolean'],
  ['shadow', 'boolean'],
  ['emboss', 'boolean'],
  ['imprint', 'boolean'],
  ['charScale', 'number'],
  ['kerning', 'number'],
  ['vanish', 'boolean'],
  ['webHidden', 'boolean'],
  ['specVanish', 'boolean'],
  ['rtl', 'boolean'],
  ['cs', 'boolean'],
  ['bCs', 'boolean'],
  ['iCs', 'boolean'],
  ['eastAsianLayout', 'object'],
  ['em', 'text'],
  ['fitText', 'object'],
  ['snapToGrid', 'boolean'],
  ['lang', 'object'],
  ['oMath', 'boolean'],
  ['rStyle', 'text'],
  ['rFonts', 'object'],
  ['fontSizeCs', 'number'],
  ['ligatures', 'text'],
  ['numForm', 'text'],
  ['numSpacing', 'text'],
  ['stylisticSets', 'stylisticSets'],
  ['contextualAlternates', 'boolean'],
];

// Members of the object-valued inline properties; every member takes null or
// a value, and each object needs at least one member.
const INLINE_OBJECT_MEMBERS: Record<string, readonly string[]> = {
  underline: ['style', 'color', 'themeColor'],
  shading: ['fill', 'color', 'val'],
  border: ['val', 'sz', 'color', 'space'],
  eastAsianLayout: ['id', 'combine', 'combineBrackets', 'vert', 'vertCompress'],
  fitText: ['val', 'id'],
  lang: ['val', 'eastAsia', 'bidi'],
  rFonts: ['ascii', 'hAnsi', 'eastAsia', 'cs', 'asciiTheme', 'hAnsiTheme', 'eastAsiaTheme', 'csTheme', 'hint'],
};

function inlineObjectMember(owner: string, member: string): JsonSchema {
  if (member === 'sz' || member === 'space' || (owner === 'fitText' && member === 'val')) return nullable(num());
  if (member === 'combine' || member === 'vert' || member === 'vertCompress') return nullable(bool());
  return nullable(text1());
}

function inlineObject(owner: string): JsonSchema {
  const properties: Record<string, JsonSchema> = {};
  for (const member of INLINE_OBJECT_MEMBERS[owner]) properties[member] = inlineObjectMember(owner, member);
  return object(properties, [], atLeastOne);
}

function inlineValue(key: string, kind: InlineKind): JsonSchema {
  switch (kind) {
    case 'boolean':
      return nullable(bool());
    case 'text':
      return nullable(text1());
    case 'number':
      return nullable(num());
    case 'vertAlign':
      return nullable(oneOfStrings('superscript', 'subscript', 'baseline'));
    case 'underline':
      return { anyOf: [bool(), inlineObject('underline'), { type: 'null' }] };
    case 'object':
      return nullable(inlineObject(key));
    case 'stylisticSets':
      return nullable({ type: 'array', minItems: 1, items: object({ id: num(), val: bool() }, ['id']) });
  }
}

const inlinePatch = (): JsonSchema => {
  const properties: Record<string, JsonSchema> = {};
  for (const [key, kind] of INLINE_KEYS) properties[key] = inlineValue(key, kind);
  return object(properties, [], atLeastOne);
};

/** The inline property keys in the Document API's order. */
export const INLINE_PROPERTY_KEYS: readonly string[] = Object.freeze(INLINE_KEYS.map(([key]) => key));

// ---- targets ----------------------------------------------------------------

const ALL_BLOCKS = [...DOCUMENT_ACTION_BLOCK_TYPES];
const TEXT_BLOCKS = ['paragraph', 'heading', 'listItem', 'tableCell'];

function target(kinds: { selection?: boolean; document?: boolean; text?: boolean }, blockNodeTypes: string[]): TargetDescriptor {
  return {
    selection: kinds.selection === true,
    document: kinds.document === true,
    literalText: kinds.text === true,
    blockNodeTypes,
  };
}
const textTargets = () => target({ selection: true, text: true }, TEXT_BLOCKS);
const blocks = (...types: string[]) => target({}, types);

// ---- descriptors ------------------------------------------------------------

interface OwnDescriptor {
  usage: string;
  target: TargetDescriptor;
  argsSchema: JsonSchema;
  exampleArgs: Record<string, unknown>;
  unavailableReason?: string;
}

const STRUCTURAL_REASON = 'Arbitrary SDM/1 fragments are application-authored until a bounded structural template catalog is available.';

const DESCRIPTORS: Record<string, OwnDescriptor> = {
  assert: {
    usage: 'Assert an exact literal-text match count as a precondition. It never changes the document and may only accompany a real mutation.',
    target: target({ text: true }, []),
    argsSchema: object({ expectCount: int0() }, ['expectCount']),
    exampleArgs: { expectCount: 1 },
  },
  'text.rewrite': {
    usage: 'Replace the target text. Use replacement.text for one text block; use replacement.blocks plus structureMode for a multi-block trusted selection.',
    target: textTargets(),
    argsSchema: object({ replacement: replacement(), style: rewriteStyle() }, ['replacement']),
    exampleArgs: { replacement: { text: '修改后的文字' } },
  },
  'text.insert': {
    usage: 'Insert new text immediately before or after the exact target without replacing it. Do not use this for creating a new paragraph.',
    target: textTargets(),
    argsSchema: object({ position: oneOfStrings('before', 'after'), content: object({ text: str() }, ['text']), style: insertStyle() }, ['position', 'content']),
    exampleArgs: { position: 'after', content: { text: '新增文字' } },
  },
  'text.delete': {
    usage: 'Delete only the target text. This does not delete an entire table, row, column, or cell structure.',
    target: textTargets(),
    argsSchema: object({ behavior: oneOfStrings('selection', 'exact') }),
    exampleArgs: { behavior: 'selection' },
  },
  'format.apply': {
    usage:
      'Apply inline formatting or paragraph alignment while preserving text. Use the document target for one complete main-body formatting transaction instead of enumerating paragraphs. Point-valued fontSize and spacing fields use points.',
    target: target({ selection: true, document: true, text: true }, TEXT_BLOCKS),
    argsSchema: object(
      { inline: inlinePatch(), alignment: oneOfStrings('left', 'center', 'right', 'justify'), scope: oneOfStrings('match', 'block') },
      [],
      atLeastOne,
    ),
    exampleArgs: { inline: { bold: true }, scope: 'match' },
  },
  'create.paragraph': {
    usage: 'Create a new paragraph before or after an existing block. The target is only the insertion anchor.',
    target: blocks(...ALL_BLOCKS),
    argsSchema: object({ position: oneOfStrings('before', 'after'), text: str() }, ['position', 'text']),
    exampleArgs: { position: 'after', text: '新增段落' },
  },
  'create.heading': {
    usage: 'Create a level 1-6 heading before or after an existing block. The target is only the insertion anchor.',
    target: blocks(...ALL_BLOCKS),
    argsSchema: object(
      { position: oneOfStrings('before', 'after'), level: { type: 'integer', minimum: 1, maximum: 6 }, text: str() },
      ['position', 'level', 'text'],
    ),
    exampleArgs: { position: 'before', level: 2, text: '新增标题' },
  },
  'create.table': {
    usage: 'Create a new empty table before or after an existing block. This does not convert existing text into a table.',
    target: blocks(...ALL_BLOCKS),
    argsSchema: object({ rows: int1(), columns: int1(), position: oneOfStrings('before', 'after') }, ['rows', 'columns', 'position']),
    exampleArgs: { rows: 3, columns: 4, position: 'after' },
  },
  'tables.delete': {
    usage:
      'Delete the entire target table, including its rows, cells, contents, and table structure. Use this when the user asks to delete/remove the table itself. Do not use tables.clearContents.',
    target: blocks('table'),
    argsSchema: empty(),
    exampleArgs: {},
  },
  'tables.clearContents': {
    usage:
      'Keep the target table and all row/cell structure, but remove the contents of every cell. Do not use this when the user asks to delete the table itself.',
    target: blocks('table'),
    argsSchema: empty(),
    exampleArgs: {},
  },
  'tables.move': {
    usage: 'Move a table to a second document location. The current portable action target language cannot safely bind the destination locator.',
    target: blocks('table'),
    argsSchema: object(
      {
        destination: {
          oneOf: [
            object({ kind: { const: 'documentStart' } }, ['kind']),
            object({ kind: { const: 'documentEnd' } }, ['kind']),
            object({ kind: oneOfStrings('before', 'after'), nodeId: text1() }, ['kind', 'nodeId']),
          ],
        },
      },
      ['destination'],
    ),
    exampleArgs: { destination: { kind: 'documentEnd' } },
    unavailableReason: 'Requires a second trusted destination target; model-authored destination node IDs are intentionally rejected.',
  },
  'tables.split': {
    usage:
      'Split one table into two immediately before the specified zero-based row index. Row 0 cannot be used because it would leave the first table empty.',
    target: blocks('table'),
    argsSchema: object({ rowIndex: int1() }, ['rowIndex']),
    exampleArgs: { rowIndex: 3 },
  },
  'tables.convertFromText': {
    usage: 'Convert the exact target text block into a table using a delimiter. Use inferColumns unless the user specifies a fixed column count.',
    target: target({ text: true }, TEXT_BLOCKS),
    argsSchema: object({ delimiter: delimiter(), columns: int1(), inferColumns: bool() }),
    exampleArgs: { delimiter: 'tab', inferColumns: true },
  },
  'tables.convertToText': {
    usage: 'Replace the entire target table with plain text separated by tabs, commas, or paragraph breaks.',
    target: blocks('table'),
    argsSchema: object({ delimiter: oneOfStrings('tab', 'comma', 'paragraph') }),
    exampleArgs: { delimiter: 'tab' },
  },
  'tables.setLayout': {
    usage: 'Change table layout, alignment, direction, indentation, or preferred width. preferredWidth uses twips; leftIndentPt uses points.',
    target: blocks('table'),
    argsSchema: object(
      {
        preferredWidth: num(),
        preferredWidthType: oneOfStrings('auto', 'dxa', 'pct'),
        alignment: oneOfStrings('left', 'center', 'right'),
        leftIndentPt: num(),
        autoFitMode: oneOfStrings('fixedWidth', 'fitContents', 'fitWindow'),
        tableDirection: oneOfStrings('ltr', 'rtl'),
      },
      [],
      atLeastOne,
    ),
    exampleArgs: { autoFitMode: 'fitWindow', alignment: 'center' },
  },
  'tables.insertRow': {
    usage:
      'Insert rows above/below a zero-based rowIndex, or append to a table by omitting rowIndex and position. A tableRow target requires position.',
    target: blocks('table', 'tableRow'),
    argsSchema: {
      oneOf: [
        object({ rowIndex: int0(), position: oneOfStrings('above', 'below'), count: int1() }, ['rowIndex', 'position']),
        object({ position: oneOfStrings('above', 'below'), count: int1() }, ['position']),
        object({ count: int1() }),
      ],
    },
    exampleArgs: { rowIndex: 0, position: 'below', count: 1 },
  },
  'tables.deleteRow': {
    usage:
      'Delete exactly one row. For a table target provide zero-based rowIndex; for a tableRow target use empty args. This does not delete the whole table.',
    target: blocks('table', 'tableRow'),
    argsSchema: { oneOf: [object({ rowIndex: int0() }, ['rowIndex']), empty()] },
    exampleArgs: { rowIndex: 0 },
  },
  'tables.setRowHeight': {
    usage: 'Set one row height in points. For a table target provide rowIndex; a tableRow target does not need it.',
    target: blocks('table', 'tableRow'),
    argsSchema: {
      oneOf: [
        object({ rowIndex: int0(), heightPt: numAbove0(), rule: oneOfStrings('atLeast', 'exact', 'auto') }, ['rowIndex', 'heightPt']),
        object({ heightPt: numAbove0(), rule: oneOfStrings('atLeast', 'exact', 'auto') }, ['heightPt']),
      ],
    },
    exampleArgs: { rowIndex: 0, heightPt: 24, rule: 'atLeast' },
  },
  'tables.distributeRows': {
    usage: 'Make all row heights in the target table even. This keeps row count and contents unchanged.',
    target: blocks('table'),
    argsSchema: empty(),
    exampleArgs: {},
  },
  'tables.setRowOptions': {
    usage: 'Patch pagination/header and grid options for one row. For a table target provide rowIndex; a tableRow target does not need it.',
    target: blocks('table', 'tableRow'),
    argsSchema: object(
      {
        rowIndex: int0(),
        allowBreakAcrossPages: bool(),
        repeatHeader: bool(),
        gridBefore: int0(),
        wBefore: rowWidth(),
        gridAfter: int0(),
        wAfter: rowWidth(),
      },
      [],
      {
        anyOf: ['allowBreakAcrossPages', 'repeatHeader', 'gridBefore', 'wBefore', 'gridAfter', 'wAfter'].map((key) => ({ required: [key] })),
      },
    ),
    exampleArgs: { rowIndex: 0, repeatHeader: true },
  },
  'tables.insertColumn': {
    usage: 'Insert columns at first/last or left/right of an optional zero-based columnIndex. This preserves the other columns.',
    target: blocks('table'),
    argsSchema: object({ columnIndex: int0(), position: oneOfStrings('left', 'right', 'first', 'last'), count: int1() }, ['position']),
    exampleArgs: { columnIndex: 1, position: 'right', count: 1 },
  },
  'tables.deleteColumn': {
    usage: 'Delete exactly one zero-based column from the target table. This does not delete the whole table.',
    target: blocks('table'),
    argsSchema: object({ columnIndex: int0() }, ['columnIndex']),
    exampleArgs: { columnIndex: 0 },
  },
  'tables.setColumnWidth': {
    usage: 'Set one zero-based table column width in points.',
    target: blocks('table'),
    argsSchema: object({ columnIndex: int0(), widthPt: numAbove0() }, ['columnIndex', 'widthPt']),
    exampleArgs: { columnIndex: 0, widthPt: 96 },
  },
  'tables.distributeColumns': {
    usage: 'Make all columns, or an inclusive zero-based column range, evenly wide without changing cell contents.',
    target: blocks('table'),
    argsSchema: object({ columnRange: object({ start: int0(), end: int0() }, ['start', 'end']) }),
    exampleArgs: {},
  },
  'tables.insertCell': {
    usage: 'Insert a cell at the exact target cell and shift existing cells right or down. This is not row or column insertion.',
    target: blocks('tableCell'),
    argsSchema: object({ mode: oneOfStrings('shiftRight', 'shiftDown') }, ['mode']),
    exampleArgs: { mode: 'shiftRight' },
  },
  'tables.deleteCell': {
    usage: 'Delete the exact target cell and shift remaining cells left or up. This is not table, row, or column deletion.',
    target: blocks('tableCell'),
    argsSchema: object({ mode: oneOfStrings('shiftLeft', 'shiftUp') }, ['mode']),
    exampleArgs: { mode: 'shiftLeft' },
  },
  'tables.mergeCells': {
    usage: 'Merge one rectangular zero-based cell range in the target table. start and end are inclusive coordinates.',
    target: blocks('table'),
    argsSchema: object({ start: cell(), end: cell() }, ['start', 'end']),
    exampleArgs: { start: { rowIndex: 0, columnIndex: 0 }, end: { rowIndex: 0, columnIndex: 2 } },
  },
  'tables.unmergeCells': {
    usage: 'Unmerge the merged cell containing the exact target cell, or locate it by zero-based rowIndex and columnIndex on a table.',
    target: blocks('table', 'tableCell'),
    argsSchema: { oneOf: [empty(), object({ rowIndex: int0(), columnIndex: int0() }, ['rowIndex', 'columnIndex'])] },
    exampleArgs: {},
  },
  'tables.splitCell': {
    usage: 'Split the exact target cell into the requested positive row and column counts.',
    target: blocks('tableCell'),
    argsSchema: object({ rows: int1(), columns: int1() }, ['rows', 'columns']),
    exampleArgs: { rows: 2, columns: 2 },
  },
  'tables.setCellProperties': {
    usage: 'Patch width, vertical alignment, wrapping, or fit-text behavior on the exact target cell. Width is in points.',
    target: blocks('tableCell'),
    argsSchema: object(
      { preferredWidthPt: num(), verticalAlign: oneOfStrings('top', 'center', 'bottom'), wrapText: bool(), fitText: bool() },
      [],
      atLeastOne,
    ),
    exampleArgs: { verticalAlign: 'center', wrapText: true },
  },
  'tables.sort': {
    usage: 'Sort table rows by one or more zero-based column keys. Key order is primary to secondary.',
    target: blocks('table'),
    argsSchema: object(
      {
        keys: {
          type: 'array',
          minItems: 1,
          items: object(
            { columnIndex: int0(), direction: oneOfStrings('ascending', 'descending'), type: oneOfStrings('text', 'number', 'date') },
            ['columnIndex', 'direction', 'type'],
          ),
        },
      },
      ['keys'],
    ),
    exampleArgs: { keys: [{ columnIndex: 0, direction: 'ascending', type: 'text' }] },
  },
  'tables.setAltText': {
    usage: 'Set the accessibility title or description of the target table without changing visible content.',
    target: blocks('table'),
    argsSchema: object({ title: str(), description: str() }, [], atLeastOne),
    exampleArgs: { description: '项目数据汇总表' },
  },
  'tables.setStyle': {
    usage: 'Assign an existing table style ID. Only use a styleId explicitly present in trusted context supplied by the application.',
    target: blocks('table'),
    argsSchema: object({ styleId: text1() }, ['styleId']),
    exampleArgs: { styleId: 'TableGrid' },
    unavailableReason: 'The current AI context does not expose a trusted table-style catalog, so a model would have to guess styleId.',
  },
  'tables.clearStyle': {
    usage: 'Remove the direct table style assignment while preserving table structure and content.',
    target: blocks('table'),
    argsSchema: empty(),
    exampleArgs: {},
  },
  'tables.setStyleOption': {
    usage: 'Enable or disable one table style option such as header row, first column, or banded rows.',
    target: blocks('table'),
    argsSchema: object(
      {
        flag: oneOfStrings('headerRow', 'lastRow', 'totalRow', 'firstColumn', 'lastColumn', 'bandedRows', 'bandedColumns'),
        enabled: bool(),
      },
      ['flag', 'enabled'],
    ),
    exampleArgs: { flag: 'headerRow', enabled: true },
  },
  'tables.setBorder': {
    usage: 'Set one border edge on a table or exact cell. lineWeightPt is in points; color is six hex digits without # or auto.',
    target: blocks('table', 'tableCell'),
    argsSchema: object({ edge: edge(), lineStyle: text1(), lineWeightPt: numAbove0(), color: colour() }, ['edge', 'lineStyle', 'lineWeightPt', 'color']),
    exampleArgs: { edge: 'bottom', lineStyle: 'single', lineWeightPt: 0.5, color: '000000' },
  },
  'tables.clearBorder': {
    usage: 'Clear one explicit border edge from a table or exact cell.',
    target: blocks('table', 'tableCell'),
    argsSchema: object({ edge: edge() }, ['edge']),
    exampleArgs: { edge: 'bottom' },
  },
  'tables.applyBorderPreset': {
    usage: 'Apply a named border preset to the whole table. Use none to remove all table borders.',
    target: blocks('table'),
    argsSchema: object({ preset: oneOfStrings('box', 'all', 'none', 'grid', 'custom') }, ['preset']),
    exampleArgs: { preset: 'grid' },
  },
  'tables.setShading': {
    usage: 'Set background shading on a whole table or exact cell. Color is six hex digits without #, auto, or null to clear.',
    target: blocks('table', 'tableCell'),
    argsSchema: object({ color: shadingColour() }, ['color']),
    exampleArgs: { color: 'EAF2F8' },
  },
  'tables.clearShading': {
    usage: 'Clear direct background shading from a whole table or exact cell.',
    target: blocks('table', 'tableCell'),
    argsSchema: empty(),
    exampleArgs: {},
  },
  'tables.setTablePadding': {
    usage: 'Set default cell padding for the whole table. All four values are required and measured in points.',
    target: blocks('table'),
    argsSchema: padding(),
    exampleArgs: { topPt: 4, rightPt: 4, bottomPt: 4, leftPt: 4 },
  },
  'tables.setCellPadding': {
    usage: 'Set padding for the exact target cell. All four values are required and measured in points.',
    target: blocks('tableCell'),
    argsSchema: padding(),
    exampleArgs: { topPt: 4, rightPt: 4, bottomPt: 4, leftPt: 4 },
  },
  'tables.setCellSpacing': {
    usage: 'Set non-negative spacing between cells for the whole table, measured in points.',
    target: blocks('table'),
    argsSchema: object({ spacingPt: numAtLeast0() }, ['spacingPt']),
    exampleArgs: { spacingPt: 2 },
  },
  'tables.clearCellSpacing': {
    usage: 'Clear explicit cell spacing from the whole table.',
    target: blocks('table'),
    argsSchema: empty(),
    exampleArgs: {},
  },
  'structural.insert': {
    usage:
      'Insert an application-authored SDM/1 structural fragment. This is not exposed directly to a model because arbitrary structural payloads require application validation.',
    target: blocks(...ALL_BLOCKS),
    argsSchema: object(
      { content: contentNode(), placement: oneOfStrings('before', 'after', 'insideStart', 'insideEnd'), nestingPolicy: nestingPolicy() },
      ['content'],
    ),
    exampleArgs: { content: { kind: 'paragraph', paragraph: { inlines: [] } }, placement: 'after' },
    unavailableReason: STRUCTURAL_REASON,
  },
  'structural.replace': {
    usage: 'Replace a target with an application-authored SDM/1 structural fragment. This is not exposed directly to a model.',
    target: textTargets(),
    argsSchema: object({ content: contentNode(), nestingPolicy: nestingPolicy() }, ['content']),
    exampleArgs: { content: { kind: 'paragraph', paragraph: { inlines: [] } } },
    unavailableReason: STRUCTURAL_REASON,
  },
};

// ---- building ---------------------------------------------------------------

function deepFreeze<T>(value: T): T {
  // Iterative: a catalogue entry is small, but nothing here should recurse without bound.
  const pending: unknown[] = [value];
  while (pending.length > 0) {
    const next = pending.pop();
    if (!next || typeof next !== 'object' || Object.isFrozen(next)) continue;
    Object.freeze(next);
    for (const key of Object.keys(next)) pending.push((next as Record<string, unknown>)[key]);
  }
  return value;
}

/** Joins the step list with the descriptors; exported for the tests' own step lists. */
export function buildOperationCatalog(
  stepList: readonly StepListEntry[],
  descriptors: Readonly<Record<string, OwnDescriptor>> = DESCRIPTORS,
): { ids: readonly string[]; catalog: readonly OperationDescriptor[] } {
  const ids = stepList.filter((entry) => entry.surface === 'public').map((entry) => entry.opId);
  const catalog = ids.map((id) => {
    const entry = stepList.find((candidate) => candidate.opId === id);
    if (!entry || entry.domain === 'internal') throw new Error(`Missing canonical public document action operation: ${id}`);
    const own = descriptors[id];
    // A copy, so that freezing the catalogue never freezes the descriptor table.
    const copied = own ? (structuredClone(own) as OwnDescriptor) : undefined;
    return {
      op: id,
      domain: entry.domain,
      description: entry.description,
      ...(copied
        ? {
            usage: copied.usage,
            target: copied.target,
            argsSchema: copied.argsSchema,
            exampleArgs: copied.exampleArgs,
            modelSafe: copied.unavailableReason === undefined,
            ...(copied.unavailableReason !== undefined ? { unavailableReason: copied.unavailableReason } : {}),
          }
        : {}),
    } as OperationDescriptor;
  });
  return { ids: deepFreeze(ids), catalog: deepFreeze(catalog) };
}

const built = buildOperationCatalog(DOCUMENT_API_STEP_LIST);

export const DOCUMENT_ACTION_OPERATION_IDS: readonly string[] = built.ids;
export const DOCUMENT_ACTION_OPERATION_CATALOG: readonly OperationDescriptor[] = built.catalog;
