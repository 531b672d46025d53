// The layering check on small made-up checkouts: each way an include or an
// import can run against the layering is reported, and a tree that keeps to
// it passes. Run: node --test scripts/check-layering.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const checker = join(dirname(fileURLToPath(import.meta.url)), 'check-layering.mjs');

// A checkout holding `files` (paths under apps/desktop/), checked; the
// problems it reports, one a line.
function check(files) {
  const root = mkdtempSync(join(tmpdir(), 'vrel-layering-'));
  try {
    for (const [path, text] of Object.entries(files)) {
      const file = join(root, 'apps/desktop', path);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, text);
    }
    const run = spawnSync(process.execPath, [checker, root], { encoding: 'utf8' });
    const problems = run.stderr.split('\n').filter((line) => line.startsWith('apps/'));
    return { status: run.status, problems };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

const clean = {
  'host/common/text.hpp': '#pragma once\n#include <string>\n',
  'host/platform/window_shell.hpp': '#pragma once\n#include "common/text.hpp"\n',
  'host/platform/linux/window_shell_linux.cpp':
    '#include <gtk/gtk.h>\n#include <cairo.h>\n#include <pango/pango.h>\n#include <X11/Xlib.h>\n#include "platform/window_shell.hpp"\n',
  'host/lib/app_commands.hpp': '#pragma once\n#include "updater/updater.hpp"\n',
  'host/lib/command_dispatch.cpp': '#include "lib/command_dispatch.hpp"\n#include "common/text.hpp"\n',
  'host/lib/command_dispatch.hpp': '#pragma once\n#include "common/text.hpp"\n',
  'host/updater/updater.hpp': '#pragma once\n#include "platform/window_shell.hpp"\n#include "cloud/client/cloud_client.hpp"\n',
  'host/cloud/client/cloud_client.hpp': '#pragma once\n#include "common/text.hpp"\n',
  'host/cloud/credentials/store.hpp': '#pragma once\n#include "cloud/client/cloud_client.hpp"\n',
  'host/cloud/auth/auth_manager.hpp': '#pragma once\n#include "cloud/credentials/store.hpp"\n',
  // What an allowed interface brings along is allowed.
  'host/cloud/ai/stream.cpp': '#include "cloud/auth/auth_manager.hpp"\n#include "stream.hpp"\n',
  'host/cloud/ai/stream.hpp': '#pragma once\n',
  'web/shell/ipc.ts': 'export const call = 1;\n',
  'web/account/AccountDialog.tsx': "import { call } from '../shell/ipc';\nconst later = () =>\n  import(\n    '../styles/tokens'\n  );\n",
  'web/styles/tokens.ts': 'export const space = 4;\n',
};

test('a tree that keeps to the layering passes', () => {
  const { status, problems } = check(clean);
  assert.deepEqual(problems, []);
  assert.equal(status, 0);
});

test('each way to run against the layering is reported', () => {
  const cases = [
    {
      what: 'common includes a platform interface',
      files: { 'host/common/clock.hpp': '#pragma once\n#include "platform/window_shell.hpp"\n' },
      reported: /host\/common\/clock\.hpp:2: common includes "platform\/window_shell\.hpp"/,
    },
    {
      what: 'the dispatcher pulls the subsystems in through a header of its own folder',
      files: { 'host/lib/command_dispatch.cpp': '#include "lib/app_commands.hpp"\n' },
      reported: /host\/lib\/command_dispatch\.cpp:1: the dispatcher pulls in "updater\/updater\.hpp" through lib\/app_commands\.hpp/,
    },
    {
      what: 'a header beside the file pulls in a subsystem the file may not use',
      files: {
        'host/cloud/client/retry.hpp': '#pragma once\n#include "cloud/auth/auth_manager.hpp"\n',
        'host/cloud/client/cloud_client.cpp': '#include "retry.hpp"\n',
      },
      reported: /host\/cloud\/client\/retry\.hpp:2: cloud\/client includes "cloud\/auth\/auth_manager\.hpp"/,
    },
    {
      what: 'cairo outside platform/linux',
      files: { 'host/file_session/thumbnail.cpp': '#include <cairo.h>\n' },
      reported: /host\/file_session\/thumbnail\.cpp:1: includes <cairo\.h>/,
    },
    {
      what: 'cairo by its folder',
      files: { 'host/file_session/thumbnail.cpp': '#include <cairo/cairo.h>\n' },
      reported: /thumbnail\.cpp:1: includes <cairo\/cairo\.h>/,
    },
    {
      what: 'pango outside platform/linux',
      files: { 'host/cloud/client/label.cpp': '#include <pango/pangocairo.h>\n' },
      reported: /host\/cloud\/client\/label\.cpp:1: includes <pango\/pangocairo\.h>/,
    },
    {
      what: 'X11 outside platform/linux',
      files: { 'host/updater/screen.cpp': '#include <X11/Xlib.h>\n' },
      reported: /host\/updater\/screen\.cpp:1: includes <X11\/Xlib\.h>/,
    },
    {
      what: 'libsoup in a versioned folder outside platform/linux',
      files: { 'host/cloud/client/transport.cpp': '#include <libsoup-3.0/libsoup/soup.h>\n' },
      reported: /transport\.cpp:1: includes <libsoup-3\.0\/libsoup\/soup\.h>/,
    },
    {
      what: 'a .cc file',
      files: { 'host/updater/window.cc': '#include <gtk/gtk.h>\n' },
      reported: /host\/updater\/window\.cc:1: includes <gtk\/gtk\.h>/,
    },
    {
      what: 'a .cc file including a test double',
      files: { 'host/updater/probe.cc': '#include "testing/fake_page.hpp"\n', 'host/testing/fake_page.hpp': '#pragma once\n' },
      reported: /host\/updater\/probe\.cc:1: updater includes "testing\/fake_page\.hpp"/,
    },
    {
      what: 'a dynamic import split over lines',
      files: { 'web/account/lazy.ts': "export const load = () =>\n  import(\n    '../tests/deferred'\n  );\n", 'web/tests/deferred.ts': 'export {};\n' },
      reported: /web\/account\/lazy\.ts:2: account imports tests\/deferred\.ts/,
    },
    {
      what: 'a dynamic import written as a template literal',
      files: { 'web/assistant/lazy.ts': 'export const load = () => import(`../shell/App`);\n', 'web/shell/App.tsx': 'export {};\n' },
      reported: /web\/assistant\/lazy\.ts:1: assistant imports shell\/App\.tsx/,
    },
    {
      what: 'a static import split over lines',
      files: { 'web/styles/theme.ts': "import {\n  call,\n} from\n  '../shell/ipc';\n" },
      reported: /web\/styles\/theme\.ts:3: styles imports shell\/ipc\.ts/,
    },
    {
      what: 'two modules that import each other, for types only',
      files: {
        'web/assistant/readTools.ts': "import type { Registry } from './actionTools';\nexport const read = 1;\n",
        'web/assistant/actionTools.ts': "import { read } from './readTools';\nexport type Registry = typeof read;\n",
      },
      reported: /web\/assistant\/\w+\.ts:1: an import circle: assistant\/actionTools\.ts -> assistant\/readTools\.ts -> assistant\/actionTools\.ts/,
    },
    {
      what: 'a circle through three modules',
      files: {
        'web/document-engine/a.ts': "export * from './b';\n",
        'web/document-engine/b.ts': "export { c } from './c';\n",
        'web/document-engine/c.ts': "import type { A } from './a';\nexport const c = 1;\n",
      },
      reported: /an import circle: document-engine\/a\.ts -> document-engine\/b\.ts -> document-engine\/c\.ts -> document-engine\/a\.ts/,
    },
    {
      what: 'a computed dynamic import',
      files: { 'web/documents/lazy.ts': 'export const load = (name: string) => import(`../${name}`);\n' },
      reported: /web\/documents\/lazy\.ts:1: imports a computed module/,
    },
  ];
  for (const { what, files, reported } of cases) {
    const { status, problems } = check({ ...clean, ...files });
    assert.equal(status, 1, `${what}: ${JSON.stringify(problems)}`);
    assert.ok(
      problems.some((line) => reported.test(line)),
      `${what}: expected ${reported} among ${JSON.stringify(problems)}`,
    );
  }
});
