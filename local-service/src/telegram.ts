import crypto from 'node:crypto';
import { Hono } from 'hono';
import type { Services } from './context.ts';
import { badInput } from './errors.ts';

const SESSION_TTL_S = 600;

// "@name", "name", "t.me/name" and "https://t.me/name" all name the channel "@name".
export function normaliseChannel(input: string): string | null {
  const m = /^(?:(?:https?:\/\/)?(?:www\.)?(?:t\.me|telegram\.me)\/|@)?([A-Za-z][A-Za-z0-9_]{3,31})\/?$/.exec(input.trim());
  return m ? '@' + m[1] : null;
}

export type ChannelState = 'ok' | 'bot_not_channel_admin' | 'subscription_check_unavailable';

// How the simulated bot stands to a channel: unknown channels are ones where the bot was never made admin.
export function channelState(s: Services, channel: string): ChannelState {
  const row = s.db.prepare('SELECT bot_is_admin, check_available FROM telegram_channels WHERE name = ?').get(channel) as
    { bot_is_admin: number; check_available: number } | undefined;
  if (!row || !row.bot_is_admin) return 'bot_not_channel_admin';
  return row.check_available ? 'ok' : 'subscription_check_unavailable';
}

export function linkedAccount(s: Services, userId: string): { id: string; telegram_username: string } | undefined {
  return s.db.prepare('SELECT id, telegram_username FROM telegram_accounts WHERE user_id = ?').get(userId) as
    { id: string; telegram_username: string } | undefined;
}

export function isSubscribed(s: Services, accountId: string, channel: string): boolean {
  return !!s.db.prepare('SELECT 1 FROM telegram_subscriptions WHERE account_id = ? AND channel = ?').get(accountId, channel);
}

const isActiveUser = (s: Services, userId: string) =>
  !!(s.db.prepare('SELECT is_active FROM users WHERE id = ?').get(userId) as { is_active: number } | undefined)?.is_active;

export function createSession(s: Services, purpose: 'signin' | 'link', userId: string | null) {
  const token = crypto.randomBytes(24).toString('base64url');
  s.db
    .prepare('INSERT INTO telegram_sessions (session_token, purpose, user_id, expires_at) VALUES (?, ?, ?, ?)')
    .run(token, purpose, userId, Math.floor(Date.now() / 1000) + SESSION_TTL_S);
  return {
    deep_link: `${s.settings.apiBaseUrl}/telegram/confirm?session=${token}`,
    session_token: token,
    expires_in: SESSION_TTL_S,
  };
}

interface SessionRow { session_token: string; purpose: string; user_id: string | null; status: string; account_id: string | null; expires_at: number }

// The status call: an authorised session hands out its token pair once and is then spent. The
// session token travels in the bot link, so a link session answers only its own user's bearer:
// to anyone else it does not exist.
export function sessionStatus(s: Services, token: string, callerId: string | null) {
  return s.db.transaction(() => {
    const row = s.db.prepare('SELECT * FROM telegram_sessions WHERE session_token = ?').get(token) as SessionRow | undefined;
    if (!row || (row.purpose === 'link' && row.user_id !== callerId)) return { status: 'not_found' };
    if (row.status === 'pending' && row.expires_at < Date.now() / 1000) return { status: 'expired' };
    if (row.status === 'authorized') {
      s.db.prepare('DELETE FROM telegram_sessions WHERE session_token = ?').run(token);
      const userId = row.user_id ?? (s.db.prepare('SELECT user_id FROM telegram_accounts WHERE id = ?').get(row.account_id) as { user_id: string | null } | undefined)?.user_id;
      // The user may have been banned (or the account unlinked) since the confirmation.
      if (!userId || !isActiveUser(s, userId)) return { status: 'expired' };
      return { status: 'authorized', tokens: s.tokens.issue(userId) };
    }
    if (row.status === 'linked') return { status: 'linked', telegram_linked_account_id: row.account_id };
    return { status: row.status };
  })();
}

const esc = (v: string) => v.replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);

