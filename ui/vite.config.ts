import { defineConfig } from 'vite';

// The shell's four module interfaces. Each is a script piece of its own that imports invoke() from
// the main script; the screens fetch them on first use.
const PIECES = ['dialog', 'opener', 'updater', 'process'];
const PIECE = new RegExp(`/src/shell/(${PIECES.join('|')})\\.ts$`);

// Output: index.html, assets/style-<hash>.css, assets/index-<hash>.js and one
// assets/<piece>-<hash>.js per piece, each script with its source map. The build's CMake step
// passes --outDir (a folder of the build tree) and stores every file it finds there.
export default defineConfig({
  base: '/', // the page refers to /assets/... by absolute paths
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true, // also outside the project: stale hashed files must not be stored
    target: 'es2022',
    sourcemap: true,
    cssCodeSplit: false, // one stylesheet
    modulePreload: false, // no preload polyfill in the main script
    assetsInlineLimit: 0,
    rolldownOptions: {
      // The pieces are entries too, so they are built with their exports whether or not a screen
      // imports them yet.
      input: {
        index: 'index.html',
        ...Object.fromEntries(PIECES.map((p) => [p, `src/shell/${p}.ts`])),
      },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        codeSplitting: {
          // A group named after the entry chunk folds every module but the pieces into the main
          // script: no shared or vendor chunk appears.
          groups: [{ name: 'index', test: (id: string) => !PIECE.test(id) }],
        },
      },
    },
  },
});
