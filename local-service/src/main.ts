import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { demoDownloads } from './demo.ts';
import { startService } from './service.ts';

const here = path.dirname(fileURLToPath(import.meta.url));
const settingsFile = path.join(here, '..', '..', 'config', 'settings.json');

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    data: { type: 'string' },
    'access-ttl': { type: 'string' },
    'bulk-samples': { type: 'string' },
    'bulk-pack-size': { type: 'string' },
  },
});

const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8')) as Record<string, unknown>;
const apiBase = new URL(String(settings.api_base_url));
const port = Number(values.port ?? (apiBase.port || 80));
const accessTtl = Number(values['access-ttl'] ?? 900);
if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error('--port needs a port number');
if (!Number.isInteger(accessTtl) || accessTtl < 1) throw new Error('--access-ttl needs a whole number of seconds');
const dataDir = path.resolve(values.data ?? path.join(here, '..', 'data'));

const seed = {
  bulkSamples: values['bulk-samples'] === undefined ? undefined : Number(values['bulk-samples']),
  bulkPackSize: values['bulk-pack-size'] === undefined ? undefined : Number(values['bulk-pack-size']),
};

const service = await startService({ port, dataDir, accessTtlSeconds: accessTtl, settings, seed });
console.log(`local service on http://127.0.0.1:${service.port} (data in ${dataDir})`);
console.log('demo accounts:');
// One line per account, with what it downloads: some packs refuse some accounts on purpose.
for (const a of service.accounts) console.log(`  ${a.role.padEnd(9)} ${a.email}  password: ${a.password}  ${demoDownloads(service.services, a)}`);

let stopping = false;
for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.on(signal, () => {
    if (stopping) return;
    stopping = true;
    service.stop().then(() => process.exit(0), () => process.exit(1));
  });
}
