// Steps on the program's workspace shared by the document flows: fixtures
// copied to a folder of the test's own, the open dialog answered as a user
// would, and the page's state read back in one script.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeCloud } from './fake_cloud.mjs';
import { KEY, answerOpenDialog, fixturesDir, startAll, startSession, waitFor, x } from './harness.mjs';

export const OPEN_DIALOG_TITLE = '打开 Word 文档';
/**
 * The engine's first load in a fresh web process takes a few seconds, far
 * longer on a busy machine; the page's own 90 s limit ends a load that hangs.
 */
export const ENGINE_READY_TIMEOUT = 120000;

/** Copies fixture documents (never written in place) into a fresh folder. */
export function copyFixtures(...names) {
  const dir = mkdtempSync(join(tmpdir(), 'vrel-e2e-docs-'));
  const paths = names.map((name) => {
    const path = join(dir, name);
    copyFileSync(join(fixturesDir, 'docx', name), path);
    return path;
  });
  return { dir, paths, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

/**
 * Presses the page's button (from a timer: the press shows a modal dialog,
 * and the script must return first) and answers the open dialog with `path`.
 */
export async function openThroughDialog(session, display, buttonCss, path) {
  // On a loaded display a typed key can be lost, so the dialog opens another
  // name than the one typed: the page then tells that only DOCX files open.
  // A .docx path answered that way was mistyped, not refused: ask again.
  const mistyped = /\.docx$/i.test(path) ? DOCX_ONLY_MESSAGE : null;
  for (let attempt = 0; ; attempt += 1) {
    await pressAndAnswer(session, display, buttonCss, path);
    if (mistyped === null || attempt >= 2) return;
    if ((await workspaceState(session)).error !== mistyped) return;
    process.stderr.write(`the open dialog opened another name than ${path} (a lost key): answering again\n`);
  }
}

const DOCX_ONLY_MESSAGE = 'Vrel Office 当前只允许打开 DOCX 文件。';

async function pressAndAnswer(session, display, buttonCss, path) {
  // The page draws itself after its load event: wait for the button to be there.
  await waitFor(
    () =>
      session.execute(
        `const button = document.querySelector(arguments[0]);
         if (!button || button.disabled) return false;
         setTimeout(() => button.click(), 0);
         return true;`,
        buttonCss,
      ),
    { what: `an enabled ${buttonCss} to press` },
  );
  await answerOpenDialog(display, OPEN_DIALOG_TITLE, path);
  // On a loaded display a typed answer can miss the dialog (still being drawn
  // when the keys came): while it stays up with the page still opening,
  // answer again.
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const settled = await waitFor(async () => !(await workspaceState(session)).opening, { timeout: 20000, what: 'the open dialog answered' }).catch(
      () => false,
    );
    if (settled) return;
    const shown = await x(display, 'xdotool', ['search', '--onlyvisible', '--name', OPEN_DIALOG_TITLE]).catch(() => '');
    if (!shown.trim()) return;
    await answerOpenDialog(display, OPEN_DIALOG_TITLE, path);
  }
}

/** The tabs, the active pane's view and what the engine drew in it. */
export function workspaceState(session) {
  return session.execute(`
    const tabs = [...document.querySelectorAll('.tabs .tab')].map((tab) => ({
      name: tab.querySelector('.tabLabel')?.textContent ?? '',
      path: tab.querySelector('.tabLabel')?.getAttribute('title') ?? '',
      active: tab.dataset.active === 'true',
      dirty: tab.dataset.dirty === 'true',
    }));
    const pane = document.querySelector('.documentPane[data-active="true"]');
    const view = pane?.querySelector('.documentView');
    const add = document.querySelector('.tabs .add');
    return {
      tabs,
      panes: document.querySelectorAll('.documentPane').length,
      status: view?.dataset.status ?? null,
      error: pane?.querySelector('[role="alert"]')?.textContent ?? document.querySelector('[role="alert"]')?.textContent ?? null,
      pages: pane ? pane.querySelectorAll('.superdoc-page, [data-page-index]').length : 0,
      pageCount: pane?.querySelector('.toolbarPages')?.textContent ?? null,
      documentId: pane?.querySelector('.documentMount')?.dataset.documentId ?? null,
      opening: add ? add.disabled : document.querySelector('.openButton')?.disabled ?? false,
      dialog: document.querySelector('[role="dialog"]')?.textContent ?? null,
    };`);
}

/** Waits until the active document's engine is ready and has drawn a page (a long document's load: give a longer `timeout`). */
export async function waitForRenderedPage(session, name, { timeout = ENGINE_READY_TIMEOUT } = {}) {
  let seen = null;
  try {
    return await waitFor(
      async () => {
        const state = await workspaceState(session);
        seen = state;
        if (state.status === 'error') throw new Error(`the document failed to open: ${state.error}`);
        const active = state.tabs.find((tab) => tab.active);
        return active?.name === name && state.status === 'ready' && state.pages > 0 && /^\d+ 页$/.test(state.pageCount ?? '') && state;
      },
      { timeout, interval: 200, what: `${name} rendered` },
    );
  } catch (error) {
    // The last state seen says where a slow open stopped: no tab, still loading, no pages.
    throw new Error(`${error.message} (last seen: ${JSON.stringify(seen)})`);
  }
}

/**
 * Presses the element `css` finds (its text `text`, when given), for a press
 * that ends the program: the window may go before the script's reply comes
 * back, so a lost reply is no failure; the caller waits for the program to end.
 */
export async function pressToEnd(session, css, text = null) {
  const found = await session.execute(
    `const element = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent === arguments[1]);
     if (!element) return false;
     setTimeout(() => element.click(), 50);
     return true;`,
    css,
    text,
  ).catch(() => 'reply lost');
  assert.ok(found, `nothing to press at ${css}${text ? ` (${text})` : ''}`);
}

/**
 * Runs `body` in the page with `controller` bound to the document controller
 * of the mount under `paneCss`; its arguments are `args`. A missing
 * controller or a throw comes back as { error }.
 */
export function withController(session, paneCss, body, ...args) {
  return session.execute(
    `const mount = document.querySelector(arguments[0]);
     const entry = [...(window.__VREL_AUTOMATION__.controllers ?? new Map())].find(([element]) => mount.contains(element) || element === mount);
     if (!entry) return { error: 'no controller listed for the active document' };
     const controller = entry[1];
     try { return (function () { ${body} }).apply(null, arguments[1]); } catch (error) { return { error: String(error?.message ?? error) }; }`,
    `${paneCss} .documentMount`,
    args,
  );
}

const ACTIVE_PANE = '.documentPane[data-active="true"]';

/**
 * Runs `body` in the page with `superdoc` bound to the live engine instance
 * of the mount under `paneCss`; its arguments are `args`.
 */
export function withEngine(session, paneCss, body, ...args) {
  return session.execute(
    `const mount = document.querySelector(arguments[0]);
     const entry = [...window.__VREL_AUTOMATION__.engines].find(([element]) => mount.contains(element) || element === mount);
     if (!entry) return { error: 'no engine listed for the active document' };
     const superdoc = entry[1];
     return (function () { ${body} }).apply(null, arguments[1]);`,
    `${paneCss} .documentMount`,
    args,
  );
}

/**
 * Inserts `words` at the start of the first text block through the engine's
 * editor, below the document actions; 'changed' once the text holds them.
 */
export function insertThroughEngine(session, words, paneCss = ACTIVE_PANE) {
  return withEngine(
    session,
    paneCss,
    `const editor = superdoc.activeEditor;
     let at = null;
     editor.state.doc.descendants((node, pos) => {
       if (at === null && node.isTextblock) at = pos + 1;
       return at === null;
     });
     editor.dispatch(editor.state.tr.insertText(arguments[0], at));
     return editor.state.doc.textContent.includes(arguments[0]) ? 'changed' : 'unchanged';`,
    words,
  );
}

/**
 * Applies one `text.insert` of `text` after the first paragraph that has
 * text, through the document's controller as the assistant applies a
 * confirmed change: { changed } with the changed operation count, or { error }.
 */
export function applyTextInsert(session, text, { paneCss = ACTIVE_PANE, actionId = 'act_e2e_insert', summary = '插入一个词' } = {}) {
  return withController(
    session,
    paneCss,
    `const extracted = controller.extractDocument();
     const block = extracted.blocks.find((b) => b.type === 'paragraph' && b.text) ?? extracted.blocks[0];
     const action = {
       schemaVersion: 'vrel-document-actions/1.2',
       actionId: arguments[1],
       summary: arguments[2],
       expectedRevision: extracted.revision,
       operations: [{ id: 'insert', op: 'text.insert', target: { kind: 'block', nodeType: 'paragraph', nodeId: block.nodeId }, args: { position: 'after', content: { text: arguments[0] } } }],
     };
     if (!controller.previewDocumentActions(action).valid) return { error: 'preview invalid' };
     return { changed: controller.applyDocumentActions(action).changedOperationCount };`,
    text,
    actionId,
    summary,
  );
}

/**
 * The program signed in against a fresh loopback fake cloud, with a private
 * keyring and a window manager, and a copy of the fixture `name` open and
 * drawn: { cloud, env, session, docs, stop }.
 */
export async function openSignedIn(name) {
  const cloud = await startFakeCloud();
  const docs = copyFixtures(name);
  const env = await startAll({ withWindowManager: true, keyring: true, env: { VREL_CLOUD_LOOPBACK_URL: cloud.base } });
  const session = await startSession(env.driver);
  const stop = async () => {
    await session.close();
    await env.stop();
    await cloud.stop();
    docs.remove();
  };
  try {
    const signIn = await session.invoke('auth_login_password', { request: { phone: '13800138000', password: 'vrel-test-password' } });
    assert.equal(signIn.ok, true, JSON.stringify(signIn));
    await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
    await waitForRenderedPage(session, name);
  } catch (error) {
    await stop();
    throw error;
  }
  return { cloud, env, session, docs, stop };
}

/**
 * What the assistant e2e files do with the active document's panel, for the
 * session `current()` gives (made once the session exists): press a control
 * (its text `text`, when given) once it is there and enabled, ask a question
 * through the composer, and wait until the assistant is idle.
 */
export function assistantPanel(current) {
  const panel = `${ACTIVE_PANE} aside[aria-label="文档助手"]`;
  return {
    panel,
    async press(css, text = null) {
      await waitFor(
        () =>
          current().execute(
            `const element = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.trim() === arguments[1]);
             if (!element || element.disabled) return false;
             element.click();
             return true;`,
            css,
            text,
          ),
        { timeout: 30000, what: `${css} ${text ?? ''} to press` },
      );
    },
    async ask(question) {
      const session = current();
      const box = await session.find(`${panel} textarea`);
      await session.click(box);
      await session.type(box, question);
      await session.type(box, KEY.enter);
    },
    waitIdle: () =>
      waitFor(
        async () =>
          await current().execute('return document.querySelector(arguments[0])?.getAttribute("data-busy") !== "true";', `${ACTIVE_PANE} .toolbarAssistant`),
        { timeout: 60000, what: 'the assistant to be idle' },
      ),
  };
}
