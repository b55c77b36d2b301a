// The icons of the pack cards as CSS: each is one element painted through a mask of the icon's
// image (`<i class="pack-icon pack-icon-pencil">`). A grid builds dozens of cards as it scrolls,
// and an icon component in each, or an SVG whose `<use>` copies a symbol into the card, cost more
// to build, style and lay out than the rest of the card.
import { h, render, type Component } from 'vue'
import { Loader2, Package, Pencil, Trash2, Upload, Users } from 'lucide-vue-next'

const ICONS: Readonly<Record<string, Component>> = { loader: Loader2, package: Package, pencil: Pencil, trash: Trash2, upload: Upload, users: Users }

let installed = false

/** Puts the icons' rules into the document, once: the icons are drawn from the same components as elsewhere. */
export function installPackIcons(): void {
  if (installed) return
  installed = true
  const host = document.createElement('div')
  const rules = Object.entries(ICONS).map(([name, icon]) => {
    render(h(icon), host)
    const image = `url("data:image/svg+xml,${encodeURIComponent(host.innerHTML)}")`
    render(null, host)
    return `.pack-icon-${name}{-webkit-mask-image:${image};mask-image:${image}}`
  })
  const style = document.createElement('style')
  style.dataset.packIcons = ''
  style.textContent = [
    '.pack-icon{display:inline-block;flex-shrink:0;background-color:currentColor;pointer-events:none;' +
      '-webkit-mask-position:center;-webkit-mask-repeat:no-repeat;-webkit-mask-size:contain;mask-position:center;mask-repeat:no-repeat;mask-size:contain}',
    // As wide as the icons of buttons, unless a size is given.
    ".pack-icon:not([class*='size-']){width:1rem;height:1rem}",
    ...rules,
  ].join('\n')
  document.head.append(style)
}
