// The last check before a save writes anything: the exported package must
// hold all the text of the file as it was read, except what the user's applied
// actions removed (and undid). An export that lost text is a failed save, so a
// fault of the engine's writer can never cost the user words for good.
//
// The file's own text is read once, at the first save; after each successful
// save the exported text becomes the base, and only the changes made since
// then are allowed for.
import type { TextChange } from '../document-engine';
import { missingText, PackageTextError, readPackageText, type TextCounts } from './packageText';

export const SAVE_LOSES_TEXT_MESSAGE = '保存已取消：导出的文档会丢失原文内容。';
export const SAVE_UNCHECKED_MESSAGE = '保存已取消：无法核对导出的文档是否保留了原文内容。';

export interface SaveGuardLike {
  /** Throws when the export lacks text; answers a token for `accept` otherwise. */
  check(exported: Uint8Array, changes: readonly TextChange[]): Promise<unknown>;
  /** The export was saved: it is the base of the next check. */
  accept(token: unknown): void;
}

export class SaveTextGuard implements SaveGuardLike {
  private original: Uint8Array | null;
  private base: TextCounts | null = null;

  constructor(original: Uint8Array) {
    this.original = original;
  }

  private async baseCounts(): Promise<TextCounts> {
    if (this.base) return this.base;
    try {
      this.base = (await readPackageText(this.original!)).counts;
    } catch (error) {
      if (error instanceof PackageTextError) throw new Error(SAVE_UNCHECKED_MESSAGE, { cause: error });
      throw error;
    }
    // The bytes are only needed for this one reading.
    this.original = null;
    return this.base;
  }

  async check(exported: Uint8Array, changes: readonly TextChange[]): Promise<TextCounts> {
    const base = await this.baseCounts();
    let counts: TextCounts;
    try {
      counts = (await readPackageText(exported)).counts;
    } catch (error) {
      if (error instanceof PackageTextError) throw new Error(SAVE_LOSES_TEXT_MESSAGE, { cause: error });
      throw error;
    }
    const { missing } = missingText(base, counts, changes);
    // The count only: the document's words stay out of the log.
    if (missing > 0) throw new Error(SAVE_LOSES_TEXT_MESSAGE, { cause: new Error(`the export lacks ${missing} characters`) });
    return counts;
  }

  accept(token: unknown): void {
    this.base = token as TextCounts;
    this.original = null;
  }
}
