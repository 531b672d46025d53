// The Document API's step list as this module knows it: op id, domain,
// surface and description of every step a mutation plan may hold. The engine
// package keeps its own list private, so the module carries this copy; a test
// holds it equal to the package's list, so an engine upgrade that changes the
// steps is noticed before it ships.
export interface StepListEntry {
  readonly opId: string;
  readonly domain: string;
  readonly surface: 'public' | 'internal';
  readonly description: string;
}

type Row = readonly [opId: string, domain: string, description: string, surface?: 'internal'];

const ROWS: readonly Row[] = [
  ["assert", "assert", "Assert selector cardinality after mutation steps complete."],
  ["text.rewrite", "text", "Rewrite matched text ranges with replacement content."],
  ["text.insert", "text", "Insert text before or after a matched range."],
  ["text.delete", "text", "Delete matched text ranges."],
  ["format.apply", "format", "Apply inline formatting patch changes to matched text ranges."],
  ["create.paragraph", "create", "Create a paragraph adjacent to the matched block."],
  ["create.heading", "create", "Create a heading adjacent to the matched block."],
  ["create.table", "create", "Create a table at the requested location."],
  ["tables.delete", "tables", "Delete the target table from the document."],
  ["tables.clearContents", "tables", "Clear contents from a target table or cell range."],
  ["tables.move", "tables", "Move a table to a new position."],
  ["tables.split", "tables", "Split a table into two tables at a target row."],
  ["tables.convertFromText", "tables", "Convert a text range into a table."],
  ["tables.convertToText", "tables", "Convert a table to plain text."],
  ["tables.setLayout", "tables", "Set table layout mode."],
  ["tables.insertRow", "tables", "Insert a row into the target table."],
  ["tables.deleteRow", "tables", "Delete a row from the target table."],
  ["tables.setRowHeight", "tables", "Set row height in the target table."],
  ["tables.distributeRows", "tables", "Distribute row heights evenly."],
  ["tables.setRowOptions", "tables", "Set row-level options (header repeat, page break, etc.)."],
  ["tables.insertColumn", "tables", "Insert a column into the target table."],
  ["tables.deleteColumn", "tables", "Delete a column from the target table."],
  ["tables.setColumnWidth", "tables", "Set column width in the target table."],
  ["tables.distributeColumns", "tables", "Distribute column widths evenly."],
  ["tables.insertCell", "tables", "Insert a cell into a table row."],
  ["tables.deleteCell", "tables", "Delete a cell from a table row."],
  ["tables.mergeCells", "tables", "Merge a range of table cells."],
  ["tables.unmergeCells", "tables", "Unmerge a merged table cell."],
  ["tables.splitCell", "tables", "Split a table cell into multiple cells."],
  ["tables.setCellProperties", "tables", "Set properties on target table cells."],
  ["tables.sort", "tables", "Sort table rows by a column value."],
  ["tables.setAltText", "tables", "Set table alt text properties."],
  ["tables.setStyle", "tables", "Set table style identifier."],
  ["tables.clearStyle", "tables", "Clear direct table style assignment."],
  ["tables.setStyleOption", "tables", "Set table style option flags."],
  ["tables.setBorder", "tables", "Set table border properties."],
  ["tables.clearBorder", "tables", "Clear table border properties."],
  ["tables.applyBorderPreset", "tables", "Apply a border preset to a table."],
  ["tables.setShading", "tables", "Set table shading properties."],
  ["tables.clearShading", "tables", "Clear table shading properties."],
  ["tables.setTablePadding", "tables", "Set table-level cell padding."],
  ["tables.setCellPadding", "tables", "Set cell padding for target cells."],
  ["tables.setCellSpacing", "tables", "Set table cell spacing."],
  ["tables.clearCellSpacing", "tables", "Clear table cell spacing."],
  ["structural.insert", "structural", "Insert structural content (SDFragment) at a target position."],
  ["structural.replace", "structural", "Replace content at a target range with structural content (SDFragment)."],
  ["domain.command", "internal", "Internal wrapper bridge op. Not a user-authored step.", "internal"],
];

export const DOCUMENT_API_STEP_LIST: readonly StepListEntry[] = Object.freeze(
  ROWS.map(([opId, domain, description, surface]) => Object.freeze({ opId, domain, surface: surface ?? 'public', description })),
);
