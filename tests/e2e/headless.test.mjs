// The page in Chromium against `lumbra --headless`: the document, the client layer's
// commands and events, and the refusal of everything that is not our own page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { request } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { apiHref, binary, freshHome, launchBrowser, startHeadless } from './lumbra.mjs';

let home, app, context, page;

before(async () => {
  home = freshHome();
  app = await startHeadless(home.env);
  context = await launchBrowser(mkdtempSync(join(home.home, 'chromium-')));
  page = await context.newPage();
  await page.goto(app.url);
});

after(async () => {
  await context?.close();
  const code = await app?.stop();
  home?.cleanup();
  assert.equal(code, 0, 'lumbra ends cleanly on SIGTERM');
});

test('the page is the embedded document and the token became a cookie', async () => {
  assert.equal(new URL(page.url()).search, '', 'the token left the address bar');
  assert.equal(await page.title(), 'Lumbra');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.getAttribute('link[rel="icon"]', 'href'), '/favicon.svg');
  assert.equal(await page.locator('script[type="module"]').count(), 1);
  assert.equal(await page.locator('link[rel="stylesheet"]').count(), 1);
  assert.equal(await page.locator('#root').count(), 1);
  const cookies = await context.cookies();
  const cookie = cookies.find((c) => c.name === 'lumbra_token');
  assert.ok(cookie, 'the token cookie is set');
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Strict');
  assert.equal(await page.evaluate(() => document.cookie), '', 'scripts cannot read the token');
});

test('add_source and list_sources through the client layer', async () => {
  const photos = join(home.home, 'Photos');
  mkdirSync(photos);
  const href = await apiHref(page);
  const result = await page.evaluate(
    async ({ href, photos }) => {
      const api = await import(href);
      const added = await api.invoke('add_source', { path: photos });
      const listed = await api.invoke('list_sources');
      const again = await api.invoke('add_source', { path: `  ${photos}  ` });
      let refused = null;
      try {
        await api.invoke('add_source', { path: 'Pictures' });
      } catch (e) {
        refused = { text: String(e), code: e.code, kind: e instanceof api.CommandError };
      }
      let unknown = null;
      try {
        await api.invoke('Add_Source', { path: photos });
      } catch (e) {
        unknown = { text: String(e), code: e.code };
      }
      return { added, listed, again, refused, unknown };
    },
    { href, photos },
  );
  assert.equal(result.added.length, 1);
  assert.deepEqual(Object.keys(result.added[0]), ['id', 'path', 'kind', 'read_only', 'placeholders', 'packages', 'files']);
  assert.equal(result.added[0].path, photos);
  assert.equal(result.added[0].kind, 'folder');
  assert.deepEqual(result.listed, result.added);
  assert.deepEqual(result.again, result.added, 'adding the same folder again changes nothing');
  assert.deepEqual(result.refused, { text: 'Pick a folder or a full path.', code: 'refused', kind: true });
  assert.deepEqual(result.unknown, { text: 'Command Add_Source not found', code: 'unknown_command' });
});

test('a native event reaches the page over the event stream', async (t) => {
  const href = await apiHref(page);
  const outcome = await page.evaluate(async (href) => {
    const api = await import(href);
    const got = new Promise((resolve) => {
      for (const name of ['scan-done', 'scan-error', 'scan-progress']) {
        api.listen(name, (payload) => resolve({ name, payload }));
      }
    });
    await api.eventsReady();
    try {
      await api.invoke('start_scan');
    } catch (e) {
      return { refused: String(e) };
    }
    return await Promise.race([got, new Promise((r) => setTimeout(() => r({ timeout: true }), 60000))]);
  }, href);
  if (outcome.refused === 'Command start_scan not found') {
    t.skip('no command sends a native event yet');
    return;
  }
  assert.equal(outcome.timeout, undefined, 'an event arrived');
  assert.match(outcome.name, /^scan-/);
});

function rawRequest(options, body = '') {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: app.port, ...options }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('requests without the token or with a foreign Host are refused', async () => {
  const post = { method: 'POST', path: '/ipc/list_sources', headers: { 'Content-Type': 'application/json' } };
  assert.equal(await rawRequest(post, '{}'), 403);
  assert.equal(await rawRequest({ method: 'GET', path: '/' }), 403);
  const withToken = { ...post, headers: { ...post.headers, 'X-Lumbra-Token': app.token } };
  assert.equal(await rawRequest(withToken, '{}'), 200);
  assert.equal(await rawRequest({ ...withToken, headers: { ...withToken.headers, Host: 'evil.example' } }, '{}'), 403);
  assert.equal(
    await rawRequest({ ...withToken, headers: { ...withToken.headers, Host: `localhost:${app.port}` } }, '{}'),
    403,
  );
});

