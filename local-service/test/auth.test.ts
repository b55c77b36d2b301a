import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useService } from './service.ts';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('renewal', () => {
  const t = useService({ accessTtlSeconds: 1 });

  test('every demo account signs in and reads its own profile with its role', async () => {
    for (const a of t.running.accounts) {
      const pair = await t.signIn(a.role);
      const me = await t.call('GET', '/api/v1/users/me', { token: pair.access_token });
      assert.equal(me.status, 200);
      assert.deepEqual([(me.body as any).email, (me.body as any).role], [a.email, a.role]);
    }
  });

  test('an expired access token is refused, and renewal rotates the refresh token', async () => {
    const first = await t.signIn('user');
    await sleep(2100);
    const expired = await t.call('GET', '/api/v1/users/me', { token: first.access_token });
    assert.equal(expired.status, 401);
    // Also where a bearer is optional, so that clients renew instead of silently going anonymous.
    assert.equal((await t.call('GET', '/api/v1/samples', { token: first.access_token })).status, 401);

    const renewed = await t.call('POST', '/api/v1/auth/refresh', { body: { refresh_token: first.refresh_token } });
    assert.equal(renewed.status, 200);
    const second = renewed.body as { access_token: string; refresh_token: string };
    assert.notEqual(second.refresh_token, first.refresh_token);
    assert.equal((await t.call('GET', '/api/v1/users/me', { token: second.access_token })).status, 200);

    const reused = await t.call('POST', '/api/v1/auth/refresh', { body: { refresh_token: first.refresh_token } });
    assert.equal(reused.status, 401);
    assert.ok((reused.body as any).detail);
    assert.equal((await t.call('POST', '/api/v1/auth/refresh', { body: { refresh_token: second.refresh_token } })).status, 200);
  });

});

