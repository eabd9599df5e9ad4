// The code map for the editor: the pane of an open tab, the files it reads,
// and the outline and syntax-marker client for the editor's language services.

export { CodeMapView } from "./CodeMapView";
export { isCodeMapFile } from "./types";
export { sourceAnalysisClient, codeMapClient } from "./workers";
export type { OutlineSymbol, SyntaxMarker, SourceAnalysis, CodeMapResult } from "./types";
