import { createPinia } from 'pinia'
import { createApp } from 'vue'
import { loadRouteLocation } from 'vue-router'
import { apiClient } from '@/api'
import App from './App.vue'
import { openToAnyone, router } from './router'
import { started } from './start'

// The first page's code comes down while the shell mounts, instead of after it; only a page that
// anyone may see, so that no page a guard turns away is fetched.
const firstPage = router.resolve(location.pathname + location.search + location.hash)
if (openToAnyone(firstPage.meta)) void loadRouteLocation(firstPage).catch(() => {})

// The first guard run and the first session check must see the persisted tokens; a request sent
// ahead has left before the mount takes the thread.
await started

createApp(App).use(createPinia()).use(router).mount('#app')

// A call sent ahead for an address the first page did not ask for is never taken over. Every call
// of the first page leaves within the tasks of its navigation, so one task later is late enough.
void router
  .isReady()
  .catch(() => {})
  .then(() => setTimeout(() => apiClient.dropRequestsAhead()))
