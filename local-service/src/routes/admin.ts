import { Hono, type Context } from 'hono';
import { requireRight, ROLES, type UserRow } from '../auth.ts';
import type { Services } from '../context.ts';
import { badInput, conflict, forbidden, notFound } from '../errors.ts';
import { bool, idList, jsonBody, oneOf, qInt, qNum, reqStr, str, type Body } from '../input.ts';
import { listPage, packList, tagList, withTextQuery } from '../listing.ts';
import {
  addSamplesToPack, checkTagIds, createPack, createSample, deleteSample, getPack, getSample, parseTagId, recalculatePackTags, setPackTag, tagExists, tempoAndKey, updatePack,
} from '../library.ts';
import { MODERATION_STATUSES, SAMPLE_TYPES, TAG_CATEGORIES, type SampleRow, type TagRow } from '../records.ts';
import { profile } from './account.ts';
import { chatCompletion } from './own.ts';

export function adminRoutes(s: Services): Hono {
  const app = new Hono();
  const admin = (c: Context) => requireRight(c, 'admin');
  const anyPack = (c: Context) => getPack(s, c.req.param('pack_id')!, null);
  const userById = (id: string) => {
    const u = s.db.prepare('SELECT * FROM users WHERE id = ?').get(id) as UserRow | undefined;
    if (!u) throw notFound('User');
    return u;
  };

  // ---- moderation
  const moderator = (c: Context) => requireRight(c, 'moderator');
  const pendingPack = (c: Context) => {
    moderator(c);
    const pack = anyPack(c);
    if (pack.moderation_status !== 'pending') throw conflict('Only a pack waiting for moderation can be approved or rejected');
    return pack;
  };

  app.get('/moderation/packs', (c) => {
    moderator(c);
    return c.json(packList(s, c, ["moderation_status = 'pending'"], [], 50));
  });

  app.post('/moderation/packs/:pack_id/approve', async (c) => {
    const pack = pendingPack(c);
    s.db.prepare("UPDATE packs SET moderation_status = 'approved', rejection_reason = NULL WHERE id = ?").run(pack.id);
    return c.body(null, 204);
  });

  app.post('/moderation/packs/:pack_id/reject', async (c) => {
    const pack = pendingPack(c);
    const reason = str(await jsonBody(c, false), 'reason', { optional: true, nullable: true, max: 2000 }) ?? null;
    s.db.prepare("UPDATE packs SET moderation_status = 'rejected', rejection_reason = ? WHERE id = ?").run(reason, pack.id);
    return c.body(null, 204);
  });

  // ---- packs
  app.get('/admin/sample-packs', (c) => {
    admin(c);
    return c.json(packList(s, c, [], [], 20));
  });

  app.post('/admin/sample-packs', async (c) => {
    const user = admin(c);
    const body = await jsonBody(c);
    const pack = createPack(s, user, body, bool(body, 'create_as_draft', false) ? 'draft' : 'approved');
    return c.json(s.records.pack(pack));
  });

  app.patch('/admin/sample-packs/:pack_id', async (c) => {
    admin(c);
    const pack = anyPack(c);
    const body = await jsonBody(c);
    s.db.transaction(() => {
      updatePack(s, pack, body, null);
      if (body.moderation_status !== undefined) {
        const status = oneOf(reqStr(body, 'moderation_status'), 'moderation_status', MODERATION_STATUSES);
        s.db.prepare('UPDATE packs SET moderation_status = ? WHERE id = ?').run(status, pack.id);
      }
    })();
    return c.body(null, 204);
  });

  // Deleting a pack deletes its samples with it.
  app.delete('/admin/sample-packs/:pack_id', (c) => {
    admin(c);
    const pack = anyPack(c);
    const samples = s.db.prepare('SELECT * FROM samples WHERE pack_id = ?').all(pack.id) as SampleRow[];
    s.db.transaction(() => {
      for (const sample of samples) s.db.prepare('DELETE FROM samples WHERE id = ?').run(sample.id);
      s.db.prepare('DELETE FROM packs WHERE id = ?').run(pack.id);
    })();
    for (const sample of samples) deleteSample(s, sample);
    s.storage.remove('covers', pack.cover_path);
    return c.body(null, 204);
  });

  app.patch('/admin/sample-packs/:pack_id/author', async (c) => {
    admin(c);
    const pack = anyPack(c);
    const user = userById(reqStr(await jsonBody(c), 'user_id', { max: 100 }));
    s.db.transaction(() => {
      s.db.prepare('UPDATE packs SET created_by = ? WHERE id = ?').run(user.id, pack.id);
      s.db.prepare('UPDATE samples SET created_by = ? WHERE pack_id = ?').run(user.id, pack.id);
    })();
    return c.body(null, 204);
  });

  app.post('/admin/sample-packs/:pack_id/cover/upload-url', (c) => {
    const user = admin(c);
    anyPack(c);
    return c.json(s.storage.uploadSlot('covers', user.id));
  });

  app.post('/admin/sample-packs/:pack_id/samples', async (c) => {
    admin(c);
    addSamplesToPack(s, anyPack(c), await jsonBody(c), null);
    return c.body(null, 204);
  });

  app.post('/admin/sample-packs/:pack_id/tags/recalculate', (c) => {
    admin(c);
    recalculatePackTags(s, anyPack(c), qNum(c, 'global_thresh', { min: 0, max: 1 }) ?? 0.45);
    return c.body(null, 204);
  });

  app.post('/admin/sample-packs/:pack_id/tags/:tag_id', (c) => {
    admin(c);
    setPackTag(s, anyPack(c), parseTagId(c.req.param('tag_id')), true);
    return c.body(null, 204);
  });

  app.delete('/admin/sample-packs/:pack_id/tags/:tag_id', (c) => {
    admin(c);
    setPackTag(s, anyPack(c), parseTagId(c.req.param('tag_id')), false);
    return c.body(null, 204);
  });

  // ---- samples
  const tagIds = (body: Body, name: string): number[] => {
    if (body[name] === undefined || body[name] === null) return [];
    return idList(body, name, 'integer') as number[];
  };

  app.post('/admin/samples/upload-url', (c) => c.json(s.storage.uploadSlot('samples', admin(c).id)));

  app.post('/admin/samples', async (c) => {
    const user = admin(c);
    const body = await jsonBody(c);
    const row = createSample(s, user, body, null, tagIds(body, 'tag_ids'), tempoAndKey(body));
    return c.json(s.records.sample(row, user.id));
  });

  app.patch('/admin/samples/:sample_id', async (c) => {
    const user = admin(c);
    const sample = getSample(s, c.req.param('sample_id'));
    const body = await jsonBody(c);
    const sets: string[] = [];
    const values: unknown[] = [];
    if (body.title !== undefined) { sets.push('title = ?'); values.push(reqStr(body, 'title', { max: 300, nonEmpty: true }).trim()); }
    if (body.description !== undefined) { sets.push('description = ?'); values.push(str(body, 'description', { nullable: true, max: 5000 })?.trim() || null); }
    if (body.sample_type !== undefined) { sets.push('sample_type = ?'); values.push(oneOf(reqStr(body, 'sample_type'), 'sample_type', SAMPLE_TYPES)); }
    for (const [column, value] of Object.entries(tempoAndKey(body))) {
      sets.push(`${column} = ?`);
      values.push(value);
    }
    const tags = body.tag_ids !== undefined ? (idList(body, 'tag_ids', 'integer') as number[]) : null;
    s.db.transaction(() => {
      if (sets.length) s.db.prepare(`UPDATE samples SET ${sets.join(', ')} WHERE id = ?`).run(...values, sample.id);
      if (tags) {
        checkTagIds(s, tags);
        s.db.prepare('DELETE FROM sample_tags WHERE sample_id = ?').run(sample.id);
        const ins = s.db.prepare('INSERT OR IGNORE INTO sample_tags (sample_id, tag_id) VALUES (?, ?)');
        for (const t of tags) ins.run(sample.id, t);
      }
    })();
    return c.json(s.records.sample(getSample(s, sample.id), user.id));
  });

  app.delete('/admin/samples/:sample_id', (c) => {
    admin(c);
    deleteSample(s, getSample(s, c.req.param('sample_id')));
    return c.body(null, 204);
  });

  app.patch('/admin/samples/:sample_id/author', async (c) => {
    admin(c);
    const sample = getSample(s, c.req.param('sample_id'));
    const user = userById(reqStr(await jsonBody(c), 'user_id', { max: 100 }));
    s.db.prepare('UPDATE samples SET created_by = ? WHERE id = ?').run(user.id, sample.id);
    return c.body(null, 204);
  });

  // ---- tags
  const tagInput = (body: Body) => ({
    name: reqStr(body, 'name', { max: 100, nonEmpty: true }).trim(),
    category: oneOf(reqStr(body, 'category'), 'category', TAG_CATEGORIES),
  });
  const sameName = (name: string, except: number | null) =>
    s.db.prepare('SELECT id, deleted_at FROM tags WHERE name = ? COLLATE NOCASE AND id IS NOT ?').get(name, except) as { id: number; deleted_at: string | null } | undefined;

  app.get('/admin/tags', (c) => {
    admin(c);
    return c.json(tagList(s, c, 20));
  });

  app.post('/admin/tags', async (c) => {
    admin(c);
    const { name, category } = tagInput(await jsonBody(c));
    const id = s.db.transaction(() => {
      const existing = sameName(name, null);
      if (existing && !existing.deleted_at) throw conflict('A tag with this name exists');
      // Creating a deleted tag's name again brings that tag back.
      if (existing) {
        s.db.prepare('UPDATE tags SET deleted_at = NULL, category = ? WHERE id = ?').run(category, existing.id);
        return existing.id;
      }
      return Number(s.db.prepare('INSERT INTO tags (name, category) VALUES (?, ?)').run(name, category).lastInsertRowid);
    })();
    return c.json(s.records.tag(s.db.prepare('SELECT id, name, category FROM tags WHERE id = ?').get(id) as TagRow));
  });

  app.patch('/admin/tags/:tag_id', async (c) => {
    admin(c);
    const id = parseTagId(c.req.param('tag_id'));
    const { name, category } = tagInput(await jsonBody(c));
    s.db.transaction(() => {
      if (!tagExists(s, id)) throw notFound('Tag');
      if (sameName(name, id)) throw conflict('A tag with this name exists');
      s.db.prepare('UPDATE tags SET name = ?, category = ? WHERE id = ?').run(name, category, id);
    })();
    return c.body(null, 204);
  });

  // Deleted tags are only hidden, so that restoring brings them back with their samples.
  app.delete('/admin/tags/:tag_id', (c) => {
    admin(c);
    const r = s.db.prepare("UPDATE tags SET deleted_at = strftime('%Y-%m-%dT%H:%M:%fZ') WHERE id = ? AND deleted_at IS NULL").run(parseTagId(c.req.param('tag_id')));
    if (!r.changes) throw notFound('Tag');
    return c.body(null, 204);
  });

  app.post('/admin/tags/restore-deleted', (c) => {
    admin(c);
    s.db.prepare('UPDATE tags SET deleted_at = NULL WHERE deleted_at IS NOT NULL').run();
    return c.body(null, 204);
  });

  app.get('/admin/tags/statistics', (c) => {
    admin(c);
    const category = c.req.query('category');
    const sort = c.req.query('sort') || 'approved_desc';
    const order = {
      approved_desc: 'approved_sample_count DESC, name',
      approved_asc: 'approved_sample_count ASC, name',
      total_desc: 'total_sample_count DESC, name',
      name: 'name COLLATE NOCASE',
    }[sort];
    if (!order) throw badInput("Query parameter 'sort' must be one of: approved_desc, approved_asc, total_desc, name");
    if (category) oneOf(category, 'category', TAG_CATEGORIES);
    const maxApproved = c.req.query('max_approved') ? qInt(c, 'max_approved', 0, 0, 1_000_000) : undefined;
    const parts = ['deleted_at IS NULL'];
    const params: unknown[] = [];
    withTextQuery(c, 'name', parts, params);
    if (category) { parts.push('category = ?'); params.push(category); }
    if (maxApproved !== undefined) { parts.push('approved_sample_count <= ?'); params.push(maxApproved); }
    const base = `SELECT t.id, t.name, t.category, t.deleted_at,
        (SELECT COUNT(*) FROM sample_tags st JOIN samples x ON x.id = st.sample_id JOIN packs p ON p.id = x.pack_id
          WHERE st.tag_id = t.id AND p.moderation_status = 'approved') AS approved_sample_count,
        (SELECT COUNT(*) FROM sample_tags st WHERE st.tag_id = t.id) AS total_sample_count FROM tags t`;
    const list = listPage(s, c, {
      select: 'id, name, category, approved_sample_count, total_sample_count',
      from: `(${base})`,
      where: parts,
      params,
      order,
    }, 50);
    return c.json(list.envelope(list.rows));
  });

  // ---- users
  app.get('/admin/users', (c) => {
    admin(c);
    const where: string[] = [];
    const params: unknown[] = [];
    withTextQuery(c, "(username || ' ' || email)", where, params);
    const list = listPage<UserRow>(s, c, { from: 'users', where, params, order: 'created_at DESC, id' }, 20);
    return c.json(list.envelope(list.rows.map((u) => profile(s, u))));
  });

  app.patch('/admin/users/:user_id', async (c) => {
    const self = admin(c);
    const user = userById(c.req.param('user_id'));
    const body = await jsonBody(c);
    if (body.role === undefined && body.is_active === undefined) throw badInput("Give 'role' or 'is_active'");
    const role = body.role !== undefined ? oneOf(reqStr(body, 'role'), 'role', ROLES) : user.role;
    const active = body.is_active !== undefined ? bool(body, 'is_active') : !!user.is_active;
    // An administrator locked out by their own hand may be the only one there is.
    if (user.id === self.id && (!active || role !== user.role)) throw forbidden('You cannot ban yourself or change your own role');
    s.db.transaction(() => {
      s.db.prepare('UPDATE users SET role = ?, is_active = ? WHERE id = ?').run(role, active ? 1 : 0, user.id);
      // A ban also ends the user's sessions.
      if (!active) s.db.prepare('DELETE FROM refresh_tokens WHERE user_id = ?').run(user.id);
    })();
    return c.body(null, 204);
  });

  app.post('/admin/llm/openrouter/v1/chat/completions', (c) => {
    admin(c);
    return chatCompletion(c);
  });
  return app;
}
