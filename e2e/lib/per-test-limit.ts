// Preloaded (`node --import`) by the end-to-end runs: every test and hook that names no `timeout`
// of its own gets TEST_LIMIT_MS. Node's `--test-timeout` bounds a whole file, so a file of many
// tests would need a limit fit for its slowest run of all of them together, and a test that hangs
// would keep the others waiting until then; a limit of each test's own fails the one that hangs.
import { createRequire, syncBuiltinESMExports } from 'node:module'

const limit = Number(process.env.TEST_LIMIT_MS)
if (!Number.isInteger(limit) || limit <= 0) throw new Error(`TEST_LIMIT_MS must be a whole number of milliseconds, not "${process.env.TEST_LIMIT_MS}"`)

type Register = (...args: unknown[]) => unknown
const runner = createRequire(import.meta.url)('node:test') as Record<string, Register>

// A test takes (name?, options?, fn?); a hook takes (fn?, options?).
function limitedTest(register: Register): Register {
  const limited = (...args: unknown[]) => {
    const at = args.findIndex((arg) => typeof arg === 'object' && arg !== null)
    if (at >= 0) args[at] = { timeout: limit, ...(args[at] as object) }
    else args.splice(typeof args[0] === 'string' ? 1 : 0, 0, { timeout: limit })
    return register(...args)
  }
  return Object.assign(limited, register)
}

function limitedHook(register: Register): Register {
  return (fn?: unknown, options?: object) => register(fn, { timeout: limit, ...options })
}

for (const name of ['it', 'test']) runner[name] = limitedTest(runner[name]!)
for (const name of ['before', 'after', 'beforeEach', 'afterEach']) runner[name] = limitedHook(runner[name]!)
// `import { it } from 'node:test'` reads these from here on.
syncBuiltinESMExports()
