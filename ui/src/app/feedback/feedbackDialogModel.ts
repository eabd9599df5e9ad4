// The feedback dialog's state and actions: the draft (stored as it is typed
// until it is sent), the attached images, the checks and the one send at a
// time. The cloud service and the image preparation are passed in as doors,
// so it runs in tests without a page.

import { createEmitter } from "../../base/store";
import { getCloudBaseUrl } from "../../assistant/models/cloudService";
import {
  addImages,
  type Attachment,
  EMPTY_DRAFT,
  type FeedbackDraft,
  NOT_CONFIGURED_TEXT,
  readDraft,
  removeDraft,
  sendFeedback,
  type SendOutcome,
  signedInAddress,
  storeDraft,
  type FeedbackSubmission,
  validateFeedback,
} from "./feedbackModel";

export interface FeedbackDialogState {
  open: boolean;
  draft: FeedbackDraft;
  attachments: Attachment[];
  attachError: string | null;
  includeDetails: boolean;
  problem: string | null;
  sending: boolean;
  sent: boolean;
  /** The signed-in account's address, which replaces the reply-to field. */
  account: string | null;
  /** "" when no cloud service is configured. */
  cloudBase: string;
}

/** What the dialog reaches beyond itself; tests give their own. */
export interface FeedbackDialogDoors {
  signedInAddress(): string | null;
  cloudBase(): string;
  readDraft(): FeedbackDraft;
  storeDraft(draft: FeedbackDraft): void;
  removeDraft(): void;
  addImages(current: Attachment[], chosen: File[]): Promise<{ attachments: Attachment[]; error: string | null }>;
  /** Lets go of an attachment's preview address. */
  releasePreview(preview: string): void;
  send(submission: FeedbackSubmission): Promise<SendOutcome>;
}

export const PAGE_DOORS: FeedbackDialogDoors = {
  signedInAddress,
  cloudBase: getCloudBaseUrl,
  readDraft,
  storeDraft,
  removeDraft,
  addImages: (current, chosen) => addImages(current, chosen),
  releasePreview: (preview) => URL.revokeObjectURL(preview),
  send: (submission) => sendFeedback(submission),
};

export function createFeedbackDialogModel(doors: FeedbackDialogDoors = PAGE_DOORS) {
  let state: FeedbackDialogState = {
    open: false,
    draft: doors.readDraft(),
    attachments: [],
    attachError: null,
    includeDetails: true,
    problem: null,
    sending: false,
    sent: false,
    account: null,
    cloudBase: "",
  };
  const changes = createEmitter();
  const set = (patch: Partial<FeedbackDialogState>) => {
    state = { ...state, ...patch };
    changes.emit();
  };

  return {
    getState: () => state,
    subscribe: changes.subscribe,

    /** Opens the dialog with the account and the cloud address as they are now. */
    open(): void {
      set({ open: true, account: doors.signedInAddress(), cloudBase: doors.cloudBase() });
    },

    /** Closes it (never while sending); a sent dialog starts over next time. */
    close(): void {
      if (state.sending) return;
      if (!state.sent) return set({ open: false });
      state.attachments.forEach((attachment) => doors.releasePreview(attachment.preview));
      set({
        open: false,
        draft: EMPTY_DRAFT,
        attachments: [],
        attachError: null,
        includeDetails: true,
        sent: false,
      });
    },

    change(fields: Partial<FeedbackDraft>): void {
      const draft = { ...state.draft, ...fields };
      if (!state.sent) doors.storeDraft(draft);
      set({ draft, problem: null });
    },

    setIncludeDetails(includeDetails: boolean): void {
      set({ includeDetails });
    },

    async attach(files: File[]): Promise<void> {
      const { attachments, error } = await doors.addImages(state.attachments, files);
      set({ attachments, attachError: error });
    },

    remove(index: number): void {
      const gone = state.attachments[index];
      if (!gone) return;
      doors.releasePreview(gone.preview);
      set({ attachments: state.attachments.filter((_, at) => at !== index), attachError: null });
    },

    async submit(): Promise<void> {
      if (state.sending) return;
      const { draft, account } = state;
      const failing = validateFeedback(draft, account);
      if (failing) return set({ problem: failing });
      if (!state.cloudBase) return set({ problem: NOT_CONFIGURED_TEXT });
      set({ sending: true, problem: null });
      const outcome = await doors.send({
        reason: draft.reason!,
        customReason: draft.reason === "OTHER" ? draft.customReason.trim() : "",
        message: draft.message.trim(),
        email: account ?? draft.email.trim(),
        includeDetails: state.includeDetails,
        attachments: state.attachments.map((attachment) => attachment.file),
      });
      if (outcome.sent) {
        doors.removeDraft();
        set({ sending: false, sent: true });
      } else set({ sending: false, problem: outcome.message });
    },
  };
}

export type FeedbackDialogModel = ReturnType<typeof createFeedbackDialogModel>;
