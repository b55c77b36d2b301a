// Signing in inside the desktop program: the app's own origin reaches the service, and the sealed
// session survives a reload of the page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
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
