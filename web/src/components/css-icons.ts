// Icons drawn as CSS: each is one element painted through a mask of the icon's image
// (`<i class="css-icon css-icon-heart">`), in the current text colour. A list builds every icon
// of every row it shows, and a component with an SVG of its own for each costs more to build,
// style, lay out and paint than the rest of the row.
import { h, render, type Component } from 'vue'

/** An icon component, or one with the attributes it is drawn with (a filled heart). */
export type CssIconSource = Component | readonly [Component, Record<string, unknown>]

const installed = new Set<string>()

/** Puts the rules of the named icons into the document, each once: they are drawn from the same components as elsewhere. */
export function installCssIcons(icons: Readonly<Record<string, CssIconSource>>): void {
  const fresh = Object.entries(icons).filter(([name]) => !installed.has(name))
  if (fresh.length === 0) return
  const host = document.createElement('div')
  const rules = fresh.map(([name, source]) => {
    installed.add(name)
    const [icon, attributes] = Array.isArray(source) ? source : [source as Component, {}]
    render(h(icon, attributes), host)
    const image = `url("data:image/svg+xml,${encodeURIComponent(host.innerHTML)}")`
    render(null, host)
    return `.css-icon-${name}{-webkit-mask-image:${image};mask-image:${image}}`
  })
  if (!document.head.querySelector('style[data-css-icons]')) rules.unshift(
    '.css-icon{display:inline-block;flex-shrink:0;background-color:currentColor;pointer-events:none;' +
      '-webkit-mask-position:center;-webkit-mask-repeat:no-repeat;-webkit-mask-size:contain;mask-position:center;mask-repeat:no-repeat;mask-size:contain}',
    // As wide as the icons of buttons, unless a size is given.
    ".css-icon:not([class*='size-']){width:1rem;height:1rem}",
  )
  const style = document.createElement('style')
  style.dataset.cssIcons = ''
  style.textContent = rules.join('\n')
  document.head.append(style)
}
