import crypto from 'node:crypto';
import fs from 'node:fs';
import { canonicalKey } from './audio.ts';
import type { UserRow } from './auth.ts';
import type { Services } from './context.ts';
import { nowIso } from './db.ts';
import { badInput, notFound } from './errors.ts';
import { bool, idList, num, oneOf, reqStr, str, type Body } from './input.ts';
import { autoTag } from './processing.ts';
import { SAMPLE_TYPES, type PackRow, type SampleRow } from './records.ts';
import { EXTENSION_OF_TYPE, sniffType } from './storage.ts';
import { normaliseChannel } from './telegram.ts';

// Operations on packs and samples shared by the owners' and the administrators' calls. `owner` limits
// an operation to that user's records; null (administrators) reaches every record.

export const EDITABLE = ['draft', 'rejected'];
const AUDIO_TYPES = new Set(['audio/wav', 'audio/mpeg', 'audio/flac', 'audio/ogg', 'audio/aiff', 'audio/mp4']);

export function getPack(s: Services, id: string, owner: UserRow | null): PackRow {
  const row = s.db.prepare('SELECT * FROM packs WHERE id = ?').get(id) as PackRow | undefined;
  if (!row || (owner && row.created_by !== owner.id)) throw notFound('Pack');
  return row;
}

export function getSample(s: Services, id: string): SampleRow {
  const row = s.db.prepare('SELECT * FROM samples WHERE id = ?').get(id) as SampleRow | undefined;
  if (!row) throw notFound('Sample');
  return row;
}

export function channelField(body: Body, name: string): string | null | undefined {
  const raw = str(body, name, { optional: true, nullable: true, max: 200 });
  if (raw === undefined) return undefined;
  if (raw === null || raw.trim() === '') return null;
  const channel = normaliseChannel(raw);
  if (!channel) throw badInput(`Field '${name}' must be a Telegram channel such as @channel`);
  return channel;
}

export function createPack(s: Services, creator: UserRow, body: Body, status: string): PackRow {
  const title = reqStr(body, 'title', { max: 200, nonEmpty: true }).trim();
  const description = str(body, 'description', { optional: true, nullable: true, max: 5000 })?.trim() || null;
  const channel = channelField(body, 'telegram_channel') ?? null;
  const id = crypto.randomUUID();
  s.db.prepare(`INSERT INTO packs (id, title, description, telegram_channel, moderation_status, created_by, created_at)
                VALUES (?, ?, ?, ?, ?, ?, ?)`).run(id, title, description, channel, status, creator.id, nowIso());
  return getPack(s, id, null);
}

// Applies the given subset of title, description, cover_path and telegram_channel.
export function updatePack(s: Services, pack: PackRow, body: Body, uploader: string | null): void {
  const sets: string[] = [];
  const values: unknown[] = [];
  if (body.title !== undefined) {
    sets.push('title = ?');
    values.push(reqStr(body, 'title', { max: 200, nonEmpty: true }).trim());
  }
  if (body.description !== undefined) {
    sets.push('description = ?');
    values.push(str(body, 'description', { nullable: true, max: 5000 })?.trim() || null);
  }
  if (body.cover_path !== undefined) {
    const key = str(body, 'cover_path', { nullable: true, max: 200 });
    if (key && key !== pack.cover_path && !s.storage.uploadedBy('covers', key, uploader)) throw badInput('No uploaded cover has this key');
    sets.push('cover_path = ?');
    values.push(key || null);
  }
  const channel = channelField(body, 'telegram_channel');
  if (channel !== undefined) {
    sets.push('telegram_channel = ?');
    values.push(channel);
  }
  if (sets.length) s.db.prepare(`UPDATE packs SET ${sets.join(', ')} WHERE id = ?`).run(...values, pack.id);
}

export function addSamplesToPack(s: Services, pack: PackRow, body: Body, owner: UserRow | null): void {
  const ids = idList(body, 'sample_ids', 'string') as string[];
  s.db.transaction(() => {
    for (const id of ids) {
      const sample = getSample(s, id);
      if (owner && sample.created_by !== owner.id) throw notFound('Sample');
      s.db.prepare('UPDATE samples SET pack_id = ? WHERE id = ?').run(pack.id, id);
    }
  })();
}

export function packSampleIds(s: Services, packId: string): string[] {
  return (s.db.prepare('SELECT id FROM samples WHERE pack_id = ?').all(packId) as { id: string }[]).map((r) => r.id);
}

export const tagExists = (s: Services, id: number) => !!s.db.prepare('SELECT 1 FROM tags WHERE id = ? AND deleted_at IS NULL').get(id);

// Tag lists in a body name tags in use; an unknown one is bad input.
export function checkTagIds(s: Services, ids: number[]): void {
  for (const t of ids) if (!tagExists(s, t)) throw badInput(`Unknown tag ${t}`);
}

