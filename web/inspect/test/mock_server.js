// Serves dist/ and the stand-in API the way `marrowtide inspect` does, and prints the same
// "listening" line: node test/mock_server.js [-port N] RUNS_DIR
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { mockApiHandler } from './mock_api.js';

const kDist = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const kTypes = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

function serveAsset(req, res) {
  const rel = path.posix.normalize(new URL(req.url, 'http://localhost').pathname).replace(/^\/+/, '');
  const file = path.join(kDist, rel);
  const inside = file.startsWith(kDist + path.sep);
  const target = rel && inside && fs.existsSync(file) && fs.statSync(file).isFile() ? file : path.join(kDist, 'index.html');
  res.writeHead(200, { 'Content-Type': kTypes[path.extname(target)] ?? 'application/octet-stream' });
  fs.createReadStream(target).pipe(res);
}

const args = process.argv.slice(2);
let port = 0;
if (args[0] === '-port') {
  port = Number(args[1]);
  args.splice(0, 2);
}
const root = path.resolve(args[0] ?? 'runs');
const api = mockApiHandler(root);
const server = http.createServer((req, res) => api(req, res, () => serveAsset(req, res)));
server.listen(port, '127.0.0.1', () => {
  console.log(`marrowtide inspect listening on http://127.0.0.1:${server.address().port}/ (runs=${root})`);
});
