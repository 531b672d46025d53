// The engine's matching loop over one text, shared by the page and the worker
// that times it.
export function matchCount(source: string, flags: string, text: string, maxMatches: number): number {
  const regex = new RegExp(source, flags.includes('g') ? flags : `${flags}g`);
  let count = 0;
  let match: RegExpExecArray | null;
  while (count < maxMatches && (match = regex.exec(text)) !== null) {
    count += 1;
    if (match[0].length === 0) regex.lastIndex += 1;
  }
  return count;
}
