// Whole packs downloaded from their pack page in the desktop program land in their folders with the
// extension of each sample's audio and its tags, read back by exiftool; a pack the user may not
// download explains the refusal in the refusal dialog.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../lib/web.ts';

const run = promisify(execFile);

interface Pack {
  id: string;
  title: string;
}

interface Sample {
  id: string;
  title: string;
  file_path: string;
}

interface Entry {
  sampleId: string;
  packId: string;
  status: string;
  error?: string;
  savedPath?: string;
}

/** Title and artist as exiftool reads them from the file's own tags (RIFF INFO, ID3, Vorbis comments). */
async function tagsOf(file: string): Promise<{ title: unknown; artist: unknown }> {
  const { stdout } = await run('exiftool', ['-json', '-Title', '-Artist', file]);
  const [read] = JSON.parse(stdout) as { Title?: unknown; Artist?: unknown }[];
  return { title: read?.Title, artist: read?.Artist };
}

describe('whole-pack download in the desktop program', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp;
  let folder: string;
  const store = DesktopApp.store('download');

  before(async () => {
    display = await VirtualDisplay.start();
    service = await LocalService.start();
    app = await DesktopApp.start(display);
    await app.loaded('/');
    await app.signIn(DEMO_ACCOUNTS.find((a) => a.email === 'user@tarvel.example')!);
    // Below the home folder, which the page may write to.
    folder = path.join(app.home, 'Samples');
    await app.evaluate(`(${store}.downloadFolder = ${JSON.stringify(folder)}, true)`);
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    await display?.stop();
  });

  async function packNamed(title: string): Promise<Pack> {
    const answer = (await (await fetch(`${service.baseUrl}/api/v1/sample-packs?limit=100`)).json()) as { items: Pack[] };
    const pack = answer.items.find((p) => p.title === title);
    assert.ok(pack, `the demo pack ${title}`);
    return pack;
  }

  async function samplesOf(pack: Pack): Promise<Sample[]> {
    const answer = (await (await fetch(`${service.baseUrl}/api/v1/samples?pack_id=${pack.id}&limit=100`)).json()) as { items: Sample[] };
    return answer.items;
  }

  async function entriesOf(pack: Pack): Promise<Entry[]> {
    const { value } = await app.evaluate(`JSON.parse(JSON.stringify(${store}.queue.filter((item) => item.packId === ${JSON.stringify(pack.id)})))`);
    return value as Entry[];
  }

  async function openPack(pack: Pack): Promise<void> {
    await app.navigate(`tarvel://localhost/sample-pack/${pack.id}`);
    await app.loaded(`/sample-pack/${pack.id}`);
    await waitFor('the whole-pack button', async () => (await app.evaluate(`!!document.querySelector('[data-testid="pack-download"]:not([disabled])')`)).value === true);
  }

  for (const [title, extension] of [['Lo-Fi Keys & Dust', 'mp3'], ['House Grooves Vol.1', 'flac'], ['Midnight Trap Drums', 'wav']] as const) {
    it(`saves every ${extension} sample of ${title} as .${extension}, tagged`, { timeout: 240_000 }, async () => {
      const pack = await packNamed(title);
      const samples = await samplesOf(pack);
      assert.ok(samples.length > 0 && samples.every((s) => s.file_path.endsWith(`.${extension}`)), `the samples of ${title} are ${extension}`);
      await openPack(pack);
      await app.evaluate(`(document.querySelector('[data-testid="pack-download"]').click(), true)`);
      const entries = await waitFor('every sample of the pack done', async () => {
        const list = await entriesOf(pack);
        const failed = list.find((entry) => entry.status === 'error');
        if (failed) throw new Error(`a download failed: ${failed.error}`);
        return list.length === samples.length && list.every((entry) => entry.status === 'done') ? list : undefined;
      }, 180_000);

      const packFolder = path.join(folder, title);
      const files = fs.readdirSync(packFolder).filter((name) => name !== 'readme.txt');
      assert.equal(files.length, samples.length);
      for (const name of files) assert.equal(path.extname(name), `.${extension}`, name);
      for (const sample of samples) {
        const saved = entries.find((entry) => entry.sampleId === sample.id)!.savedPath!;
        assert.equal(path.dirname(saved), packFolder);
        assert.deepEqual(await tagsOf(saved), { title: sample.title, artist: title }, saved);
      }
      await waitFor('the pack to count as downloaded', async () =>
        (await app.evaluate(`document.querySelector('[data-testid="pack-download"]').textContent.trim()`)).value === 'Загружено');
    });
  }

  it('offers a downloaded pack whose folder was deleted again, on its button and its rows, and fetches it whole', { timeout: 240_000 }, async () => {
    const pack = await packNamed('House Grooves Vol.1');
    const samples = await samplesOf(pack);
    const packFolder = path.join(folder, pack.title);
    assert.equal(fs.readdirSync(packFolder).filter((name) => name !== 'readme.txt').length, samples.length, 'downloaded by the test before');
    fs.rmSync(packFolder, { recursive: true });
    await openPack(pack);
    assert.equal((await app.evaluate(`document.querySelector('[data-testid="pack-download"]').textContent.trim()`)).value, 'Скачать весь пак');
    await waitFor('every row offering its download', async () => {
      const { value } = await app.evaluate(`[...document.querySelectorAll('[data-asset-item]')].map((row) => row.querySelector('[title="Скачать"]') !== null && row.querySelector('[title="Показать в папке"]') === null)`);
      const rows = value as boolean[];
      return rows.length > 0 && rows.every(Boolean) || undefined;
    });
    await app.evaluate(`(document.querySelector('[data-testid="pack-download"]').click(), true)`);
    // The entries of the first download stay done until the new ones replace them: the disk tells.
    const saved = () => (fs.existsSync(packFolder) ? fs.readdirSync(packFolder).filter((name) => name !== 'readme.txt').length : 0);
    await waitFor('every sample of the pack saved again', async () => {
      const list = await entriesOf(pack);
      const failed = list.find((entry) => entry.status === 'error');
      if (failed) throw new Error(`a download failed: ${failed.error}`);
      return saved() === samples.length && list.length === samples.length && list.every((entry) => entry.status === 'done') ? list : undefined;
    }, 180_000);
    await waitFor('the pack to count as downloaded', async () =>
      (await app.evaluate(`document.querySelector('[data-testid="pack-download"]').textContent.trim()`)).value === 'Загружено');
  });

  it('explains a pack that needs a linked Telegram account in the refusal dialog', { timeout: 120_000 }, async () => {
    const pack = await packNamed('Members Only Kit');
    await openPack(pack);
    await app.evaluate(`(document.querySelector('[data-testid="pack-download"]').click(), true)`);
    const text = await waitFor('the refusal dialog', async () =>
      (await app.evaluate(`document.querySelector('[data-testid="download-refusal-text"]')?.textContent ?? null`)).value as string | null || undefined, 60_000);
    assert.equal(text, 'Чтобы скачать этот пак, привяжите аккаунт Telegram.');
    const { value: buttons } = await app.evaluate(`[...document.querySelectorAll('[data-testid="download-refusal"] button:not([data-slot="dialog-close"])')].map((b) => b.textContent.trim())`);
    assert.deepEqual(buttons, ['Привязать Telegram']);
    const entries = await waitFor('the refused entries to end', async () => {
      const list = await entriesOf(pack);
      return list.length > 0 && list.every((entry) => entry.status === 'error') ? list : undefined;
    }, 60_000);
    assert.ok(entries.every((entry) => entry.error === 'Чтобы скачать этот пак, привяжите аккаунт Telegram.'), JSON.stringify(entries));
    assert.equal(fs.existsSync(path.join(folder, pack.title)), false);
  });
});
