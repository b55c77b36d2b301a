import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Hono } from 'hono';
import type { Services } from './context.ts';
import { notFound } from './errors.ts';

// Release folders: updates/<version>/release.json ({"notes", "pub_date"}) and, per platform, the one
// installable file in updates/<version>/<target>-<arch>/. The service signs each package itself, in
// minisign's format, with its demo key pair; the signed trusted comment names the version, so a
// package signed for one version is never taken for another.

function parseVersion(v: string): number[] | null {
  const m = /^v?(\d+)\.(\d+)\.(\d+)$/.exec(v);
  return m ? m.slice(1).map(Number) : null;
}

function compare(a: number[], b: number[]): number {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
}

const SAFE_SEGMENT = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

export const UPDATE_PUBLIC_KEY_FILE = 'update.pub';
/** The demo key pair of this stand-in, kept with it like the demo accounts; its public line is the
 * build setting `updater_pubkey` of the default settings. A real service signs with a key of its own. */
export const DEMO_UPDATE_KEY = fileURLToPath(new URL('../seed/update-key.pem', import.meta.url));

export interface UpdateKey {
  privateKey: crypto.KeyObject;
  /** minisign's key id: 8 bytes, here the start of the public key's SHA-256. */
  id: Buffer;
  /** The public key line of a minisign public key file ("RW..."). */
  publicLine: string;
}

/** The minisign key of an Ed25519 private key. */
export function minisignKey(privateKey: crypto.KeyObject): UpdateKey {
  const raw = Buffer.from(crypto.createPublicKey(privateKey).export({ format: 'jwk' }).x!, 'base64url');
  const id = crypto.createHash('sha256').update(raw).digest().subarray(0, 8);
  return { privateKey, id, publicLine: Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64') };
}

// The demo key; its public key file is written into the data folder, for minisign -V.
export function loadUpdateKey(dataDir: string): UpdateKey {
  const key = minisignKey(crypto.createPrivateKey(fs.readFileSync(DEMO_UPDATE_KEY, 'utf8')));
  const keyId = Buffer.from(key.id).reverse().toString('hex').toUpperCase();
  fs.writeFileSync(path.join(dataDir, UPDATE_PUBLIC_KEY_FILE), `untrusted comment: minisign public key ${keyId}\n${key.publicLine}\n`);
  return key;
}

/** A minisign signature file of `data`: prehashed with BLAKE2b-512, with a signed trusted comment. */
export function signPackage(key: UpdateKey, data: Buffer, trustedComment: string): string {
  const digest = crypto.createHash('blake2b512').update(data).digest();
  const signature = crypto.sign(null, digest, key.privateKey);
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key.privateKey);
  return [
    'untrusted comment: signature from the tarvel local service',
    Buffer.concat([Buffer.from('ED'), key.id, signature]).toString('base64'),
    `trusted comment: ${trustedComment}`,
    global.toString('base64'),
    '',
  ].join('\n');
}

export function updateRoutes(s: Services): Hono {
  const app = new Hono();
  const root = path.join(s.dataDir, 'updates');
  const key = loadUpdateKey(s.dataDir);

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
    const full = path.join(root, newest.v, platform, file);
    const bytes = fs.readFileSync(full);
    const release = JSON.parse(fs.readFileSync(path.join(root, newest.v, 'release.json'), 'utf8')) as { notes?: string; pub_date?: string; url?: string; signature?: string };
    const version = newest.parsed.join('.');
    return c.json({
      version,
      notes: release.notes ?? '',
      pub_date: release.pub_date ?? fs.statSync(full).mtime.toISOString(),
      url: release.url ?? `${s.settings.apiBaseUrl}/api/v1/desktop/files/${encodeURIComponent(newest.v)}/${platform}/${encodeURIComponent(file)}`,
      signature: release.signature ?? signPackage(key, bytes, `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${file}\tversion:${version}\thashed`),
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

// The installable file of a release for a platform: the first file of its folder by name.
function releaseFile(root: string, version: string, platform: string): string | null {
  const dir = path.join(root, version, platform);
  try {
    if (!fs.existsSync(path.join(root, version, 'release.json'))) return null;
    const files = fs.readdirSync(dir, { withFileTypes: true })
      .filter((f) => f.isFile() && SAFE_SEGMENT.test(f.name))
      .map((f) => f.name)
      .sort();
    return files[0] ?? null;
  } catch {
    return null;
  }
}
