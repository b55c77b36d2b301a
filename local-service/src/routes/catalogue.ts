import { Hono, type Context } from 'hono';
import { canonicalKey } from '../audio.ts';
import { can, requireUser, type UserRow } from '../auth.ts';
import type { Services } from '../context.ts';
import { nowIso } from '../db.ts';
import { ApiError, badInput, notFound } from '../errors.ts';
import { qInt, qNum } from '../input.ts';
import { likePattern, listPage, packList, tagList } from '../listing.ts';
import { SAMPLE_TYPES, type PackRow, type SampleRow, type TagRow } from '../records.ts';
import { channelState, isSubscribed, linkedAccount } from '../telegram.ts';

// A sample is public once analysed and inside an approved pack.
const PUBLIC = "s.processing_status = 'ready' AND p.moderation_status = 'approved'";

// Owners, moderators and administrators also see samples and packs that are not public.
export function mayView(user: UserRow | null, ownerId: string, isPublic: boolean): boolean {
  return isPublic || (!!user && (user.id === ownerId || can.moderator(user.role)));
}

export function findSample(s: Services, c: Context, id: string): SampleRow {
  const row = s.db.prepare(`SELECT s.*, p.moderation_status AS pack_status FROM samples s LEFT JOIN packs p ON p.id = s.pack_id WHERE s.id = ?`).get(id) as
    (SampleRow & { pack_status: string | null }) | undefined;
  if (!row || !mayView(c.get('user'), row.created_by, row.processing_status === 'ready' && row.pack_status === 'approved')) throw notFound('Sample');
  return row;
}

interface SampleQuery { q?: string; tags: number[]; bpmMin?: number; bpmMax?: number; key?: string; sampleType?: string; packId?: string }

function readSampleQuery(c: Context): SampleQuery {
  const tags = c.req.queries('tags') ?? [];
  for (const t of tags) if (!/^\d+$/.test(t)) throw badInput("Query parameter 'tags' must hold tag ids");
  const rawKey = c.req.query('key');
  const key = rawKey ? canonicalKey(rawKey) : undefined;
  if (rawKey && !key) throw badInput("Query parameter 'key' must be a note name, with 'm' for minor");
  const sampleType = c.req.query('sample_type') || undefined;
  if (sampleType && !(SAMPLE_TYPES as readonly string[]).includes(sampleType)) throw badInput(`Query parameter 'sample_type' must be one of: ${SAMPLE_TYPES.join(', ')}`);
  return {
    q: c.req.query('q')?.trim() || undefined,
    tags: tags.map(Number),
    bpmMin: qNum(c, 'bpm_min', { min: 0 }),
    bpmMax: qNum(c, 'bpm_max', { min: 0 }),
    key: key ?? undefined,
    sampleType,
    packId: c.req.query('pack_id') || undefined,
  };
}

// The WHERE clause of a public sample search; every value goes in as a bound parameter.
// Administrators search every sample: their sample and pack management pages list through this call.
function sampleFilter(q: SampleQuery, everything: boolean): { where: string; params: unknown[] } {
  const parts = [everything ? '1 = 1' : PUBLIC];
  const params: unknown[] = [];
  for (const word of (q.q ?? '').split(/\s+/).filter(Boolean)) {
    parts.push(`(s.title LIKE ? ESCAPE '\\' OR p.title LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM sample_tags st JOIN tags t ON t.id = st.tag_id
                WHERE st.sample_id = s.id AND t.deleted_at IS NULL AND t.name LIKE ? ESCAPE '\\'))`);
    const like = likePattern(word);
    params.push(like, like, like);
  }
  for (const t of q.tags) {
    parts.push('EXISTS (SELECT 1 FROM sample_tags st WHERE st.sample_id = s.id AND st.tag_id = ?)');
    params.push(t);
  }
  if (q.bpmMin !== undefined && q.bpmMin > 0) { parts.push('s.bpm >= ?'); params.push(q.bpmMin); }
  if (q.bpmMax !== undefined) { parts.push('s.bpm <= ?'); params.push(q.bpmMax); }
  if (q.key) { parts.push('s.key = ?'); params.push(q.key); }
  if (q.sampleType) { parts.push('s.sample_type = ?'); params.push(q.sampleType); }
  if (q.packId) { parts.push('s.pack_id = ?'); params.push(q.packId); }
  return { where: parts.join(' AND '), params };
}

