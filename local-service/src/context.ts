import type { Tokens } from './auth.ts';
import type { DB } from './db.ts';
import type { Worker } from './processing.ts';
import type { Records } from './records.ts';
import type { SignInTries } from './sign-in-tries.ts';
import type { Storage } from './storage.ts';

export interface Settings {
  apiBaseUrl: string;
  storageBaseUrl: string;
  telegramProfileBaseUrl: string;
  packCheckBotUsername: string;
}

// What every group of routes works with.
export interface Services {
  db: DB;
  storage: Storage;
  records: Records;
  tokens: Tokens;
  signInTries: SignInTries;
  worker: Worker;
  settings: Settings;
  dataDir: string;
}
