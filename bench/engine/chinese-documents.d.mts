// Types of the Chinese documents for the TypeScript tests that use them.
export declare const run: (text: string, rPr?: string) => string;
export declare const paragraph: (pPr: string, ...runs: string[]) => string;
export declare const fonts: (eastAsia: string, latin?: string) => string;
export declare function table(rows: string[][], options?: { width?: number; rPr?: string }): string;
export declare const LINE_GRID: string;
export declare const a4Section: (grid?: string, margins?: { top: number; right: number; bottom: number; left: number }) => string;
export declare const CHINESE_COMPAT: string;
export declare const chineseStyles: (options?: { size?: number; normal?: string; extra?: string }) => string;
export declare function chineseDocument(
  body: string,
  options?: { section?: string; styles?: string; settings?: string; compat?: string; numbering?: string; latin?: string; hans?: string },
): Buffer;
export declare const FILL: string;
export declare const filler: (length: number) => string;
export declare const NO_GRID: string;
export declare const OFFICIAL_SECTION: string;
export declare const INDENT_CASES: { key: string; pPr: string }[];
export declare const JUSTIFY_CASES: { key: string; pPr: string; text: string }[];
export declare const AUTO_SPACE_TEXT: string;
export declare const AUTO_SPACE_PAIRS: { pair: string; kind: 'latin' | 'digits' }[];
export declare const AUTO_SPACE_CASES: { key: string; pPr: string }[];
export declare const LIST_VALUES: number[];
export declare const LIST_LABELS: Record<string, string[]>;
export declare const LEVEL_TEXTS: string[];
export declare function chineseLayoutDocuments(): Record<string, Buffer>;
export declare const CONTRACT_ARTICLES: string[];
export declare const CONTRACT_CLAUSE_LINES: number[];
export declare function chineseContractDocument(): Buffer;
