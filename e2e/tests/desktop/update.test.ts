// The update notice in the desktop program against the local service's feed: an offered version,
// "Позже", "Обновить" with a package the program's key did not sign, a package signed for another
// version replayed as a newer one, a package server that breaks off, a signed package that cannot
// run here, and a signed package that replaces a copy of the program and restarts it with the
// session and the download queue intact. The program knows the service's key from its build
// settings alone.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, LocalService, PROGRAM, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../lib/web.ts';
import { minisignKey, signPackage } from '../../../local-service/src/updates.ts';

// A key pair the program does not know, and a signature as the service makes it.
const strangerKey = minisignKey(crypto.generateKeyPairSync('ed25519').privateKey);
const trusted = (version: string) => `timestamp:${Math.floor(Date.now() / 1000)}\tfile:tarvel\tversion:${version}\thashed`;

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

  const publish = (version: string, notes: string, bytes: Buffer | string, offer: { url?: string; signature?: string } = {}) => {
    const release = path.join(service.dataDir!, 'updates', version);
    fs.mkdirSync(path.join(release, 'linux-x86_64'), { recursive: true });
    fs.writeFileSync(path.join(release, 'release.json'), JSON.stringify({ notes, ...offer }));
    fs.writeFileSync(path.join(release, 'linux-x86_64', 'tarvel'), bytes);
    published.push(release);
    return () => fs.rmSync(release, { recursive: true, force: true });
  };

  /** A copy of the program in a folder of its own, for tests that install over it. */
  const installedCopy = () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-installed-'));
    const program = path.join(folder, 'tarvel');
    fs.copyFileSync(PROGRAM, program);
    fs.chmodSync(program, 0o755);
    return { folder, program };
  };
  /** Ends every process of the copy, the restarted one included, and removes its folder. */
  const removeCopy = async ({ folder, program }: { folder: string; program: string }) => {
    for (const pid of processesOf(program)) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
    }
    await waitFor('the installed copy to end', () => processesOf(program).length === 0, 15_000).catch(() => {
      for (const pid of processesOf(program)) process.kill(pid, 'SIGKILL');
    });
    fs.rmSync(folder, { recursive: true, force: true });
  };

  const text = async (testId: string) =>
    String((await app!.evaluate(`document.querySelector('[data-testid=${testId}]')?.textContent?.trim() ?? ''`)).value);
  const click = (testId: string) => app!.evaluate(`document.querySelector('[data-testid=${testId}]').click()`);
  const shown = (testId: string) => waitFor(`${testId} shown`, async () => (await text(testId)) !== '');
  const gone = (testId: string) => waitFor(`${testId} gone`, async () => (await app!.evaluate(`!document.querySelector('[data-testid=${testId}]')`)).value === true);

  /** Starts the program, presses "Обновить" on the offered `version` and answers the error the notice shows again. */
  const failedInstall = async (version: string, program?: string) => {
    app = await DesktopApp.start(display, program ? { program } : {});
    await app.loaded('/');
    await shown('update-notice');
    assert.equal(await text('update-version'), version);
    await click('update-install');
    await shown('update-error');
    const error = await text('update-error');
    await gone('update-installing');
    assert.equal(await text('update-install'), 'Обновить');
    return error;
  };

  it('offers the version, hides it on "Позже" and shows the refused signature after "Обновить"', { timeout: 120_000 }, async () => {
    const programBefore = sha256(fs.readFileSync(PROGRAM));
    const bytes = 'not a program: nothing may install this';
    publish('0.2.0', 'Быстрее поиск', bytes, { signature: signPackage(strangerKey, Buffer.from(bytes), trusted('0.2.0')) });
    // The key is the build setting alone: a key handed in from outside is not read.
    app = await DesktopApp.start(display, { env: { TARVEL_DEV_UPDATER_PUBKEY: strangerKey.publicLine } });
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

  it('refuses a package signed for another version that the feed offers as a newer one', { timeout: 120_000 }, async () => {
    const copy = installedCopy();
    const before = sha256(fs.readFileSync(copy.program));
    // A package the service once signed for 0.2.0, its address and signature replayed as 9.9.9.
    const unpublishOld = publish('0.2.0', 'Старая версия', Buffer.concat([fs.readFileSync(PROGRAM), Buffer.from('\nupdate 0.2.0\n')]));
    const once = (await (await fetch(`${service.baseUrl}/api/v1/desktop/updates/linux/x86_64/0.1.0`)).json()) as { url: string; signature: string };
    const unpublish = publish('9.9.9', 'Доступна новая', 'never served', once);
    try {
      assert.equal(await failedInstall('9.9.9', copy.program), 'signature verification failed: the package is signed for version 0.2.0, not 9.9.9');
      assert.equal(sha256(fs.readFileSync(copy.program)), before);
      assert.deepEqual(fs.readdirSync(copy.folder), ['tarvel']);
    } finally {
      await app?.stop();
      app = undefined;
      unpublish();
      unpublishOld();
      await removeCopy(copy);
    }
  });

  // How a package that never comes whole ends: the overlay goes and the notice is back with the
  // error. The rule that ends a dripping transfer has its own tests on a short window.
  it('ends the install overlay with the error when the package server breaks off', { timeout: 120_000 }, async () => {
    // Headers and three bytes of the body, then the connection ends.
    const served: net.Socket[] = [];
    const breaking = net.createServer((socket) => {
      served.push(socket);
      socket.once('data', () => socket.end('HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\nELF'));
    });
    await new Promise<void>((resolve) => breaking.listen(0, '127.0.0.1', resolve));
    const { port } = breaking.address() as net.AddressInfo;
    const unpublish = publish('0.4.0', 'Сервер обрывает', '\x7fELF never served', { url: `http://127.0.0.1:${port}/tarvel` });
    try {
      assert.match(await failedInstall('0.4.0'), /^download failed: fetch failed: transfer closed with 99997 bytes remaining to read/);
      assert.equal(served.length, 1);
    } finally {
      await app?.stop();
      app = undefined;
      unpublish();
      for (const socket of served) socket.destroy();
      await new Promise((resolve) => breaking.close(resolve));
    }
  });

  it('keeps the program installed and running when the signed package cannot run here', { timeout: 120_000 }, async () => {
    const copy = installedCopy();
    const before = sha256(fs.readFileSync(copy.program));
    // An ELF header and nothing of a program behind it.
    const unpublish = publish('0.5.0', 'Не для этой машины', Buffer.concat([Buffer.from('\x7fELF\x02\x01\x01', 'latin1'), crypto.randomBytes(64)]));
    try {
      assert.equal(await failedInstall('0.5.0', copy.program), 'restart failed: the new version could not start: Exec format error; the previous version was put back');
      assert.equal(app.child.exitCode, null);
      assert.equal(sha256(fs.readFileSync(copy.program)), before);
      assert.equal(fs.statSync(copy.program).mode & 0o777, 0o755);
      assert.deepEqual(fs.readdirSync(copy.folder), ['tarvel']);
    } finally {
      await app?.stop();
      app = undefined;
      unpublish();
      await removeCopy(copy);
    }
  });

  it('installs a package signed with the service\'s key over the program beside it and restarts it with the session and the queue', { timeout: 240_000 }, async () => {
    const copy = installedCopy();
    // The same program with a marker behind it: a different file that still runs.
    const packageBytes = Buffer.concat([fs.readFileSync(PROGRAM), Buffer.from('\nupdate 0.3.0\n')]);
    const unpublish = publish('0.3.0', 'Подписанный пакет', packageBytes);
    const account = DEMO_ACCOUNTS.find((a) => a.email === 'user@tarvel.example')!;
    const list = (await (await fetch(`${service.baseUrl}/api/v1/samples?limit=100`)).json()) as { items: { id: string; title: string; file_path: string; sample_pack?: { id: string; title: string } }[] };
    const sample = list.items.find((s) => s.sample_pack?.title === 'Midnight Trap Drums' && s.file_path.endsWith('.wav'))!;
    const store = DesktopApp.store;
    const queued = async () => (await app!.evaluate(`JSON.parse(JSON.stringify(${store('download')}.queue))`)).value as { sampleId: string; status: string; error?: string }[];
    try {
      app = await DesktopApp.start(display, { program: copy.program });
      await app.loaded('/');
      await app.signIn(account);
      await shown('update-notice');
      assert.equal(await text('update-version'), '0.3.0');
      const downloads = path.join(app.home, 'Samples');
      fs.mkdirSync(downloads);
      // Queued just before "Обновить": what the old process stored last must reach the new one.
      await app.evaluate(`(() => {
        const downloads = ${store('download')};
        downloads.downloadFolder = ${JSON.stringify(downloads)};
        downloads.enqueue(${JSON.stringify({ id: `${sample.sample_pack!.id}-${sample.id}`, sampleId: sample.id, packId: sample.sample_pack!.id, packTitle: sample.sample_pack!.title, title: sample.title, filename: 'queued.wav' })});
        return true;
      })()`);
      const first = app.child.pid!;
      await click('update-install');
      assert.deepEqual(await app.exited, { code: 0, signal: null });
      assert.equal(sha256(fs.readFileSync(copy.program)), sha256(packageBytes));
      assert.equal(fs.statSync(copy.program).mode & 0o777, 0o755);
      assert.deepEqual(fs.readdirSync(copy.folder), ['tarvel']);
      await waitFor('the restarted program', () => processesOf(copy.program).some((pid) => pid !== first) || undefined);

      await app.reattach();
      await app.loaded('/');
      await waitFor('the session in the restarted program', async () =>
        (await app!.evaluate(`(document.querySelector('[data-testid=nav-user]')?.innerText ?? '').includes(${JSON.stringify(account.email)})`)).value === true);
      const entry = await waitFor('the queued download in the restarted program', async () => {
        const entries = await queued();
        assert.equal(entries.length, 1);
        assert.equal(entries[0]!.sampleId, sample.id);
        return ['done', 'error'].includes(entries[0]!.status) ? entries[0] : undefined;
      }, 60_000);
      assert.deepEqual([entry.status, entry.error], ['done', undefined]);
      assert.ok(fs.existsSync(path.join(downloads, sample.sample_pack!.title, 'queued.wav')));
    } finally {
      unpublish();
      await removeCopy(copy);
    }
  });
});
