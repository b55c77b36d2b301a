export { apiClient, authClient, createApiClient, NO_ANSWER_TEXT, onAccessRefused, serializeQuery } from './client'
export type { ApiClient, ApiClientOptions, ApiPaths, ApiResult } from './client'
export type { components, paths } from './schema'
export {
  accessToken,
  clearTokens,
  currentSession,
  getAccessToken,
  getRefreshToken,
  isAuthenticated,
  loadTokens,
  replaceTokens,
  sessionChangesHeard,
  setTokens,
} from './tokens'
export type { TokenPair } from './tokens'
export { isDesktop } from '@/platform/bridge'
export { openUrl } from '@/platform/open-url'
