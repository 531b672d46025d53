// Types of the generated documents for the TypeScript tests that use them.
export declare const fixtures: string;
export declare const SMALL_FIXTURE: string;
export declare function generatedDocument(pages: number): Buffer;
export declare function generatedTableDocument(rows: number, columns: number, options?: { shortRow?: number; cellContent?: (row: number, column: number) => string | null }): Buffer;
