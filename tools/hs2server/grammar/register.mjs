// Loaded with `node --import`: installs the resolve hook beside it.
import { register } from 'node:module';

register('./resolve.mjs', import.meta.url);
