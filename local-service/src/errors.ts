import type { Context } from 'hono';

// Every refusal travels as an ApiError and is answered as JSON with a non-empty `detail`.
export class ApiError extends Error {
  constructor(
    readonly status: 400 | 401 | 403 | 404 | 409 | 410 | 413 | 416 | 422 | 429 | 500,
    readonly detail: unknown,
  ) {
    super(typeof detail === 'string' ? detail : JSON.stringify(detail));
  }
}

export const badInput = (reason: string) => new ApiError(422, reason);
export const notFound = (what: string) => new ApiError(404, `${what} not found`);
export const unauthorized = (reason = 'Not authenticated') => new ApiError(401, reason);
export const forbidden = (reason = 'Not enough rights') => new ApiError(403, reason);
export const tooManyTries = (reason: string) => new ApiError(429, reason);
export const conflict = (reason: string) => new ApiError(409, reason);

export function errorResponse(err: unknown, c: Context): Response {
  if (err instanceof ApiError) return c.json({ detail: err.detail }, err.status);
  console.error('[local-service]', err);
  return c.json({ detail: 'Internal error' }, 500);
}
