// The page's entry: a module, so the rest of the page comes in by import from the same origin.
import { start } from './shell.js';

start();
