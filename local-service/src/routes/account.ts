import { Hono } from 'hono';
import { hashPassword, requireUser, verifyPassword, type UserRow } from '../auth.ts';
import type { Services } from '../context.ts';
import { nowIso } from '../db.ts';
import { badInput, conflict, forbidden, tooManyTries, unauthorized } from '../errors.ts';
import { jsonBody, reqStr, str } from '../input.ts';
import { listPage } from '../listing.ts';
import type { SampleRow } from '../records.ts';
import { createSession, linkedAccount, sessionStatus } from '../telegram.ts';
import crypto from 'node:crypto';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function profile(s: Services, u: UserRow) {
  const tg = linkedAccount(s, u.id);
  return {
    id: u.id,
    username: u.username,
    email: u.email,
    role: u.role,
    is_active: !!u.is_active,
    telegram_linked: !!tg,
    telegram_username: tg?.telegram_username ?? null,
    avatar_path: u.avatar_path,
    avatar_url: s.storage.publicUrl('avatars', u.avatar_path),
    created_at: u.created_at,
  };
}

function validUsername(body: Record<string, unknown>): string {
  const name = reqStr(body, 'username', { max: 64 }).trim();
  if (name.length === 0) throw badInput('The user name must not be empty');
  return name;
}

export function accountRoutes(s: Services): Hono {
  const app = new Hono();
  const userById = (id: string) => s.db.prepare('SELECT * FROM users WHERE id = ?').get(id) as UserRow;

  app.post('/auth/signin', async (c) => {
    const body = await jsonBody(c);
    const email = reqStr(body, 'email', { max: 320 });
    const password = reqStr(body, 'password', { max: 1024 });
    const locked = s.signInTries.lockedFor(email);
    if (locked > 0) {
      c.header('Retry-After', String(Math.ceil(locked / 1000)));
      throw tooManyTries(`Too many wrong passwords for this account; try again in ${Math.ceil(locked / 60_000)} min`);
    }
    const user = s.db.prepare('SELECT * FROM users WHERE email = ?').get(email.trim()) as UserRow | undefined;
    if (!user || !verifyPassword(password, user.password_hash)) {
      s.signInTries.failed(email);
      throw unauthorized('Wrong e-mail or password');
    }
    s.signInTries.succeeded(email);
    if (!user.is_active) throw forbidden('Account is banned');
    return c.json(s.tokens.issue(user.id));
  });

  app.post('/auth/signup', async (c) => {
    const body = await jsonBody(c);
    const email = reqStr(body, 'email', { max: 320 }).trim();
    if (!EMAIL.test(email)) throw badInput('Not a valid e-mail address');
    const password = reqStr(body, 'password', { max: 1024 });
    if (password.length < 8) throw badInput('The password needs at least 8 characters');
    const username = validUsername(body);
    const linkedId = str(body, 'telegram_linked_account_id', { optional: true, nullable: true, max: 64 });
    const hash = hashPassword(password);
    const user = s.db.transaction(() => {
      if (s.db.prepare('SELECT 1 FROM users WHERE email = ?').get(email)) throw conflict('This e-mail address is already registered');
      const id = crypto.randomUUID();
      s.db.prepare('INSERT INTO users (id, email, username, password_hash, role, created_at) VALUES (?, ?, ?, ?, ?, ?)')
        .run(id, email, username, hash, 'user', nowIso());
      if (linkedId) {
        const acc = s.db.prepare('SELECT user_id FROM telegram_accounts WHERE id = ?').get(linkedId) as { user_id: string | null } | undefined;
        if (!acc) throw badInput('Unknown Telegram account');
        if (acc.user_id) throw conflict('This Telegram account already belongs to a user');
        // Only an account that its owner confirmed in a Telegram sign-in can be bound, not any known id.
        const confirmed = s.db.prepare("DELETE FROM telegram_sessions WHERE account_id = ? AND status = 'linked'").run(linkedId);
        if (confirmed.changes === 0) throw badInput('This Telegram account was not confirmed for a registration');
        s.db.prepare('UPDATE telegram_accounts SET user_id = ? WHERE id = ?').run(id, linkedId);
      }
      return userById(id);
    })();
    return c.json(profile(s, user), 201);
  });

  app.post('/auth/refresh', async (c) => {
    const body = await jsonBody(c);
    return c.json(s.tokens.rotate(reqStr(body, 'refresh_token', { max: 512 })));
  });

  // With a bearer token the session links Telegram to that user; without one it signs in.
  app.get('/auth/telegram-auth-token', (c) => {
    const user = c.get('user');
    return c.json(createSession(s, user ? 'link' : 'signin', user?.id ?? null));
  });

  app.get('/auth/telegram-auth-status', (c) => {
    const token = c.req.query('session_token');
    if (!token) throw badInput("Query parameter 'session_token' is required");
    return c.json(sessionStatus(s, token, c.get('user')?.id ?? null));
  });

  app.get('/users/me', (c) => c.json(profile(s, requireUser(c))));

  app.patch('/users/me', async (c) => {
    const user = requireUser(c);
    const username = validUsername(await jsonBody(c));
    s.db.prepare('UPDATE users SET username = ? WHERE id = ?').run(username, user.id);
    return c.json(profile(s, userById(user.id)));
  });

  app.post('/users/me/avatar/upload-url', (c) => c.json(s.storage.uploadSlot('avatars', requireUser(c).id)));

  app.post('/users/me/avatar', async (c) => {
    const user = requireUser(c);
    const key = reqStr(await jsonBody(c), 'object_key', { max: 200 });
    if (!s.storage.uploadedBy('avatars', key, user.id)) throw badInput('No uploaded avatar has this key');
    s.db.prepare('UPDATE users SET avatar_path = ? WHERE id = ?').run(key, user.id);
    if (user.avatar_path && user.avatar_path !== key) s.storage.remove('avatars', user.avatar_path);
    return c.json(profile(s, userById(user.id)));
  });

  app.delete('/users/me/avatar', (c) => {
    const user = requireUser(c);
    s.db.prepare('UPDATE users SET avatar_path = NULL WHERE id = ?').run(user.id);
    s.storage.remove('avatars', user.avatar_path);
    return c.body(null, 204);
  });

  app.get('/users/me/favorites', (c) => {
    const user = requireUser(c);
    const list = listPage<SampleRow>(s, c, {
      select: 's.*',
      from: 'favorites f JOIN samples s ON s.id = f.sample_id',
      where: ['f.user_id = ?'],
      params: [user.id],
      order: 'f.created_at DESC, s.id',
    }, 20);
    return c.json(list.envelope(s.records.samples(list.rows, user.id)));
  });

  // Each sample once, most recently downloaded first.
  app.get('/users/me/downloads', (c) => {
    const user = requireUser(c);
    const list = listPage<SampleRow>(s, c, {
      select: 's.*',
      from: '(SELECT sample_id, MAX(id) AS last FROM downloads WHERE user_id = ? GROUP BY sample_id) d JOIN samples s ON s.id = d.sample_id',
      params: [user.id],
      order: 'd.last DESC',
    }, 20);
    return c.json(list.envelope(s.records.samples(list.rows, user.id)));
  });

  return app;
}
