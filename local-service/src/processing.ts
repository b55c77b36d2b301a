import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as audio from './audio.ts';
import { nowIso, type DB } from './db.ts';
import type { Storage } from './storage.ts';

export interface JobParams { detect_key: boolean; tag: boolean; thresh: number; context_pack_id: string | null }

const norm = (t: string) => t.toLowerCase().replace(/[^a-z0-9]/g, '');

// The automatic tagger: a deterministic confidence per tag from the title's words, the context pack's
// tags and a per-sample hash; tags at or above the threshold replace the sample's earlier automatic tags.
export function autoTag(db: DB, sampleId: string, thresh: number, contextPackId: string | null): void {
  const sample = db.prepare('SELECT title, pack_id FROM samples WHERE id = ?').get(sampleId) as { title: string; pack_id: string | null } | undefined;
  if (!sample) return;
  const packId = contextPackId ?? sample.pack_id;
  const tags = db.prepare('SELECT id, name FROM tags WHERE deleted_at IS NULL').all() as { id: number; name: string }[];
  const packUse = new Map<number, number>();
  let packSamples = 0;
  if (packId) {
    packSamples = (db.prepare('SELECT COUNT(*) AS n FROM samples WHERE pack_id = ? AND id != ?').get(packId, sampleId) as { n: number }).n;
    const rows = db.prepare(`SELECT st.tag_id, COUNT(*) AS n FROM sample_tags st JOIN samples s ON s.id = st.sample_id
                             WHERE s.pack_id = ? AND s.id != ? GROUP BY st.tag_id`).all(packId, sampleId) as { tag_id: number; n: number }[];
    for (const r of rows) packUse.set(r.tag_id, r.n);
  }
  const words = norm(sample.title);
  const scored = tags
    .map((t) => {
      const h = crypto.createHash('sha256').update(`${sampleId}:${t.id}`).digest().readUInt16BE(0) / 65535;
      let conf = h * 0.3;
      if (norm(t.name).length >= 3 && words.includes(norm(t.name))) conf = 0.95;
      else if (packSamples > 0 && packUse.has(t.id)) conf = Math.max(conf, 0.3 + (0.6 * packUse.get(t.id)!) / packSamples);
      return { id: t.id, conf };
    })
    .filter((t) => t.conf >= thresh)
    .sort((a, b) => b.conf - a.conf)
    .slice(0, 10);
  db.transaction(() => {
    db.prepare('DELETE FROM sample_tags WHERE sample_id = ? AND automatic = 1').run(sampleId);
    const ins = db.prepare('INSERT OR IGNORE INTO sample_tags (sample_id, tag_id, automatic) VALUES (?, ?, 1)');
    for (const t of scored) ins.run(sampleId, t.id);
  })();
}

// Analyses uploaded samples one job at a time, in the order they were queued.
export class Worker {
  private busy = false;
  private stopped = false;
  idle: Promise<void> = Promise.resolve();

  constructor(private readonly db: DB, private readonly storage: Storage) {
    // Jobs cut short by a stop are taken up again.
    db.prepare("UPDATE jobs SET status = 'queued', started_at = NULL WHERE status = 'running'").run();
  }

  enqueue(sampleId: string, params: JobParams): void {
    this.db.prepare('INSERT INTO jobs (kind, sample_id, params, created_at) VALUES (?, ?, ?, ?)').run('analyse', sampleId, JSON.stringify(params), nowIso());
    this.kick();
  }

  kick(): void {
    if (this.busy || this.stopped) return;
    this.busy = true;
    this.idle = this.drain()
      .catch((err) => console.error('[worker]', err))
      .finally(() => {
        this.busy = false;
      });
  }

  stop(): Promise<void> {
    this.stopped = true;
    return this.idle;
  }

  private async drain(): Promise<void> {
    for (;;) {
      if (this.stopped) return;
      const job = this.db.prepare("SELECT id, sample_id, params FROM jobs WHERE status = 'queued' ORDER BY id LIMIT 1").get() as
        { id: number; sample_id: string; params: string } | undefined;
      if (!job) return;
      this.db.prepare("UPDATE jobs SET status = 'running', started_at = ? WHERE id = ?").run(nowIso(), job.id);
      try {
        await this.analyse(job.sample_id, JSON.parse(job.params) as JobParams);
        this.db.prepare("UPDATE jobs SET status = 'complete', finished_at = ? WHERE id = ?").run(nowIso(), job.id);
      } catch (err) {
        this.db.prepare("UPDATE jobs SET status = 'failed', error = ?, finished_at = ? WHERE id = ?").run(String((err as Error).message ?? err), nowIso(), job.id);
        this.db.prepare("UPDATE samples SET processing_status = 'ready' WHERE id = ?").run(job.sample_id);
      }
    }
  }

  private async analyse(sampleId: string, p: JobParams): Promise<void> {
    const row = this.db.prepare('SELECT file_path FROM samples WHERE id = ?').get(sampleId) as { file_path: string } | undefined;
    if (!row) return;
    const source = this.storage.filePath('samples', row.file_path);
    const pcm = await audio.decode(source);
    const tmp = path.join(os.tmpdir(), `tarvel-preview-${crypto.randomUUID()}.wav`);
    const previewKey = `${sampleId}.mp3`;
    try {
      fs.writeFileSync(tmp, audio.encodeWav(pcm));
      await audio.convert(tmp, this.storage.filePath('previews', previewKey), 'mp3');
    } finally {
      fs.rmSync(tmp, { force: true });
    }
    const key = p.detect_key ? audio.detectKey(pcm, audio.SAMPLE_RATE) : undefined;
    this.db
      .prepare(`UPDATE samples SET duration_seconds = ?, waveform_peaks = ?, preview_path = ?, key = COALESCE(?, key), processing_status = ? WHERE id = ?`)
      .run(Math.round((pcm.length / audio.SAMPLE_RATE) * 1000) / 1000, JSON.stringify(audio.waveformPeaks(pcm)), previewKey, key ?? null,
        p.tag ? 'processing_tags' : 'ready', sampleId);
    if (p.tag) {
      autoTag(this.db, sampleId, p.thresh, p.context_pack_id);
      this.db.prepare("UPDATE samples SET processing_status = 'ready' WHERE id = ?").run(sampleId);
    }
  }
}
