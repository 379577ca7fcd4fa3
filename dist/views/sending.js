// The sending view: the first of the steps, while the core finishes the
// visit and sends it.
import { steps } from './parts.js';

export const sendingView = () => steps(0);
