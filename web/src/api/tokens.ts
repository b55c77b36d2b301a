// The signed-in user's token pair: held in memory, persisted only as one AES-GCM sealed record
// in IndexedDB under a non-extractable key, and announced to the other windows of the origin.
import { openDB, type DBSchema, type IDBPDatabase } from 'idb'
import { readonly, shallowRef } from 'vue'

export interface TokenPair {
  access_token: string
  refresh_token: string
}

interface HeldPair {
  access: string | null
  refresh: string | null
}

interface SealedRecord {
  iv: Uint8Array<ArrayBuffer>
  ciphertext: ArrayBuffer
}

const DB_NAME = 'tarvel'
const STORE = 'session'
const KEY_ID = 'token-key'
const RECORD_ID = 'token-pair'
const CHANNEL_NAME = 'tarvel-tokens'
// Earlier builds kept the pair in plain local storage under these keys.
const PLAIN_ACCESS_KEY = 'access_token'
const PLAIN_REFRESH_KEY = 'refresh_token'

interface TokenDb extends DBSchema {
  [STORE]: { key: string; value: CryptoKey | SealedRecord }
}

const access = shallowRef<string | null>(null)
let refresh: string | null = null

/** The held access token, observable. */
export const accessToken = readonly(access)

export function getAccessToken(): string | null {
  return access.value
}

export function getRefreshToken(): string | null {
  return refresh
}

export function isAuthenticated(): boolean {
  return access.value !== null
}

function hold(pair: HeldPair | null): void {
  refresh = pair?.refresh ?? null
  access.value = pair?.access ?? null
}

let dbPromise: Promise<IDBPDatabase<TokenDb>> | null = null

function openStore(): Promise<IDBPDatabase<TokenDb>> {
  dbPromise ??= openDB<TokenDb>(DB_NAME, 1, {
    upgrade(db) {
      db.createObjectStore(STORE)
    },
  })
  return dbPromise
}

function isSealedRecord(value: unknown): value is SealedRecord {
  return (
    typeof value === 'object' &&
    value !== null &&
    (value as SealedRecord).iv instanceof Uint8Array &&
    (value as SealedRecord).ciphertext instanceof ArrayBuffer
  )
}

async function findKey(db: IDBPDatabase<TokenDb>): Promise<CryptoKey | undefined> {
  const key = await db.get(STORE, KEY_ID)
  return key instanceof CryptoKey ? key : undefined
}

async function keyForWriting(db: IDBPDatabase<TokenDb>): Promise<CryptoKey> {
  const existing = await findKey(db)
  if (existing) return existing
  const fresh = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
  // Another window may have stored a key meanwhile; the first stored key wins.
  const tx = db.transaction(STORE, 'readwrite')
  const raced = await tx.store.get(KEY_ID)
  if (!(raced instanceof CryptoKey)) await tx.store.put(fresh, KEY_ID)
  await tx.done
  return raced instanceof CryptoKey ? raced : fresh
}

async function writeRecord(pair: HeldPair | null): Promise<void> {
  const db = await openStore()
  if (pair === null) {
    await db.delete(STORE, RECORD_ID)
    return
  }
  const key = await keyForWriting(db)
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const text = JSON.stringify({ access_token: pair.access, refresh_token: pair.refresh })
  const ciphertext = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text))
  await db.put(STORE, { iv, ciphertext }, RECORD_ID)
}

function optionalText(value: unknown): string | null {
  if (value === null || typeof value === 'string') return value
  throw new TypeError('token record holds a value that is not text')
}

async function readRecord(): Promise<HeldPair | null> {
  const db = await openStore()
  const record = await db.get(STORE, RECORD_ID)
  if (!isSealedRecord(record)) return null
  const key = await findKey(db)
  if (!key) return null
  try {
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: record.iv }, key, record.ciphertext)
    const parsed: unknown = JSON.parse(new TextDecoder().decode(plain))
    const fields = parsed as Record<string, unknown>
    return { access: optionalText(fields.access_token), refresh: optionalText(fields.refresh_token) }
  } catch {
    await db.delete(STORE, RECORD_ID)
    return null
  }
}

// Writes run one after another in call order, so the last change wins on disk as in memory.
let queue: Promise<void> = Promise.resolve()

function enqueue(task: () => Promise<void>): Promise<void> {
  const run = queue.then(task).catch((error: unknown) => {
    // The pair then lives in memory for this run only; the error never carries a token.
    console.error('[tokens] sealed token record unavailable:', error)
  })
  queue = run
  return run
}

const channel = typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel(CHANNEL_NAME)
// The message only says that the pair changed; each window reads the sealed record itself.
channel?.addEventListener('message', () => {
  void enqueue(async () => hold(await readRecord()))
})

function persist(pair: HeldPair | null): Promise<void> {
  return enqueue(async () => {
    await writeRecord(pair)
    channel?.postMessage('changed')
  })
}

/** Holds the new pair at once; the promise settles when the sealed record is written. */
export function setTokens(accessTokenText: string, refreshTokenText: string): Promise<void> {
  const pair = { access: accessTokenText, refresh: refreshTokenText }
  hold(pair)
  return persist(pair)
}

/** Drops both tokens at once; the promise settles when the sealed record is deleted. */
export function clearTokens(): Promise<void> {
  hold(null)
  return persist(null)
}

/** Reads the persisted pair into memory, moving a plain pair of an earlier build into the sealed record. */
export function loadTokens(): Promise<void> {
  return enqueue(async () => {
    const plainAccess = localStorage.getItem(PLAIN_ACCESS_KEY)
    const plainRefresh = localStorage.getItem(PLAIN_REFRESH_KEY)
    if (plainAccess === null && plainRefresh === null) {
      hold(await readRecord())
      return
    }
    const pair = { access: plainAccess, refresh: plainRefresh }
    hold(pair)
    try {
      await writeRecord(pair)
      channel?.postMessage('changed')
    } finally {
      // Removed even when sealing fails: the pair is never kept in plain form.
      localStorage.removeItem(PLAIN_ACCESS_KEY)
      localStorage.removeItem(PLAIN_REFRESH_KEY)
    }
  })
}
