// The page's own modules bundled for node with the esbuild of the page's build, so that a
// test without a window runs the very functions the page runs.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const UI = join(import.meta.dirname, '..', '..', 'ui');

/** Bundles the named exports of page modules and imports the bundle. `exports` maps a
 * path under ui/src to '*' or to a list of names. Answers the module and a function
 * that removes the bundle's folder. */
export async function bundlePage(name, exports) {
  // The page's packages are installed in the build folder's copy of the page, beside the
  // application that scripts/e2e runs.
  const pageWork = join(dirname(process.env.LUMBRA_BIN ?? join(UI, '..', 'build', 'lumbra')), 'ui-work');
  const esbuild = createRequire(join(pageWork, 'package.json'))('esbuild');
  const dir = mkdtempSync(join(tmpdir(), `lumbra-${name}-`));
  const entry = join(dir, 'entry.ts');
  writeFileSync(entry, Object.entries(exports).map(([path, names]) => {
    const what = names === '*' ? '*' : `{ ${names.join(', ')} }`;
    return `export ${what} from ${JSON.stringify(join(UI, 'src', path))};`;
  }).join('\n'));
  const out = join(dir, `${name}.mjs`);
  await esbuild.build({
    entryPoints: [entry], bundle: true, format: 'esm', platform: 'neutral', outfile: out, logLevel: 'error',
    define: { 'import.meta.env': '{}' }, jsx: 'automatic', jsxImportSource: 'preact',
    nodePaths: [join(pageWork, 'node_modules')], mainFields: ['module', 'main'],
  });
  return { module: await import(pathToFileURL(out).href), dispose: () => rmSync(dir, { recursive: true, force: true }) };
}
