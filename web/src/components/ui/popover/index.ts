export { PopoverRoot as Popover, PopoverTrigger, PopoverAnchor, PopoverClose } from 'reka-ui'
export { default as PopoverContent } from './PopoverContent.vue'
