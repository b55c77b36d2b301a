import type { Plugin } from 'vite'

/**
 * Builds `entry` as a script of its own, put ahead of the app's entry as an async module: it runs
 * as soon as its few modules are in, while the app's are still coming. The app imports it as
 * well, so the dev server, which builds no chunks, runs it as part of the app.
 */
export function earlyScript(entry: string): Plugin {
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
        return html.slice(0, at) + script + html.slice(at)
      },
    },
  }
}
