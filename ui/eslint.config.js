import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// The type-aware rules read the types through TypeScript's JavaScript interface, which the native
// compiler (the `tsc` of the build) does not have: package.json installs the 6.0 interface under the
// name `typescript` for them.
export default defineConfig(
  { ignores: ['dist/'] },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    rules: {
      // A failed command rejects with its error text, as the native side gave it, and the screens show
      // that text unchanged: the bridge's failures are strings, not Error objects.
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
      // Event handlers and callback props may be async: Preact drops what a handler returns, and each
      // handler here settles its own failures.
      '@typescript-eslint/no-misused-promises': ['error', { checksVoidReturn: { attributes: false } }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    // The two rules of hooks, which go by the hooks' names. The plugin's other rules model the React
    // Compiler and know hooks only when imported from 'react': they take Preact's refs for frozen values.
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    files: ['src/**/*.test.{ts,tsx}'],
    rules: {
      // Stand-ins for the bridge and the commands fail as the native side does, with its error text.
      '@typescript-eslint/only-throw-error': 'off',
      // Stand-ins are async functions to have the shape of what they stand for, awaiting or not.
      '@typescript-eslint/require-await': 'off',
    },
  },
  // The configuration files outside the type-checked project (tsconfig.json includes the Vite ones).
  { files: ['*.js'], extends: [tseslint.configs.disableTypeChecked] },
);