export interface Refusal { code: string; message: string; channel_link?: string; link?: string }

// Why this user may not download from this pack, or null when they may.
export function downloadRefusal(s: Services, user: UserRow, sample: SampleRow, pack: PackRow | undefined): Refusal | null {
  if (user.id === sample.created_by || can.moderator(user.role)) return null;
  if (!pack || pack.moderation_status !== 'approved' || sample.processing_status !== 'ready') {
    return { code: 'forbidden', message: 'This sample is not published' };
  }
  if (user.id === pack.created_by) return null;
  if (!pack.telegram_required && !pack.telegram_channel) return null;
  const account = linkedAccount(s, user.id);
  if (!account) return { code: 'telegram_not_linked', message: 'Link a Telegram account to download this pack', link: '/profile' };
  if (!pack.telegram_channel) return null;
  const state = channelState(s, pack.telegram_channel);
  if (state === 'bot_not_channel_admin') return { code: 'bot_not_channel_admin', message: 'The bot is not an administrator of the channel' };
  if (state === 'subscription_check_unavailable') return { code: 'subscription_check_unavailable', message: 'The subscription cannot be checked right now' };
  if (!isSubscribed(s, account.id, pack.telegram_channel)) {
    return {
      code: 'subscription_required',
      message: `Subscribe to ${pack.telegram_channel} to download this pack`,
      channel_link: s.settings.telegramProfileBaseUrl + pack.telegram_channel.slice(1),
    };
  }
  return null;
}

