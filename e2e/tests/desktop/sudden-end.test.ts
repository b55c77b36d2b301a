// The program ended by the system right after a change: SIGTERM (a logout, a shutdown) ends it as
// the tray's "Выйти" does, with code 0; after SIGKILL nothing the page had stored is lost either.
// Either way the next start is signed in, shows the folder, keeps the queue, knows a finished pack
// as downloaded and finishes a pack the end cut off.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../lib/web.ts';

interface Entry {
  sampleId: string;
  packId: string;
  status: string;
  error?: string;
}

interface Pack {
  id: string;
  title: string;
  sampleCount: number;
}

const USER = DEMO_ACCOUNTS.find((a) => a.email === 'user@tarvel.example')!;
const store = DesktopApp.store('download');

describe('the program ended by a signal', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp | undefined;
  let home: string | undefined;
  // A pack downloaded whole before the end, and one the end cuts off.
  let finished: Pack;
  let cut: Pack;

  before(async () => {
    display = await VirtualDisplay.start();
    service = await LocalService.start();
    const { items } = (await (await fetch(`${service.baseUrl}/api/v1/sample-packs?limit=100`)).json()) as { items: { id: string; title: string }[] };
    const packs = await Promise.all(items.map(async (pack) => {
      const { total } = (await (await fetch(`${service.baseUrl}/api/v1/samples?pack_id=${pack.id}&limit=1`)).json()) as { total: number };
      return { id: pack.id, title: pack.title, sampleCount: total };
    }));
    // The pack cut off is the one the resume test knows; the finished one is a small one.
    cut = packs.find((pack) => pack.title === 'House Grooves Vol.1')!;
    assert.ok(cut, 'the demo pack House Grooves Vol.1');
    finished = packs.filter((pack) => pack.sampleCount >= 4 && pack.id !== cut.id).sort((a, b) => a.sampleCount - b.sampleCount)[0]!;
    assert.ok(finished, 'a second demo pack');
  });

  after(async () => {
    await app?.stop();
    if (home) fs.rmSync(home, { recursive: true, force: true });
    await service?.stop();
    await display?.stop();
  });

  async function entries(): Promise<Entry[]> {
    const { value } = await app!.evaluate(`JSON.parse(JSON.stringify(${store}.queue))`);
    return value as Entry[];
  }
  const ofPack = (list: Entry[], pack: Pack) => list.filter((entry) => entry.packId === pack.id);

  async function openPack(pack: Pack): Promise<void> {
    await app!.navigate(`tarvel://localhost/sample-pack/${pack.id}`);
    await app!.loaded(`/sample-pack/${pack.id}`);
  }

  // The whole-pack button's text once it can be pressed.
  async function packButton(): Promise<string> {
    return waitFor('the whole-pack button', async () => (await app!.evaluate(`document.querySelector('[data-testid="pack-download"]:not([disabled])')?.innerText.trim()`)).value as string | undefined);
  }

  for (const signal of ['SIGTERM', 'SIGKILL'] as const) {
    it(`keeps everything the page stored after ${signal}`, { timeout: 500_000 }, async () => {
      if (home) fs.rmSync(home, { recursive: true, force: true });
      home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-signal-'));
      const folder = path.join(home, 'Samples');
      app = await DesktopApp.start(display, { home });
      await app.loaded('/');
      await app.signIn(USER);
      await app.evaluate(`(${store}.downloadFolder = ${JSON.stringify(folder)}, true)`);

      await openPack(finished);
      assert.equal(await packButton(), 'Скачать весь пак');
      await app.evaluate(`(document.querySelector('[data-testid="pack-download"]').click(), true)`);
      await waitFor('the first pack downloaded', async () => {
        const list = ofPack(await entries(), finished);
        return list.length === finished.sampleCount && list.every((entry) => entry.status === 'done') ? true : undefined;
      }, 180_000);

      // The cut is made certain: two download addresses pass, the others are held on their way,
      // so two files are saved and the entries after them wait.
      await openPack(cut);
      await packButton();
      // The page's own requests go through its fetch at the moment they are made.
      await app.evaluate(`(() => {
        const send = window.fetch;
        let passed = 0;
        window.fetch = function (input, init) {
          const url = input instanceof Request ? input.url : String(input);
          if (/\\/api\\/v1\\/samples\\/[^/]+\\/download/.test(url) && passed++ >= 2) return new Promise(() => {});
          return send.call(this, input, init);
        };
        return true;
      })()`);
      await app.evaluate(`(document.querySelector('[data-testid="pack-download"]').click(), true)`);
      let seen: string[] = [];
      await waitFor('two files of the second pack saved and the others on their way', async () => {
        const list = ofPack(await entries(), cut);
        seen = list.map((entry) => entry.error ?? entry.status);
        return list.length === cut.sampleCount && list.filter((entry) => entry.status === 'done').length === 2 && list.some((entry) => entry.status === 'downloading') ? true : undefined;
      }, 180_000).catch((error: Error) => {
        throw new Error(`${error.message}; entries: ${seen.join(', ')}`);
      });
      // What the page has stored by now is what the end finds: the queue as it stands in local
      // storage, and a bridge call made after it has answered, so the shell has had every change.
      await waitFor('the queue stored as it stands', async () => {
        const { value } = await app!.evaluate(`JSON.stringify(JSON.parse(localStorage.getItem('tarvel_download_queue')).map((e) => e.status)) === JSON.stringify(${store}.queue.map((e) => e.status))`);
        return value === true ? true : undefined;
      });
      const shown = await app.evaluate(`new Promise((resolve) => setTimeout(resolve)).then(() => window.__TARVEL_BRIDGE__.invoke('plugin:path|resolve_directory', { directory: 'Download' }))`);
      assert.equal(shown.error, undefined);

      const cache = path.join(home, 'tmp', 'tarvel_samples');
      fs.mkdirSync(cache, { recursive: true });
      fs.writeFileSync(path.join(cache, 'kick.wav'), 'RIFF');
      const stateFile = path.join(home, '.config', 'tarvel', 'window_state.json');
      fs.rmSync(stateFile, { force: true });
      process.kill(app.child.pid!, signal);
      const ended = await app.exited;
      // The engine's helpers of a killed program are left behind; nothing of the next start needs them.
      try { process.kill(-app.child.pid!, 'SIGKILL'); } catch { /* gone with it */ }
      if (signal === 'SIGTERM') {
        assert.deepEqual(ended, { code: 0, signal: null });
        assert.equal(fs.existsSync(cache), false, 'the temporary cache deleted');
        assert.ok(fs.existsSync(stateFile), 'the window state saved');
      } else {
        assert.equal(ended.signal, 'SIGKILL');
      }
      await app.stop();

      app = await DesktopApp.start(display, { home });
      await app.loaded('/');
      await waitFor('the signed-in shell', async () => ((await app!.evaluate(`document.querySelector('[data-testid=nav-user]')?.innerText ?? ''`)).value as string).includes(USER.email) || undefined);
      const done = await waitFor('the cut pack finished', async () => {
        const list = await entries();
        const failed = list.find((entry) => entry.status === 'error');
        if (failed) throw new Error(`an entry failed after the restart: ${failed.error}`);
        const rest = ofPack(list, cut);
        return rest.length === cut.sampleCount && rest.every((entry) => entry.status === 'done') ? list : undefined;
      }, 180_000);
      assert.equal(ofPack(done, finished).length, finished.sampleCount, 'the finished pack kept in the queue');
      assert.equal(fs.readdirSync(path.join(folder, cut.title)).filter((name) => name !== 'readme.txt').length, cut.sampleCount);

      await openPack(finished);
      await waitFor('the finished pack shown as downloaded', async () => (await app!.evaluate(`document.querySelector('[data-testid="pack-download"][disabled]')?.innerText.trim() === 'Загружено'`)).value === true || undefined).catch(async (error: Error) => {
        const { value } = await app!.evaluate(`JSON.stringify({ button: document.querySelector('[data-testid="pack-download"]')?.outerHTML, status: ${store}.getPackDownloadStatus(${JSON.stringify(finished.id)}, null), onDisk: ${store}.entriesOfPack(${JSON.stringify(finished.id)}).map((e) => [e.status, ${store}.isOnDisk(e), e.savedPath]) })`);
        throw new Error(`${error.message}; ${value}`);
      });
      await app.navigate('tarvel://localhost/downloads');
      await app.loaded('/downloads');
      const shownFolder = await waitFor('the download folder shown', async () => (await app!.evaluate(`document.querySelector('[data-testid="download-folder"]')?.innerText`)).value as string | undefined);
      assert.equal(shownFolder, folder);
      await app.stop();
      app = undefined;
    });
  }
});
