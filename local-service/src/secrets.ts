import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

// The signing secret belongs to the data folder: made once at first start, kept there, never in the code.
export function loadOrCreateSecret(dataDir: string): Buffer {
  const file = path.join(dataDir, 'secret.key');
  try {
    const hex = fs.readFileSync(file, 'utf8').trim();
    if (/^[0-9a-f]{64}$/.test(hex)) return Buffer.from(hex, 'hex');
  } catch {
    // absent: made below
  }
  const secret = crypto.randomBytes(32);
  fs.writeFileSync(file, secret.toString('hex') + '\n', { mode: 0o600 });
  return secret;
}

export const hmac = (secret: Buffer, text: string): string =>
  crypto.createHmac('sha256', secret).update(text).digest('base64url');

export function safeEqual(a: string, b: string): boolean {
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

export const sha256 = (text: string): string => crypto.createHash('sha256').update(text).digest('hex');
