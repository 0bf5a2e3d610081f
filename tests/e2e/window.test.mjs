// The window under a virtual display: Lumbra opens its own page in its web view.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { binary, freshHome } from './lumbra.mjs';

const haveXvfb = spawnSync('sh', ['-c', 'command -v xvfb-run'], { stdio: 'ignore' }).status === 0;

test('the window loads the embedded page', { skip: !haveXvfb && 'xvfb-run is not installed' }, async () => {
  const home = freshHome();
  const log = join(home.home, 'state/lumbra/logs/lumbra.log');
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', binary], {
    env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    stdio: ['ignore', 'inherit', 'inherit'],
    detached: true,
  });
  try {
    const deadline = Date.now() + 90000;
    let text = '';
    while (Date.now() < deadline) {
      text = existsSync(log) ? readFileSync(log, 'utf8') : '';
      if (text.includes('window: page loaded')) break;
      if (child.exitCode !== null) break;
      await new Promise((r) => setTimeout(r, 250));
    }
    assert.match(text, / INFO  Lumbra .* started on linux /);
    assert.match(text, / INFO  window: page loaded \(Lumbra\)/);
    // The web view keeps its storage apart from the program's own data folder.
    assert.ok(!existsSync(join(home.home, 'data/lumbra/storage')));
    assert.ok(existsSync(join(home.home, 'data/lumbra-webview')));
  } finally {
    if (child.exitCode === null) process.kill(-child.pid, 'SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    home.cleanup();
  }
});
