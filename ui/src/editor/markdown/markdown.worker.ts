// The Markdown preview's parser off the page's thread: one answer per request.
import { answerRequest, type WorkerRequest } from "./markdownRender";

self.onmessage = (event: MessageEvent<WorkerRequest>) => self.postMessage(answerRequest(event.data));
