import fs from 'node:fs';
import type { AddressInfo } from 'node:net';
import { serve, type ServerType } from '@hono/node-server';
import { createApp } from './app.ts';
import { Tokens } from './auth.ts';
import type { Services } from './context.ts';
import { openDatabase } from './db.ts';
import { Worker } from './processing.ts';
import { Records } from './records.ts';
import { ownRoutes } from './routes/own.ts';
import { adminRoutes } from './routes/admin.ts';
import { statsRoutes } from './routes/stats.ts';
import { loadOrCreateSecret } from './secrets.ts';
import { SignInTries } from './sign-in-tries.ts';
import { seedAccounts, seedIfEmpty, type SeedAccount, type SeedOptions } from './seed.ts';
import { Storage } from './storage.ts';

export interface ServiceOptions {
  port: number;
  dataDir: string;
  accessTtlSeconds: number;
  settings: Record<string, unknown>;
  seed?: SeedOptions;
  /** The clock of the sign-in tries, for tests. */
  now?: () => number;
}

export interface RunningService {
  port: number;
  accounts: SeedAccount[];
  services: Services;
  stop(): Promise<void>;
}

// Opens (and on first start seeds) the data folder, then listens; nothing is answered before the seed is done.
export async function startService(o: ServiceOptions): Promise<RunningService> {
  fs.mkdirSync(o.dataDir, { recursive: true });
  const db = openDatabase(o.dataDir);
  const secret = loadOrCreateSecret(o.dataDir);
  const apiBaseUrl = String(o.settings.api_base_url).replace(/\/$/, '');
  const configuredPort = new URL(apiBaseUrl).port;
  // Addresses handed out must name the port actually listened on.
  const rebase = (url: string, port: number) => {
    const u = new URL(url);
    if (u.port === configuredPort && (u.hostname === '127.0.0.1' || u.hostname === 'localhost')) u.port = String(port);
    return u.toString().replace(/\/$/, '');
  };

  // Until seeding has finished the listener holds requests back.
  let ready: (v: void) => void;
  const seeded = new Promise<void>((r) => (ready = r));
  let app: ReturnType<typeof createApp> | null = null;
  const handler = async (req: Request, env: unknown) => {
    await seeded;
    return app!.fetch(req, env as never);
  };
  const server = await new Promise<ServerType>((resolve, reject) => {
    const srv = serve({ fetch: (req, env) => handler(req, env), port: o.port, hostname: '127.0.0.1' }, () => resolve(srv));
    srv.once('error', reject);
  });
  // An idle connection stays open far longer than a client keeps it for reuse, so a client never
  // sends a request on a connection that the service is closing at that moment.
  (server as import('node:http').Server).keepAliveTimeout = 60_000;
  const port = (server.address() as AddressInfo).port;
  const storage = new Storage(o.dataDir, db, secret, rebase(String(o.settings.storage_base_url), port));
  const services: Services = {
    db,
    storage,
    records: new Records(db, storage),
    tokens: new Tokens(db, secret, o.accessTtlSeconds),
    signInTries: new SignInTries(o.now),
    worker: new Worker(db, storage),
    settings: {
      apiBaseUrl: rebase(apiBaseUrl, port),
      storageBaseUrl: storage.baseUrl,
      telegramProfileBaseUrl: String(o.settings.telegram_profile_base_url ?? 'https://t.me/'),
      packCheckBotUsername: String(o.settings.pack_check_bot_username ?? ''),
    },
    dataDir: o.dataDir,
  };

  try {
    await seedIfEmpty(db, storage, o.seed);
  } catch (err) {
    server.close();
    db.close();
    throw err;
  }
  app = createApp(services, [ownRoutes, adminRoutes, statsRoutes]);
  services.worker.kick();
  ready!();

  return {
    port,
    accounts: seedAccounts(),
    services,
    async stop() {
      await new Promise<void>((resolve) => {
        server.close(() => resolve());
        (server as unknown as { closeAllConnections?: () => void }).closeAllConnections?.();
      });
      await services.worker.stop();
      db.close();
    },
  };
}
