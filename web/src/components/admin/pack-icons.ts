// The icons of the pack cards as CSS: each is one element painted through a mask of the icon's
// image (`<i class="pack-icon pack-icon-pencil">`). A grid builds dozens of cards as it scrolls,
// and an icon component in each, or an SVG whose `<use>` copies a symbol into the card, cost more
// to build, style and lay out than the rest of the card. The masks are bitmaps drawn once at the
// size the card shows them: an SVG mask is drawn anew for every icon in every paint, which cost a
// scrolling grid more than the rest of its paint.
import { h, render, type Component } from 'vue'
import { Loader2, Package, Pencil, Trash2, Upload, Users } from 'lucide-vue-next'

/** Each icon with the CSS pixels the cards show it at: its bitmap is drawn at that size. */
const ICONS: Readonly<Record<string, { icon: Component; size: number }>> = {
  loader: { icon: Loader2, size: 16 },
  package: { icon: Package, size: 64 },
  pencil: { icon: Pencil, size: 16 },
  trash: { icon: Trash2, size: 16 },
  upload: { icon: Upload, size: 16 },
  users: { icon: Users, size: 16 },
}

const number = (element: Element, name: string) => Number(element.getAttribute(name) ?? 0)

/** The outline of one shape element of an icon, as the SVG draws it. */
function shapePath(element: Element): Path2D | null {
  const path = new Path2D()
  switch (element.tagName.toLowerCase()) {
    case 'path':
      return new Path2D(element.getAttribute('d') ?? '')
    case 'polyline':
    case 'polygon': {
      const points = (element.getAttribute('points') ?? '').trim().split(/[\s,]+/).map(Number)
      for (let i = 0; i + 1 < points.length; i += 2) (i === 0 ? path.moveTo : path.lineTo).call(path, points[i]!, points[i + 1]!)
      if (element.tagName.toLowerCase() === 'polygon') path.closePath()
      return path
    }
    case 'line':
      path.moveTo(number(element, 'x1'), number(element, 'y1'))
      path.lineTo(number(element, 'x2'), number(element, 'y2'))
      return path
    case 'circle':
      path.arc(number(element, 'cx'), number(element, 'cy'), number(element, 'r'), 0, 2 * Math.PI)
      return path
    case 'rect': {
      const [x, y, width, height] = ['x', 'y', 'width', 'height'].map((name) => number(element, name)) as [number, number, number, number]
      const radius = number(element, 'rx')
      if (radius > 0) path.roundRect(x, y, width, height, radius)
      else path.rect(x, y, width, height)
      return path
    }
    default:
      return null
  }
}

/**
 * The icon as a PNG address, drawn at `size` CSS pixels for this screen's pixel density; null when
 * the page cannot draw on a canvas or the icon holds a shape this does not know.
 */
function bitmapOf(svg: SVGSVGElement, size: number): string | null {
  const scale = Math.ceil(window.devicePixelRatio || 1)
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = size * scale
  const context = canvas.getContext('2d')
  if (!context || typeof Path2D === 'undefined') return null
  const box = svg.viewBox.baseVal
  const unit = (size * scale) / (box && box.width > 0 ? box.width : 24)
  context.scale(unit, unit)
  context.lineWidth = Number(svg.getAttribute('stroke-width') ?? 2)
  context.lineCap = 'round'
  context.lineJoin = 'round'
  for (const element of svg.children) {
    const path = shapePath(element)
    if (!path) return null
    context.stroke(path)
  }
  return canvas.toDataURL('image/png')
}

let installed = false

/** Puts the icons' rules into the document, once: the icons are drawn from the same components as elsewhere. */
export function installPackIcons(): void {
  if (installed) return
  installed = true
  const host = document.createElement('div')
  const rules = Object.entries(ICONS).map(([name, { icon, size }]) => {
    render(h(icon), host)
    const svg = host.querySelector('svg')!
    const address = bitmapOf(svg, size) ?? `data:image/svg+xml,${encodeURIComponent(host.innerHTML)}`
    render(null, host)
    const image = `url("${address}")`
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
