// The source-analysis worker: outline and syntax markers, one answer per message.
import { createAnalysisAnswerer, type AnalysisRequest } from "./answers";

const answer = createAnalysisAnswerer();
self.onmessage = (event: MessageEvent<AnalysisRequest>) => self.postMessage(answer(event.data));
