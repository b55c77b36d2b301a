import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startService, type RunningService } from '../src/service.ts';

const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const SETTINGS = JSON.parse(fs.readFileSync(path.join(ROOT, '..', 'config', 'settings.json'), 'utf8')) as Record<string, unknown>;

// The seeded data folder is made once per change of the seed or of the code that writes it and copied
// for each test file, so a run seeds once instead of once per file.
async function seededTemplate(): Promise<string> {
  const hash = crypto.createHash('sha256');
  for (const dir of ['seed', 'src']) {
    for (const f of fs.readdirSync(path.join(ROOT, dir), { recursive: true }).map(String).sort()) {
      const full = path.join(ROOT, dir, f);
      if (fs.statSync(full).isFile()) hash.update(f).update(fs.readFileSync(full));
    }
  }
  const dir = path.join(ROOT, '..', 'build', 'local-service-seed');
  const name = hash.digest('hex').slice(0, 16);
  const template = path.join(dir, name);
  if (!fs.existsSync(template)) {
    // Seeded aside and renamed into place, so runs of other developers at the same time never see half a template.
    fs.mkdirSync(dir, { recursive: true });
    const tmp = fs.mkdtempSync(path.join(dir, '.seeding-'));
    const svc = await startService({ port: 0, dataDir: tmp, accessTtlSeconds: 900, settings: SETTINGS });
    await svc.stop();
    try {
      fs.renameSync(tmp, template);
    } catch {
      fs.rmSync(tmp, { recursive: true, force: true });
    }
    for (const other of fs.readdirSync(dir)) {
      if (other !== name && !other.startsWith('.seeding-')) fs.rmSync(path.join(dir, other), { recursive: true, force: true });
    }
  }
  return template;
}

export interface Call {
  status: number;
  headers: Headers;
  body: unknown;
  text: string;
}

export interface TestService {
  base: string;
  running: RunningService;
  dataDir: string;
  call(method: string, pathAndQuery: string, opts?: { token?: string | null; body?: unknown; raw?: string; headers?: Record<string, string> }): Promise<Call>;
  signIn(role: string): Promise<{ access_token: string; refresh_token: string }>;
  token(role: string): Promise<string>;
}

// Starts a service on a free loopback port with a copy of the seeded data for the calling test file.
export function useService(opts: { accessTtlSeconds?: number; now?: () => number } = {}): TestService {
  const t = {} as TestService;
  const tokens = new Map<string, string>();
  before(async () => {
    const template = await seededTemplate();
    t.dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-service-test-'));
    fs.cpSync(template, t.dataDir, { recursive: true });
    t.running = await startService({ port: 0, dataDir: t.dataDir, accessTtlSeconds: opts.accessTtlSeconds ?? 900, settings: SETTINGS, now: opts.now });
    t.base = `http://127.0.0.1:${t.running.port}`;
  });
  after(async () => {
    await t.running?.stop();
    if (t.dataDir) fs.rmSync(t.dataDir, { recursive: true, force: true });
  });
  t.call = async (method, pathAndQuery, o = {}) => {
    const headers: Record<string, string> = { ...o.headers };
    if (o.token) headers.Authorization = `Bearer ${o.token}`;
    let body: string | undefined = o.raw;
    if (o.body !== undefined) {
      body = JSON.stringify(o.body);
      headers['Content-Type'] = 'application/json';
    }
    const res = await fetch(t.base + pathAndQuery, { method, headers, body });
    const text = await res.text();
    let parsed: unknown = undefined;
    try {
      parsed = text ? JSON.parse(text) : undefined;
    } catch {
      parsed = undefined;
    }
    return { status: res.status, headers: res.headers, body: parsed, text };
  };
  t.signIn = async (role) => {
    const account = t.running.accounts.find((a) => a.role === role)!;
    const r = await t.call('POST', '/api/v1/auth/signin', { body: { email: account.email, password: account.password } });
    if (r.status !== 200) throw new Error(`sign-in of ${role} answered ${r.status} ${r.text}`);
    return r.body as { access_token: string; refresh_token: string };
  };
  t.token = async (role) => {
    if (!tokens.has(role)) tokens.set(role, (await t.signIn(role)).access_token);
    return tokens.get(role)!;
  };
  return t;
}

// Uploads bytes through a fresh upload URL of the given call and answers the object key.
export async function upload(t: TestService, uploadUrlPath: string, token: string, bytes: Buffer, type: string): Promise<string> {
  const slot = await t.call('POST', uploadUrlPath, { token });
  if (slot.status !== 200) throw new Error(`${uploadUrlPath} answered ${slot.status} ${slot.text}`);
  const { upload_url, object_key } = slot.body as { upload_url: string; object_key: string };
  const put = await fetch(upload_url, { method: 'PUT', headers: { 'Content-Type': type }, body: new Uint8Array(bytes) });
  if (put.status !== 200) throw new Error(`PUT answered ${put.status}`);
  return object_key;
}

// Waits until the worker has analysed every queued upload.
export async function workerIdle(t: TestService): Promise<void> {
  for (let i = 0; i < 200; i++) {
    await t.running.services.worker.idle;
    const pending = t.running.services.db.prepare("SELECT COUNT(*) AS n FROM jobs WHERE status IN ('queued', 'running')").get() as { n: number };
    if (pending.n === 0) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('the worker did not finish');
}
