// Removes itself and every cache of the site, so that no earlier caching worker keeps serving
// old files. It handles no fetch and no message: requests go to the network as without a worker.
self.addEventListener('install', () => {
  self.skipWaiting()
})

// Each step runs even when the one before failed; nothing here can be retried by the page.
async function removeSelf() {
  try {
    await self.registration.unregister()
  } catch {}
  try {
    const windows = await self.clients.matchAll({ type: 'window' })
    for (const client of windows) client.navigate(client.url).catch(() => {})
  } catch {}
  try {
    const names = await self.caches.keys()
    for (const name of names) self.caches.delete(name).catch(() => {})
  } catch {}
}

self.addEventListener('activate', () => {
  // Started, not awaited: the activation is not held up by any of it.
  void removeSelf()
})
