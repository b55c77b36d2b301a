import type { Reactive } from 'vue'
import type { PackWizard } from './pack-wizard'

/** The wizard as its step components read it: one reactive object, refs unwrapped. */
export type PackWizardState = Reactive<PackWizard>
