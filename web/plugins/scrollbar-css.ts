import type { Plugin } from 'vite'

// The scroll-bar library marks its viewport with an attribute whose value it changes as it
// measures and as a scroll starts and ends, and sets the viewport's overflow through custom
// properties that change with it. Either can make the browser restyle everything inside the
// viewport at each change: the whole page, several times at the set-up and twice per scroll.

// A rule that reaches from the marker to the viewport's children by `*`. The library's one such
// rule hides the children of a viewport marked "noContent", a state this version never sets; it
// is left out. As the library writes it, or minified (where `*` before a pseudo-class goes).
const VIEWPORT_CHILDREN = /\s*,?\s*\[data-overlayscrollbars-viewport~=noContent\]:not\(#osFakeId\)\s*>\s*\*?:not\(#osFakeId\)(?=\s*[,{])/g

/** A selector that reaches from the viewport's marker to any element inside it (`*` or a pseudo-class alone). */
const REACHES_INSIDE = /\[data-overlayscrollbars-viewport[^\]]*\][^,{}\s>~+]*(?:\s*[>~+]\s*|\s+)(?:\*|:(?!:))/

// Custom properties inherit, so a change of one on the viewport restyles all inside it. These the
// viewport alone reads; registered as not inheriting, a change restyles the viewport only.
const VIEWPORT_ONLY = ['--os-viewport-overflow-x', '--os-viewport-overflow-y']

/** The library's sheet made cheap for the page inside the viewport; throws on a rule it cannot make so. */
export function scrollbarSheet(css: string): string {
  const trimmed = css.replace(VIEWPORT_CHILDREN, '').replace(/([{}]\s*),\s*(?=\S)/g, '$1')
  const left = REACHES_INSIDE.exec(trimmed)
  if (left) throw new Error(`a style rule restyles the scroll viewport's content at each change of its marker: "${left[0]}"`)
  const registrations = VIEWPORT_ONLY.filter((name) => trimmed.includes(`${name}:`)).map((name) => `@property ${name}{syntax:"*";inherits:false}`)
  return registrations.length > 0 ? `${trimmed}\n${registrations.join('\n')}\n` : trimmed
}

/** Applies `scrollbarSheet` to every style sheet that holds the library's rules, as CSS (before it becomes a module). */
export function scrollbarCss(): Plugin {
  return {
    name: 'tarvel-scrollbar-css',
    transform(code, id) {
      if (!/\.css(?:\?|$)/.test(id) || !code.includes('data-overlayscrollbars-viewport')) return null
      return { code: scrollbarSheet(code), map: null }
    },
  }
}
