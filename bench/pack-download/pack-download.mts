// Whole-pack download benchmark: a pack of 100 samples (WAV, MP3 and FLAC, 100 KB to 2 MB each)
// is built in the local service, then downloaded in the desktop program from its pack page, from
// the enqueue of the whole pack to the last file saved and tagged, against its peer: curl with at
// most three transfers in flight fetching the same signed addresses into a folder and `sync` of
// the files and the folder (the program's files are on the disk when it says they are done),
// followed by our tag command over the same files. Both run alternately for a few rounds; medians are printed.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { DesktopApp, LocalService, ROOT, VirtualDisplay, waitFor } from '../../e2e/lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../e2e/lib/web.ts';
import { apiAs, median } from '../lib/service.ts';

const run = promisify(execFile);
const ROUNDS = Number(process.argv[2] ?? 3);
const SAMPLES = 100;
const FORMATS = ['wav', 'mp3', 'flac'] as const;
type Format = (typeof FORMATS)[number];
// Bytes per second of each format as generated below, to aim at a file size.
const BYTE_RATE: Record<Format, number> = { wav: 176_400, mp3: 40_000, flac: 82_000 };
const MIN_BYTES = 100_000;
const MAX_BYTES = 2_000_000;
const PACK_TITLE = 'Bench Pack 100';
const TAG_LIST = path.join(ROOT, 'build', 'bench-pack-download', 'tag_list');
const CONCURRENCY = 3;

const account = (email: string) => DEMO_ACCOUNTS.find((a) => a.email === email)!;
const ADMIN = account('admin@tarvel.example');
const USER = account('user@tarvel.example');

interface PlannedSample {
  title: string;
  format: Format;
  bytes: number;
}

interface BenchSample {
  id: string;
  title: string;
  file_path: string;
}

async function pool<T>(items: T[], workers: number, job: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  await Promise.all(Array.from({ length: workers }, async () => {
    while (next < items.length) await job(items[next++]);
  }));
}

// Sizes spread evenly over the range, in a shuffled order, formats taking turns.
function plan(): PlannedSample[] {
  return Array.from({ length: SAMPLES }, (_, i) => {
    const spread = ((i * 37) % SAMPLES) / (SAMPLES - 1);
    const format = FORMATS[i % FORMATS.length];
    return { title: `Bench ${format.toUpperCase()} ${String(i + 1).padStart(3, '0')}`, format, bytes: Math.round(MIN_BYTES + spread * (MAX_BYTES - MIN_BYTES)) };
  });
}

// Pink noise under a tone, so that FLAC does not shrink it to nothing.
async function synthesise(sample: PlannedSample, folder: string): Promise<string> {
  const seconds = (sample.bytes / BYTE_RATE[sample.format]).toFixed(2);
  const wav = path.join(folder, `${sample.title}.wav`);
  await run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', seconds, 'pinknoise', 'synth', seconds, 'sine', 'mix', '330', 'vol', '0.4']);
  if (sample.format === 'wav') return wav;
  const file = path.join(folder, `${sample.title}.${sample.format}`);
  if (sample.format === 'mp3') await run('lame', ['--quiet', '-b', '320', wav, file]);
  else await run('flac', ['--silent', '-f', '-o', file, wav]);
  fs.rmSync(wav);
  return file;
}