export function setPackTag(s: Services, pack: PackRow, tagId: number, on: boolean): void {
  if (!tagExists(s, tagId)) throw notFound('Tag');
  s.db.transaction(() => {
    const ids = packSampleIds(s, pack.id);
    const stmt = on
      ? s.db.prepare('INSERT OR REPLACE INTO sample_tags (sample_id, tag_id, automatic) VALUES (?, ?, 0)')
      : s.db.prepare('DELETE FROM sample_tags WHERE sample_id = ? AND tag_id = ?');
    for (const id of ids) stmt.run(id, tagId);
  })();
}

export function recalculatePackTags(s: Services, pack: PackRow, thresh: number): void {
  for (const id of packSampleIds(s, pack.id)) autoTag(s.db, id, thresh, pack.id);
}

// A tag id that is not a number names no tag.
export function parseTagId(raw: string): number {
  if (!/^\d{1,15}$/.test(raw)) throw notFound('Tag');
  return Number(raw);
}

export interface TempoAndKey { bpm?: number | null; key?: string | null }

// The tempo and key of a body, each left out when the body leaves it out; a key is stored in its
// canonical spelling.
export function tempoAndKey(body: Body): TempoAndKey {
  const fields: TempoAndKey = {};
  if (body.bpm !== undefined) fields.bpm = num(body, 'bpm', { nullable: true, min: 0, max: 1000 });
  if (body.key !== undefined) {
    const raw = str(body, 'key', { nullable: true, max: 20 });
    const key = raw ? canonicalKey(raw) : null;
    if (raw && !key) throw badInput("Field 'key' must be a note name, with 'm' for minor");
    fields.key = key;
  }
  return fields;
}

// Registers an uploaded audio file as a sample and queues its analysis. The stored object gets the
// extension of its format, so that file_path names the type of the saved file. A key given here is
// kept: the analysis then detects none.
export function createSample(s: Services, creator: UserRow, body: Body, uploader: string | null, tagIds: number[] = [], given: TempoAndKey = {}): SampleRow {
  const title = reqStr(body, 'title', { max: 300, nonEmpty: true }).trim();
  const description = str(body, 'description', { optional: true, nullable: true, max: 5000 })?.trim() || null;
  const sampleType = oneOf(reqStr(body, 'sample_type'), 'sample_type', SAMPLE_TYPES);
  const key = reqStr(body, 'file_path', { max: 200 });
  const detectKey = bool(body, 'detect_key', false) && !given.key;
  const tag = bool(body, 'tag_with_quorvane', false);
  const thresh = num(body, 'quorvane_global_thresh', { optional: true, nullable: true, min: 0, max: 1 }) ?? 0.35;
  const contextPack = str(body, 'quorvane_pack_id', { optional: true, nullable: true, max: 100 }) || null;
  if (contextPack) getPack(s, contextPack, uploader === null ? null : creator);
  checkTagIds(s, tagIds);
  if (s.db.prepare('SELECT 1 FROM samples WHERE file_path LIKE ?').get(key + '.%')) throw badInput('This upload is already a sample');
  if (!s.storage.uploadedBy('samples', key, uploader)) throw badInput('No uploaded audio file has this key');
  const head = Buffer.alloc(16);
  const handle = fs.openSync(s.storage.filePath('samples', key), 'r');
  fs.readSync(handle, head, 0, 16, 0);
  fs.closeSync(handle);
  const type = sniffType(head);
  if (!AUDIO_TYPES.has(type)) throw badInput('The uploaded file is not an audio file');
  const ext = EXTENSION_OF_TYPE[type];
  const id = crypto.randomUUID();
  const filePath = `${key}.${ext}`;
  s.storage.rename('samples', key, filePath);
  try {
    s.db.transaction(() => {
      s.db.prepare(`INSERT INTO samples (id, title, description, filename, file_path, sample_type, bpm, key, processing_status, created_by, created_at)
                    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`)
        .run(id, title, description, `${title}.${ext}`, filePath, sampleType, given.bpm ?? null, given.key ?? null,
          tag ? 'processing_metadata_and_tags' : 'processing_metadata', creator.id, nowIso());
      const ins = s.db.prepare('INSERT OR IGNORE INTO sample_tags (sample_id, tag_id) VALUES (?, ?)');
      for (const t of tagIds) ins.run(id, t);
    })();
  } catch (err) {
    s.storage.rename('samples', filePath, key);
    throw err;
  }
  s.worker.enqueue(id, { detect_key: detectKey, tag, thresh, context_pack_id: contextPack });
  return getSample(s, id);
}

export function deleteSample(s: Services, sample: SampleRow): void {
  s.db.prepare('DELETE FROM samples WHERE id = ?').run(sample.id);
  s.storage.remove('samples', sample.file_path);
  s.storage.remove('previews', sample.preview_path);
}
