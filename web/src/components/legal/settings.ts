// What the legal documents share: their edition and the build settings their texts show.
import type { InjectionKey } from 'vue'
import { settings } from '@/config'

/** The edition all four documents carry. */
export const LEGAL_EDITION = '1 декабря 2026 г.'

/** The service as the documents name it: the public site's host name. */
export const SITE_HOST = new URL(settings.site_url).hostname

/** The public site's address without a trailing "/". */
export const SITE_URL = settings.site_url.replace(/\/+$/, '')

export const SUPPORT_EMAIL = settings.support_email

/** Lets a clause number itself after the section it stands in. */
export const SECTION_NUMBER: InjectionKey<number> = Symbol('legal-section-number')

/** The anchor of the user agreement's section on copyright disputes. */
export const COPYRIGHT_DISPUTES_ANCHOR = 'copyright-disputes'
