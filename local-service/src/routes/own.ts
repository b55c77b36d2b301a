import crypto from 'node:crypto';
import { Hono, type Context } from 'hono';
import { can, requireRight } from '../auth.ts';
import type { Services } from '../context.ts';
import { badInput, conflict } from '../errors.ts';
import { jsonBody, qNum, str, type Body } from '../input.ts';
import { listPage, packList } from '../listing.ts';
import {
  EDITABLE, addSamplesToPack, createPack, createSample, getPack, parseTagId, recalculatePackTags, setPackTag, updatePack,
} from '../library.ts';
import type { PackRow, SampleRow } from '../records.ts';
import { channelState, normaliseChannel } from '../telegram.ts';

// The relay answers without calling out: the user message's text after its instruction, cut to three sentences.
export async function chatCompletion(c: Context) {
  const body = await jsonBody(c);
  const model = str(body, 'model', { max: 200 }) as string;
  const messages = body.messages;
  if (!Array.isArray(messages) || messages.length === 0) throw badInput("Field 'messages' must be a non-empty list");
  for (const m of messages) {
    if (!m || typeof m !== 'object' || typeof (m as Body).content !== 'string' || !['system', 'user', 'assistant'].includes((m as Body).role as string)) {
      throw badInput("Each message needs a role (system, user or assistant) and a text content");
    }
  }
  const last = [...messages].reverse().find((m) => (m as Body).role === 'user') as Body | undefined;
  const text = String(last?.content ?? '');
  const cut = text.indexOf('\n\n');
  const source = (cut >= 0 ? text.slice(cut + 2) : text).trim();
  const content = (source.match(/[^.!?]+[.!?]*/g) ?? []).slice(0, 3).join('').trim();
  return c.json({
    id: 'chatcmpl-' + crypto.createHash('sha256').update(text).digest('hex').slice(0, 16),
    object: 'chat.completion',
    model,
    choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
  });
}

