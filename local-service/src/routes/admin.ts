import { Hono } from 'hono';
import type { Services } from '../context.ts';

export function adminRoutes(_s: Services): Hono {
  return new Hono();
}
