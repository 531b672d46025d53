// The last check before a save writes anything: the exported package must
// hold all the text of the file as it was read, except what the user's applied
// actions removed (and undid). That is the stories' text with their deleted
// text, and apart from it the field instructions, the text boxes and the
// comments. An export that lost text is a failed save, so a fault of the
// engine's writer can never cost the user words for good.
//
// The file's own text is read once, at the first save; after each successful
// save the exported text becomes the base, and only the changes made since
// then are allowed for.
import type { TextChange } from '../document-engine';
import { lostText, PackageTextError, readPackageText, type PackageText, type PackageTextCounts, type TextLoss } from './packageText';

/** What a save that wrote nothing leaves the user with: the change is still there, and can be undone. */
export const SAVE_NOTHING_WRITTEN = '文件没有写入，更改仍保留在打开的文档中，可以撤销。';
export const SAVE_LOSES_TEXT_MESSAGE = `保存已取消：导出的文档会丢失原文内容。${SAVE_NOTHING_WRITTEN}`;
export const SAVE_UNCHECKED_MESSAGE = `保存已取消：无法核对导出的文档是否保留了原文内容。${SAVE_NOTHING_WRITTEN}`;

export interface SaveGuardLike {
  /** Throws when the export lacks text; answers a token for `accept` otherwise. */
  check(exported: Uint8Array, changes: readonly TextChange[]): Promise<unknown>;
  /** The export was saved: it is the base of the next check. */
  accept(token: unknown): void;
}

export class SaveTextGuard implements SaveGuardLike {
  private original: Uint8Array | null;
  private base: PackageTextCounts | null = null;

  constructor(original: Uint8Array) {
    this.original = original;
  }

  private async baseCounts(): Promise<PackageTextCounts> {
    if (this.base) return this.base;
    try {
      this.base = countsOf(await readPackageText(this.original!));
    } catch (error) {
      if (error instanceof PackageTextError) throw new Error(SAVE_UNCHECKED_MESSAGE, { cause: error });
      throw error;
    }
    // The bytes are only needed for this one reading.
    this.original = null;
    return this.base;
  }

  async check(exported: Uint8Array, changes: readonly TextChange[]): Promise<PackageTextCounts> {
    // At the first save the file and the export are read side by side: much
    // of a reading waits on inflating, which the two can share.
    const reading = readPackageText(exported).then(countsOf, (error: unknown) => {
      if (error instanceof PackageTextError) throw new Error(SAVE_LOSES_TEXT_MESSAGE, { cause: error });
      throw error;
    });
    // Handled here too, so a failure while the file is still being read is not reported as unhandled.
    reading.catch(() => {});
    const base = await this.baseCounts();
    const counts = await reading;
    const loss = lostText(base, counts, changes);
    if (loss.missing > 0) throw new Error(SAVE_LOSES_TEXT_MESSAGE, { cause: new Error(describeLoss(loss)) });
    return counts;
  }

  accept(token: unknown): void {
    this.base = token as PackageTextCounts;
    this.original = null;
  }
}

// The story parts' text is not kept between saves: the counts are all a check needs.
const countsOf = ({ counts, attached, items }: PackageText): PackageTextCounts => ({ counts, attached, items });

const KIND_NAMES: Record<keyof TextLoss['byKind'], string> = {
  stories: 'text',
  instructions: 'field instructions',
  textBoxes: 'text boxes',
  comments: 'comments',
};

/** Counts only: the document's words stay out of the log. */
function describeLoss(loss: TextLoss): string {
  const kinds = (Object.keys(KIND_NAMES) as (keyof TextLoss['byKind'])[])
    .filter((kind) => loss.byKind[kind] > 0)
    .map((kind) => `${KIND_NAMES[kind]} ${loss.byKind[kind]}`);
  return `the export lacks ${loss.missing} characters (${kinds.join(', ')})`;
}
