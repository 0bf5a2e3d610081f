import { defineConfig } from 'vite';

// The page is served by the native shell under a strict Content-Security-Policy:
// no inline script, nothing inlined as data, nothing fetched from elsewhere.
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      // The client layer is a module of its own that keeps every export under its name,
      // so that the browser tests drive the page's own calls.
      input: { index: 'index.html', api: 'src/api.ts' },
      preserveEntrySignatures: 'exports-only',
      output: { minifyInternalExports: false },
    },
  },
});
