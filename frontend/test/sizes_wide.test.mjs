// Every screen and dialog whole at the wide screen sizes shops run (see
// sizes_check.mjs).
import { testSizes } from './sizes_check.mjs';

testSizes([[1366, 768], [1920, 1080]]);
