// One review diff per worker: the page ends it after the answer.
import { answerReviewDiff } from "./lineDiff";

self.onmessage = (event: MessageEvent<{ original: string; modified: string }>) =>
  self.postMessage(answerReviewDiff(event.data));
