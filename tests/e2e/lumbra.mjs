// Starting Lumbra for a browser test: a fresh HOME, the headless server line, and the
// Chromium that Debian ships, driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const binary = process.env.LUMBRA_BIN;
if (!binary) throw new Error('LUMBRA_BIN must name the lumbra executable');

/** A temporary HOME with the XDG folders inside it, removed by cleanup(). */
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'lumbra-e2e-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    // Leak reports of the sanitizer build would only repeat what the unit tests check.
    ASAN_OPTIONS: 'detect_leaks=0',
  };
  return { home, env, cleanup: () => rmSync(home, { recursive: true, force: true }) };
}

/** Starts `lumbra --headless` and resolves with its page address once it serves. */
export async function startHeadless(env) {
  const child = spawn(binary, ['--headless'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('lumbra did not start within 60 s')), 60000);
    child.once('exit', (code) => reject(new Error(`lumbra exited with ${code} before serving`)));
    lines.on('line', (line) => {
      const m = /^Lumbra is serving (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{64}))$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], port: Number(m[2]), token: m[3] });
      } else {
        reject(new Error(`unexpected output: ${line}`));
      }
    });
  });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve(child.exitCode);
      child.once('exit', (code) => resolve(code));
      child.kill('SIGTERM');
    });
  return { ...url, child, stop };
}

/** Debian's Chromium, headless, with a fresh empty profile and nothing reaching out to
 * the network; answers the browser context. */
export async function launchBrowser(profile) {
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--no-first-run',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** The address of the page's own client layer, the module the page preloads. Tests
 * import it inside the page to make the page's own calls. */
export async function apiHref(page) {
  const href = await page.getAttribute('link[rel="modulepreload"][href*="/api-"]', 'href');
  if (!href) throw new Error('the page does not preload its client layer');
  return href;
}

/** Counts, in the page, each `event` it hears from now on (with `atLeast`, only those
 * whose payload has each named field at least that high). Answers a function that waits
 * until the page has heard at least one. */
export async function hearEvent(page, event, atLeast = {}) {
  const href = await apiHref(page);
  await page.evaluate(async ({ href, event, atLeast }) => {
    const api = await import(href);
    window.__heard ??= {};
    window.__heard[event] = 0;
    api.listen(event, (payload) => {
      if (Object.entries(atLeast).every(([field, least]) => payload?.[field] >= least)) window.__heard[event]++;
    });
    await api.eventsReady();
  }, { href, event, atLeast });
  return () => page.waitForFunction((event) => window.__heard[event] > 0, event, { timeout: 300000 });
}

/** Holds the answer of the page's next `command` call until the page has heard `event`
 * (see hearEvent for `atLeast`), as a loaded machine may deliver them: a job that ends at
 * once reports its end before its start is answered. Answers a function that lifts the
 * hold. */
export async function answerAfterEvent(page, command, event, atLeast = {}) {
  const heard = await hearEvent(page, event, atLeast);
  const pattern = `**/ipc/${command}`;
  await page.route(pattern, async (route) => {
    const answer = await route.fetch();
    await heard();
    await route.fulfill({ response: answer });
  });
  return () => page.unroute(pattern);
}

/** Saves the page in both colour schemes as test-output/<w>x<h>-<name>-<scheme>.png. */
export async function shoot(page, size, name) {
  const out = join(import.meta.dirname, 'test-output');
  mkdirSync(out, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.screenshot({ path: join(out, `${size.width}x${size.height}-${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

/** The page of an app running on a fresh HOME, at `size` with reduced motion. Without a
 * window the shell has no dialog: the folder picker answers with the paths the test
 * pushes onto `picks`, and the page adds them through its own client call. `beforeStart`
 * may lay out files in the HOME before the app starts; `beforeGo` may route more of the
 * page's requests before it loads. */
export async function openApp(t, size, { beforeStart, beforeGo } = {}) {
  const home = freshHome();
  if (beforeStart) beforeStart(home);
  const app = await startHeadless(home.env);
  const context = await launchBrowser(mkdtempSync(join(home.home, 'chromium-')));
  t.after(async () => {
    await context.close();
    await app.stop();
    home.cleanup();
  });
  const page = await context.newPage();
  await page.setViewportSize(size);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const picks = [];
  await page.route('**/plugin/dialog/open', (route) => {
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(picks.shift() ?? null) });
  });
  if (beforeGo) await beforeGo(page);
  await page.goto(app.url);
  return { home, app, page, picks };
}