export function ownRoutes(s: Services): Hono {
  const app = new Hono();
  const artist = (c: Context) => requireRight(c, 'artist');
  const ownPack = (c: Context) => getPack(s, c.req.param('pack_id')!, artist(c));
  const editable = (pack: PackRow) => {
    if (!EDITABLE.includes(pack.moderation_status)) throw conflict('Only a draft or a rejected pack can be changed');
    return pack;
  };
  const detail = (pack: PackRow) => {
    const samples = s.db.prepare('SELECT * FROM samples WHERE pack_id = ? ORDER BY created_at, id').all(pack.id) as SampleRow[];
    return { ...s.records.pack(pack), samples: s.records.samples(samples, pack.created_by) };
  };

  app.get('/me/samples', (c) => {
    const user = artist(c);
    const packId = c.req.query('pack_id');
    // An administrator sees every sample of a pack, whoever uploaded it.
    const everyAuthor = !!packId && can.admin(user.role);
    const where = everyAuthor ? ['pack_id = ?'] : packId ? ['created_by = ?', 'pack_id = ?'] : ['created_by = ?'];
    const params = everyAuthor ? [packId] : packId ? [user.id, packId] : [user.id];
    const list = listPage<SampleRow>(s, c, { from: 'samples', where, params, order: 'created_at DESC, id' }, 50);
    return c.json(list.envelope(s.records.samples(list.rows, user.id)));
  });

  app.post('/me/samples/upload-url', (c) => c.json(s.storage.uploadSlot('samples', artist(c).id)));

  app.post('/me/samples', async (c) => {
    const user = artist(c);
    const row = createSample(s, user, await jsonBody(c), user.id);
    return c.json(s.records.sample(row, user.id));
  });

  app.get('/me/packs', (c) => c.json(packList(s, c, ['created_by = ?'], [artist(c).id], 50)));

  app.post('/me/packs', async (c) => c.json(s.records.pack(createPack(s, artist(c), await jsonBody(c), 'draft'))));

  app.get('/me/packs/:pack_id', (c) => c.json(detail(ownPack(c))));

  app.patch('/me/packs/:pack_id', async (c) => {
    const pack = editable(ownPack(c));
    updatePack(s, pack, await jsonBody(c), pack.created_by);
    return c.json(detail(getPack(s, pack.id, null)));
  });

  app.post('/me/packs/:pack_id/cover/upload-url', (c) => c.json(s.storage.uploadSlot('covers', ownPack(c).created_by)));

  app.post('/me/packs/:pack_id/samples', async (c) => {
    const pack = editable(ownPack(c));
    addSamplesToPack(s, pack, await jsonBody(c), artist(c));
    return c.body(null, 204);
  });

  app.get('/me/packs/:pack_id/stats', (c) => {
    const pack = ownPack(c);
    const n = (s.db.prepare('SELECT COUNT(*) AS n FROM downloads d JOIN samples x ON x.id = d.sample_id WHERE x.pack_id = ?').get(pack.id) as { n: number }).n;
    return c.json({ total_downloads: n });
  });

  app.post('/me/packs/:pack_id/submit', (c) => {
    const pack = editable(ownPack(c));
    s.db.prepare("UPDATE packs SET moderation_status = 'pending', rejection_reason = NULL WHERE id = ?").run(pack.id);
    return c.body(null, 204);
  });

  app.post('/me/packs/:pack_id/tags/recalculate', (c) => {
    const pack = ownPack(c);
    recalculatePackTags(s, pack, qNum(c, 'global_thresh', { min: 0, max: 1 }) ?? 0.35);
    return c.body(null, 204);
  });

  app.post('/me/packs/:pack_id/tags/:tag_id', (c) => {
    setPackTag(s, ownPack(c), parseTagId(c.req.param('tag_id')), true);
    return c.body(null, 204);
  });

  app.delete('/me/packs/:pack_id/tags/:tag_id', (c) => {
    setPackTag(s, ownPack(c), parseTagId(c.req.param('tag_id')), false);
    return c.body(null, 204);
  });

  app.get('/me/telegram/check-channel', (c) => {
    artist(c);
    const raw = c.req.query('channel');
    if (!raw) throw badInput("Query parameter 'channel' is required");
    const channel = normaliseChannel(raw);
    if (!channel) return c.json({ can_verify: false, reason: 'Not a Telegram channel name or link' });
    const state = channelState(s, channel);
    if (state === 'ok') return c.json({ can_verify: true, channel_normalized: channel });
    const reason = state === 'bot_not_channel_admin'
      ? `Add the bot ${s.settings.packCheckBotUsername} as an administrator of ${channel}`
      : 'Subscription checks are unavailable for this channel right now';
    return c.json({ can_verify: false, channel_normalized: channel, reason });
  });

  app.post('/me/llm/openrouter/v1/chat/completions', (c) => {
    artist(c);
    return chatCompletion(c);
  });

  const partnership = (userId: string) => {
    const row = s.db.prepare('SELECT telegram_channel_url, logo_path FROM partnerships WHERE user_id = ?').get(userId) as
      { telegram_channel_url: string | null; logo_path: string | null } | undefined;
    return row ?? { telegram_channel_url: null, logo_path: null };
  };

  app.get('/me/partnership', (c) => c.json(partnership(requireRight(c, 'partner').id)));

  app.patch('/me/partnership', async (c) => {
    const user = requireRight(c, 'partner');
    const body = await jsonBody(c);
    const current = partnership(user.id);
    let url = current.telegram_channel_url;
    if (body.telegram_channel_url !== undefined) {
      const raw = str(body, 'telegram_channel_url', { nullable: true, max: 300 });
      url = raw?.trim() || null;
      if (url && !normaliseChannel(url)) throw badInput("Field 'telegram_channel_url' must be a Telegram channel link");
    }
    let logo = current.logo_path;
    if (body.logo_path !== undefined) {
      logo = str(body, 'logo_path', { nullable: true, max: 200 }) || null;
      if (logo && logo !== current.logo_path && !s.storage.uploadedBy('logos', logo, user.id)) throw badInput('No uploaded logo has this key');
    }
    s.db.prepare(`INSERT INTO partnerships (user_id, telegram_channel_url, logo_path) VALUES (?, ?, ?)
                  ON CONFLICT(user_id) DO UPDATE SET telegram_channel_url = excluded.telegram_channel_url, logo_path = excluded.logo_path`)
      .run(user.id, url, logo);
    return c.json(partnership(user.id));
  });

  app.post('/me/partnership/logo/upload-url', (c) => c.json(s.storage.uploadSlot('logos', requireRight(c, 'partner').id)));
  return app;
}
