// One replacement per worker: the page ends it after the answer.
import { answerReplacement, type ReplacementRequest } from "./replacement";

self.onmessage = (event: MessageEvent<ReplacementRequest>) => self.postMessage(answerReplacement(event.data));
