// Which fonts the DOCX engine may use, and how faithful its rendering is.
//
// The host lists the installed faces once per page; each engine gets the font
// package's substitutes, copies of those faces, and a map that sends the
// Chinese official-document families (方正…, …_GB2312), which few machines
// have, to the closest installed family. The engine's font reports become one
// fidelity level per document family and the text of the toolbar's badge.
import { invoke } from '../shell/ipc';
import type { FontResolution, FontsChangedPayload } from '../document-engine';

export interface SystemFontFace {
  family: string;
  weight: 400 | 700;
  style: 'normal' | 'italic';
}

export type FontFidelity = 'exact' | 'metric-substitute' | 'visual-substitute' | 'missing';

const FIDELITY_RANK: Record<FontFidelity, number> = {
  exact: 0,
  'metric-substitute': 1,
  'visual-substitute': 2,
  missing: 3,
};

export interface FontFamilyDiagnostic {
  requestedFamily: string;
  renderedFamily: string;
  fidelity: FontFidelity;
  reason: string;
  loadStatus: string;
}

export interface FontDiagnostics {
  version: unknown;
  source: unknown;
  documentFonts: string[];
  resolutions: FontFamilyDiagnostic[];
  missingFonts: string[];
  replacementCount: number;
  riskyReplacementCount: number;
}

export interface CjkFontFallback {
  logicalFamilies: readonly string[];
  candidates: readonly string[];
}

export const CjkFontFallbacks: readonly CjkFontFallback[] = [
  {
    logicalFamilies: ['方正小标宋简体', '方正小标宋_GBK', '方正公文小标宋简体', 'FZXiaoBiaoSong-B05S'],
    candidates: ['方正小标宋简体', '方正小标宋_GBK', '华文中宋', 'STZhongsong', '宋体', 'SimSun', 'Noto Serif CJK SC', 'Source Han Serif SC'],
  },
  {
    logicalFamilies: ['方正仿宋简体', '方正仿宋_GBK', '仿宋_GB2312', 'FangSong_GB2312'],
    candidates: ['方正仿宋简体', '方正仿宋_GBK', '仿宋', 'FangSong', '华文仿宋', 'STFangsong', '宋体', 'SimSun', 'Noto Serif CJK SC'],
  },
  {
    logicalFamilies: ['方正楷体简体', '方正楷体_GBK', '楷体_GB2312', 'KaiTi_GB2312'],
    candidates: ['方正楷体简体', '方正楷体_GBK', '楷体', 'KaiTi', '华文楷体', 'STKaiti', 'Noto Serif CJK SC'],
  },
  {
    logicalFamilies: ['华文中宋', 'STZhongsong'],
    candidates: ['华文中宋', 'STZhongsong', '宋体', 'SimSun', 'Noto Serif CJK SC', 'Source Han Serif SC'],
  },
  {
    logicalFamilies: ['宋体', 'SimSun', 'NSimSun', '新宋体'],
    candidates: ['宋体', 'SimSun', '新宋体', 'NSimSun', 'Noto Serif CJK SC', 'Source Han Serif SC', 'Songti SC'],
  },
  {
    logicalFamilies: ['黑体', 'SimHei'],
    candidates: ['黑体', 'SimHei', '微软雅黑', 'Microsoft YaHei', 'Noto Sans CJK SC', 'Source Han Sans SC', 'PingFang SC'],
  },
  {
    logicalFamilies: ['微软雅黑', 'Microsoft YaHei'],
    candidates: ['微软雅黑', 'Microsoft YaHei', '等线', 'DengXian', 'PingFang SC', 'Noto Sans CJK SC', 'Source Han Sans SC'],
  },
  {
    logicalFamilies: ['等线', 'DengXian'],
    candidates: ['等线', 'DengXian', '微软雅黑', 'Microsoft YaHei', 'PingFang SC', 'Noto Sans CJK SC', 'Source Han Sans SC'],
  },
];

/** The key two family names are compared by: trimmed, one quote mark off each end, lower-case. */
export function normalizeFontKey(name: string): string {
  let key = name.trim();
  if (key.startsWith('"') || key.startsWith("'")) key = key.slice(1);
  if (key.endsWith('"') || key.endsWith("'")) key = key.slice(0, -1);
  return key.toLowerCase();
}

/** Turns the host's list into trimmed, de-duplicated faces sorted by family. */
export function normalizeSystemFonts(list: unknown): SystemFontFace[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const faces: { face: SystemFontFace; sortKey: string }[] = [];
  for (const entry of list) {
    const record = (entry ?? {}) as { family?: unknown; weight?: unknown; style?: unknown };
    if (typeof record.family !== 'string') continue;
    const family = record.family.trim();
    if (!family) continue;
    const weight = typeof record.weight === 'number' && record.weight >= 600 ? 700 : 400;
    const style = record.style === 'italic' || record.style === 'oblique' ? 'italic' : 'normal';
    const key = `${family.toLowerCase()}|${weight}|${style}`;
    if (seen.has(key)) continue;
    seen.add(key);
    faces.push({ face: { family, weight, style }, sortKey: family.normalize('NFKC').toLocaleLowerCase('en-US') });
  }
  // Array sort is stable: faces with equal keys keep the host's order.
  faces.sort((a, b) => (a.sortKey < b.sortKey ? -1 : a.sortKey > b.sortKey ? 1 : 0));
  return faces.map((entry) => entry.face);
}

