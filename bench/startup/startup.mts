// Start-up benchmark: from process start to the web app's first contentful paint, and the
// resident memory of every process once it has loaded, for the desktop program (the asset table
// over its own scheme) and for Debian's Chromium loading the same web/dist-desktop from a
// loopback HTTP server. Both run windowed at 1280 x 800 on one virtual display, alternately.
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { DesktopApp, ROOT, VirtualDisplay, freePort, waitFor } from '../../e2e/lib/desktop.ts';
import { processTree } from '../lib/processes.ts';

const CDP = createRequire(path.join(ROOT, 'e2e', 'package.json'))('chrome-remote-interface');
const RUNS = Number(process.argv[2] ?? 5);
const DIST = path.join(ROOT, 'web', 'dist-desktop');
const TYPES: Record<string, string> = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.ico': 'image/x-icon', '.webmanifest': 'application/manifest+json',
  '.ttf': 'font/ttf', '.woff2': 'font/woff2', '.webp': 'image/webp', '.jpg': 'image/jpeg',
};

// The same lookup as the desktop program: the path, + ".html", + "/index.html", else index.html.
function serveDist(): http.Server {
  return http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const candidates = [pathname, `${pathname}.html`, `${pathname.replace(/\/$/, '')}/index.html`, '/index.html'];
    const file = candidates.map((c) => path.join(DIST, c)).find((f) => f.startsWith(DIST) && fs.existsSync(f) && fs.statSync(f).isFile())!;
    res.setHeader('content-type', TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream');
    res.end(fs.readFileSync(file));
  });
}

// Resident memory of a process and all its descendants, in MiB.
function treeRss(root: number): number {
  let kib = 0;
  for (const pid of processTree(root)) {
    try {
      kib += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    } catch { /* ended meanwhile */ }
  }
  return kib / 1024;
}

interface Sample { paintMs: number; rssMiB: number }

// Waits for the first contentful paint of the page and answers its epoch time; then lets the
// page settle before memory is read.
async function measure(client: any, startedAt: number, pid: number): Promise<Sample> {
  const paint = await waitFor('the first contentful paint', async () => {
    const { result } = await client.Runtime.evaluate({
      expression: `(() => { const p = performance.getEntriesByName('first-contentful-paint')[0]; return p ? performance.timeOrigin + p.startTime : undefined })()`,
      returnByValue: true,
    });
    return result.value as number | undefined;
  }, 60_000);
  await new Promise((r) => setTimeout(r, 2000));
  return { paintMs: paint - startedAt, rssMiB: treeRss(pid) };
}

async function desktopRun(display: VirtualDisplay): Promise<Sample> {
  const app = await DesktopApp.start(display);
  try {
    return await measure(await app.page(), app.startedAt, app.child.pid!);
  } finally {
    await app.stop();
  }
}

async function chromiumRun(display: VirtualDisplay, url: string): Promise<Sample> {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-bench-chromium-'));
  const port = await freePort();
  const startedAt = performance.timeOrigin + performance.now();
  const child: ChildProcess = spawn('chromium', [
    '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--password-store=basic', `--user-data-dir=${profile}`, `--remote-debugging-port=${port}`,
    '--window-size=1280,800', `--app=${url}`,
  ], { env: display.env(), detached: true, stdio: 'ignore' });
  try {
    const target = await waitFor('the Chromium page', async () => {
      const targets = await CDP.List({ host: '127.0.0.1', port });
      return targets.find((t: any) => t.type === 'page' && t.url.startsWith(url));
    });
    const client = await CDP({ target: target.webSocketDebuggerUrl });
    try {
      return await measure(client, startedAt, child.pid!);
    } finally {
      await client.close();
    }
  } finally {
    const ended = new Promise((r) => child.once('exit', r));
    process.kill(-child.pid!, 'SIGTERM');
    await ended;
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const display = await VirtualDisplay.start();
const server = serveDist();
const port = await freePort();
await new Promise<void>((resolve) => server.listen(port, '127.0.0.1', resolve));
try {
  const desktop: Sample[] = [];
  const chromium: Sample[] = [];
  for (let i = 0; i < RUNS; i++) {
    desktop.push(await desktopRun(display));
    chromium.push(await chromiumRun(display, `http://127.0.0.1:${port}/`));
  }
  const d = { paint: median(desktop.map((s) => s.paintMs)), rss: median(desktop.map((s) => s.rssMiB)) };
  const c = { paint: median(chromium.map((s) => s.paintMs)), rss: median(chromium.map((s) => s.rssMiB)) };
  console.log(`runs: ${RUNS} each, medians`);
  console.log(`desktop program: first paint ${d.paint.toFixed(0)} ms after start, ${d.rss.toFixed(0)} MiB resident (all processes)`);
  console.log(`Chromium:        first paint ${c.paint.toFixed(0)} ms after start, ${c.rss.toFixed(0)} MiB resident (all processes)`);
  console.log(`ratio desktop/Chromium: start-up to first paint ${(d.paint / c.paint).toFixed(2)}, resident memory ${(d.rss / c.rss).toFixed(2)}`);
} finally {
  server.close();
  await display.stop();
}
