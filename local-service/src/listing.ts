import type { Context } from 'hono';
import type { Services } from './context.ts';
import { pagedList, paging } from './input.ts';
import type { PackRow, TagRow } from './records.ts';

export const likePattern = (text: string) => '%' + text.replace(/[\\%_]/g, (ch) => '\\' + ch) + '%';

export interface ListQuery {
  from: string;
  where?: string[];
  params?: unknown[];
  order: string;
  orderParams?: unknown[];
  select?: string;
}

// One page of rows with the count over all pages; `envelope` wraps the page's records for the answer.
export function listPage<T>(s: Services, c: Context, q: ListQuery, defaultLimit: number) {
  const { page, limit, offset } = paging(c, defaultLimit);
  const where = q.where?.length ? `WHERE ${q.where.join(' AND ')}` : '';
  const params = q.params ?? [];
  const total = (s.db.prepare(`SELECT COUNT(*) AS n FROM ${q.from} ${where}`).get(...params) as { n: number }).n;
  const rows = s.db
    .prepare(`SELECT ${q.select ?? '*'} FROM ${q.from} ${where} ORDER BY ${q.order} LIMIT ? OFFSET ?`)
    .all(...params, ...(q.orderParams ?? []), limit, offset) as T[];
  return { rows, envelope: <U>(items: U[]) => pagedList(items, total, page, limit) };
}

// Adds "column contains the query text" when the call has a non-empty `q`.
export function withTextQuery(c: Context, column: string, where: string[], params: unknown[]): void {
  const q = c.req.query('q');
  if (!q) return;
  where.push(`${column} LIKE ? ESCAPE '\\'`);
  params.push(likePattern(q));
}

// A page of packs, newest first, narrowed by the given conditions and the call's `q` on the title.
export function packList(s: Services, c: Context, where: string[], params: unknown[], defaultLimit: number) {
  withTextQuery(c, 'title', where, params);
  const list = listPage<PackRow>(s, c, { from: 'packs', where, params, order: 'created_at DESC, id' }, defaultLimit);
  return list.envelope(s.records.packs(list.rows));
}

// A page of the tags in use (not deleted), by name, narrowed by the call's `q`.
export function tagList(s: Services, c: Context, defaultLimit: number) {
  const where = ['deleted_at IS NULL'];
  const params: unknown[] = [];
  withTextQuery(c, 'name', where, params);
  const list = listPage<TagRow>(s, c, { select: 'id, name, category', from: 'tags', where, params, order: 'name' }, defaultLimit);
  return list.envelope(list.rows);
}
