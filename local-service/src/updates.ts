import fs from 'node:fs';
import path from 'node:path';
import { Hono } from 'hono';
import type { Services } from './context.ts';
import { notFound } from './errors.ts';

// Release folders: updates/<version>/release.json ({"notes", "pub_date"}) and, per platform,
// updates/<version>/<target>-<arch>/<file> with the publisher's minisign signature in <file>.minisig.

function parseVersion(v: string): number[] | null {
  const m = /^v?(\d+)\.(\d+)\.(\d+)$/.exec(v);
  return m ? m.slice(1).map(Number) : null;
}

function compare(a: number[], b: number[]): number {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
}

const SAFE_SEGMENT = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

export function updateRoutes(s: Services): Hono {
  const app = new Hono();
  const root = path.join(s.dataDir, 'updates');

  app.get('/desktop/updates/:target/:arch/:current_version', (c) => {
    const { target, arch, current_version } = c.req.param();
    const current = parseVersion(current_version);
    if (!current || !SAFE_SEGMENT.test(target) || !SAFE_SEGMENT.test(arch)) return c.body(null, 204);
    const platform = `${target}-${arch}`;
    let versions: string[] = [];
    try {
      versions = fs.readdirSync(root);
    } catch {
      return c.body(null, 204);
    }
    const newest = versions
      .map((v) => ({ v, parsed: parseVersion(v) }))
      .filter((x): x is { v: string; parsed: number[] } => !!x.parsed && compare(x.parsed, current) > 0)
      .sort((a, b) => compare(b.parsed, a.parsed))
      .find((x) => releaseFile(root, x.v, platform) !== null);
    if (!newest) return c.body(null, 204);
    const file = releaseFile(root, newest.v, platform)!;
    const release = JSON.parse(fs.readFileSync(path.join(root, newest.v, 'release.json'), 'utf8')) as { notes?: string; pub_date?: string };
    return c.json({
      version: newest.parsed.join('.'),
      notes: release.notes ?? '',
      pub_date: release.pub_date ?? fs.statSync(path.join(root, newest.v, platform, file)).mtime.toISOString(),
      url: `${s.settings.apiBaseUrl}/api/v1/desktop/files/${encodeURIComponent(newest.v)}/${platform}/${encodeURIComponent(file)}`,
      signature: fs.readFileSync(path.join(root, newest.v, platform, file + '.minisig'), 'utf8'),
    });
  });

  app.get('/desktop/files/:version/:platform/:file', (c) => {
    const { version, platform, file } = c.req.param();
    if (![version, platform, file].every((x) => SAFE_SEGMENT.test(x))) throw notFound('File');
    const full = path.join(root, version, platform, file);
    if (!fs.existsSync(full)) throw notFound('File');
    return c.body(fs.readFileSync(full), 200, { 'Content-Type': 'application/octet-stream' });
  });
  return app;
}

// The one installable file of a release for a platform: the folder's file that has a signature beside it.
function releaseFile(root: string, version: string, platform: string): string | null {
  const dir = path.join(root, version, platform);
  try {
    if (!fs.existsSync(path.join(root, version, 'release.json'))) return null;
    const files = fs.readdirSync(dir);
    return files.find((f) => !f.endsWith('.minisig') && files.includes(f + '.minisig')) ?? null;
  } catch {
    return null;
  }
}
