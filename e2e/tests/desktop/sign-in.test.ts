// Signing in inside the desktop program: the app's own origin reaches the service, and the sealed
// session survives a reload of the page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { APP_ORIGIN, DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../lib/web.ts';

describe('sign-in in the desktop program', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp;

  before(async () => {
    display = await VirtualDisplay.start();
    service = await LocalService.start();
    app = await DesktopApp.start(display);
    await app.loaded('/');
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    await display?.stop();
  });

  const navUserText = async () => {
    const { value } = await app.evaluate(`document.querySelector('[data-testid=nav-user]')?.innerText ?? ''`);
    return String(value);
  };

  // The window has no Back button of its own: the page offers the way back, and a Telegram wait
  // whose browser never opened can be given up.
  it('leaves the sign-in page by Escape for the page the user came from, and cancels a Telegram wait', { timeout: 120_000 }, async () => {
    const path = async () => String((await app.evaluate('location.pathname')).value);
    const clickButton = (text: string) => app.evaluate(`((button) => button ? (button.click(), 'clicked') : 'none')([...document.querySelectorAll('button')].find((b) => b.innerText.trim() === ${JSON.stringify(text)}))`);
    const text = async (testId: string) => String((await app.evaluate(`document.querySelector('[data-testid=${testId}]')?.innerText.trim() ?? ''`)).value);
    await app.navigate(`${APP_ORIGIN}/packs`);
    await app.loaded('/packs');
    await waitFor('the sign-in button', async () => (await clickButton('Войти')).value !== 'none');
    await waitFor('the sign-in page', async () => (await path()) === '/auth' && (await text('auth-back')) === 'Назад');
    const client = await app.page();
    for (const type of ['keyDown', 'keyUp'] as const) await client.Input.dispatchKeyEvent({ type, key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
    await waitFor('the way back', async () => (await path()) === '/packs');

    await app.navigate(`${APP_ORIGIN}/auth`);
    await app.loaded('/auth');
    await waitFor('the Telegram wait', async () => {
      // The user's own click: the shell opens the bot's link for nothing less.
      if ((await text('telegram-sign-in')) === 'Войти через Telegram') await app.userClick('[data-testid=telegram-sign-in]');
      return (await text('telegram-cancel')) === 'Отменить';
    });
    await clickButton('Отменить');
    await waitFor('the Telegram button again', async () => (await text('telegram-sign-in')) === 'Войти через Telegram' && (await text('telegram-cancel')) === '');
  });

  it('signs a demo account in and keeps it signed in after a reload', { timeout: 120_000 }, async () => {
    const account = DEMO_ACCOUNTS.find((a) => a.role === 'artist')!;
    await app.signIn(account);
    assert.equal((await app.evaluate('location.pathname')).value, '/');

    await app.navigate();
    await waitFor('the session after a reload', async () => (await navUserText()).includes(account.email));
    const { value: plain } = await app.evaluate(`[localStorage.getItem('access_token'), localStorage.getItem('refresh_token')]`);
    assert.deepEqual(plain, [null, null]);
  });
});
