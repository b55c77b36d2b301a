// Seeds the local service's data for the tests once, before a suite's files start side by side.
import { seededData } from './desktop.ts';

console.log(`seeded data of the local service: ${await seededData()}`);
