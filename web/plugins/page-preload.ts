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

/**
 * For each address of `pages` (path to page module) the page asks for that page's files as it is
 * parsed, not once the app's code has run and its router has found the page: a few bytes of
 * script in the head, after the app's own scripts, which looks at the address only.
 */
export function pagePreload(pages: Record<string, string>): Plugin {
  let base = '/'
  return {
    name: 'tarvel-page-preload',
    apply: 'build',
    configResolved(config) {
      base = config.base
    },
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        if (!context.bundle) return html
        const table: Record<string, [string[], string[]]> = {}
        for (const [path, page] of Object.entries(pages)) {
          const { scripts, styles } = pageFiles(context.bundle, page)
          table[path] = [scripts.map((name) => base + name), styles.map((name) => base + name)]
        }
        const script =
          `<script>(function(t){var f=t[location.pathname];if(!f)return;` +
          `function l(r,h,a){var e=document.createElement('link');e.rel=r;e.href=h;if(a)e.as=a;else e.crossOrigin='';document.head.appendChild(e)}` +
          `f[0].forEach(function(h){l('modulepreload',h)});f[1].forEach(function(h){l('preload',h,'style')})` +
          `})(${JSON.stringify(table)})</script>\n    `
        // After the module scripts, which the page needs first, and ahead of the style sheet,
        // which a script after it would wait for.
        const sheet = html.indexOf('<link rel="stylesheet"')
        const at = sheet >= 0 ? sheet : html.indexOf('</head>')
        if (at < 0) throw new Error('the page has no head to put the preloading in')
        return html.slice(0, at) + script + html.slice(at)
      },
    },
  }
}
