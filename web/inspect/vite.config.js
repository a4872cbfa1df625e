import { defineConfig } from 'vite';
import { mockApiPlugin } from './test/mock_api.js';

// React's JSX through esbuild (no React plugin needed). One script and one style sheet under
// /assets/ with hashed names: the program embeds dist/ as it is. MT_MOCK_RUNS=<runs dir>
// makes the dev server answer the API itself from that directory.
//
// `vite build --mode report` builds the same app for the static report into dist/report/:
// a page that opens from file://, so no module script (browsers refuse those from file://)
// and relative paths: index.html loads report-data.js (written beside it by `marrowtide
// report`), then app.js (one classic script) and app.css.
const kReportPage = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>marrowtide report</title>
    <link rel="stylesheet" href="app.css" />
  </head>
  <body>
    <div id="root"></div>
    <script src="report-data.js"></script>
    <script src="app.js"></script>
  </body>
</html>
`;

function reportPage() {
  return {
    name: 'marrowtide-report-page',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'index.html', source: kReportPage });
    },
  };
}

const report = {
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  plugins: [reportPage()],
  build: {
    outDir: 'dist/report',
    emptyOutDir: true,
    cssCodeSplit: false,
    lib: { entry: 'src/main.jsx', formats: ['iife'], name: 'marrowtideReport', fileName: () => 'app.js', cssFileName: 'app' },
  },
};

export default defineConfig(({ mode }) => ({
  esbuild: { jsx: 'automatic' },
  ...(mode === 'report'
    ? report
    : {
        plugins: process.env.MT_MOCK_RUNS ? [mockApiPlugin(process.env.MT_MOCK_RUNS)] : [],
        server: { host: '127.0.0.1', port: 5173, strictPort: true },
        build: {
          outDir: 'dist',
          assetsDir: 'assets',
          cssCodeSplit: false,
          modulePreload: { polyfill: false },
          rollupOptions: { output: { inlineDynamicImports: true } },
        },
      }),
  test: { include: ['src/**/*_test.js'], environment: 'node' },
}));
