// Download queue with a long history: a pack of 20 small WAV samples is built in the local service
// and downloaded from its pack page in the desktop program, once with 5,000 finished entries of
// other packs in the stored queue (as a producer's history grows: nothing trims it) and once with
// none, alternately for a few rounds. Each round starts from a reload, as a start of the program
// does. Printed: the median pack time of each, their ratio, and the longest frame of each (the
// time between two animation frames of the page while the pack downloads).
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../e2e/lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../e2e/lib/web.ts';
import { apiAs, median } from '../lib/service.ts';

const run = promisify(execFile);
const ROUNDS = Number(process.argv[2] ?? 3);
const SAMPLES = 20;
const HISTORY = 5000;
const PACK_TITLE = 'Bench History Pack';

const account = (email: string) => DEMO_ACCOUNTS.find((a) => a.email === email)!;
const ADMIN = account('admin@tarvel.example');
const USER = account('user@tarvel.example');

/** Uploads a pack of short WAV files as the demo administrator; answers its id once analysed. */
async function buildPack(service: LocalService, scratch: string): Promise<string> {
  const admin = await apiAs(service.baseUrl, ADMIN);
  const { id: packId } = await admin<{ id: string }>('POST', '/admin/sample-packs', { title: PACK_TITLE, description: 'Benchmark pack' });
  const ids: string[] = [];
  for (let i = 1; i <= SAMPLES; i++) {
    const title = `History Bench ${String(i).padStart(2, '0')}`;
    const file = path.join(scratch, `${title}.wav`);
    await run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', file, 'synth', '0.5', 'pinknoise', 'vol', '0.3']);
    const slot = await admin<{ upload_url: string; object_key: string }>('POST', '/admin/samples/upload-url');
    const put = await fetch(slot.upload_url, { method: 'PUT', body: fs.readFileSync(file) });
    if (!put.ok) throw new Error(`upload of ${title} answered ${put.status}`);
    const created = await admin<{ id: string }>('POST', '/admin/samples', {
      title, file_path: slot.object_key, sample_type: 'one_shot', detect_key: false, tag_with_quorvane: false,
    });
    ids.push(created.id);
  }
  await admin('POST', `/admin/sample-packs/${packId}/samples`, { sample_ids: ids });
  await waitFor('the service to analyse every sample', async () => {
    const answer = await (await fetch(`${service.baseUrl}/api/v1/samples?pack_id=${packId}&limit=100`)).json() as { total: number };
    return answer.total === SAMPLES ? true : undefined;
  }, 600_000);
  return packId;
}

/** Finished entries of 250 other packs of 20 samples each, newest first, as the queue stores them. */
function history(folder: string): string {
  const entries = Array.from({ length: HISTORY }, (_, i) => {
    const pack = Math.floor(i / 20);
    const packId = `00000000-0000-4000-8000-${String(pack).padStart(12, '0')}`;
    const sampleId = `00000000-0000-4000-9000-${String(i).padStart(12, '0')}`;
    const packTitle = `Old Pack ${pack}`;
    const title = `Old Sample ${i}`;
    return {
      id: `${packId}-${sampleId}`, sampleId, packId, packTitle, title, filename: `${title}.wav`,
      status: 'done', progress: 100, addedAt: 1_700_000_000_000 - i * 1000, savedPath: `${folder}/${packTitle}/${title}.wav`,
    };
  });
  return JSON.stringify(entries);
}

interface Round {
  ms: number;
  longestFrameMs: number;
}


async function round(app: DesktopApp, packId: string, folder: string, stored: string): Promise<Round> {
  const store = DesktopApp.store('download');
  // Through the store, which stores it as it does its own, also when the page goes away.
  await app.evaluate(`(${store}.queue = JSON.parse(${JSON.stringify(stored)}), ${store}.downloadFolder = ${JSON.stringify(folder)}, new Promise((resolve) => setTimeout(resolve)))`);
  await app.navigate(`tarvel://localhost/sample-pack/${packId}`);
  await app.loaded(`/sample-pack/${packId}`);
  await waitFor('the whole-pack button', async () => (await app.evaluate(`!!document.querySelector('[data-testid="pack-download"]:not([disabled])')`)).value === true);
  // The page's own start is over before the click, as it is before a person's.
  await waitFor('the scroll bars set up', async () => (await app.evaluate(`!!document.querySelector('.os-scrollbar')`)).value === true);
  const { value } = await app.evaluate(`(async () => {
    const store = ${store};
    const packId = ${JSON.stringify(packId)};
    const mine = () => store.queue.filter((item) => item.packId === packId);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    let last = performance.now();
    let longest = 0;
    let running = true;
    const frame = (now) => {
      longest = Math.max(longest, now - last);
      last = now;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const start = performance.now();
    document.querySelector('[data-testid="pack-download"]').click();
    await new Promise((resolve, reject) => {
      const look = () => {
        const entries = mine();
        const failed = entries.find((item) => item.status === 'error');
        if (failed) return reject(failed.error);
        if (entries.length === ${SAMPLES} && entries.every((item) => item.status === 'done')) return resolve();
        setTimeout(look, 5);
      };
      look();
    });
    const ms = performance.now() - start;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    running = false;
    return { ms, longestFrameMs: longest };
  })()`, 600_000);
  return value as Round;
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-bench-history-'));
const display = await VirtualDisplay.start();
const service = await LocalService.start();
let app: DesktopApp | undefined;
let packId: string | undefined;
try {
  console.log(`building a pack of ${SAMPLES} samples ...`);
  packId = await buildPack(service, scratch);
  app = await DesktopApp.start(display);
  await app.loaded('/');
  await app.signIn(USER);
  const folder = path.join(app.home, 'Bench');
  const long = history(folder);
  const results: Record<'none' | 'long', Round[]> = { none: [], long: [] };
  for (let n = 1; n <= ROUNDS; n++) {
    for (const kind of ['none', 'long'] as const) {
      fs.rmSync(path.join(folder, PACK_TITLE), { recursive: true, force: true });
      results[kind].push(await round(app, packId, folder, kind === 'long' ? long : '[]'));
    }
    console.log(`round ${n}: no history ${results.none.at(-1)!.ms.toFixed(0)} ms, ${HISTORY} entries ${results.long.at(-1)!.ms.toFixed(0)} ms`);
  }
  const none = median(results.none.map((r) => r.ms));
  const long_ = median(results.long.map((r) => r.ms));
  const frame = (kind: 'none' | 'long') => Math.max(...results[kind].map((r) => r.longestFrameMs)).toFixed(0);
  console.log(`${SAMPLES}-sample pack, ${ROUNDS} rounds, medians: no history ${(none / 1000).toFixed(2)} s, ${HISTORY} finished entries ${(long_ / 1000).toFixed(2)} s`);
  console.log(`longest frame while downloading: no history ${frame('none')} ms, ${HISTORY} entries ${frame('long')} ms (goal <= 50 ms)`);
  console.log(`ratio long history / none: ${(long_ / none).toFixed(2)} (goal <= 1.20)`);
} finally {
  await app?.stop();
  if (packId) await (await apiAs(service.baseUrl, ADMIN))('DELETE', `/admin/sample-packs/${packId}`).catch(() => {});
  await service.stop();
  await display.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
