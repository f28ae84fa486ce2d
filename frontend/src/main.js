import { start } from './shell.js';

start(document.getElementById('app'));