let systemFontsLoad: Promise<SystemFontFace[]> | null = null;

/** The installed faces, asked of the host once per page however many documents open. */
export function loadSystemFonts(): Promise<SystemFontFace[]> {
  if (systemFontsLoad) return systemFontsLoad;
  const load = invoke('system_fonts_list').then(normalizeSystemFonts);
  systemFontsLoad = load;
  // A failed list is forgotten so the next document asks again.
  load.catch(() => {
    if (systemFontsLoad === load) systemFontsLoad = null;
  });
  return load;
}

/** For tests: forget the kept list. */
export function resetSystemFontsForTests(): void {
  systemFontsLoad = null;
}

/** Document font name → installed family, for the Chinese families a machine lacks. */
export function buildCjkFontMap(faces: readonly SystemFontFace[]): Record<string, string> {
  const installed = new Map<string, string>();
  for (const face of faces) {
    const key = normalizeFontKey(face.family);
    if (!installed.has(key)) installed.set(key, face.family);
  }
  const map: Record<string, string> = {};
  for (const group of CjkFontFallbacks) {
    let chosen: string | undefined;
    for (const candidate of group.candidates) {
      chosen = installed.get(normalizeFontKey(candidate));
      if (chosen !== undefined) break;
    }
    if (chosen === undefined) continue;
    for (const name of group.logicalFamilies) {
      if (installed.has(normalizeFontKey(name))) continue;
      map[name] = chosen;
    }
  }
  return map;
}

/** The engine's `fonts` option: the package's configuration, the installed faces and the Chinese map. */
export function buildFontConfig(packageConfig: unknown, faces: readonly SystemFontFace[]): Record<string, unknown> {
  const base = packageConfig && typeof packageConfig === 'object' ? (packageConfig as Record<string, unknown>) : {};
  const ownMap = base.map && typeof base.map === 'object' ? (base.map as Record<string, unknown>) : {};
  return {
    ...base,
    systemFaces: faces.map((face) => ({ ...face })),
    map: { ...ownMap, ...buildCjkFontMap(faces) },
  };
}

const sameFamily = (a: string, b: string) => a.localeCompare(b, undefined, { sensitivity: 'base' }) === 0;

export function fontFidelity(resolution: FontResolution): FontFidelity {
  if (resolution.missing) return 'missing';
  if (sameFamily(String(resolution.logicalFamily ?? ''), String(resolution.physicalFamily ?? ''))) return 'exact';
  if (resolution.reason === 'bundled_substitute' && resolution.evidence?.lineBreakSafe === true) return 'metric-substitute';
  return 'visual-substitute';
}

/** One fidelity per document family (the worst seen), with counts. */
export function diagnoseFonts(payload: FontsChangedPayload): FontDiagnostics {
  const held = new Map<string, FontFamilyDiagnostic>();
  for (const resolution of payload.resolutions ?? []) {
    const entry: FontFamilyDiagnostic = {
      requestedFamily: resolution.logicalFamily,
      renderedFamily: resolution.physicalFamily,
      fidelity: fontFidelity(resolution),
      reason: resolution.reason,
      loadStatus: resolution.loadStatus,
    };
    const key = String(resolution.logicalFamily ?? '').toLowerCase();
    const current = held.get(key);
    // A Map keeps the position of a key's first entry when its value is replaced.
    if (!current || FIDELITY_RANK[entry.fidelity] > FIDELITY_RANK[current.fidelity]) held.set(key, entry);
  }
  const resolutions = [...held.values()];
  return {
    version: payload.version,
    source: payload.source,
    documentFonts: [...(payload.documentFonts ?? [])],
    resolutions,
    missingFonts: [...(payload.missingFonts ?? [])],
    replacementCount: resolutions.filter((r) => r.fidelity === 'metric-substitute' || r.fidelity === 'visual-substitute').length,
    riskyReplacementCount: resolutions.filter((r) => r.fidelity === 'visual-substitute' || r.fidelity === 'missing').length,
  };
}

/** The font badge's text, or null when the rendering needs no remark. */
export function fontStatusText(diagnostics: FontDiagnostics | null | undefined): string | null {
  if (!diagnostics) return null;
  if (diagnostics.missingFonts.length > 0) return `缺少 ${diagnostics.missingFonts.length} 种文档字体，排版可能发生变化`;
  if (diagnostics.riskyReplacementCount > 0) return `有 ${diagnostics.riskyReplacementCount} 种字体使用了非等宽替代，排版可能发生变化`;
  if (diagnostics.replacementCount > 0) return `有 ${diagnostics.replacementCount} 种字体使用了度量兼容替代`;
  return null;
}

export function isFontDiagnostics(value: unknown): value is FontDiagnostics {
  return Boolean(value && typeof value === 'object' && Array.isArray((value as FontDiagnostics).missingFonts));
}
