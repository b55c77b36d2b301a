// Icons drawn as CSS: each is one element painted through a mask of the icon's image
// (`<i class="css-icon css-icon-heart">`), in the current text colour. A list builds every icon
// of every row it shows, and a component with an SVG of its own for each costs more to build,
// style, lay out and paint than the rest of the row. An icon shown at one size in a grid that
// scrolls can have its mask as a bitmap drawn once at that size: an SVG mask is drawn anew for
// every icon in every paint.
import { h, render, type Component } from 'vue'

/**
 * An icon component, one with the attributes it is drawn with (a filled heart), or an outline
 * icon with the CSS pixels it is shown at, whose mask is a bitmap of that size.
 */
export type CssIconSource = Component | readonly [Component, Record<string, unknown>] | { readonly icon: Component; readonly bitmapSize: number }

const isBitmap = (source: CssIconSource): source is { icon: Component; bitmapSize: number } =>
  typeof source === 'object' && source !== null && 'bitmapSize' in source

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

const installed = new Set<string>()

/** Puts the rules of the named icons into the document, each once: they are drawn from the same components as elsewhere. */
export function installCssIcons(icons: Readonly<Record<string, CssIconSource>>): void {
  const fresh = Object.entries(icons).filter(([name]) => !installed.has(name))
  if (fresh.length === 0) return
  const host = document.createElement('div')
  const rules = fresh.map(([name, source]) => {
    installed.add(name)
    const [icon, attributes] = isBitmap(source) ? [source.icon, {}] : Array.isArray(source) ? source : [source as Component, {}]
    render(h(icon, attributes), host)
    const svg = host.querySelector('svg')
    const bitmap = isBitmap(source) && svg ? bitmapOf(svg, source.bitmapSize) : null
    const image = `url("${bitmap ?? `data:image/svg+xml,${encodeURIComponent(host.innerHTML)}`}")`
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