/** Uploads the pack as the demo administrator; answers its id once every sample is analysed. */
async function buildPack(service: LocalService, scratch: string): Promise<{ packId: string; samples: BenchSample[]; sizes: Map<string, number> }> {
  const admin = await apiAs(service.baseUrl, ADMIN);
  const { id: packId } = await admin<{ id: string }>('POST', '/admin/sample-packs', { title: PACK_TITLE, description: 'Benchmark pack' });
  const planned = plan();
  const ids: string[] = [];
  const sizes = new Map<string, number>();
  await pool(planned, Math.max(2, os.cpus().length), async (sample) => {
    const file = await synthesise(sample, scratch);
    const slot = await admin<{ upload_url: string; object_key: string }>('POST', '/admin/samples/upload-url');
    const bytes = fs.readFileSync(file);
    const put = await fetch(slot.upload_url, { method: 'PUT', body: bytes });
    if (!put.ok) throw new Error(`upload of ${sample.title} answered ${put.status}`);
    fs.rmSync(file);
    const created = await admin<{ id: string }>('POST', '/admin/samples', {
      title: sample.title, file_path: slot.object_key, sample_type: 'one_shot', detect_key: false, tag_with_quorvane: false,
    });
    ids.push(created.id);
    sizes.set(created.id, bytes.length);
  });
  await admin('POST', `/admin/sample-packs/${packId}/samples`, { sample_ids: ids });
  const samples = await waitFor('the service to analyse every sample', async () => {
    const answer = await (await fetch(`${service.baseUrl}/api/v1/samples?pack_id=${packId}&limit=100`)).json() as { items: BenchSample[]; total: number };
    return answer.total === SAMPLES ? answer.items : undefined;
  }, 600_000);
  return { packId, samples, sizes };
}

/** When each file of the pack started, was saved and was done, in the page's milliseconds. */
interface Marks {
  start?: number;
  saved?: number;
  done?: number;
  error?: string;
}

interface Round {
  totalMs: number;
  /** From the click on the whole-pack button to the first entry in the queue. */
  prepareMs: number;
  gapSumMs: number;
  gapMaxMs: number;
  /** The download-address request, as the page's resource timing saw it. */
  linkMs: number;
  /** From the address to the file saved: pack folder, readme and download_file. */
  saveMs: number;
  tagMs: number;
}


/**
 * The time in the queue between files, while files waited: three transfer slots free at the
 * enqueue, one more at the end of each file's transfer (its file saved), and each start takes the
 * slot that has been free longest.
 */
function queueGaps(t0: number, files: Marks[]): { sum: number; max: number } {
  const starts = files.map((m) => m.start!).sort((a, b) => a - b);
  const frees = [...Array(CONCURRENCY).fill(t0), ...files.map((m) => m.saved!)].sort((a, b) => a - b);
  let taken = 0;
  let sum = 0;
  let max = 0;
  for (const start of starts) {
    if (taken < frees.length && frees[taken] <= start) {
      const gap = start - frees[taken++];
      sum += gap;
      max = Math.max(max, gap);
    }
  }
  return { sum, max };
}

