import { Hono } from 'hono';
import { bodyLimit } from 'hono/body-limit';
import { cors } from 'hono/cors';
import { authentication } from './auth.ts';
import type { Services } from './context.ts';
import { ApiError, errorResponse, notFound } from './errors.ts';
import { accountRoutes } from './routes/account.ts';
import { catalogueRoutes } from './routes/catalogue.ts';
import { telegramRoutes } from './telegram.ts';
import { updateRoutes } from './updates.ts';

// Pages that call the API and storage: the desktop shell's own origin, the Vite dev server and the web preview.
export const ALLOWED_ORIGINS = [
  'tarvel://localhost',
  'http://localhost:5173',
  'http://127.0.0.1:5173',
  'http://localhost:4173',
  'http://127.0.0.1:4173',
];

// JSON bodies of the API are small; files go to storage.
const API_BODY_LIMIT = 1024 * 1024;

export function createApp(s: Services, extraRoutes: ((s: Services) => Hono)[] = []): Hono {
  const app = new Hono();
  app.onError(errorResponse);
  app.notFound((c) => errorResponse(notFound('Path'), c));
  app.use(
    '*',
    cors({
      origin: (origin) => (ALLOWED_ORIGINS.includes(origin) ? origin : null),
      allowMethods: ['GET', 'HEAD', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS'],
      allowHeaders: ['Authorization', 'Content-Type', 'Range'],
      exposeHeaders: ['Content-Length', 'Content-Range', 'Accept-Ranges'],
      maxAge: 600,
    }),
  );
  app.route('/storage', s.storage.routes());
  app.use('/telegram/*', bodyLimit({ maxSize: 64 * 1024, onError: (c) => errorResponse(new ApiError(413, 'The request body is too large'), c) }));
  app.route('/telegram', telegramRoutes(s));
  app.get('/api/v1/health', (c) => c.json({ status: 'ok' }));

  const api = new Hono();
  api.use('*', bodyLimit({ maxSize: API_BODY_LIMIT, onError: (c) => errorResponse(new ApiError(413, 'The request body is too large'), c) }));
  api.use('*', authentication(s.db, s.tokens));
  api.route('/', accountRoutes(s));
  api.route('/', catalogueRoutes(s));
  for (const routes of extraRoutes) api.route('/', routes(s));
  api.route('/', updateRoutes(s));
  app.route('/api/v1', api);
  return app;
}