describe('sign-in and Telegram', () => {
  const t = useService();
  const confirm = (session: string, fields: Record<string, string>) =>
    fetch(`${t.base}/telegram/confirm`, { method: 'POST', body: new URLSearchParams({ session, ...fields }) });
  const status = async (session: string) => (await t.call('GET', `/api/v1/auth/telegram-auth-status?session_token=${session}`)).body as any;
  const start = async (token?: string) => {
    const r = await t.call('GET', '/api/v1/auth/telegram-auth-token', { token });
    const body = r.body as { deep_link: string; session_token: string };
    assert.ok(body.deep_link.endsWith(`/telegram/confirm?session=${body.session_token}`));
    assert.equal((await fetch(body.deep_link)).status, 200);
    return body.session_token;
  };


  test('a banned user can neither sign in nor renew', async () => {
    const admin = await t.token('admin');
    const pair = await t.signIn('artist');
    const artistId = (t.running.services.db.prepare("SELECT id FROM users WHERE role = 'artist'").get() as { id: string }).id;
    assert.equal((await t.call('PATCH', `/api/v1/admin/users/${artistId}`, { token: admin, body: { is_active: false } })).status, 204);
    const account = t.running.accounts.find((a) => a.role === 'artist')!;
    assert.equal((await t.call('POST', '/api/v1/auth/signin', { body: { email: account.email, password: account.password } })).status, 403);
    assert.equal((await t.call('POST', '/api/v1/auth/refresh', { body: { refresh_token: pair.refresh_token } })).status, 401);
    assert.equal((await t.call('GET', '/api/v1/users/me', { token: pair.access_token })).status, 401);
    const session = await start();
    assert.equal((await confirm(session, { account: 'tg-1001' })).status, 422);
    assert.equal((await status(session)).status, 'pending');
    assert.equal((await t.call('PATCH', `/api/v1/admin/users/${artistId}`, { token: admin, body: { is_active: true } })).status, 204);
    assert.equal((await t.call('POST', '/api/v1/auth/signin', { body: { email: account.email, password: account.password } })).status, 200);
  });

  test('an administrator can neither ban nor demote themselves, and stays able to sign in', async () => {
    const admin = await t.token('admin');
    const adminId = (t.running.services.db.prepare("SELECT id FROM users WHERE role = 'admin'").get() as { id: string }).id;
    for (const body of [{ is_active: false }, { role: 'user' }, { role: 'admin', is_active: false }]) {
      const answer = await t.call('PATCH', `/api/v1/admin/users/${adminId}`, { token: admin, body });
      assert.equal(answer.status, 403);
      assert.equal((answer.body as { detail: string }).detail, 'You cannot ban yourself or change your own role');
    }
    // Naming the role they have already changes nothing and is taken.
    assert.equal((await t.call('PATCH', `/api/v1/admin/users/${adminId}`, { token: admin, body: { role: 'admin' } })).status, 204);
    const account = t.running.accounts.find((a) => a.role === 'admin')!;
    assert.equal((await t.call('POST', '/api/v1/auth/signin', { body: { email: account.email, password: account.password } })).status, 200);
  });

  test('Telegram sign-in: pending, then authorized once for a linked account; expired when let go; not_found when unknown', async () => {
    const session = await start();
    assert.equal((await status(session)).status, 'pending');
    assert.equal((await confirm(session, { account: 'tg-1002', action: 'confirm' })).status, 200);
    const done = await status(session);
    assert.equal(done.status, 'authorized');
    const me = await t.call('GET', '/api/v1/users/me', { token: done.tokens.access_token });
    assert.equal((me.body as any).email, 'partner@tarvel.example');
    assert.equal((await status(session)).status, 'not_found');

    const lapsed = await start();
    await confirm(lapsed, { action: 'expire' });
    assert.equal((await status(lapsed)).status, 'expired');
    assert.equal((await status('no-such-session')).status, 'not_found');
  });

  test('Telegram registration: a new account is linked, sign-up binds it, the next Telegram sign-in is authorized', async () => {
    const unconfirmed = { email: 'claim@tarvel.example', password: 'telegram-pass-1', username: 'claimer', telegram_linked_account_id: 'tg-2001' };
    assert.equal((await t.call('POST', '/api/v1/auth/signup', { body: unconfirmed })).status, 422);
    const session = await start();
    await confirm(session, { account: 'new', new_username: 'brand_new_tg' });
    const linked = await status(session);
    assert.equal(linked.status, 'linked');
    const signup = { email: 'tg@tarvel.example', password: 'telegram-pass-1', username: 'tg_person', telegram_linked_account_id: linked.telegram_linked_account_id };
    assert.equal((await t.call('POST', '/api/v1/auth/signup', { body: signup })).status, 201);
    assert.equal((await t.call('POST', '/api/v1/auth/signup', { body: { ...signup, email: 'tg2@tarvel.example' } })).status, 409);

    const again = await start();
    await confirm(again, { account: linked.telegram_linked_account_id });
    const done = await status(again);
    assert.equal(done.status, 'authorized');
    const me = (await t.call('GET', '/api/v1/users/me', { token: done.tokens.access_token })).body as any;
    assert.deepEqual([me.email, me.telegram_linked], ['tg@tarvel.example', true]);
  });

  test('Telegram linking from a signed-in profile links that user, and tells its status to that user alone', async () => {
    const pair = await t.signIn('user');
    const session = await start(pair.access_token);
    await confirm(session, { account: 'new', new_username: 'user_links_now' });
    // The session token is in the bot link: without the linking user's bearer it names nothing.
    const stranger = await t.token('artist');
    for (const token of [undefined, stranger]) {
      const r = await t.call('GET', `/api/v1/auth/telegram-auth-status?session_token=${session}`, { token });
      assert.deepEqual([r.status, r.body], [200, { status: 'not_found' }]);
    }
    const done = (await t.call('GET', `/api/v1/auth/telegram-auth-status?session_token=${session}`, { token: pair.access_token })).body as any;
    assert.equal(done.status, 'authorized');
    const me = (await t.call('GET', '/api/v1/users/me', { token: done.tokens.access_token })).body as any;
    assert.deepEqual([me.email, me.telegram_linked], ['user@tarvel.example', true]);
  });
});

describe('wrong passwords', () => {
  let clock = Date.now();
  const t = useService({ now: () => clock });
  const signIn = (email: string, password: string) => t.call('POST', '/api/v1/auth/signin', { body: { email, password } });

  test('after five wrong passwords the account takes no tries, the right one included, until the lock ends', async () => {
    const account = t.running.accounts.find((a) => a.role === 'user')!;
    const other = t.running.accounts.find((a) => a.role === 'artist')!;
    for (let i = 0; i < 5; i++) assert.equal((await signIn(account.email, `wrong-${i}`)).status, 401);
    const locked = await signIn(account.email, account.password);
    assert.equal(locked.status, 429);
    assert.match((locked.body as any).detail, /^Too many wrong passwords for this account; try again in 5 min$/);
    assert.equal(locked.headers.get('Retry-After'), '300');
    // Another spelling of the same address is the same account; another account is untouched.
    assert.equal((await signIn(` ${account.email.toUpperCase()}`, account.password)).status, 429);
    assert.equal((await signIn(other.email, other.password)).status, 200);

    clock += 5 * 60_000;
    assert.equal((await signIn(account.email, account.password)).status, 200);
    // A right password starts the count anew.
    for (let i = 0; i < 4; i++) assert.equal((await signIn(account.email, 'wrong')).status, 401);
    assert.equal((await signIn(account.email, account.password)).status, 200);
  });

  test('an unknown address is locked like a known one, so the answer tells nothing', async () => {
    for (let i = 0; i < 5; i++) assert.equal((await signIn('nobody@tarvel.example', 'wrong')).status, 401);
    assert.equal((await signIn('nobody@tarvel.example', 'wrong')).status, 429);
  });
});