async function ourRound(app: DesktopApp, packId: string, folder: string): Promise<Round> {
  const store = DesktopApp.store('download');
  await app.evaluate(`(${store}.clearAll(), ${store}.downloadFolder = ${JSON.stringify(folder)}, true)`);
  await app.navigate(`tarvel://localhost/sample-pack/${packId}`);
  await app.loaded(`/sample-pack/${packId}`);
  await waitFor('the whole-pack button', async () => (await app.evaluate(`!!document.querySelector('[data-testid="pack-download"]:not([disabled])')`)).value === true);
  // The page's own start ends before the click, as it does before a person's: the custom scroll
  // bars are set up once the page is first idle, a one-off restyle of the whole page (about 0.2 s
  // here) that a click right after the load would count as the queue's.
  await waitFor('the scroll bars set up', async () => (await app.evaluate(`!!document.querySelector('.os-scrollbar')`)).value === true);
  // Every change of an entry's status or saved file is seen at once, in the page's own clock. Each
  // entry has a watch of its own over those two fields, so a change costs the page one entry's
  // look: a watch over the whole list ran over every entry at each of a pack's hundreds of changes,
  // a cost of the measuring, not of the queue.
  await app.evaluate(`(() => {
    const store = ${store};
    const marks = {};
    const stops = [];
    const followed = new WeakSet();
    const root = document.querySelector('#app')._vnode.component.proxy;
    const follow = () => {
      for (const item of store.queue) {
        if (item.packId !== ${JSON.stringify(packId)} || followed.has(item)) continue;
        followed.add(item);
        const m = (marks[item.sampleId] ??= { queued: performance.now() });
        stops.push(root.$watch(() => [item.status, item.savedPath], () => {
          const now = performance.now();
          if (item.status === 'downloading') m.start ??= now;
          if (item.savedPath) m.saved ??= now;
          if (item.status === 'done') m.done ??= now;
          if (item.status === 'error') m.error ??= item.error;
        }, { flush: 'sync', immediate: true }));
      }
    };
    performance.clearResourceTimings();
    performance.setResourceTimingBufferSize(10000);
    stops.push(root.$watch(() => store.queue.length, follow, { flush: 'sync' }));
    window.__packBench = { marks, stop: () => stops.forEach((stop) => stop()), clickAt: performance.now() };
    document.querySelector('[data-testid="pack-download"]').click();
    return true;
  })()`);
  const result = await waitFor('every file of the pack done', async () => {
    const { value } = await app.evaluate(`(() => {
      const { marks, clickAt } = window.__packBench;
      const files = Object.values(marks);
      if (files.length < ${SAMPLES} || files.some((m) => m.done === undefined && m.error === undefined)) return undefined;
      for (const entry of performance.getEntriesByType('resource')) {
        const id = /\\/samples\\/([^/]+)\\/download/.exec(entry.name)?.[1];
        if (id && marks[id]) marks[id].link = { start: entry.startTime, end: entry.responseEnd };
      }
      return { files, clickAt };
    })()`);
    return value as { files: (Marks & { queued: number; link: { start: number; end: number } })[]; clickAt: number } | undefined;
  }, 600_000);
  await app.evaluate(`(window.__packBench.stop(), delete window.__packBench, true)`);
  const failed = result.files.find((m) => m.error !== undefined);
  if (failed) throw new Error(`a download failed: ${failed.error}`);
  const t0 = Math.min(...result.files.map((m) => m.queued));
  const end = Math.max(...result.files.map((m) => m.done!));
  const gaps = queueGaps(t0, result.files);
  return {
    totalMs: end - t0,
    prepareMs: t0 - result.clickAt,
    gapSumMs: gaps.sum,
    gapMaxMs: gaps.max,
    linkMs: median(result.files.map((m) => m.link.end - m.link.start)),
    saveMs: median(result.files.map((m) => m.saved! - m.link.end)),
    tagMs: median(result.files.map((m) => m.done! - m.saved!)),
  };
}

interface PeerRound {
  curlMs: number;
  tagMs: number;
}

const fileName = (sample: BenchSample) => `${sample.title}${path.extname(sample.file_path)}`;

async function peerRound(service: LocalService, samples: BenchSample[], folder: string): Promise<PeerRound> {
  const user = await apiAs(service.baseUrl, USER);
  // The addresses are asked for before the clock starts: the peer is handed them.
  const urls = await Promise.all(samples.map(async (s) => (await user<{ download_url: string }>('GET', `/samples/${s.id}/download`)).download_url));
  fs.mkdirSync(folder, { recursive: true });
  const config = path.join(folder, '..', `${path.basename(folder)}.curl`);
  fs.writeFileSync(config, samples.map((s, i) => `url = "${urls[i]}"\noutput = "${path.join(folder, fileName(s))}"\n`).join(''));
  const list = samples.map((s) => [path.join(folder, fileName(s)), s.title, PACK_TITLE, s.id].join('\t')).join('\n') + '\n';

  const curlStart = performance.now();
  await run('curl', ['--parallel', '--parallel-max', String(CONCURRENCY), '--fail', '--silent', '--show-error', '--config', config]);
  // The program answers a file only once it and its name are on the disk: so does the peer.
  await run('sync', [...samples.map((s) => path.join(folder, fileName(s))), folder]);
  const tagStart = performance.now();
  await new Promise<void>((resolve, reject) => {
    const tagger = spawn(TAG_LIST, [], { stdio: ['pipe', 'ignore', 'inherit'] });
    tagger.once('error', reject);
    tagger.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`tag_list exited with ${code}`))));
    tagger.stdin.end(list);
  });
  const tagEnd = performance.now();
  return { curlMs: tagStart - curlStart, tagMs: tagEnd - tagStart };
}

