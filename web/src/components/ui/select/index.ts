export { SelectRoot as Select, SelectGroup, SelectValue } from 'reka-ui'
export { default as SelectTrigger } from './SelectTrigger.vue'
export { default as SelectContent } from './SelectContent.vue'
export { default as SelectItem } from './SelectItem.vue'
