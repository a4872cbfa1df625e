import { defineConfig } from 'vite';
import { mockApiPlugin } from './test/mock_api.js';

// React's JSX through esbuild (no React plugin needed). One script and one style sheet under
// /assets/ with hashed names: the program embeds dist/ as it is. MT_MOCK_RUNS=<runs dir>
// makes the dev server answer the API itself from that directory.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  plugins: process.env.MT_MOCK_RUNS ? [mockApiPlugin(process.env.MT_MOCK_RUNS)] : [],
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: { include: ['src/**/*_test.js'], environment: 'node' },
});
