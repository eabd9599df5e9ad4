// Messages the user types while a run goes on: prepared off the loop's path,
// delivered before the next model call (or instead of showing an answer), and
// handed back to the chat's queue when the run ends without taking them.

import type { AgentCore, GateAnswer, SteerEntry } from "./agentCore";
import { STEER_TAIL, STEER_TAIL_AT_ANSWER, steeringContent } from "./turnRules";
import { fitBundleImages } from "./imageForModel";
import { buildUserContent, type AgentBundle } from "./userContent";

export function steer(core: AgentCore, text: string, bundle?: AgentBundle): void {
  if (!text.trim() && !(bundle?.parts?.length ?? 0)) return;
  const entry: SteerEntry = { text, bundle };
  for (const part of bundle?.parts ?? []) if (part.type === "image") core.rememberImage(part);
  core.queueSteer(entry);
  // The content is prepared off the loop's path; delivery takes entries that are ready.
  void fitBundleImages(bundle, core.runConfig()).then((fitted) => {
    entry.content = buildUserContent(steeringContent(text), fitted, core.runConfig());
  });
}

export function takeSteerMessages(core: AgentCore): { text: string; bundle?: AgentBundle }[] {
  return core.takeSteers().map(({ text, bundle }) => ({ text, bundle }));
}

/** Appends every ready steering message; answers how many were delivered. */
export function deliverSteering(core: AgentCore, atFinalAnswer: boolean, answer?: GateAnswer): number {
  const ready = core.takeReadySteers();
  if (ready.length === 0) return 0;
  if (atFinalAnswer && answer !== undefined) core.recordAnswer(`Final Answer: ${answer.content}`, answer);
  ready.forEach((entry, index) => {
    let content = entry.content!;
    if (index === ready.length - 1) {
      const tail = `\n\n${STEER_TAIL}${atFinalAnswer ? STEER_TAIL_AT_ANSWER : ""}`;
      content =
        typeof content === "string"
          ? content + tail
          : [
              ...content.map((part, at) =>
                at === 0 && part.type === "text" ? { ...part, text: part.text + tail } : part,
              ),
            ];
    }
    core.append("user", content);
  });
  core.status("Reading your new message...", "user-steer-delivered", { count: ready.length });
  return ready.length;
}
