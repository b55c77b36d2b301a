import { createPinia } from 'pinia'
import { createApp } from 'vue'
import { loadRouteLocation } from 'vue-router'
import { apiClient } from '@/api'
import App from './App.vue'
import { openToAnyone, router } from './router'
import { started } from './start'

// The first page's code comes down while the tokens are read, instead of after the shell's mount;
// only a page that anyone may see, so that no page a guard turns away is fetched.
const firstPage = router.resolve(location.pathname + location.search + location.hash)
const openFirstPage = openToAnyone(firstPage.meta)
if (openFirstPage) void loadRouteLocation(firstPage).catch(() => {})

// The first guard run and the first session check must see the persisted tokens; a request sent
// ahead has left before the mount takes the thread.
await started

const app = createApp(App).use(createPinia()).use(router)
// A page that anyone may see waits for nothing but its own code, which is on its way: the shell
// then mounts with the page in one task, instead of being laid out and drawn alone first. A page
// behind a guard may wait for the session check, so the shell mounts at once there. Not awaited
// here: the page's code imports this module's, which settles only once this module has run.
const routerReady = router.isReady().catch(() => {})
void (openFirstPage ? routerReady : Promise.resolve()).then(() => app.mount('#app'))

// A call sent ahead for an address the first page did not ask for is never taken over. Every call
// of the first page leaves within the tasks of its navigation, so one task later is late enough.
void routerReady.then(() => setTimeout(() => apiClient.dropRequestsAhead()))
