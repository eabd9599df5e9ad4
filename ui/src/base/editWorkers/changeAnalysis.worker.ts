// The shared change-analysis worker: requests queue here and answer by id.
import { answerChangeAnalysis } from "./lineDiff";

self.onmessage = (event: MessageEvent<{ id: number; original: string; modified: string }>) =>
  self.postMessage(answerChangeAnalysis(event.data));
