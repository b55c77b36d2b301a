import { readFileSync } from 'node:fs'
import { availableParallelism } from 'node:os'
import { fileURLToPath, URL } from 'node:url'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import { playwright } from '@vitest/browser-playwright'
import { defineConfig } from 'vitest/config'
import { earlyScript } from './plugins/early-script.js'
import { engineCss } from './plugins/engine-css.js'
import { EveryFileRan } from './plugins/every-file-ran.js'
import { pageHead, type PageSettings } from './plugins/page-head.js'
import { scrollbarCss } from './plugins/scrollbar-css.js'

// The build settings, one JSON file shared with the native build.
const settingsFile = fileURLToPath(new URL('../config/settings.json', import.meta.url))
const settings: unknown = JSON.parse(readFileSync(settingsFile, 'utf8'))

// Runs ahead of the app, as soon as its own few modules are in.
const EARLY_ENTRY = fileURLToPath(new URL('./src/start.ts', import.meta.url))
// Joins the components' classes; the early script builds its tables ahead of the first mount.
const CLASS_MERGE = fileURLToPath(new URL('./src/components/ui/utils.ts', import.meta.url))
// The pages a visitor most often opens first, by address: their files are asked for as the page is parsed.
const FIRST_PAGES = {
  '/': fileURLToPath(new URL('./src/pages/HomePage.vue', import.meta.url)),
  '/search': fileURLToPath(new URL('./src/pages/SearchPage.vue', import.meta.url)),
}

// The desktop program's web engine (Qt 6.4 WebEngine) is Chromium 102.
const DESKTOP_ENGINE = 'chrome102'

// Debian's Chromium, never a downloaded browser; as root it needs the sandbox off, and this
// network has no outside access.
const chromium = playwright({
  launchOptions: {
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  },
})

export default defineConfig(({ mode }) => ({
  plugins: [vue(), tailwindcss(), scrollbarCss(), pageHead(settings as PageSettings), earlyScript(EARLY_ENTRY, FIRST_PAGES), ...(mode === 'desktop' ? [engineCss()] : [])],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  define: {
    __APP_SETTINGS__: JSON.stringify(settings),
  },
  // Loaded only on demand: named here so a dependency cache made before it was needed is not
  // rebuilt (and the browser tests' pages reloaded) in the middle of a run.
  optimizeDeps: { include: ['overlayscrollbars'] },
  build: {
    ...(mode === 'desktop'
      ? // Lightning CSS lowers the styles for the engine; engineCss() does what it leaves.
        { outDir: 'dist-desktop', target: DESKTOP_ENGINE, cssTarget: DESKTOP_ENGINE, cssMinify: 'lightningcss' as const }
      : { outDir: 'dist' }),
    emptyOutDir: true,
    rolldownOptions: {
      input: { index: fileURLToPath(new URL('./index.html', import.meta.url)), start: EARLY_ENTRY },
      // Every file costs the page's thread time to take in: the early script and what it needs
      // come as one file, the rest of the start-up modules as another.
      output: {
        codeSplitting: {
          groups: [
            { name: 'start', test: (id: string) => id === EARLY_ENTRY, priority: 2 },
            // The class merger, which the early script warms up while the app's file still loads.
            { name: 'class-merge', test: (id: string) => id === CLASS_MERGE || /[\\/]node_modules[\\/](tailwind-merge|clsx)[\\/]/.test(id), priority: 3 },
            { name: 'app', tags: ['$initial' as const], priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    reporters: ['default', new EveryFileRan()],
    projects: [
      {
        extends: true,
        test: {
          name: 'dom',
          environment: 'happy-dom',
          // The two projects take turns, so neither starves the other's timers of the machine.
          sequence: { groupOrder: 0 },
          include: ['src/**/*.test.ts', 'plugins/**/*.test.ts'],
          exclude: ['src/**/*.browser.test.ts'],
        },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          include: ['src/**/*.browser.test.ts'],
          sequence: { groupOrder: 1 },
          // Each file is a page of one browser fed by one server thread: past half the cores the
          // pages wait on each other for every frame and module.
          maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
          // A real browser on a busy machine: allow slow frames without calling a test failed.
          testTimeout: 20_000,
          hookTimeout: 20_000,
          setupFiles: ['src/test/browser-setup.ts'],
          expect: { poll: { timeout: 5_000 } },
          browser: {
            // Each worker's page starts a browser session that waits for the browser, its page and
            // the first modules: on a machine kept busy that takes minutes, not the default seconds.
            connectTimeout: 600_000,
            enabled: true,
            headless: true,
            provider: chromium,
            instances: [{ browser: 'chromium' }],
            screenshotFailures: false,
          },
        },
      },
    ],
  },
}))
