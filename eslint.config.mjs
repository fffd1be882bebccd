// Lint rules for the page code the shell embeds and the end-to-end tests that drive it. The
// packages live with the test tooling under tests/.
import { createRequire } from 'node:module';

const require = createRequire(new URL('./tests/package.json', import.meta.url));
const js = require('@eslint/js');
const globals = require('globals');
const unusedVars = ['error', { argsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' }];

export default [
  { ignores: ['**/node_modules/**', 'build*/**'] },
  js.configs.recommended,
  {
    files: ['page/**/*.js', 'shell/**/*.js', 'src/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser } },
    // Page texts are cleaned of control characters on purpose.
    rules: { 'no-control-regex': 'off', 'no-unused-vars': unusedVars },
  },
  {
    // The end-to-end tests run in Node; what they run in a page they hand over as text.
    files: ['tests/e2e/*.mjs', 'tests/e2e/support/*.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node } },
    rules: { 'no-unused-vars': unusedVars },
  },
];
