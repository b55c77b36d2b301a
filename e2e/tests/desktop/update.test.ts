// The update notice in the desktop program against the local service's feed: an offered version,
// "Позже", "Обновить" with a package the program's key did not sign, and a signed package that
// replaces a copy of the program and restarts it.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, LocalService, PROGRAM, VirtualDisplay, waitFor } from '../../lib/desktop.ts';

// A minisign public key line of a key pair that signs nothing here.
function strangerKey(): string {
  const { publicKey } = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x!, 'base64url');
  return Buffer.concat([Buffer.from('Ed'), crypto.randomBytes(8), raw]).toString('base64');
}

const sha256 = (bytes: Buffer) => crypto.createHash('sha256').update(bytes).digest('hex');

// Processes whose executable is `file`, by id.
function processesOf(file: string): number[] {
  const pids: number[] = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === file) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

describe('update notice in the desktop program', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp | undefined;
  const published: string[] = [];

  before(async () => {
    display = await VirtualDisplay.start();
    service = await LocalService.start();
  });

  after(async () => {
    await app?.stop();
    for (const dir of published) fs.rmSync(dir, { recursive: true, force: true });
    await service?.stop();
    await display?.stop();
  });

  const publish = (version: string, notes: string, bytes: Buffer | string) => {
    const release = path.join(service.dataDir!, 'updates', version);
    fs.mkdirSync(path.join(release, 'linux-x86_64'), { recursive: true });
    fs.writeFileSync(path.join(release, 'release.json'), JSON.stringify({ notes }));
    fs.writeFileSync(path.join(release, 'linux-x86_64', 'tarvel'), bytes);
    published.push(release);
  };

  const text = async (testId: string) =>
    String((await app!.evaluate(`document.querySelector('[data-testid=${testId}]')?.textContent?.trim() ?? ''`)).value);
  const click = (testId: string) => app!.evaluate(`document.querySelector('[data-testid=${testId}]').click()`);
  const shown = (testId: string) => waitFor(`${testId} shown`, async () => (await text(testId)) !== '');
  const gone = (testId: string) => waitFor(`${testId} gone`, async () => (await app!.evaluate(`!document.querySelector('[data-testid=${testId}]')`)).value === true);

  it('offers the version, hides it on "Позже" and shows the refused signature after "Обновить"', { timeout: 120_000 }, async (t) => {
    if (!service.dataDir) return t.skip('another local service holds the API port');
    const programBefore = sha256(fs.readFileSync(PROGRAM));
    publish('0.2.0', 'Быстрее поиск', 'not a program: nothing may install this');
    app = await DesktopApp.start(display, { env: { TARVEL_DEV_UPDATER_PUBKEY: strangerKey() } });
    await app.loaded('/');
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
    assert.equal(sha256(fs.readFileSync(PROGRAM)), programBefore);

    // No worker controls the page; this engine refuses even to list workers on the app's scheme.
    const workers = await app.evaluate(`navigator.serviceWorker ? navigator.serviceWorker.getRegistrations().then((r) => r.length, () => 0).then((n) => n + (navigator.serviceWorker.controller ? 1 : 0)) : 0`);
    assert.deepEqual(workers, { value: 0 });
    await app.stop();
    app = undefined;
  });

  it('installs a package signed with the service\'s key over the program beside it and restarts it', { timeout: 180_000 }, async (t) => {
    if (!service.dataDir) return t.skip('another local service holds the API port');
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-installed-'));
    const program = path.join(folder, 'tarvel');
    fs.copyFileSync(PROGRAM, program);
    fs.chmodSync(program, 0o755);
    // The same program with a marker behind it: a different file that still runs.
    const packageBytes = Buffer.concat([fs.readFileSync(PROGRAM), Buffer.from('\nupdate 0.3.0\n')]);
    publish('0.3.0', 'Подписанный пакет', packageBytes);
    const key = fs.readFileSync(path.join(service.dataDir, 'update.pub'), 'utf8').split('\n')[1]!;
    let restarted: number[] = [];
    try {
      app = await DesktopApp.start(display, { program, env: { TARVEL_DEV_UPDATER_PUBKEY: key } });
      await app.loaded('/');
      await shown('update-notice');
      assert.equal(await text('update-version'), '0.3.0');
      const first = app.child.pid!;
      await click('update-install');
      const ended = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r('still running'), 60_000))]);
      assert.deepEqual(ended, { code: 0, signal: null });
      assert.equal(sha256(fs.readFileSync(program)), sha256(packageBytes));
      assert.equal(fs.statSync(program).mode & 0o777, 0o755);
      assert.deepEqual(fs.readdirSync(folder), ['tarvel']);
      restarted = await waitFor('the restarted program', () => {
        const pids = processesOf(program).filter((pid) => pid !== first);
        return pids.length ? pids : undefined;
      });
    } finally {
      for (const pid of [...restarted, ...processesOf(program)]) {
        try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
      }
      await waitFor('the restarted program to end', () => processesOf(program).length === 0, 15_000).catch(() => {
        for (const pid of processesOf(program)) process.kill(pid, 'SIGKILL');
      });
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
});
