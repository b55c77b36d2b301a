import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as audio from './audio.ts';
import { hashPassword, type Role } from './auth.ts';
import type { DB } from './db.ts';
import { coverPng } from './image.ts';
import type { Storage } from './storage.ts';

const SEED_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'seed');

export interface SeedAccount { email: string; password: string; role: Role; username: string }

type Kind = audio.Hit | 'drums' | 'pad' | 'pluck' | 'bass' | 'preset';
interface SeedSample { title: string; kind: Kind; bpm?: number; key?: string | null; tags: string[] }
interface SeedPack {
  title: string; description: string; creator: string; status: string; format: 'wav' | 'mp3' | 'flac' | 'ogg';
  color: [number, number, number]; telegram_channel?: string; telegram_required?: boolean; rejection_reason?: string;
  samples: SeedSample[];
}
interface SeedTelegram {
  channels: { name: string; bot_is_admin: boolean; check_available: boolean }[];
  accounts: { id: string; telegram_username: string; user: string | null; subscriptions: string[] }[];
}

const readSeed = <T>(name: string): T => JSON.parse(fs.readFileSync(path.join(SEED_DIR, name), 'utf8')) as T;

export const seedAccounts = (): SeedAccount[] => readSeed<SeedAccount[]>('accounts.json');

const ONE_SHOTS: ReadonlySet<Kind> = new Set(['kick', 'snare', 'hat', 'clap', 'tom', 'perc']);

function synthesise(s: SeedSample, seed: number): Float32Array {
  if (ONE_SHOTS.has(s.kind)) return audio.drumHit(s.kind as audio.Hit, seed);
  if (s.kind === 'drums') return audio.drumLoop(s.bpm!, seed);
  if (s.kind === 'preset') return audio.presetTone(s.key!, seed);
  return audio.melodicLoop(s.bpm!, s.key!, seed, s.kind as 'pad' | 'pluck' | 'bass');
}

const sampleTypeOf = (k: Kind) => (k === 'preset' ? 'preset' : ONE_SHOTS.has(k) ? 'one_shot' : 'loop');

export interface SeedOptions {
  // Extra approved samples, in packs of `bulkPackSize`, for trying the app on a large catalogue.
  bulkSamples?: number;
  bulkPackSize?: number;
}

// The kinds the extra samples cycle through; a fifth of them are kicks.
const BULK_KINDS: readonly Kind[] = ['kick', 'snare', 'hat', 'pad', 'bass'];
const BULK_FORMATS = ['wav', 'mp3', 'flac'] as const;

