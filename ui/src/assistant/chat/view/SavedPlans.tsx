// The vibe view's way to the project's saved plans: a menu of them, newest
// first, each opening in the chat's plan review.

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { ClipboardList } from "lucide-react";
import { useState } from "react";
import { errorText } from "../../../base/errorText";
import { dispatchWindowEvent } from "../../../base/windowEvents";
import { useProject } from "../../../workspace";
import { createPlanStore, type ProjectPlan } from "../../plans";
import { statusLabel } from "../../planReview";

declare module "../../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-open-saved-plan": { path: string; title: string; status: string };
  }
}

export const OPEN_SAVED_PLAN_EVENT = "tovrane-open-saved-plan";

const plans = createPlanStore();

type Listing = { state: "loading" } | { state: "ready"; plans: ProjectPlan[] } | { state: "failed"; error: string };

export function SavedPlansMenu() {
  const projectPath = useProject().projectPath;
  const [listing, setListing] = useState<Listing>({ state: "loading" });
  const load = (open: boolean) => {
    if (!open || !projectPath) return;
    setListing({ state: "loading" });
    plans.listPlans(projectPath).then(
      (found) => setListing({ state: "ready", plans: found }),
      (failure: unknown) => setListing({ state: "failed", error: errorText(failure) }),
    );
  };
  return (
    <DropdownMenu.Root onOpenChange={load}>
      <DropdownMenu.Trigger
        className="chat-button chat-list-memory"
        data-tour="ws-plans"
        disabled={!projectPath}
        title="Saved plans of this project"
      >
        <ClipboardList size={14} aria-hidden /> Plans
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu-list chat-plans-menu" side="right" align="start" sideOffset={6}>
          {listing.state === "loading" && <div className="chat-plans-note">Loading plans…</div>}
          {listing.state === "failed" && (
            <div className="chat-plans-note" role="alert">
              Could not read the plans: {listing.error}
            </div>
          )}
          {listing.state === "ready" && listing.plans.length === 0 && (
            <div className="chat-plans-note">
              No saved plans yet. Type /plan in the chat and Tovrane writes one for you to review.
            </div>
          )}
          {listing.state === "ready" &&
            listing.plans.map((plan) => (
              <DropdownMenu.Item
                key={plan.planPath}
                className="menu-item chat-plans-item"
                onSelect={() =>
                  dispatchWindowEvent(OPEN_SAVED_PLAN_EVENT, {
                    path: plan.planPath,
                    title: plan.title,
                    status: plan.status,
                  })
                }
              >
                <span className="chat-list-title">{plan.title}</span>
                <span className="chat-muted">{statusLabel(plan.status)}</span>
              </DropdownMenu.Item>
            ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