test('a page of another origin cannot call commands, even with the cookie', async () => {
  const target = join(home.home, 'Stolen');
  mkdirSync(target);
  const evil = createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>elsewhere</title>');
  });
  await new Promise((r) => evil.listen(0, '127.0.0.1', r));
  try {
    const other = await context.newPage();
    await other.goto(`http://127.0.0.1:${evil.address().port}/`);
    await other.evaluate(
      async ({ port, target }) => {
        // A "simple" request needs no preflight and would carry the cookie.
        await fetch(`http://127.0.0.1:${port}/ipc/add_source`, {
          method: 'POST',
          mode: 'no-cors',
          credentials: 'include',
          headers: { 'Content-Type': 'text/plain' },
          body: JSON.stringify({ path: target }),
        }).catch(() => {});
      },
      { port: app.port, target },
    );
    await other.close();
  } finally {
    evil.close();
  }
  const href = await apiHref(page);
  const paths = await page.evaluate(async (href) => {
    const api = await import(href);
    return (await api.invoke('list_sources')).map((s) => s.path);
  }, href);
  assert.ok(!paths.includes(target), 'the foreign page added nothing');
});

test('setup made the data folder, the database and the log', async () => {
  assert.ok(existsSync(join(home.home, 'data/lumbra/lumbra.db')));
  assert.ok(existsSync(join(home.home, 'data/lumbra/thumbs')));
  const log = readFileSync(join(home.home, 'state/lumbra/logs/lumbra.log'), 'utf8');
  assert.match(log, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  Lumbra \S+ started on linux \S+ \(x86_64\)$/m);
});

test('a data folder that cannot be made ends the start with one sentence that says what to do', async () => {
  const other = freshHome();
  try {
    writeFileSync(join(other.home, 'data'), 'a file where the data folder would go');
    const result = spawnSync(binary, ['--headless'], { env: other.env, encoding: 'utf8', timeout: 60000 });
    assert.equal(result.status, 1);
    assert.match(result.stderr, /^Lumbra cannot start \(.*\)\. Check that its data folder .* then start Lumbra again\.\n$/);
    assert.doesNotMatch(result.stderr, /panicked/);
    assert.equal(result.stdout, '', 'nothing was served');
    const log = readFileSync(join(other.home, 'state/lumbra/logs/lumbra.log'), 'utf8');
    assert.match(log, / ERROR Failed to setup app: /);
    assert.doesNotMatch(log, / PANIC /);
  } finally {
    other.cleanup();
  }
});

test('an unknown argument is refused before anything starts', () => {
  const result = spawnSync(binary, ['--nope'], { encoding: 'utf8', timeout: 60000 });
  assert.equal(result.status, 2);
  assert.match(result.stderr, /unknown argument --nope/);
});

test('shell calls of the client layer: the version, and no dialog without a window', async () => {
  const href = await apiHref(page);
  const result = await page.evaluate(async (href) => {
    const api = await import(href);
    const version = await api.appVersion();
    let dialog = null;
    try {
      await api.openDialog({ directory: true, multiple: true });
    } catch (e) {
      dialog = { text: String(e), code: e.code };
    }
    return { version, dialog };
  }, href);
  assert.match(result.version, /^\d+\.\d+\.\d+$/);
  assert.match(result.dialog.text, /^dialog_unavailable: /);
  assert.equal(result.dialog.code, null, 'a shell call sends no code');
});

test('a script error of the page reaches the application log as one ERROR line', async () => {
  await page.evaluate(() => {
    setTimeout(() => {
      throw new Error('page error for the log test');
    }, 0);
    Promise.reject(new Error('rejection for the log test'));
  });
  const log = join(home.home, 'state', 'lumbra', 'logs', 'lumbra.log');
  let text = '';
  for (let i = 0; i < 50; i++) {
    text = existsSync(log) ? readFileSync(log, 'utf8') : '';
    if (text.includes('page error for the log test') && text.includes('rejection for the log test')) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const lines = text.split('\n').filter((l) => l.includes('for the log test'));
  assert.equal(lines.length, 2, text);
  for (const line of lines) assert.match(line, /^\S+Z ERROR ui: /);
  assert.ok(lines.some((l) => l.includes('unhandled: rejection for the log test')));
});