// Fills an empty data folder with the demo catalogue. Files are written first and every row in one
// transaction at the end, so an interrupted seed leaves no rows and simply runs again at next start.
export async function seedIfEmpty(db: DB, storage: Storage, options: SeedOptions = {}): Promise<boolean> {
  if ((db.prepare('SELECT COUNT(*) AS n FROM users').get() as { n: number }).n > 0) return false;
  const { tags, packs } = readSeed<{ tags: Record<string, string[]>; packs: SeedPack[] }>('catalogue.json');
  const telegram = readSeed<SeedTelegram>('telegram.json');
  const accounts = seedAccounts();

  const userIds = new Map(accounts.map((a) => [a.email, crypto.randomUUID()]));
  const hashes = accounts.map((a) => hashPassword(a.password));
  const now = Date.now();
  const DAY = 86400_000;

  type Planned = { id: string; pack: SeedPack; packId: string; plan: SeedSample; index: number; peaks?: number[]; duration?: number; ext: string };
  const planned: Planned[] = [];
  const packIds = packs.map(() => crypto.randomUUID());
  packs.forEach((pack, p) =>
    pack.samples.forEach((plan) => planned.push({ id: crypto.randomUUID(), pack, packId: packIds[p], plan, index: planned.length, ext: pack.format })),
  );

  for (const [p, pack] of packs.entries()) storage.write('covers', `${packIds[p]}.png`, coverPng(pack.color));

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-seed-'));
  try {
    await audio.pool(planned, Math.max(2, os.cpus().length), async (s) => {
      const pcm = synthesise(s.plan, 1000 + s.index);
      s.peaks = audio.waveformPeaks(pcm);
      s.duration = Math.round((pcm.length / audio.SAMPLE_RATE) * 1000) / 1000;
      const wav = path.join(tmp, `${s.id}.wav`);
      fs.writeFileSync(wav, audio.encodeWav(pcm));
      const file = storage.filePath('samples', `${s.id}.${s.ext}`);
      if (s.ext === 'wav') fs.copyFileSync(wav, file);
      else await audio.convert(wav, file, s.ext as 'mp3' | 'flac' | 'ogg');
      const preview = storage.filePath('previews', `${s.id}.mp3`);
      if (s.ext === 'mp3') fs.copyFileSync(file, preview);
      else await audio.convert(wav, preview, 'mp3');
      fs.rmSync(wav);
    });
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  const bulk = planBulk(planned, storage, packIds[0], options);

  db.transaction(() => {
    const insTag = db.prepare('INSERT INTO tags (name, category) VALUES (?, ?)');
    for (const [category, names] of Object.entries(tags)) for (const name of names) insTag.run(name, category);
    const tagId = new Map((db.prepare('SELECT id, name FROM tags').all() as { id: number; name: string }[]).map((t) => [t.name, t.id]));

    const insUser = db.prepare('INSERT INTO users (id, email, username, password_hash, role, created_at) VALUES (?, ?, ?, ?, ?, ?)');
    accounts.forEach((a, i) => insUser.run(userIds.get(a.email), a.email, a.username, hashes[i], a.role, new Date(now - (60 - i) * DAY).toISOString()));

    const insChannel = db.prepare('INSERT INTO telegram_channels (name, bot_is_admin, check_available) VALUES (?, ?, ?)');
    for (const ch of telegram.channels) insChannel.run(ch.name, ch.bot_is_admin ? 1 : 0, ch.check_available ? 1 : 0);
    const insAccount = db.prepare('INSERT INTO telegram_accounts (id, telegram_username, user_id) VALUES (?, ?, ?)');
    const insSub = db.prepare('INSERT INTO telegram_subscriptions (account_id, channel) VALUES (?, ?)');
    for (const acc of telegram.accounts) {
      insAccount.run(acc.id, acc.telegram_username, acc.user ? userIds.get(acc.user) : null);
      for (const ch of acc.subscriptions) insSub.run(acc.id, ch);
    }

    const insPack = db.prepare(`INSERT INTO packs (id, title, description, cover_path, telegram_channel, telegram_required,
      moderation_status, rejection_reason, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`);
    packs.forEach((pack, p) =>
      insPack.run(packIds[p], pack.title, pack.description, `${packIds[p]}.png`, pack.telegram_channel ?? null,
        pack.telegram_required ? 1 : 0, pack.status, pack.rejection_reason ?? null, userIds.get(pack.creator),
        new Date(now - (40 - p) * DAY).toISOString()));

    const insSample = db.prepare(`INSERT INTO samples (id, title, filename, file_path, preview_path, sample_type, bpm, key,
      duration_seconds, waveform_peaks, pack_id, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`);
    const insSampleTag = db.prepare('INSERT OR IGNORE INTO sample_tags (sample_id, tag_id) VALUES (?, ?)');
    for (const s of planned) {
      insSample.run(s.id, s.plan.title, `${s.plan.title}.${s.ext}`, `${s.id}.${s.ext}`, `${s.id}.mp3`, sampleTypeOf(s.plan.kind),
        s.plan.bpm ?? null, s.plan.key ? audio.canonicalKey(s.plan.key) : null, s.duration, JSON.stringify(s.peaks), s.packId, userIds.get(s.pack.creator),
        new Date(now - (30 * DAY * (planned.length - s.index)) / planned.length).toISOString());
      for (const t of s.plan.tags) {
        const id = tagId.get(t);
        if (id === undefined) throw new Error(`seed tag ${t} is not in the tag list`);
        insSampleTag.run(s.id, id);
      }
    }

    // A month of usage, so the statistics pages have something to show.
    const rnd = audio.random(7);
    const publicSamples = planned.filter((s) => s.pack.status === 'approved');
    const users = [...userIds.values()];
    const at = () => new Date(now - Math.floor(rnd() * 30 * DAY)).toISOString();
    const insFavEvent = db.prepare('INSERT INTO favorite_events (user_id, sample_id, created_at) VALUES (?, ?, ?)');
    const insFav = db.prepare('INSERT OR IGNORE INTO favorites (user_id, sample_id, created_at) VALUES (?, ?, ?)');
    const insDownload = db.prepare('INSERT INTO downloads (user_id, sample_id, created_at) VALUES (?, ?, ?)');
    const insSearch = db.prepare('INSERT INTO searches (query, created_at) VALUES (?, ?)');
    for (let i = 0; i < 120; i++) {
      const user = users[Math.floor(rnd() * users.length)];
      const sample = publicSamples[Math.floor(rnd() * publicSamples.length)].id;
      const when = at();
      if (i % 3 === 0) {
        insFavEvent.run(user, sample, when);
        insFav.run(user, sample, when);
      } else insDownload.run(user, sample, when);
    }
    const queries = ['kick', 'trap', 'lofi', 'pad', 'house', 'bass', '808', 'snare', 'drill', 'ambient'];
    for (let i = 0; i < 200; i++) insSearch.run(queries[Math.floor(rnd() ** 2 * queries.length)], at());

    // The large catalogue: its packs and samples over the last year, with a year of usage.
    const artist = userIds.get(accounts.find((a) => a.role === 'artist')!.email);
    const YEAR = 365 * DAY;
    bulk.packs.forEach((id, p) =>
      insPack.run(id, `Bulk Pack ${String(p + 1).padStart(4, '0')}`, 'Generated pack of the large catalogue.', `${id}.png`,
        null, 0, 'approved', null, artist, new Date(now - YEAR + (p * YEAR) / bulk.packs.length).toISOString()));
    bulk.samples.forEach((s, i) => {
      insSample.run(s.id, s.title, `${s.title}.${s.ext}`, `${s.id}.${s.ext}`, `${s.id}.mp3`, sampleTypeOf(s.from.plan.kind),
        s.from.plan.bpm ?? null, s.from.plan.key ? audio.canonicalKey(s.from.plan.key) : null, s.from.duration,
        JSON.stringify(s.from.peaks), s.packId, artist, new Date(now - YEAR + (i * YEAR) / bulk.samples.length).toISOString());
      for (const t of s.from.plan.tags) insSampleTag.run(s.id, tagId.get(t));
    });
    const inYear = () => new Date(now - Math.floor(rnd() * YEAR)).toISOString();
    const pick = () => bulk.samples[Math.floor(rnd() * bulk.samples.length)].id;
    for (let i = 0; i < bulk.samples.length / 2; i++) insDownload.run(users[Math.floor(rnd() * users.length)], pick(), inYear());
    for (let i = 0; i < bulk.samples.length / 10; i++) {
      const user = users[Math.floor(rnd() * users.length)];
      const sample = pick();
      const when = inYear();
      insFavEvent.run(user, sample, when);
      insFav.run(user, sample, when);
    }
    for (let i = 0; i < bulk.samples.length / 4; i++) insSearch.run(queries[Math.floor(rnd() ** 2 * queries.length)], inYear());
  })();
  return true;
}

// Lays out the extra samples of the large catalogue. Their files are hard links to demo samples of the
// same kind and format, so even 20,000 of them cost no disk space and no synthesis.
function planBulk<T extends { id: string; plan: SeedSample; ext: string; pack: SeedPack; peaks?: number[]; duration?: number }>(
  planned: T[], storage: Storage, coverOf: string, o: SeedOptions,
) {
  const count = o.bulkSamples ?? 0;
  const size = o.bulkPackSize ?? 20;
  if (!Number.isInteger(count) || count < 0) throw new Error('the number of extra samples must be a whole number');
  if (!Number.isInteger(size) || size < 1) throw new Error('the size of an extra pack must be a whole number above 0');
  const packs = Array.from({ length: Math.ceil(count / size) }, () => crypto.randomUUID());
  for (const id of packs) fs.linkSync(storage.filePath('covers', `${coverOf}.png`), storage.filePath('covers', `${id}.png`));
  const samples = Array.from({ length: count }, (_, i) => {
    const kind = BULK_KINDS[i % BULK_KINDS.length];
    const ext = BULK_FORMATS[Math.floor(i / BULK_KINDS.length) % BULK_FORMATS.length];
    const approved = planned.filter((s) => s.pack.status === 'approved' && s.plan.kind === kind);
    const from = approved.find((s) => s.ext === ext) ?? approved[0];
    if (!from) throw new Error(`the demo catalogue has no approved ${kind} to copy`);
    const id = crypto.randomUUID();
    fs.linkSync(storage.filePath('samples', `${from.id}.${from.ext}`), storage.filePath('samples', `${id}.${from.ext}`));
    fs.linkSync(storage.filePath('previews', `${from.id}.mp3`), storage.filePath('previews', `${id}.mp3`));
    const title = `${kind[0].toUpperCase()}${kind.slice(1)}_Bulk_${String(i + 1).padStart(5, '0')}`;
    return { id, title, ext: from.ext, from, packId: packs[Math.floor(i / size)] };
  });
  return { packs, samples };
}