/** Every sample is in the folder under its title and the extension of its audio, with its bytes. */
function checkFolder(folder: string, samples: BenchSample[], sizes: Map<string, number>): void {
  for (const sample of samples) {
    const file = path.join(folder, fileName(sample));
    if (!fs.existsSync(file)) throw new Error(`missing ${file}`);
    // Tags make a file a little larger, never smaller.
    if (fs.statSync(file).size < sizes.get(sample.id)!) throw new Error(`${file} is shorter than its audio`);
  }
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-bench-pack-'));
const display = await VirtualDisplay.start();
const service = await LocalService.start();
let app: DesktopApp | undefined;
let packId: string | undefined;
try {
  console.log(`building a pack of ${SAMPLES} samples (${FORMATS.join(', ')}, ${MIN_BYTES / 1000} KB to ${MAX_BYTES / 1_000_000} MB) ...`);
  const built = await buildPack(service, scratch);
  packId = built.packId;
  const { samples, sizes } = built;
  const totalBytes = [...sizes.values()].reduce((a, b) => a + b, 0);

  app = await DesktopApp.start(display);
  await app.loaded('/');
  await app.signIn(USER);
  const ours: Round[] = [];
  const peer: PeerRound[] = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const ourFolder = path.join(app.home, 'Bench', `round-${round}`);
    ours.push(await ourRound(app, packId, ourFolder));
    checkFolder(path.join(ourFolder, PACK_TITLE), samples, sizes);
    const peerFolder = path.join(scratch, `peer-${round}`);
    peer.push(await peerRound(service, samples, peerFolder));
    checkFolder(peerFolder, samples, sizes);
    fs.rmSync(ourFolder, { recursive: true, force: true });
    fs.rmSync(peerFolder, { recursive: true, force: true });
    console.log(`round ${round}: ours ${(ours.at(-1)!.totalMs / 1000).toFixed(2)} s, peer ${((peer.at(-1)!.curlMs + peer.at(-1)!.tagMs) / 1000).toFixed(2)} s`);
  }

  const m = (pick: (r: Round) => number) => median(ours.map(pick));
  const oursMs = m((r) => r.totalMs);
  const curlMs = median(peer.map((r) => r.curlMs));
  const peerTagMs = median(peer.map((r) => r.tagMs));
  const peerMs = median(peer.map((r) => r.curlMs + r.tagMs));
  const s = (ms: number) => `${(ms / 1000).toFixed(2)} s`;
  console.log(`pack: ${SAMPLES} files, ${(totalBytes / 1_000_000).toFixed(1)} MB; ${ROUNDS} rounds, medians`);
  console.log(`desktop program, enqueue to last file done and tagged: ${s(oursMs)} (pack page preparation before the enqueue ${s(m((r) => r.prepareMs))})`);
  console.log(`  per file: download address ${m((r) => r.linkMs).toFixed(0)} ms, folder, readme and transfer ${m((r) => r.saveMs).toFixed(0)} ms, tagging ${m((r) => r.tagMs).toFixed(0)} ms`);
  console.log(`  time in the queue between files (a file's transfer end to the next file's start, over ${CONCURRENCY} slots): sum ${s(m((r) => r.gapSumMs))}, max ${m((r) => r.gapMaxMs).toFixed(0)} ms`);
  console.log(`peer, curl --parallel --parallel-max ${CONCURRENCY} then tag_list: ${s(peerMs)} (curl ${s(curlMs)}, tagging ${s(peerTagMs)})`);
  console.log(`ratio ours / peer: ${(oursMs / peerMs).toFixed(2)} (goal <= 1.20)`);
} finally {
  await app?.stop();
  if (packId) await (await apiAs(service.baseUrl, ADMIN))('DELETE', `/admin/sample-packs/${packId}`).catch(() => {});
  await service.stop();
  await display.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
