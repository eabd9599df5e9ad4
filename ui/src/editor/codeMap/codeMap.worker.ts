// The code-map worker: one map per message, matched by id.
import { createCodeMapAnswerer, type CodeMapRequest } from "./answers";

const answer = createCodeMapAnswerer();
self.onmessage = (event: MessageEvent<CodeMapRequest>) => self.postMessage(answer(event.data));
