import crypto from 'node:crypto';
import type { Context, MiddlewareHandler } from 'hono';
import type { DB } from './db.ts';
import { forbidden, unauthorized } from './errors.ts';
import { hmac, safeEqual, sha256 } from './secrets.ts';

export const ROLES = ['user', 'artist', 'partner', 'moderator', 'admin'] as const;
export type Role = (typeof ROLES)[number];

export interface UserRow {
  id: string;
  email: string;
  username: string;
  password_hash: string;
  role: Role;
  is_active: number;
  avatar_path: string | null;
  created_at: string;
}

const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 32 };
const REFRESH_TTL_S = 30 * 24 * 3600;

export function hashPassword(password: string): string {
  const salt = crypto.randomBytes(16);
  const hash = crypto.scryptSync(password, salt, SCRYPT.keylen, { N: SCRYPT.N, r: SCRYPT.r, p: SCRYPT.p });
  return `scrypt$${SCRYPT.N}$${SCRYPT.r}$${SCRYPT.p}$${salt.toString('base64')}$${hash.toString('base64')}`;
}

export function verifyPassword(password: string, stored: string): boolean {
  const [scheme, n, r, p, salt, hash] = stored.split('$');
  if (scheme !== 'scrypt') return false;
  const expected = Buffer.from(hash, 'base64');
  const actual = crypto.scryptSync(password, Buffer.from(salt, 'base64'), expected.length, { N: Number(n), r: Number(r), p: Number(p) });
  return crypto.timingSafeEqual(actual, expected);
}

// Rights implied by each role: a partner is also an artist, an administrator everything.
export const can = {
  artist: (r: Role) => r === 'artist' || r === 'partner' || r === 'admin',
  partner: (r: Role) => r === 'partner' || r === 'admin',
  moderator: (r: Role) => r === 'moderator' || r === 'admin',
  admin: (r: Role) => r === 'admin',
};

export class Tokens {
  constructor(
    private readonly db: DB,
    private readonly secret: Buffer,
    private readonly accessTtlSeconds: number,
  ) {}

  // Access tokens are stateless: user id and expiry, signed with the data folder's secret.
  private accessToken(userId: string): string {
    // Rounded up, so a token lives at least the whole lifetime.
    const payload = `${userId}.${Math.ceil(Date.now() / 1000 + this.accessTtlSeconds)}`;
    return `at.${payload}.${hmac(this.secret, 'access:' + payload)}`;
  }

  issue(userId: string): { access_token: string; refresh_token: string; token_type: string } {
    const refresh = 'rt.' + crypto.randomBytes(32).toString('base64url');
    this.db
      .prepare('INSERT INTO refresh_tokens (token_hash, user_id, expires_at) VALUES (?, ?, ?)')
      .run(sha256(refresh), userId, Math.floor(Date.now() / 1000) + REFRESH_TTL_S);
    return { access_token: this.accessToken(userId), refresh_token: refresh, token_type: 'bearer' };
  }

  // A refresh token works once: using it spends it and hands out a new pair.
  rotate(refreshToken: string): { access_token: string; refresh_token: string; token_type: string } {
    return this.db.transaction(() => {
      const row = this.db
        .prepare('SELECT user_id, expires_at, used FROM refresh_tokens WHERE token_hash = ?')
        .get(sha256(refreshToken)) as { user_id: string; expires_at: number; used: number } | undefined;
      if (!row || row.used || row.expires_at < Date.now() / 1000) throw unauthorized('Invalid or expired refresh token');
      const user = this.db.prepare('SELECT is_active FROM users WHERE id = ?').get(row.user_id) as { is_active: number } | undefined;
      if (!user || !user.is_active) throw unauthorized('Invalid or expired refresh token');
      this.db.prepare('UPDATE refresh_tokens SET used = 1 WHERE token_hash = ?').run(sha256(refreshToken));
      return this.issue(row.user_id);
    })();
  }

  userIdOf(accessToken: string): string | null {
    const parts = accessToken.split('.');
    if (parts.length !== 4 || parts[0] !== 'at') return null;
    const payload = `${parts[1]}.${parts[2]}`;
    if (!safeEqual(parts[3], hmac(this.secret, 'access:' + payload))) return null;
    if (Number(parts[2]) < Date.now() / 1000) return null;
    return parts[1];
  }
}

declare module 'hono' {
  interface ContextVariableMap {
    user: UserRow | null;
  }
}

// Reads the bearer token when there is one; routes then ask for a user or a right.
export function authentication(db: DB, tokens: Tokens): MiddlewareHandler {
  const byId = db.prepare('SELECT * FROM users WHERE id = ?');
  return async (c, next) => {
    c.set('user', null);
    const header = c.req.header('Authorization');
    if (header) {
      const m = /^Bearer\s+(\S+)$/i.exec(header);
      const id = m ? tokens.userIdOf(m[1]) : null;
      if (!id) throw unauthorized('Invalid or expired token');
      const user = byId.get(id) as UserRow | undefined;
      if (!user) throw unauthorized('Invalid or expired token');
      // A ban ends every session at once: its tokens stop working like expired ones.
      if (!user.is_active) throw unauthorized('Account is banned');
      c.set('user', user);
    }
    await next();
  };
}

export function requireUser(c: Context): UserRow {
  const user = c.get('user');
  if (!user) throw unauthorized();
  return user;
}

export function requireRight(c: Context, right: keyof typeof can): UserRow {
  const user = requireUser(c);
  if (!can[right](user.role)) throw forbidden(`The ${right} role is required`);
  return user;
}
