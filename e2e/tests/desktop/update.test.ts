// The update notice in the desktop program against the local service's feed: an offered version,
// "Позже", and "Обновить" with a package the program's key did not sign.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, LocalService, PROGRAM, VirtualDisplay, waitFor } from '../../lib/desktop.ts';

// A minisign public key line of a key pair that signs nothing here.
function strangerKey(): string {
  const { publicKey } = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x!, 'base64url');
  return Buffer.concat([Buffer.from('Ed'), crypto.randomBytes(8), raw]).toString('base64');
}

const sha256 = (file: string) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

describe('update notice in the desktop program', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp;
  let release: string | undefined;
  const programBefore = sha256(PROGRAM);

  before(async () => {
    display = await VirtualDisplay.start();
    service = await LocalService.start();
    if (!service.dataDir) return;
    release = path.join(service.dataDir, 'updates', '0.2.0');
    fs.mkdirSync(path.join(release, 'linux-x86_64'), { recursive: true });
    fs.writeFileSync(path.join(release, 'release.json'), JSON.stringify({ notes: 'Быстрее поиск' }));
    fs.writeFileSync(path.join(release, 'linux-x86_64', 'tarvel'), 'not a program: nothing may install this');
    app = await DesktopApp.start(display, { env: { TARVEL_DEV_UPDATER_PUBKEY: strangerKey() } });
    await app.loaded('/');
  });

  after(async () => {
    await app?.stop();
    if (release) fs.rmSync(release, { recursive: true, force: true });
    await service?.stop();
    await display?.stop();
  });

  const text = async (testId: string) =>
    String((await app.evaluate(`document.querySelector('[data-testid=${testId}]')?.textContent?.trim() ?? ''`)).value);
  const click = (testId: string) => app.evaluate(`document.querySelector('[data-testid=${testId}]').click()`);
  const shown = (testId: string) => waitFor(`${testId} shown`, async () => (await text(testId)) !== '');
  const gone = (testId: string) => waitFor(`${testId} gone`, async () => (await app.evaluate(`!document.querySelector('[data-testid=${testId}]')`)).value === true);

  it('offers the version, hides it on "Позже" and shows the refused signature after "Обновить"', { timeout: 120_000 }, async (t) => {
    if (!service.dataDir) return t.skip('another local service holds the API port');
    await shown('update-notice');
    assert.equal(await text('update-version'), '0.2.0');
    assert.equal(await text('update-notes'), 'Быстрее поиск');
    assert.match(await text('update-notice'), /^Доступна новая версия 0\.2\.0/);

    await click('update-later');
    await gone('update-notice');

    // A new start of the page checks again.
    await app.navigate();
    await app.loaded('/');
    await shown('update-notice');
    await click('update-install');
    await shown('update-error');
    assert.equal(await text('update-error'), 'signature verification failed: the package was signed with another key');
    await gone('update-installing');
    assert.equal(await text('update-install'), 'Обновить');
    assert.equal(sha256(PROGRAM), programBefore);

    // No worker controls the page; this engine refuses even to list workers on the app's scheme.
    const workers = await app.evaluate(`navigator.serviceWorker ? navigator.serviceWorker.getRegistrations().then((r) => r.length, () => 0).then((n) => n + (navigator.serviceWorker.controller ? 1 : 0)) : 0`);
    assert.deepEqual(workers, { value: 0 });
  });
});
