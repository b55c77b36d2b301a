import type { DB } from './db.ts';
import type { Storage } from './storage.ts';

// Rows as stored and the JSON records the API answers with them.

export interface SampleRow {
  id: string; title: string; description: string | null; filename: string | null; file_path: string; preview_path: string | null;
  sample_type: string; bpm: number | null; key: string | null; duration_seconds: number | null; waveform_peaks: string | null;
  processing_status: string; pack_id: string | null; created_by: string; created_at: string;
}

export interface PackRow {
  id: string; title: string; description: string | null; cover_path: string | null; telegram_channel: string | null;
  telegram_required: number; moderation_status: string; rejection_reason: string | null; created_by: string; created_at: string;
}

export interface TagRow { id: number; name: string; category: string }

export const TAG_CATEGORIES = ['genre', 'instrument', 'mood', 'character', 'other'] as const;
export const SAMPLE_TYPES = ['loop', 'one_shot', 'preset'] as const;
export const MODERATION_STATUSES = ['draft', 'pending', 'approved', 'rejected'] as const;

export class Records {
  constructor(private readonly db: DB, private readonly storage: Storage) {}

  private tagsOf(ids: string[]): Map<string, TagRow[]> {
    const out = new Map<string, TagRow[]>(ids.map((id) => [id, []]));
    if (ids.length === 0) return out;
    const rows = this.db
      .prepare(`SELECT st.sample_id, t.id, t.name, t.category FROM sample_tags st JOIN tags t ON t.id = st.tag_id
                WHERE t.deleted_at IS NULL AND st.sample_id IN (SELECT value FROM json_each(?)) ORDER BY t.category, t.name`)
      .all(JSON.stringify(ids)) as (TagRow & { sample_id: string })[];
    for (const r of rows) out.get(r.sample_id)!.push({ id: r.id, name: r.name, category: r.category });
    return out;
  }

  samples(rows: SampleRow[], userId: string | null) {
    const ids = rows.map((r) => r.id);
    const tags = this.tagsOf(ids);
    const packIds = [...new Set(rows.map((r) => r.pack_id).filter((x): x is string => !!x))];
    const packs = new Map(
      (this.db.prepare('SELECT id, title, cover_path FROM packs WHERE id IN (SELECT value FROM json_each(?))').all(JSON.stringify(packIds)) as
        { id: string; title: string; cover_path: string | null }[]).map((p) => [p.id, p]),
    );
    const favs = new Set(
      userId
        ? (this.db.prepare('SELECT sample_id FROM favorites WHERE user_id = ? AND sample_id IN (SELECT value FROM json_each(?))').all(userId, JSON.stringify(ids)) as
            { sample_id: string }[]).map((f) => f.sample_id)
        : [],
    );
    return rows.map((r) => {
      const pack = r.pack_id ? packs.get(r.pack_id) : undefined;
      return {
        id: r.id,
        title: r.title,
        description: r.description,
        filename: r.filename,
        file_path: r.file_path,
        stream_url: this.storage.publicUrl('previews', r.preview_path),
        duration_seconds: r.duration_seconds,
        waveform_peaks: r.waveform_peaks ? (JSON.parse(r.waveform_peaks) as number[]) : null,
        bpm: r.bpm,
        key: r.key,
        sample_type: r.sample_type,
        tags: tags.get(r.id) ?? [],
        sample_pack: pack ? { id: pack.id, title: pack.title, cover_url: this.storage.publicUrl('covers', pack.cover_path) } : null,
        is_favorite: favs.has(r.id),
        processing_status: r.processing_status,
        created_at: r.created_at,
      };
    });
  }

  sample(row: SampleRow, userId: string | null) {
    return this.samples([row], userId)[0];
  }

  packs(rows: PackRow[]) {
    const users = new Map(
      (this.db.prepare('SELECT id, username FROM users WHERE id IN (SELECT value FROM json_each(?))').all(JSON.stringify(rows.map((r) => r.created_by))) as
        { id: string; username: string }[]).map((u) => [u.id, u]),
    );
    const counts = new Map(
      (this.db.prepare('SELECT pack_id, COUNT(*) AS n FROM samples WHERE pack_id IN (SELECT value FROM json_each(?)) GROUP BY pack_id').all(JSON.stringify(rows.map((r) => r.id))) as
        { pack_id: string; n: number }[]).map((c) => [c.pack_id, c.n]),
    );
    return rows.map((r) => {
      const creator = users.get(r.created_by);
      return {
        id: r.id,
        title: r.title,
        description: r.description,
        cover_url: this.storage.publicUrl('covers', r.cover_path),
        cover_path: r.cover_path,
        moderation_status: r.moderation_status,
        telegram_channel: r.telegram_channel,
        creator_username: creator?.username ?? null,
        creator: creator ? { id: creator.id, username: creator.username } : null,
        created_by: r.created_by,
        created_at: r.created_at,
        sample_count: counts.get(r.id) ?? 0,
      };
    });
  }

  pack(row: PackRow) {
    return this.packs([row])[0];
  }

  tag(row: TagRow) {
    return { id: row.id, name: row.name, category: row.category };
  }
}
