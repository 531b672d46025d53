import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { FontResolution, FontsChangedPayload } from '../document-engine';
import {
  buildCjkFontMap,
  buildFontConfig,
  diagnoseFonts,
  fontStatusText,
  loadSystemFonts,
  normalizeFontKey,
  normalizeSystemFonts,
  resetSystemFontsForTests,
  type SystemFontFace,
} from './fontMapping';

const faces = (...families: string[]): SystemFontFace[] => families.map((family) => ({ family, weight: 400, style: 'normal' }));

describe('normalizeSystemFonts', () => {
  test.each([
    ['case-only duplicates keep the first', [{ family: 'Arial', weight: 400, style: 'normal' }, { family: 'ARIAL', weight: 400, style: 'normal' }], [['Arial', 400, 'normal']]],
    ['600 is bold, 599 is regular', [{ family: 'A', weight: 600, style: 'normal' }, { family: 'B', weight: 599, style: 'normal' }], [['A', 700, 'normal'], ['B', 400, 'normal']]],
    ['oblique is italic, odd styles normal', [{ family: 'A', weight: 400, style: 'oblique' }, { family: 'B', weight: 400, style: 'slanted' }], [['A', 400, 'italic'], ['B', 400, 'normal']]],
    ['missing weight and non-text family', [{ family: 'A' }, { family: 42 }, { family: '   ' }, null], [['A', 400, 'normal']]],
    ['trimmed before comparing', [{ family: '  宋体 ', weight: 400, style: 'normal' }, { family: '宋体', weight: 400, style: 'normal' }], [['宋体', 400, 'normal']]],
    ['sorted by folded family', [{ family: 'b', weight: 400, style: 'normal' }, { family: 'A', weight: 400, style: 'normal' }], [['A', 400, 'normal'], ['b', 400, 'normal']]],
    [
      'full-width and ordinary letters both stay, side by side in their order',
      [{ family: 'Ｆｏｎｔ', weight: 400, style: 'normal' }, { family: 'Zeta', weight: 400, style: 'normal' }, { family: 'Font', weight: 400, style: 'normal' }],
      [['Ｆｏｎｔ', 400, 'normal'], ['Font', 400, 'normal'], ['Zeta', 400, 'normal']],
    ],
  ])('%s', (_name, input, expected) => {
    expect(normalizeSystemFonts(input).map((f) => [f.family, f.weight, f.style])).toEqual(expected);
  });
});

test.each([
  ['"SimSun"', 'simsun'],
  ["  'Microsoft YaHei'  ", 'microsoft yahei'],
  ['宋体', '宋体'],
  ['""x""', '"x"'],
])('normalizeFontKey(%j) = %j', (name, key) => {
  expect(normalizeFontKey(name)).toBe(key);
});

describe('buildCjkFontMap', () => {
  test.each<[string, string[], Record<string, string>]>([
    ['nothing installed', [], {}],
    ['黑体 only: SimHei maps to it, the YaHei group adds nothing', ['黑体'], { SimHei: '黑体' }],
    ['黑体 and SimHei: neither mapped', ['黑体', 'SimHei'], {}],
    [
      '宋体 only: FangZheng song families fall back to it',
      ['宋体'],
      {
        方正小标宋简体: '宋体',
        方正小标宋_GBK: '宋体',
        方正公文小标宋简体: '宋体',
        'FZXiaoBiaoSong-B05S': '宋体',
        方正仿宋简体: '宋体',
        方正仿宋_GBK: '宋体',
        仿宋_GB2312: '宋体',
        FangSong_GB2312: '宋体',
        华文中宋: '宋体',
        STZhongsong: '宋体',
        SimSun: '宋体',
        NSimSun: '宋体',
        新宋体: '宋体',
      },
    ],
    [
      '仿宋 beats 宋体 for the fangsong group',
      ['宋体', '仿宋'],
      {
        方正小标宋简体: '宋体',
        方正小标宋_GBK: '宋体',
        方正公文小标宋简体: '宋体',
        'FZXiaoBiaoSong-B05S': '宋体',
        方正仿宋简体: '仿宋',
        方正仿宋_GBK: '仿宋',
        仿宋_GB2312: '仿宋',
        FangSong_GB2312: '仿宋',
        华文中宋: '宋体',
        STZhongsong: '宋体',
        SimSun: '宋体',
        NSimSun: '宋体',
        新宋体: '宋体',
      },
    ],
    ['quoted installed name matches, installed spelling used', ['"kaiti"'], { 方正楷体简体: '"kaiti"', 方正楷体_GBK: '"kaiti"', 楷体_GB2312: '"kaiti"', KaiTi_GB2312: '"kaiti"' }],
    [
      'Noto Sans CJK SC serves every sans group',
      ['Noto Sans CJK SC'],
      { 黑体: 'Noto Sans CJK SC', SimHei: 'Noto Sans CJK SC', 微软雅黑: 'Noto Sans CJK SC', 'Microsoft YaHei': 'Noto Sans CJK SC', 等线: 'Noto Sans CJK SC', DengXian: 'Noto Sans CJK SC' },
    ],
  ])('%s', (_name, installed, expected) => {
    expect(buildCjkFontMap(faces(...installed))).toEqual(expected);
  });
});

test('buildFontConfig keeps the package keys, copies faces and lets the Chinese map win', () => {
  const pkg = { resolveUrl: 'x', map: { SimHei: 'Package Sans', Calibri: 'Carlito' } };
  const installed = faces('黑体');
  const config = buildFontConfig(pkg, installed);
  expect(config.resolveUrl).toBe('x');
  expect(config.map).toEqual({ SimHei: '黑体', Calibri: 'Carlito' });
  expect(config.systemFaces).toEqual(installed);
  expect((config.systemFaces as SystemFontFace[])[0]).not.toBe(installed[0]);
  expect(pkg.map).toEqual({ SimHei: 'Package Sans', Calibri: 'Carlito' });
});

