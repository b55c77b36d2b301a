import { Hono } from 'hono';
import type { Services } from '../context.ts';

export function ownRoutes(_s: Services): Hono {
  return new Hono();
}
