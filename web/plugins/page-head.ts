import type { Plugin } from 'vite'

/** The build settings that the page itself carries. */
export interface PageSettings {
  api_base_url: string
  site_url: string
  site_verification: string
  analytics_counter_id: string
  analytics_script_url: string
  analytics_pixel_url: string
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

// Defines `ym` as a queue until the counter's own script takes over, adds that script once, and
// starts the counter; the image counts visitors without scripts.
function analyticsCounter(settings: PageSettings): string {
  const id = settings.analytics_counter_id
  if (!/^\d+$/.test(id)) throw new Error(`analytics_counter_id must be a number, got "${id}"`)
  const script = JSON.stringify(`${settings.analytics_script_url}?id=${id}`)
  const pixel = escapeAttribute(`${settings.analytics_pixel_url}${id}`)
  return `<script type="text/javascript">
      (function (m, e, t, r, i, k, a) {
        m[i] = m[i] || function () { (m[i].a = m[i].a || []).push(arguments) };
        m[i].l = 1 * new Date();
        for (var j = 0; j < document.scripts.length; j++) { if (document.scripts[j].src === r) return; }
        k = e.createElement(t); a = e.getElementsByTagName(t)[0]; k.async = 1; k.src = r; a.parentNode.insertBefore(k, a);
      })(window, document, 'script', ${script}, 'ym');
      ym(${id}, 'init', { ssr: true, webvisor: true, clickmap: true, ecommerce: 'dataLayer', referrer: document.referrer, url: location.href, accurateTrackBounce: true, trackLinks: true });
    </script>
    <noscript><div><img src="${pixel}" style="position:absolute; left:-9999px;" alt="" /></div></noscript>`
}

/**
 * Fills the page's settings in; only the web build carries the analytics counter, so the page
 * that the desktop program serves loads no script from outside the application.
 */
export function renderPage(html: string, settings: PageSettings, desktop: boolean): string {
  const counter = !desktop && settings.analytics_counter_id !== '' ? analyticsCounter(settings) : ''
  return html
    .replaceAll('%API_ORIGIN%', escapeAttribute(new URL(settings.api_base_url).origin))
    .replaceAll('%SITE_URL%', escapeAttribute(settings.site_url.replace(/\/+$/, '')))
    .replaceAll('%SITE_VERIFICATION%', escapeAttribute(settings.site_verification))
    .replace('<!-- %ANALYTICS_COUNTER% -->', counter)
}

export function pageHead(settings: PageSettings): Plugin[] {
  return [pageSettings(settings), manifestLink()]
}

function pageSettings(settings: PageSettings): Plugin {
  let desktop = false
  return {
    name: 'tarvel-page-head',
    configResolved(config) {
      desktop = config.mode === 'desktop'
    },
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => renderPage(html, settings, desktop),
    },
  }
}

// Vite puts the entry script and its style sheet at the end of the head; the manifest comes after.
function manifestLink(): Plugin {
  return {
    name: 'tarvel-manifest-link',
    transformIndexHtml: {
      order: 'post',
      handler: () => [{ tag: 'link', attrs: { rel: 'manifest', href: '/manifest.webmanifest' }, injectTo: 'head' }],
    },
  }
}
