import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { Hono } from 'hono';
import { bodyLimit } from 'hono/body-limit';
import type { DB } from './db.ts';
import { ApiError, badInput, errorResponse, forbidden, notFound } from './errors.ts';
import { hmac, safeEqual } from './secrets.ts';

// Buckets of the object store. Only sample files need a signed address to be read; the rest are public.
export const BUCKETS = ['samples', 'previews', 'covers', 'avatars', 'logos'] as const;
export type Bucket = (typeof BUCKETS)[number];
const SIGNED_READ: ReadonlySet<Bucket> = new Set(['samples']);

const UPLOAD_TTL_S = 15 * 60;
const DOWNLOAD_TTL_S = 15 * 60;
const MAX_UPLOAD_BYTES = 200 * 1024 * 1024;
const KEY_PATTERN = /^[A-Za-z0-9][A-Za-z0-9_-]*(\.[A-Za-z0-9]+)?$/;

export function isValidKey(key: string): boolean {
  return KEY_PATTERN.test(key) && key.length <= 200;
}

// Content type of stored bytes, read from their signature (uploads keep no metadata).
export function sniffType(head: Buffer): string {
  const ascii = (from: number, to: number) => head.subarray(from, to).toString('latin1');
  if (ascii(0, 4) === 'RIFF' && ascii(8, 12) === 'WAVE') return 'audio/wav';
  if (ascii(0, 4) === 'RIFF' && ascii(8, 12) === 'WEBP') return 'image/webp';
  if (ascii(0, 4) === 'fLaC') return 'audio/flac';
  if (ascii(0, 4) === 'OggS') return 'audio/ogg';
  if (ascii(0, 3) === 'ID3' || (head[0] === 0xff && (head[1] & 0xe0) === 0xe0)) return 'audio/mpeg';
  if (head[0] === 0x89 && ascii(1, 4) === 'PNG') return 'image/png';
  if (head[0] === 0xff && head[1] === 0xd8) return 'image/jpeg';
  if (ascii(0, 3) === 'GIF') return 'image/gif';
  if (ascii(0, 4) === 'FORM' && (ascii(8, 12) === 'AIFF' || ascii(8, 12) === 'AIFC')) return 'audio/aiff';
  if (ascii(4, 8) === 'ftyp') return 'audio/mp4';
  return 'application/octet-stream';
}

export const EXTENSION_OF_TYPE: Record<string, string> = {
  'audio/wav': 'wav', 'audio/mpeg': 'mp3', 'audio/flac': 'flac', 'audio/ogg': 'ogg', 'audio/aiff': 'aiff', 'audio/mp4': 'm4a',
  'image/png': 'png', 'image/webp': 'webp', 'image/jpeg': 'jpg', 'image/gif': 'gif',
};

export class Storage {
  readonly root: string;

  constructor(
    dataDir: string,
    private readonly db: DB,
    private readonly secret: Buffer,
    readonly baseUrl: string,
  ) {
    this.root = path.join(dataDir, 'storage');
    for (const b of BUCKETS) fs.mkdirSync(path.join(this.root, b), { recursive: true });
  }

  filePath(bucket: Bucket, key: string): string {
    if (!isValidKey(key)) throw badInput('Invalid object key');
    return path.join(this.root, bucket, key);
  }

  exists(bucket: Bucket, key: string | null | undefined): boolean {
    return !!key && isValidKey(key) && fs.existsSync(path.join(this.root, bucket, key));
  }

  // Writes through a temporary file so that a reader never sees half an object.
  write(bucket: Bucket, key: string, bytes: Buffer): void {
    const target = this.filePath(bucket, key);
    const tmp = `${target}.${crypto.randomBytes(6).toString('hex')}.part`;
    fs.writeFileSync(tmp, bytes);
    fs.renameSync(tmp, target);
  }

  rename(bucket: Bucket, from: string, to: string): void {
    fs.renameSync(this.filePath(bucket, from), this.filePath(bucket, to));
  }

  remove(bucket: Bucket, key: string | null | undefined): void {
    if (key && isValidKey(key)) fs.rmSync(path.join(this.root, bucket, key), { force: true });
  }

  publicUrl(bucket: Bucket, key: string | null | undefined): string | null {
    return key ? `${this.baseUrl}/${bucket}/${encodeURIComponent(key)}` : null;
  }

  private signature(method: string, bucket: Bucket, key: string, expires: number): string {
    return hmac(this.secret, `${method}\n${bucket}\n${key}\n${expires}`);
  }

  signedUrl(method: 'GET' | 'PUT', bucket: Bucket, key: string, ttlSeconds = method === 'PUT' ? UPLOAD_TTL_S : DOWNLOAD_TTL_S): string {
    const expires = Math.floor(Date.now() / 1000) + ttlSeconds;
    return `${this.baseUrl}/${bucket}/${encodeURIComponent(key)}?expires=${expires}&signature=${this.signature(method, bucket, key, expires)}`;
  }

