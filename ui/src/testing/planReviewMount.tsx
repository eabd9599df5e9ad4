// Test-only: mounts the plan review view over the page for the end-to-end
// tests, with its styles inlined (the test entry's bundle loads no style sheet).

import { createRoot } from "react-dom/client";
import { PlanReviewView } from "../assistant/planReview";
import type { PlanChatMessage } from "../assistant/planReview";
import settingsStyles from "../assistant/settings/aiSettings.css?inline";
import reviewStyles from "../assistant/planReview/planReview.css?inline";

export function mountPlanReview(
  projectPath: string,
  planPath: string,
): { sent: PlanChatMessage[]; chatOpened: () => number; unmount: () => void } {
  const style = document.createElement("style");
  style.textContent = `${settingsStyles}\n${reviewStyles}`;
  document.head.append(style);
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;inset:0;z-index:1000;";
  document.body.append(host);
  const sent: PlanChatMessage[] = [];
  let opened = 0;
  const root = createRoot(host);
  root.render(
    <PlanReviewView
      projectPath={projectPath}
      planPath={planPath}
      onSendToChat={async (message) => void sent.push(message)}
      onOpenChat={() => (opened += 1)}
    />,
  );
  return {
    sent,
    chatOpened: () => opened,
    unmount: () => {
      root.unmount();
      host.remove();
      style.remove();
    },
  };
}
