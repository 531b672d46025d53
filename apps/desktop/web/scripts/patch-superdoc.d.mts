/** The change files' names (relative to `dir`), folder and file, in the order the series applies them. */
export declare function changeFileNames(dir: string): string[];
