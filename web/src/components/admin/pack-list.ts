// The admin list of packs as the page asks for it, a page of 20 at a time.
import { apiClient } from '@/api'

export const ADMIN_PACK_PAGE_SIZE = 20

export const adminPackListQuery = (q: string, page: number) => ({ page, limit: ADMIN_PACK_PAGE_SIZE, ...(q ? { q } : {}) })

/**
 * Sends the list's first page on the way into the page, while its code loads and the page before
 * it fades out; the page's own first request takes it over. One left by an entry that went
 * nowhere is dropped, so that no later visit is shown an old list.
 */
export function askAdminPacksAhead(): void {
  apiClient.dropRequestsAhead()
  void apiClient.requestAhead('/api/v1/admin/sample-packs', { params: { query: adminPackListQuery('', 1) } })
}
