import Database from 'better-sqlite3';
import path from 'node:path';

export type DB = Database.Database;

// Each entry moves the schema one version on; user_version records how far a data folder has come.
const MIGRATIONS: string[] = [
  `
  CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    username TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'user',
    is_active INTEGER NOT NULL DEFAULT 1,
    avatar_path TEXT,
    created_at TEXT NOT NULL
  );
  CREATE TABLE refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires_at INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0
  );
  -- Telegram identities known to the simulated bot; user_id is set once the identity is bound to a user.
  CREATE TABLE telegram_accounts (
    id TEXT PRIMARY KEY,
    telegram_username TEXT NOT NULL,
    user_id TEXT UNIQUE REFERENCES users(id) ON DELETE SET NULL
  );
  CREATE TABLE telegram_sessions (
    session_token TEXT PRIMARY KEY,
    purpose TEXT NOT NULL,
    user_id TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    account_id TEXT,
    expires_at INTEGER NOT NULL
  );
  -- Channels as the simulated bot sees them: whether it is an administrator there and whether checks work.
  CREATE TABLE telegram_channels (
    name TEXT PRIMARY KEY COLLATE NOCASE,
    bot_is_admin INTEGER NOT NULL,
    check_available INTEGER NOT NULL
  );
  CREATE TABLE telegram_subscriptions (
    account_id TEXT NOT NULL REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    channel TEXT NOT NULL COLLATE NOCASE,
    PRIMARY KEY (account_id, channel)
  );
  CREATE TABLE tags (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    category TEXT NOT NULL,
    deleted_at TEXT
  );
  CREATE UNIQUE INDEX tags_name ON tags(name COLLATE NOCASE);
  CREATE TABLE packs (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT,
    cover_path TEXT,
    telegram_channel TEXT,
    telegram_required INTEGER NOT NULL DEFAULT 0,
    moderation_status TEXT NOT NULL DEFAULT 'draft',
    rejection_reason TEXT,
    created_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL
  );
  CREATE TABLE samples (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT,
    filename TEXT,
    file_path TEXT NOT NULL,
    preview_path TEXT,
    sample_type TEXT NOT NULL,
    bpm REAL,
    key TEXT,
    duration_seconds REAL,
    waveform_peaks TEXT,
    processing_status TEXT NOT NULL DEFAULT 'ready',
    pack_id TEXT REFERENCES packs(id) ON DELETE SET NULL,
    created_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL
  );
  CREATE INDEX samples_pack ON samples(pack_id);
  CREATE TABLE sample_tags (
    sample_id TEXT NOT NULL REFERENCES samples(id) ON DELETE CASCADE,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    automatic INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (sample_id, tag_id)
  );
  CREATE TABLE favorites (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    sample_id TEXT NOT NULL REFERENCES samples(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    PRIMARY KEY (user_id, sample_id)
  );
  -- Kept after a favourite is removed, so statistics count every favourite ever given.
  CREATE TABLE favorite_events (user_id TEXT NOT NULL, sample_id TEXT NOT NULL, created_at TEXT NOT NULL);
  -- Like favourite events, downloads outlive their sample so that statistics keep counting them.
  CREATE TABLE downloads (
    id INTEGER PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    sample_id TEXT NOT NULL,
    created_at TEXT NOT NULL
  );
  CREATE INDEX downloads_user ON downloads(user_id, sample_id);
  CREATE TABLE searches (id INTEGER PRIMARY KEY, query TEXT NOT NULL, created_at TEXT NOT NULL);
  CREATE TABLE partnerships (
    user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    telegram_channel_url TEXT,
    logo_path TEXT
  );
  CREATE TABLE telegram_report_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    chat_id TEXT NOT NULL,
    topic_id INTEGER,
    enabled INTEGER NOT NULL,
    send_time TEXT NOT NULL
  );
  CREATE TABLE jobs (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    sample_id TEXT,
    params TEXT NOT NULL DEFAULT '{}',
    status TEXT NOT NULL DEFAULT 'queued',
    error TEXT,
    created_at TEXT NOT NULL,
    started_at TEXT,
    finished_at TEXT
  );
  -- One row per upload URL handed out; a row is used up by its one PUT.
  CREATE TABLE upload_slots (
    bucket TEXT NOT NULL,
    object_key TEXT NOT NULL,
    user_id TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (bucket, object_key)
  );
  `,
];

export function openDatabase(dataDir: string): DB {
  const db = new Database(path.join(dataDir, 'service.sqlite'));
  db.pragma('journal_mode = WAL');
  db.pragma('foreign_keys = ON');
  db.pragma('busy_timeout = 5000');
  const version = db.pragma('user_version', { simple: true }) as number;
  for (let v = version; v < MIGRATIONS.length; v++) {
    db.transaction(() => {
      db.exec(MIGRATIONS[v]);
      db.pragma(`user_version = ${v + 1}`);
    })();
  }
  return db;
}

export const nowIso = (): string => new Date().toISOString();