const resolution = (logicalFamily: string, physicalFamily: string, extra: Partial<FontResolution> = {}): FontResolution => ({
  logicalFamily,
  physicalFamily,
  reason: 'category_fallback',
  loadStatus: 'loaded',
  exportFamily: logicalFamily,
  missing: false,
  ...extra,
});

const report = (resolutions: FontResolution[], missingFonts: string[] = []): FontsChangedPayload => ({
  version: 3,
  source: 'layout',
  documentFonts: resolutions.map((r) => r.logicalFamily),
  resolutions,
  missingFonts,
  loadSummary: { loaded: 0, failed: 0, timedOut: 0, fallbackUsed: 0, results: [] },
});

describe('diagnoseFonts', () => {
  test.each<[string, FontResolution, string]>([
    ['missing wins over everything', resolution('Calibri', 'Calibri', { missing: true }), 'missing'],
    ['same family', resolution('Calibri', 'Calibri'), 'exact'],
    ['letter case only', resolution('Calibri', 'CALIBRI'), 'exact'],
    ['accents only', resolution('Garamond Prémier', 'Garamond Premier'), 'exact'],
    ['bundled, line-break safe', resolution('Calibri', 'Carlito', { reason: 'bundled_substitute', evidence: { lineBreakSafe: true } }), 'metric-substitute'],
    ['bundled, not line-break safe', resolution('Calibri', 'Carlito', { reason: 'bundled_substitute', evidence: { lineBreakSafe: false } }), 'visual-substitute'],
    ['bundled without evidence', resolution('Calibri', 'Carlito', { reason: 'bundled_substitute' }), 'visual-substitute'],
    ['Chinese map', resolution('仿宋_GB2312', '仿宋', { reason: 'custom_mapping' }), 'visual-substitute'],
  ])('%s', (_name, r, fidelity) => {
    expect(diagnoseFonts(report([r])).resolutions[0].fidelity).toBe(fidelity);
  });

  test('the worst resolution of a family is kept, at its first place', () => {
    const d = diagnoseFonts(
      report([
        resolution('Calibri', 'Calibri'),
        resolution('Arial', 'Liberation Sans', { reason: 'bundled_substitute', evidence: { lineBreakSafe: true } }),
        resolution('calibri', 'Carlito', { missing: true }),
        resolution('Arial', 'DejaVu Sans'),
        resolution('Arial', 'Other Sans'),
      ]),
    );
    expect(d.resolutions.map((r) => [r.requestedFamily, r.renderedFamily, r.fidelity])).toEqual([
      ['calibri', 'Carlito', 'missing'],
      ['Arial', 'DejaVu Sans', 'visual-substitute'],
    ]);
    expect(d.replacementCount).toBe(1);
    expect(d.riskyReplacementCount).toBe(2);
    expect(Object.keys(d)).toEqual(['version', 'source', 'documentFonts', 'resolutions', 'missingFonts', 'replacementCount', 'riskyReplacementCount']);
    expect(Object.keys(d.resolutions[0])).toEqual(['requestedFamily', 'renderedFamily', 'fidelity', 'reason', 'loadStatus']);
  });
});

describe('fontStatusText', () => {
  const metric = (family: string) => resolution(family, `${family} Sub`, { reason: 'bundled_substitute', evidence: { lineBreakSafe: true } });
  test.each<[string, FontsChangedPayload | null, string | null, boolean]>([
    ['no diagnosis', null, null, false],
    ['all as themselves', report([resolution('Calibri', 'Calibri'), resolution('宋体', '宋体')]), null, false],
    [
      'one missing and three visual substitutes',
      report([resolution('A', 'A', { missing: true }), resolution('B', 'x'), resolution('C', 'y'), resolution('D', 'z')], ['A']),
      '缺少 1 种文档字体，排版可能发生变化',
      true,
    ],
    ['two visual substitutes', report([resolution('B', 'x'), resolution('C', 'y'), metric('E')]), '有 2 种字体使用了非等宽替代，排版可能发生变化', true],
    ['metric substitutes only', report([metric('Calibri'), metric('Cambria'), resolution('Arial', 'Arial')]), '有 2 种字体使用了度量兼容替代', false],
  ])('%s', (_name, payload, text, risky) => {
    const d = payload ? diagnoseFonts(payload) : null;
    expect(fontStatusText(d)).toBe(text);
    expect((d?.riskyReplacementCount ?? 0) > 0).toBe(risky);
  });
});

describe('loadSystemFonts', () => {
  beforeEach(() => resetSystemFontsForTests());

  test('asks the host once, and again after a failure', async () => {
    const answers: unknown[] = [{ message: '字体列表不可用' }, [{ family: ' 宋体 ', weight: 700, style: 'normal' }]];
    const invoke = vi.fn(async (command: string) => {
      expect(command).toBe('system_fonts_list');
      const next = answers.shift();
      if (!Array.isArray(next)) throw next;
      return next;
    });
    window.__VREL_IPC__ = { invoke, transformCallback: () => 0, unregisterCallback() {}, listen: async () => 0, unlisten: async () => {} };
    await expect(loadSystemFonts()).rejects.toEqual({ message: '字体列表不可用' });
    const [a, b] = await Promise.all([loadSystemFonts(), loadSystemFonts()]);
    expect(a).toEqual([{ family: '宋体', weight: 700, style: 'normal' }]);
    expect(b).toBe(a);
    await loadSystemFonts();
    expect(invoke).toHaveBeenCalledTimes(2);
    delete window.__VREL_IPC__;
  });
});
