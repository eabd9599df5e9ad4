// The code-map and source-analysis clients bound to their bundled workers.

import CodeMapWorker from "./codeMap.worker?worker";
import SourceAnalysisWorker from "./sourceAnalysis.worker?worker";
import { CodeMapClient, SourceAnalysisClient } from "./clients";

export const codeMapClient = new CodeMapClient(() => new CodeMapWorker());
export const sourceAnalysisClient = new SourceAnalysisClient(() => new SourceAnalysisWorker());