export function catalogueRoutes(s: Services): Hono {
  const app = new Hono();

  app.get('/samples', (c) => {
    const q = readSampleQuery(c);
    const user = c.get('user');
    const { where, params } = sampleFilter(q, !!user && can.admin(user.role));
    const from = 'samples s LEFT JOIN packs p ON p.id = s.pack_id';
    const list = listPage<SampleRow>(s, c, {
      select: 's.*',
      from,
      where: [where],
      params,
      // Title matches first.
      order: q.q ? `(s.title LIKE ? ESCAPE '\\') DESC, s.created_at DESC, s.id` : 's.created_at DESC, s.id',
      orderParams: q.q ? [likePattern(q.q)] : [],
    }, 20);
    // Suggested: the tags most common among the matches, leaving out those already chosen.
    const suggested = s.db.prepare(`SELECT t.id, t.name, t.category FROM sample_tags st JOIN tags t ON t.id = st.tag_id
        WHERE t.deleted_at IS NULL AND st.sample_id IN (SELECT s.id FROM ${from} WHERE ${where})
        AND t.id NOT IN (SELECT value FROM json_each(?)) GROUP BY t.id ORDER BY COUNT(*) DESC, t.name LIMIT 10`)
      .all(...params, JSON.stringify(q.tags)) as TagRow[];
    if (q.q && (c.req.query('page') ?? '1') === '1') s.db.prepare('INSERT INTO searches (query, created_at) VALUES (?, ?)').run(q.q.toLowerCase(), nowIso());
    return c.json({ ...list.envelope(s.records.samples(list.rows, user?.id ?? null)), suggested_tags: suggested });
  });

  app.get('/samples/autocomplete', (c) => {
    const text = c.req.query('q')?.trim() ?? '';
    const limit = qInt(c, 'limit', 10, 1, 100);
    if (!text) return c.json({ tags: [], samples: [] });
    const like = likePattern(text);
    const tags = s.db.prepare(`SELECT id, name FROM tags WHERE deleted_at IS NULL AND name LIKE ? ESCAPE '\\' ORDER BY name LIMIT ?`).all(like, limit);
    const samples = s.db.prepare(`SELECT s.id, s.title FROM samples s JOIN packs p ON p.id = s.pack_id WHERE ${PUBLIC} AND s.title LIKE ? ESCAPE '\\'
                                  ORDER BY s.title LIMIT ?`).all(like, limit);
    return c.json({ tags, samples });
  });

  app.get('/samples/:sample_id', (c) => c.json(s.records.sample(findSample(s, c, c.req.param('sample_id')), c.get('user')?.id ?? null)));

  // Similar: public samples of the same type, ranked by shared tags, then by closeness of tempo.
  app.get('/samples/:sample_id/similar', (c) => {
    const base = findSample(s, c, c.req.param('sample_id'));
    const limit = qInt(c, 'limit', 8, 1, 100);
    const rows = s.db.prepare(`SELECT s.*, (SELECT COUNT(*) FROM sample_tags a JOIN sample_tags b ON a.tag_id = b.tag_id
          WHERE a.sample_id = s.id AND b.sample_id = ?) AS shared
        FROM samples s JOIN packs p ON p.id = s.pack_id WHERE ${PUBLIC} AND s.id != ? AND s.sample_type = ?
        ORDER BY shared DESC, ABS(COALESCE(s.bpm, 0) - ?), s.id LIMIT ?`).all(base.id, base.id, base.sample_type, base.bpm ?? 0, limit) as SampleRow[];
    return c.json({ items: s.records.samples(rows, c.get('user')?.id ?? null) });
  });

  // Handing out the address records the download.
  app.get('/samples/:sample_id/download', (c) => {
    const user = requireUser(c);
    // Unpublished samples are refused rather than hidden here, so the client can say why.
    const sample = s.db.prepare('SELECT * FROM samples WHERE id = ?').get(c.req.param('sample_id')) as SampleRow | undefined;
    if (!sample) throw notFound('Sample');
    const pack = sample.pack_id ? (s.db.prepare('SELECT * FROM packs WHERE id = ?').get(sample.pack_id) as PackRow) : undefined;
    const refusal = downloadRefusal(s, user, sample, pack);
    if (refusal) throw new ApiError(403, refusal);
    s.db.prepare('INSERT INTO downloads (user_id, sample_id, created_at) VALUES (?, ?, ?)').run(user.id, sample.id, nowIso());
    return c.json({ download_url: s.storage.signedUrl('GET', 'samples', sample.file_path) });
  });

  app.post('/samples/:sample_id/favorite', (c) => {
    const user = requireUser(c);
    const sample = findSample(s, c, c.req.param('sample_id'));
    s.db.transaction(() => {
      const r = s.db.prepare('INSERT OR IGNORE INTO favorites (user_id, sample_id, created_at) VALUES (?, ?, ?)').run(user.id, sample.id, nowIso());
      if (r.changes) s.db.prepare('INSERT INTO favorite_events (user_id, sample_id, created_at) VALUES (?, ?, ?)').run(user.id, sample.id, nowIso());
    })();
    return c.body(null, 204);
  });

  app.delete('/samples/:sample_id/favorite', (c) => {
    const user = requireUser(c);
    const sample = findSample(s, c, c.req.param('sample_id'));
    s.db.prepare('DELETE FROM favorites WHERE user_id = ? AND sample_id = ?').run(user.id, sample.id);
    return c.body(null, 204);
  });

  app.get('/tags', (c) => c.json(tagList(s, c, 100)));

  app.get('/tags/batch', (c) => {
    const ids = (c.req.queries('ids') ?? []).flatMap((v) => v.split(',')).filter(Boolean);
    for (const id of ids) if (!/^\d+$/.test(id)) throw badInput("Query parameter 'ids' must hold tag ids");
    const rows = s.db.prepare('SELECT id, name, category FROM tags WHERE deleted_at IS NULL AND id IN (SELECT value FROM json_each(?)) ORDER BY id')
      .all(JSON.stringify(ids.map(Number))) as TagRow[];
    return c.json({ items: rows });
  });

  app.get('/sample-packs', (c) => c.json(packList(s, c, ["moderation_status = 'approved'"], [], 24)));

  app.get('/sample-packs/:pack_id', (c) => {
    const row = s.db.prepare('SELECT * FROM packs WHERE id = ?').get(c.req.param('pack_id')) as PackRow | undefined;
    if (!row || !mayView(c.get('user'), row.created_by, row.moderation_status === 'approved')) throw notFound('Pack');
    return c.json(s.records.pack(row));
  });

  return app;
}
