// The build settings (config/settings.json), put into the bundle at build time.
export interface Settings {
  api_base_url: string
  site_url: string
  sample_page_base_url: string
  storage_base_url: string
  avatar_base_url: string
  telegram_profile_base_url: string
  support_email: string
  auth_bot_username: string
  pack_check_bot_username: string
  partnership_bot_username: string
  analytics_counter_id: string
  analytics_campaign_tag: string
  analytics_goal: string
  site_verification: string
  app_identifier: string
  dev_server_url: string
  updater_pubkey: string
  watermark_tags: string[]
}

declare const __APP_SETTINGS__: Settings

export const settings: Readonly<Settings> = Object.freeze(__APP_SETTINGS__)

/** True in the build that the desktop program embeds (`vite build --mode desktop`). */
export const isDesktopBuild: boolean = import.meta.env.MODE === 'desktop'
