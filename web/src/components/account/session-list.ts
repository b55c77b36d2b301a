// One of the session's server-side sample lists (favourites or download history) as an account
// page shows it. The page that shows it loads it; leaving the page drops answers on their way.
import { onScopeDispose } from 'vue'
import { useSessionStore, type AccountListKind } from '@/stores/session'

export type SessionListKind = AccountListKind

export function useSessionList(kind: SessionListKind) {
  const list = useSessionStore().accountList(kind)
  onScopeDispose(list.stop)
  return { ...list, loadFirst: () => list.load(null) }
}
