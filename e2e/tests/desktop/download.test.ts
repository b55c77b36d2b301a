// A download queued in the desktop program's page asks for the download folder, and lands, tagged,
// in the pack's folder under it, beside the pack's readme.txt.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../lib/web.ts';

const settings = JSON.parse(fs.readFileSync(path.resolve(import.meta.dirname, '../../../config/settings.json'), 'utf8'));

interface Sample {
  id: string;
  title: string;
  file_path: string;
  sample_pack: { id: string; title: string } | null;
}

/** The INFO entries of a WAV file's LIST chunks, by their four-letter ids. */
function wavInfo(file: string): Record<string, string> {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.subarray(0, 4).toString('latin1'), 'RIFF');
  const info: Record<string, string> = {};
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.subarray(at, at + 4).toString('latin1');
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'LIST' && bytes.subarray(at + 8, at + 12).toString('latin1') === 'INFO') {
      for (let sub = at + 12; sub + 8 <= at + 8 + size;) {
        const length = bytes.readUInt32LE(sub + 4);
        info[bytes.subarray(sub, sub + 4).toString('latin1')] = bytes.subarray(sub + 8, sub + 8 + length).toString('utf8').replace(/\0+$/, '');
        sub += 8 + length + (length % 2);
      }
    }
    at += 8 + size + (size % 2);
  }
  return info;
}

describe('download queue in the desktop program', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp;
  let outside: string;

  before(async () => {
    // Outside the folders the page may write to until the user picks it.
    outside = fs.mkdtempSync(path.join('/var/tmp', 'tarvel-e2e-downloads-'));
    display = await VirtualDisplay.start();
    service = await LocalService.start();
    app = await DesktopApp.start(display);
    await app.loaded('/');
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    await display?.stop();
    fs.rmSync(outside, { recursive: true, force: true });
  });

  // The page asks without a title, so the picker has the toolkit's own.
  const pickFolder = (folder: string, picked: () => Promise<boolean>) => display.chooseFolder('Выберите папку для скачивания', folder, picked);

  const store = DesktopApp.store;

  it('saves a queued sample into the pack folder with its tags and the readme', { timeout: 180_000 }, async () => {
    const list = (await (await fetch(`${service.baseUrl}/api/v1/samples?limit=100`)).json()) as { items: Sample[] };
    const sample = list.items.find((s) => s.sample_pack?.title === 'Midnight Trap Drums' && s.file_path.endsWith('.wav'))!;
    assert.ok(sample, 'a WAV sample of the demo catalogue');
    await app.signIn(DEMO_ACCOUNTS.find((a) => a.email === 'user@tarvel.example')!);

    const folder = outside;
    const filename = `${sample.title.replace(/[/\\:*?"<>|]/g, '_').trim()}.wav`;
    await app.evaluate(`(() => {
      const downloads = ${store('download')};
      downloads.enqueue(${JSON.stringify({
        id: `${sample.sample_pack!.id}-${sample.id}`,
        sampleId: sample.id,
        packId: sample.sample_pack!.id,
        packTitle: sample.sample_pack!.title,
        title: sample.title,
        filename,
      })});
      return true;
    })()`);
    await pickFolder(folder, async () => (await app.evaluate(`${store('download')}.downloadFolder`)).value === folder);
    const entry = await waitFor('the finished entry', async () => {
      const { value } = await app.evaluate(`JSON.parse(JSON.stringify(${store('download')}.queue[0]))`);
      const item = value as { status: string; savedPath?: string; error?: string };
      if (item.status === 'error') throw new Error(`the download failed: ${item.error}`);
      return item.status === 'done' ? item : undefined;
    }, 60_000);

    const packFolder = path.join(folder, 'Midnight Trap Drums');
    assert.equal(entry.savedPath, path.join(packFolder, filename));
    assert.deepEqual(wavInfo(entry.savedPath!), {
      INAM: sample.title,
      IART: 'Midnight Trap Drums',
      ICMT: `Downloaded from ${settings.sample_page_base_url}${sample.id}`,
    });
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(
      fs.readFileSync(path.join(packFolder, 'readme.txt'), 'utf8'),
      `Сэмплы скачаны с TARVEL — ${settings.site_url}\nПак: Midnight Trap Drums\nДата: ${today}\n`,
    );
    assert.deepEqual(fs.readdirSync(packFolder).sort(), [filename, 'readme.txt'].sort());
    // The queue and the folder are stored for the next start (the entry's last change soon after it).
    await waitFor('the finished entry stored', async () => {
      const { value } = await app.evaluate(`[localStorage.getItem('tarvel_download_folder'), JSON.parse(localStorage.getItem('tarvel_download_queue'))[0].status]`);
      return JSON.stringify(value) === JSON.stringify([folder, 'done']) ? true : undefined;
    });
  });
});
