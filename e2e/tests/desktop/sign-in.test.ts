// Signing in inside the desktop program: the app's own origin reaches the service, and the sealed
// session survives a reload of the page.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { APP_ORIGIN, sharedDesktop, waitFor } from '../../lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../lib/web.ts';

describe('sign-in in the desktop program', () => {
  const shared = sharedDesktop();

  const navUserText = async () => {
    const { value } = await shared.app.evaluate(`document.querySelector('[data-testid=nav-user]')?.innerText ?? ''`);
    return String(value);
  };

  // The window has no Back button of its own: the page offers the way back, and a Telegram wait
  // whose browser never opened can be given up.
  it('leaves the sign-in page by Escape for the page the user came from, and cancels a Telegram wait', { timeout: 120_000 }, async () => {
    const path = async () => String((await shared.app.evaluate('location.pathname')).value);
    const clickButton = (text: string) => shared.app.evaluate(`((button) => button ? (button.click(), 'clicked') : 'none')([...document.querySelectorAll('button')].find((b) => b.innerText.trim() === ${JSON.stringify(text)}))`);
    const text = async (testId: string) => String((await shared.app.evaluate(`document.querySelector('[data-testid=${testId}]')?.innerText.trim() ?? ''`)).value);
    await shared.app.navigate(`${APP_ORIGIN}/packs`);
    await shared.app.loaded('/packs');
    await waitFor('the sign-in button', async () => (await clickButton('Войти')).value !== 'none');
    await waitFor('the sign-in page', async () => (await path()) === '/auth' && (await text('auth-back')) === 'Назад');
    const client = await shared.app.page();
    for (const type of ['keyDown', 'keyUp'] as const) await client.Input.dispatchKeyEvent({ type, key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
    await waitFor('the way back', async () => (await path()) === '/packs');

    await shared.app.navigate(`${APP_ORIGIN}/auth`);
    await shared.app.loaded('/auth');
    await waitFor('the Telegram wait', async () => {
      // The user's own click: the shell opens the bot's link for nothing less.
      if ((await text('telegram-sign-in')) === 'Войти через Telegram') await shared.app.userClick('[data-testid=telegram-sign-in]');
      return (await text('telegram-cancel')) === 'Отменить';
    });
    await clickButton('Отменить');
    await waitFor('the Telegram button again', async () => (await text('telegram-sign-in')) === 'Войти через Telegram' && (await text('telegram-cancel')) === '');
  });

  it('signs a demo account in and keeps it signed in after a reload', { timeout: 120_000 }, async () => {
    const account = DEMO_ACCOUNTS.find((a) => a.role === 'artist')!;
    await shared.app.signIn(account);
    assert.equal((await shared.app.evaluate('location.pathname')).value, '/');

    await shared.app.navigate();
    await waitFor('the session after a reload', async () => (await navUserText()).includes(account.email));
    const { value: plain } = await shared.app.evaluate(`[localStorage.getItem('access_token'), localStorage.getItem('refresh_token')]`);
    assert.deepEqual(plain, [null, null]);
  });
});
