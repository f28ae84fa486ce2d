// Every screen and dialog whole at the screen sizes shops run, down to the
// window's minimum: no title cut or ellipsised, no kicker over two lines, no
// menu entry out of view, nothing wider than the window.
import { testSizes } from './sizes_check.mjs';

// Down to the window's minimum. (The wide screens: sizes_wide.test.mjs.)
testSizes([[980, 640], [1024, 768]]);
