import type { Context } from 'hono';
import { badInput } from './errors.ts';

// Readers of request input: each either answers a value of the asked type or throws a 422 naming the field.

export type Body = Record<string, unknown>;

export async function jsonBody(c: Context, required = true): Promise<Body> {
  const text = await c.req.text();
  if (text.trim() === '') {
    if (required) throw badInput('Request body is required');
    return {};
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw badInput('Request body is not valid JSON');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw badInput('Request body must be a JSON object');
  }
  return value as Body;
}

// A field's value; an absent or null one passes only where the caller allows it.
function field(body: Body, name: string, opts: { optional?: boolean; nullable?: boolean }): unknown {
  const v = body[name];
  if (v === undefined && !opts.optional) throw badInput(`Field '${name}' is required`);
  if (v === null && !opts.nullable) throw badInput(`Field '${name}' must not be null`);
  return v;
}

export function str(body: Body, name: string, opts: { optional?: boolean; nullable?: boolean; max?: number; nonEmpty?: boolean } = {}): string | null | undefined {
  const v = field(body, name, opts);
  if (v === undefined || v === null) return v;
  if (typeof v !== 'string') throw badInput(`Field '${name}' must be a string`);
  if (opts.nonEmpty && v.trim() === '') throw badInput(`Field '${name}' must not be empty`);
  if (v.length > (opts.max ?? 10000)) throw badInput(`Field '${name}' is too long`);
  return v;
}

export function reqStr(body: Body, name: string, opts: { max?: number; nonEmpty?: boolean } = {}): string {
  return str(body, name, opts) as string;
}

export function bool(body: Body, name: string, fallback?: boolean): boolean {
  const v = body[name];
  if (v === undefined || v === null) {
    if (fallback !== undefined) return fallback;
    throw badInput(`Field '${name}' is required`);
  }
  if (typeof v !== 'boolean') throw badInput(`Field '${name}' must be a boolean`);
  return v;
}

export function num(body: Body, name: string, opts: { optional?: boolean; nullable?: boolean; min?: number; max?: number; integer?: boolean } = {}): number | null | undefined {
  const v = field(body, name, opts);
  if (v === undefined || v === null) return v;
  if (typeof v !== 'number' || !Number.isFinite(v)) throw badInput(`Field '${name}' must be a number`);
  if (opts.integer && !Number.isInteger(v)) throw badInput(`Field '${name}' must be an integer`);
  if (opts.min !== undefined && v < opts.min) throw badInput(`Field '${name}' must be at least ${opts.min}`);
  if (opts.max !== undefined && v > opts.max) throw badInput(`Field '${name}' must be at most ${opts.max}`);
  return v;
}

export function oneOf<T extends string>(value: string, name: string, allowed: readonly T[]): T {
  if (!(allowed as readonly string[]).includes(value)) throw badInput(`Field '${name}' must be one of: ${allowed.join(', ')}`);
  return value as T;
}

export function idList(body: Body, name: string, kind: 'string' | 'integer'): (string | number)[] {
  const v = body[name];
  if (!Array.isArray(v)) throw badInput(`Field '${name}' must be a list`);
  for (const item of v) {
    if (kind === 'string' ? typeof item !== 'string' : !Number.isInteger(item)) {
      throw badInput(`Field '${name}' must be a list of ${kind === 'string' ? 'strings' : 'integers'}`);
    }
  }
  return v as (string | number)[];
}

// Query parameters.

export function qInt(c: Context, name: string, fallback: number, min = 1, max = 1000): number {
  const raw = c.req.query(name);
  if (raw === undefined || raw === '') return fallback;
  if (!/^-?\d+$/.test(raw)) throw badInput(`Query parameter '${name}' must be an integer`);
  const v = Number(raw);
  if (v < min || v > max) throw badInput(`Query parameter '${name}' must be between ${min} and ${max}`);
  return v;
}

export function qNum(c: Context, name: string, opts: { min?: number; max?: number } = {}): number | undefined {
  const raw = c.req.query(name);
  if (raw === undefined || raw === '') return undefined;
  const v = Number(raw);
  if (!Number.isFinite(v)) throw badInput(`Query parameter '${name}' must be a number`);
  if (opts.min !== undefined && v < opts.min) throw badInput(`Query parameter '${name}' must be at least ${opts.min}`);
  if (opts.max !== undefined && v > opts.max) throw badInput(`Query parameter '${name}' must be at most ${opts.max}`);
  return v;
}

export function qBool(c: Context, name: string, fallback: boolean): boolean {
  const raw = c.req.query(name);
  if (raw === undefined || raw === '') return fallback;
  if (raw === 'true' || raw === '1') return true;
  if (raw === 'false' || raw === '0') return false;
  throw badInput(`Query parameter '${name}' must be true or false`);
}

export function paging(c: Context, defaultLimit = 20): { page: number; limit: number; offset: number } {
  const page = qInt(c, 'page', 1, 1, 1_000_000);
  const limit = qInt(c, 'limit', defaultLimit, 1, 100);
  return { page, limit, offset: (page - 1) * limit };
}

export function pagedList<T>(items: T[], total: number, page: number, limit: number) {
  return { items, total, page, limit, total_pages: Math.ceil(total / limit) };
}
