// Types of the generated documents for the TypeScript tests that use them.
export declare const fixtures: string;
export declare const SMALL_FIXTURE: string;
export declare function generatedDocument(pages: number): Buffer;
export declare function generatedTableDocument(rows: number, columns: number, options?: { shortRow?: number; cellContent?: (row: number, column: number) => string | null; fixed?: boolean }): Buffer;
export declare function generatedTableHeavyDocument(options?: { tables?: number; rows?: number; columns?: number; nestEvery?: number; runWords?: number }): Buffer;
export declare function writeZip(entries: { name: string; data: Buffer }[]): Buffer;
export declare function generatedContractDocument(options?: { articles?: number; clauses?: number; scheduleRows?: number }): Buffer;
export declare function generatedLargeContractDocument(options?: { tables?: number; rows?: number; sections?: number; paragraphStyles?: number; tableStyles?: number }): Buffer;
