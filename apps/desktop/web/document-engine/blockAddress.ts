// One block of the document, as every surface of the engine names it. Kept
// apart so that the table records, which the engine's types build on, can
// name blocks without importing those types back.
export interface BlockNodeAddress {
  kind: 'block';
  nodeType: 'paragraph' | 'heading' | 'listItem' | 'table' | 'tableRow' | 'tableCell' | 'image' | 'tableOfContents' | 'sdt';
  nodeId: string;
}