  checkSignature(method: 'GET' | 'PUT', bucket: Bucket, key: string, expires: string | undefined, signature: string | undefined): void {
    if (!expires || !signature || !/^\d+$/.test(expires)) throw forbidden('Missing or malformed signature');
    if (!safeEqual(signature, this.signature(method, bucket, key, Number(expires)))) throw forbidden('Invalid signature');
    if (Number(expires) < Date.now() / 1000) throw forbidden('The address has expired');
  }

  // Hands out a one-time upload address for a fresh key in the bucket.
  // The slot names the largest body its PUT takes, so that a client refuses a bigger file before sending it.
  uploadSlot(bucket: Bucket, userId: string): { upload_url: string; object_key: string; max_bytes: number } {
    const key = crypto.randomUUID();
    this.db
      .prepare('INSERT INTO upload_slots (bucket, object_key, user_id, expires_at) VALUES (?, ?, ?, ?)')
      .run(bucket, key, userId, Math.floor(Date.now() / 1000) + UPLOAD_TTL_S);
    return { upload_url: this.signedUrl('PUT', bucket, key), object_key: key, max_bytes: MAX_UPLOAD_BYTES };
  }

  // True when the key was uploaded through a slot of this user (or, for admins, of anyone).
  uploadedBy(bucket: Bucket, key: string, userId: string | null): boolean {
    const row = this.db
      .prepare('SELECT user_id FROM upload_slots WHERE bucket = ? AND object_key = ? AND used = 1')
      .get(bucket, key) as { user_id: string } | undefined;
    return !!row && (userId === null || row.user_id === userId) && this.exists(bucket, key);
  }

  routes(): Hono {
    const app = new Hono();
    const bucketOf = (name: string): Bucket => {
      if (!(BUCKETS as readonly string[]).includes(name)) throw notFound('Bucket');
      return name as Bucket;
    };

    const limit = bodyLimit({ maxSize: MAX_UPLOAD_BYTES, onError: (c) => errorResponse(new ApiError(413, 'The file is too large'), c) });
    app.put('/:bucket/:key', limit, async (c) => {
      const bucket = bucketOf(c.req.param('bucket'));
      const key = c.req.param('key');
      if (!isValidKey(key)) throw notFound('Object');
      this.checkSignature('PUT', bucket, key, c.req.query('expires'), c.req.query('signature'));
      const bytes = Buffer.from(await c.req.arrayBuffer());
      if (bytes.length === 0) throw badInput('The upload is empty');
      const claimed = this.db.transaction(() => {
        const r = this.db
          .prepare('UPDATE upload_slots SET used = 1 WHERE bucket = ? AND object_key = ? AND used = 0')
          .run(bucket, key);
        if (r.changes === 1) this.write(bucket, key, bytes);
        return r.changes === 1;
      })();
      if (!claimed) throw forbidden('This upload address has already been used');
      return c.body(null, 200);
    });

    app.on(['GET', 'HEAD'], '/:bucket/:key', (c) => {
      const bucket = bucketOf(c.req.param('bucket'));
      const key = c.req.param('key');
      if (!isValidKey(key)) throw notFound('Object');
      if (SIGNED_READ.has(bucket)) this.checkSignature('GET', bucket, key, c.req.query('expires'), c.req.query('signature'));
      const file = path.join(this.root, bucket, key);
      let size: number;
      try {
        size = fs.statSync(file).size;
      } catch {
        throw notFound('Object');
      }
      const fd = fs.openSync(file, 'r');
      try {
        const head = Buffer.alloc(Math.min(16, size));
        fs.readSync(fd, head, 0, head.length, 0);
        const headers: Record<string, string> = {
          'Content-Type': sniffType(head),
          'Accept-Ranges': 'bytes',
          'Cache-Control': SIGNED_READ.has(bucket) ? 'private, no-store' : 'public, max-age=300',
        };
        const range = parseRange(c.req.header('Range'), size);
        if (range === 'unsatisfiable') {
          return c.json({ detail: 'Requested range not satisfiable' }, 416, { 'Content-Range': `bytes */${size}`, 'Accept-Ranges': 'bytes' });
        }
        const [start, end] = range ?? [0, size - 1];
        const length = Math.max(0, end - start + 1);
        headers['Content-Length'] = String(length);
        if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
        const status = range ? 206 : 200;
        if (c.req.method === 'HEAD') return c.body(null, status, headers);
        const buf = Buffer.alloc(length);
        if (length > 0) fs.readSync(fd, buf, 0, length, start);
        return c.body(buf, status, headers);
      } finally {
        fs.closeSync(fd);
      }
    });
    return app;
  }
}

// One byte range of "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else is served whole.
export function parseRange(header: string | undefined, size: number): [number, number] | 'unsatisfiable' | null {
  if (!header) return null;
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start: number;
  let end: number;
  if (m[1] === '') {
    const suffix = Number(m[2]);
    if (suffix === 0) return 'unsatisfiable';
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (m[2] !== '' && Number(m[2]) < start) return null;
  }
  if (start >= size) return 'unsatisfiable';
  return [start, end];
}
