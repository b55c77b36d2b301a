// Loaded as a script of its own ahead of the app, with only what the first request needs: it
// reads the persisted tokens and sends the search page's search while the app's code still loads.
import type { LocationQuery } from 'vue-router'
import { apiClient } from '@/api/client'
import { isAuthenticated, loadTokens, mayHoldSession } from '@/api/tokens'
import { SEARCH_PATH, filterModelFromQuery, sampleSearchRequest } from '@/components/samples/query'

// The search reads the first value of each key. Read without the router, whose code is not in yet;
// should this ever read an address otherwise than the router does, the page's own search differs
// and sends its own request.
function firstValues(search: string): LocationQuery {
  const query: LocationQuery = {}
  for (const [key, value] of new URLSearchParams(search)) query[key] ??= value
  return query
}

// The page's own first search, with the same token (or none), takes this one over.
function searchAhead(): Promise<void> {
  const query = sampleSearchRequest(filterModelFromQuery(firstValues(location.search)))
  return apiClient.requestAhead('/api/v1/samples', { params: { query } })
}

const onSearchPage = location.pathname === SEARCH_PATH
// A visitor who has kept no session sends the search at once, without a token, as the page would
// after the read. Should the read find a pair all the same, the search is sent again with it, and
// this one, which no call takes over, is dropped.
const sentAtOnce = onSearchPage && !mayHoldSession() ? searchAhead() : null

/** Settles when the persisted tokens are in memory and the first page's search, if any, has left. */
export const started: Promise<void> = loadTokens().then(() => {
  if (!onSearchPage) return
  return sentAtOnce && !isAuthenticated() ? sentAtOnce : searchAhead()
})

// The class merger builds its tables at its first call, which took a good part of the first mount:
// here that happens as soon as its file is in, while the app's larger file is still coming down.
void import('@/components/ui/utils').then(({ cn }) => cn())
