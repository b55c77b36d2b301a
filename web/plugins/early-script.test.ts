import { describe, expect, it } from 'vitest'
import { pageFiles } from './early-script'

const chunk = (fileName: string, imports: string[], extra: Record<string, unknown> = {}) => ({
  type: 'chunk',
  fileName,
  isEntry: false,
  facadeModuleId: null,
  imports,
  ...extra,
})

describe('pageFiles', () => {
  const bundle = Object.fromEntries(
    [
      chunk('app.js', ['shared.js'], { isEntry: true, facadeModuleId: '/src/main.ts' }),
      chunk('shared.js', []),
      chunk('Page.js', ['shared.js', 'list.js'], { isDynamicEntry: true, facadeModuleId: '/src/Page.vue', viteMetadata: { importedCss: new Set(['Page.css']) } }),
      chunk('list.js', ['icons.js']),
      chunk('icons.js', ['shared.js']),
      { type: 'asset', fileName: 'Page.css' },
    ].map((file) => [file.fileName, file]),
  )

  it('names the page chunk and what it imports, less what the entries load, with their styles', () => {
    expect(pageFiles(bundle, '/src/Page.vue')).toEqual({ scripts: ['Page.js', 'list.js', 'icons.js'], styles: ['Page.css'] })
  })

  it('fails plainly for a page the bundle has no chunk of', () => {
    expect(() => pageFiles(bundle, '/src/Gone.vue')).toThrow('no chunk of the page /src/Gone.vue')
  })
})
