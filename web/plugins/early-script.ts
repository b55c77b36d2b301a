import type { Plugin } from 'vite'

interface BundleChunk {
  type: 'chunk'
  fileName: string
  isEntry: boolean
  isDynamicEntry?: boolean
  facadeModuleId: string | null
  imports: string[]
  viteMetadata?: { importedCss: Set<string> }
}

/** The files a dynamically imported page needs besides those the page loads at its start. */
export function pageFiles(bundle: Record<string, { type: string }>, page: string): { scripts: string[]; styles: string[] } {
  const chunks = Object.values(bundle).filter((file): file is BundleChunk => file.type === 'chunk')
  const byName = new Map(chunks.map((chunk) => [chunk.fileName, chunk]))
  // What the entries load statically is on its way already.
  const loaded = new Set<string>()
  const take = (name: string, into: Set<string>) => {
    if (into.has(name)) return
    into.add(name)
    for (const imported of byName.get(name)?.imports ?? []) take(imported, into)
  }
  for (const chunk of chunks) if (chunk.isEntry) take(chunk.fileName, loaded)
  const root = chunks.find((chunk) => chunk.isDynamicEntry && chunk.facadeModuleId === page)
  if (!root) throw new Error(`no chunk of the page ${page} in the bundle`)
  const needed = new Set<string>()
  take(root.fileName, needed)
  const scripts = [...needed].filter((name) => !loaded.has(name))
  const styles = scripts.flatMap((name) => [...(byName.get(name)?.viteMetadata?.importedCss ?? [])])
  return { scripts, styles }
}

/** A few bytes of script that asks for the files of the page at the address, as the page is parsed. */
function preloadScript(bundle: Record<string, { type: string }>, pages: Record<string, string>, base: string): string {
  const table: Record<string, [string[], string[]]> = {}
  for (const [path, page] of Object.entries(pages)) {
    const { scripts, styles } = pageFiles(bundle, page)
    table[path] = [scripts.map((name) => base + name), styles.map((name) => base + name)]
  }
  return (
    `<script>(function(t){var f=t[location.pathname];if(!f)return;` +
    `function l(r,h,a){var e=document.createElement('link');e.rel=r;e.href=h;if(a)e.as=a;else e.crossOrigin='';document.head.appendChild(e)}` +
    `f[0].forEach(function(h){l('modulepreload',h)});f[1].forEach(function(h){l('preload',h,'style')})` +
    `})(${JSON.stringify(table)})</script>\n    `
  )
}

/**
 * Builds `entry` as a script of its own, put ahead of the app's entry as an async module: it runs
 * as soon as its few modules are in, while the app's are still coming. The app imports it as
 * well, so the dev server, which builds no chunks, runs it as part of the app.
 *
 * For each address of `pages` (path to page module) the page asks for that page's files as it is
 * parsed, not once the app's code has run and its router has found the page: after the app's own
 * scripts, which the page needs first, and ahead of the style sheet, which a script after it would
 * wait for.
 */
export function earlyScript(entry: string, pages: Record<string, string> = {}): Plugin {
  let base = '/'
  return {
    name: 'tarvel-early-script',
    apply: 'build',
    configResolved(config) {
      base = config.base
    },
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        const chunk = Object.values(context.bundle ?? {}).find(
          (file) => file.type === 'chunk' && file.isEntry && file.facadeModuleId === entry,
        )
        if (!chunk) throw new Error(`no entry chunk of ${entry} in the bundle`)
        const script = `<script type="module" async crossorigin src="${base}${chunk.fileName}"></script>\n    `
        const at = html.indexOf('<script type="module"')
        if (at < 0) throw new Error('the page has no module script to put the early script ahead of')
        const withEarly = html.slice(0, at) + script + html.slice(at)
        if (Object.keys(pages).length === 0) return withEarly
        const sheet = withEarly.indexOf('<link rel="stylesheet"')
        const preloadAt = sheet >= 0 ? sheet : withEarly.indexOf('</head>')
        if (preloadAt < 0) throw new Error('the page has no head to put the preloading in')
        return withEarly.slice(0, preloadAt) + preloadScript(context.bundle!, pages, base) + withEarly.slice(preloadAt)
      },
    },
  }
}
