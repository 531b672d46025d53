export function generatedDocument(pages: number): Buffer;
export function mixedDocument(pages: number): Buffer;