function page(title: string, body: string): string {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${esc(title)}</title>
<style>body{font-family:sans-serif;max-width:40rem;margin:2rem auto;padding:0 1rem}fieldset{margin:1rem 0}button{margin-right:.5rem}</style>
</head><body><h1>${esc(title)}</h1>${body}</body></html>`;
}

// The bot's side, played by pages of this service.
export function telegramRoutes(s: Services): Hono {
  const app = new Hono();
  const accounts = () =>
    s.db.prepare(`SELECT a.id, a.telegram_username, u.username, u.email FROM telegram_accounts a
                  LEFT JOIN users u ON u.id = a.user_id ORDER BY a.id`).all() as
      { id: string; telegram_username: string; username: string | null; email: string | null }[];

  app.get('/confirm', (c) => {
    const token = c.req.query('session') ?? '';
    const row = s.db.prepare('SELECT * FROM telegram_sessions WHERE session_token = ?').get(token) as SessionRow | undefined;
    if (!row || row.status !== 'pending' || row.expires_at < Date.now() / 1000) {
      return c.html(page('Telegram sign-in', '<p id="state">This sign-in request is no longer open.</p>'), 404);
    }
    const options = accounts()
      .map((a, i) => `<label><input type="radio" name="account" value="${esc(a.id)}"${i === 0 ? ' checked' : ''}> @${esc(a.telegram_username)}${a.username ? ` (${esc(a.username)}, ${esc(a.email!)})` : ' (no user yet)'}</label><br>`)
      .join('');
    const what = row.purpose === 'link' ? 'Link this Telegram account to your user' : 'Sign in to tarvel with Telegram';
    return c.html(page('Telegram sign-in', `<p>${what}.</p>
<form method="post" action="/telegram/confirm">
<input type="hidden" name="session" value="${esc(token)}">
<fieldset><legend>Telegram account</legend>${options}
<label><input type="radio" name="account" value="new"> a new Telegram account named <input name="new_username" placeholder="telegram_name"></label></fieldset>
<button type="submit" name="action" value="confirm">Confirm</button><button type="submit" name="action" value="expire">Let it expire</button>
</form>`));
  });

  app.post('/confirm', async (c) => {
    const form = await c.req.parseBody();
    const token = String(form.session ?? '');
    const action = String(form.action ?? 'confirm');
    const result = s.db.transaction((): string => {
      const row = s.db.prepare('SELECT * FROM telegram_sessions WHERE session_token = ?').get(token) as SessionRow | undefined;
      if (!row || row.status !== 'pending' || row.expires_at < Date.now() / 1000) throw badInput('This sign-in request is no longer open');
      if (action === 'expire') {
        s.db.prepare("UPDATE telegram_sessions SET status = 'expired' WHERE session_token = ?").run(token);
        return 'The request has expired.';
      }
      let accountId = String(form.account ?? '');
      if (accountId === 'new') {
        const name = String(form.new_username ?? '').trim().replace(/^@/, '');
        if (!/^[A-Za-z0-9_]{3,32}$/.test(name)) throw badInput('A new Telegram name needs 3 to 32 letters, digits or _');
        accountId = 'tg-' + crypto.randomUUID().slice(0, 13);
        s.db.prepare('INSERT INTO telegram_accounts (id, telegram_username) VALUES (?, ?)').run(accountId, name);
      }
      const account = s.db.prepare('SELECT id, user_id FROM telegram_accounts WHERE id = ?').get(accountId) as { id: string; user_id: string | null } | undefined;
      if (!account) throw badInput('Unknown Telegram account');
      const user = row.purpose === 'link' ? row.user_id : account.user_id;
      if (user && !isActiveUser(s, user)) throw badInput('This user is banned');
      if (row.purpose === 'link') {
        if (account.user_id && account.user_id !== row.user_id) throw badInput('This Telegram account is linked to another user');
        s.db.prepare('UPDATE telegram_accounts SET user_id = NULL WHERE user_id = ?').run(row.user_id);
        s.db.prepare('UPDATE telegram_accounts SET user_id = ? WHERE id = ?').run(row.user_id, account.id);
        s.db.prepare("UPDATE telegram_sessions SET status = 'authorized', account_id = ? WHERE session_token = ?").run(account.id, token);
        return 'Linked. You can return to the application.';
      }
      const status = account.user_id ? 'authorized' : 'linked';
      s.db.prepare('UPDATE telegram_sessions SET status = ?, account_id = ? WHERE session_token = ?').run(status, account.id, token);
      return status === 'authorized' ? 'Signed in. You can return to the application.' : 'Confirmed. Finish the registration in the application.';
    })();
    return c.html(page('Telegram sign-in', `<p id="state">${esc(result)}</p>`));
  });

  // Channel subscriptions of the simulated Telegram accounts.
  app.get('/subscriptions', (c) => {
    const channels = s.db.prepare('SELECT name FROM telegram_channels ORDER BY name').all() as { name: string }[];
    const rows = accounts()
      .map((a) => {
        const cells = channels
          .map((ch) => {
            const on = isSubscribed(s, a.id, ch.name);
            return `<td><form method="post" action="/telegram/subscriptions"><input type="hidden" name="account" value="${esc(a.id)}">
<input type="hidden" name="channel" value="${esc(ch.name)}"><input type="hidden" name="subscribed" value="${on ? '0' : '1'}">
<button type="submit">${on ? 'Unsubscribe' : 'Subscribe'}</button></form></td>`;
          })
          .join('');
        return `<tr><td>@${esc(a.telegram_username)}${a.email ? ` (${esc(a.email)})` : ''}</td>${cells}</tr>`;
      })
      .join('');
    return c.html(page('Telegram channel subscriptions', `<table><tr><th>account</th>${channels.map((ch) => `<th>${esc(ch.name)}</th>`).join('')}</tr>${rows}</table>`));
  });

  app.post('/subscriptions', async (c) => {
    const form = await c.req.parseBody();
    const account = String(form.account ?? '');
    const channel = normaliseChannel(String(form.channel ?? ''));
    if (!channel) throw badInput('Unknown channel');
    if (!s.db.prepare('SELECT 1 FROM telegram_accounts WHERE id = ?').get(account)) throw badInput('Unknown Telegram account');
    if (String(form.subscribed) === '1') s.db.prepare('INSERT OR IGNORE INTO telegram_subscriptions (account_id, channel) VALUES (?, ?)').run(account, channel);
    else s.db.prepare('DELETE FROM telegram_subscriptions WHERE account_id = ? AND channel = ?').run(account, channel);
    return c.redirect('/telegram/subscriptions', 303);
  });
  return app;
}
