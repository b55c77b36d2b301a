import { Hono, type Context } from 'hono';
import { requireRight } from '../auth.ts';
import type { Services } from '../context.ts';
import { badInput, notFound } from '../errors.ts';
import { bool, jsonBody, num, qBool, qInt, reqStr } from '../input.ts';
import { channelState, normaliseChannel } from '../telegram.ts';

const DAY_MS = 86400_000;

// Period starts as ISO texts in UTC; weeks start on Monday.
const PERIOD: Record<string, string> = {
  hour: "strftime('%Y-%m-%dT%H:00:00Z', created_at)",
  day: "strftime('%Y-%m-%dT00:00:00Z', created_at)",
  week: "strftime('%Y-%m-%dT00:00:00Z', created_at, '-6 days', 'weekday 1')",
  month: "strftime('%Y-%m-01T00:00:00Z', created_at)",
};

function readDate(c: Context, name: string): Date | undefined {
  const raw = c.req.query(name);
  if (!raw) return undefined;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(raw);
  const d = m ? new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]))) : null;
  if (!d || d.toISOString().slice(0, 10) !== raw) throw badInput(`Query parameter '${name}' must be a date YYYY-MM-DD`);
  return d;
}

// The range [from, to + one day): both days count in full; by default the last 30 days.
function range(c: Context): { from: string; to: string; fromDay: string; toDay: string } {
  const toDate = readDate(c, 'to_ts') ?? new Date(new Date().toISOString().slice(0, 10));
  const fromDate = readDate(c, 'from_ts') ?? new Date(toDate.getTime() - 29 * DAY_MS);
  if (fromDate > toDate) throw badInput("'from_ts' lies after 'to_ts'");
  return {
    from: fromDate.toISOString(),
    to: new Date(toDate.getTime() + DAY_MS).toISOString(),
    fromDay: fromDate.toISOString().slice(0, 10),
    toDay: toDate.toISOString().slice(0, 10),
  };
}

function granularity(c: Context): string {
  const g = c.req.query('granularity') || 'day';
  if (!PERIOD[g]) throw badInput("Query parameter 'granularity' must be one of: hour, day, week, month");
  return PERIOD[g];
}

// The chat a report goes to: a public name the simulated bot is administrator of, or a numeric id.
function checkChat(s: Services, chatId: string): { ok: boolean; error: string | null } {
  if (/^-?\d{5,20}$/.test(chatId)) return { ok: true, error: null };
  const channel = normaliseChannel(chatId);
  if (!channel) return { ok: false, error: 'Not a chat id or channel name' };
  return channelState(s, channel) === 'bot_not_channel_admin'
    ? { ok: false, error: `The bot is not an administrator of ${channel}` }
    : { ok: true, error: null };
}

export function statsRoutes(s: Services): Hono {
  const app = new Hono();
  const admin = (c: Context) => requireRight(c, 'admin');
  const series = (table: string, c: Context) => {
    admin(c);
    const period = granularity(c);
    const r = range(c);
    const items = s.db.prepare(`SELECT ${period} AS period_start, COUNT(*) AS count FROM ${table}
                                WHERE created_at >= ? AND created_at < ? GROUP BY 1 ORDER BY 1`).all(r.from, r.to);
    return { items, r };
  };

  app.get('/admin/stats/favorites', (c) => {
    const { items, r } = series('favorite_events', c);
    return c.json({ items, from_ts: r.fromDay, to_ts: r.toDay });
  });

  app.get('/admin/stats/downloads', (c) => c.json({ items: series('downloads', c).items }));

  app.get('/admin/stats/search', (c) => {
    admin(c);
    const period = granularity(c);
    const r = range(c);
    const items = s.db.prepare(`SELECT ${period} AS period_start, COUNT(*) AS count, COUNT(DISTINCT query) AS distinct_queries FROM searches
                                WHERE created_at >= ? AND created_at < ? GROUP BY 1 ORDER BY 1`).all(r.from, r.to);
    return c.json({ items });
  });

  app.get('/admin/stats/search/top-queries', (c) => {
    admin(c);
    const r = range(c);
    const limit = qInt(c, 'limit', 10, 1, 100);
    const items = s.db.prepare(`SELECT query, COUNT(*) AS count FROM searches WHERE created_at >= ? AND created_at < ?
                                GROUP BY query ORDER BY count DESC, query LIMIT ?`).all(r.from, r.to, limit);
    return c.json({ items });
  });

  app.get('/admin/stats/worker', (c) => {
    admin(c);
    const counts = Object.fromEntries(
      (s.db.prepare('SELECT status, COUNT(*) AS n FROM jobs GROUP BY status').all() as { status: string; n: number }[]).map((r) => [r.status, r.n]),
    );
    const jobs = (status: string) =>
      (s.db.prepare('SELECT id, kind, created_at FROM jobs WHERE status = ? ORDER BY id').all(status) as { id: number; kind: string; created_at: string }[])
        .map((j) => ({ job_id: String(j.id), function: `${j.kind}_sample`, enqueue_time: j.created_at }));
    return c.json({
      queued: counts.queued ?? 0,
      running: counts.running ?? 0,
      complete: counts.complete ?? 0,
      failed: counts.failed ?? 0,
      running_jobs: jobs('running'),
      queued_jobs: jobs('queued'),
    });
  });

  const config = () => {
    const row = s.db.prepare('SELECT chat_id, topic_id, enabled, send_time FROM telegram_report_config WHERE id = 1').get() as
      { chat_id: string; topic_id: number | null; enabled: number; send_time: string } | undefined;
    return row && { ...row, enabled: !!row.enabled };
  };

  app.get('/admin/telegram-daily-stats/config', (c) => {
    admin(c);
    const cfg = config();
    if (!cfg) throw notFound('Telegram report configuration');
    return c.json(cfg);
  });

  app.put('/admin/telegram-daily-stats/config', async (c) => {
    admin(c);
    const body = await jsonBody(c);
    const chatId = reqStr(body, 'chat_id', { max: 100, nonEmpty: true }).trim();
    const topic = num(body, 'topic_id', { nullable: true, integer: true, optional: true }) ?? null;
    const enabled = bool(body, 'enabled');
    const sendTime = reqStr(body, 'send_time', { max: 5 });
    if (!/^([01][0-9]|2[0-3]):[0-5][0-9]$/.test(sendTime)) throw badInput("Field 'send_time' must be a time HH:MM");
    s.db.prepare(`INSERT INTO telegram_report_config (id, chat_id, topic_id, enabled, send_time) VALUES (1, ?, ?, ?, ?)
                  ON CONFLICT(id) DO UPDATE SET chat_id = excluded.chat_id, topic_id = excluded.topic_id,
                  enabled = excluded.enabled, send_time = excluded.send_time`).run(chatId, topic, enabled ? 1 : 0, sendTime);
    return c.json(config());
  });

  app.post('/admin/telegram-daily-stats/check-channel', (c) => {
    admin(c);
    const chatId = c.req.query('chat_id')?.trim();
    if (!chatId) throw badInput("Query parameter 'chat_id' is required");
    return c.json(checkChat(s, chatId));
  });

  // Nothing is sent anywhere: the answer says whether the stored chat would take the message.
  app.post('/admin/telegram-daily-stats/test', (c) => {
    admin(c);
    qBool(c, 'with_stats', false);
    const cfg = config();
    if (!cfg) throw notFound('Telegram report configuration');
    return c.json(checkChat(s, cfg.chat_id));
  });
  return app;
}
