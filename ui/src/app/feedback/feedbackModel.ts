// Feedback to the makers through the cloud service: the reasons, the stored
// draft (never the session token or the images), the checks before sending,
// image preparation and the multipart request.
//
// Images are decoded and drawn again in the page before they leave, so what
// is sent is only pixels: no metadata of the chosen file passes through.

import { getPersistentSetting, removePersistentSetting, setPersistentSetting } from "../../frame/settings";
import { APP_VERSION } from "../../frame/crashRecovery";
import {
  cloudAddressProblem,
  getCloudBaseUrl,
  getSessionToken,
  SESSION_USER_KEY,
} from "../../assistant/models/cloudService";

export type FeedbackReason =
  "BUG_REPORT" | "FEATURE_REQUEST" | "IMPROVEMENT" | "PERFORMANCE" | "DESIGN_UX" | "DOCUMENTATION" | "OTHER";

export const FEEDBACK_REASONS: { value: FeedbackReason; label: string; hint: string }[] = [
  { value: "BUG_REPORT", label: "Bug report", hint: "Something is broken" },
  { value: "FEATURE_REQUEST", label: "Feature suggestion", hint: "Add something new" },
  { value: "IMPROVEMENT", label: "Feature improvement", hint: "Make something better" },
  { value: "PERFORMANCE", label: "Performance", hint: "Speed or responsiveness" },
  { value: "DESIGN_UX", label: "Design / UX", hint: "Usability or appearance" },
  { value: "DOCUMENTATION", label: "Documentation", hint: "Guides or explanations" },
  { value: "OTHER", label: "Other", hint: "A different topic" },
];

export const DRAFT_KEY = "tovrane-feedback-draft-v1";
export const MAX_ATTACHMENTS = 5;
export const MESSAGE_LIMIT = 5000;
export const NOT_CONFIGURED_TEXT = "Feedback can't be sent: no cloud service is configured for this build.";

export interface FeedbackDraft {
  reason: FeedbackReason | null;
  customReason: string;
  message: string;
  email: string;
}

export const EMPTY_DRAFT: FeedbackDraft = { reason: null, customReason: "", message: "", email: "" };

/** "v" and the build's version, without a second "v". */
export const displayVersion = (version: string = APP_VERSION) => `v${version.replace(/^v/i, "")}`;

const SIMPLE_EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const isSimpleEmail = (text: string) => SIMPLE_EMAIL.test(text);

/** The signed-in account's address, when there is a session and its user has a usable one. */
export function signedInAddress(): string | null {
  if (!getSessionToken()) return null;
  try {
    const user = JSON.parse(localStorage.getItem(SESSION_USER_KEY) ?? "null") as { email?: unknown } | null;
    const email = typeof user?.email === "string" ? user.email.trim() : "";
    return isSimpleEmail(email) ? email : null;
  } catch {
    return null;
  }
}

export function readDraft(): FeedbackDraft {
  try {
    const stored = JSON.parse(getPersistentSetting(DRAFT_KEY) ?? "null") as Partial<FeedbackDraft> | null;
    if (!stored || typeof stored !== "object") return EMPTY_DRAFT;
    const text = (value: unknown) => (typeof value === "string" ? value : "");
    return {
      reason: FEEDBACK_REASONS.some((entry) => entry.value === stored.reason) ? stored.reason! : null,
      customReason: text(stored.customReason),
      message: text(stored.message),
      email: text(stored.email),
    };
  } catch {
    return EMPTY_DRAFT;
  }
}

export function storeDraft(draft: FeedbackDraft) {
  const { reason, customReason, message, email } = draft;
  void setPersistentSetting(DRAFT_KEY, JSON.stringify({ reason, customReason, message, email })).catch(() => undefined);
}

export function removeDraft() {
  void removePersistentSetting(DRAFT_KEY).catch(() => undefined);
}

/** The first check that fails, in the order the dialog shows them, or null. */
export function validateFeedback(draft: FeedbackDraft, accountAddress: string | null): string | null {
  if (draft.reason === null) return "Choose a feedback reason.";
  if (draft.reason === "OTHER" && draft.customReason.trim().length < 3) return "Please specify your reason.";
  if (accountAddress === null && !isSimpleEmail(draft.email.trim())) return "Enter a valid reply email address.";
  if (draft.message.trim().length < 10) return "Please add a little more detail (at least 10 characters).";
  return null;
}

// ---- Images ----------------------------------------------------------------

const IMAGE_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"];
export const IMAGE_ACCEPT = IMAGE_TYPES.join(",");
const MIB = 1_048_576;
const LARGEST_SIDE = 1600;

export interface Attachment {
  file: File;
  preview: string;
}

/** The drawn size: at most 1600 on the larger side, each side rounded and at least 1. */
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, LARGEST_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export class ImageProblem extends Error {}

/** Decodes and draws an image at a size, answering its JPEG; injectable for tests. */
export type ImageEncoder = (
  file: File,
  size: (width: number, height: number) => { width: number; height: number },
) => Promise<Blob>;

export const canvasEncoder: ImageEncoder = async (file, size) => {
  const bitmap = await createImageBitmap(file).catch(() => {
    throw new ImageProblem("Could not prepare this image.");
  });
  const { width, height } = size(bitmap.width, bitmap.height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) {
    bitmap.close();
    throw new ImageProblem("Could not prepare this image.");
  }
  context.drawImage(bitmap, 0, 0, width, height);
  bitmap.close();
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.82));
  if (!blob) throw new ImageProblem("Could not compress this image.");
  return blob;
};

/** One chosen file made ready to send: a JPEG of at most 1600 pixels a side and 2 MiB. */
export async function prepareImage(file: File, encode: ImageEncoder = canvasEncoder): Promise<File> {
  if (!IMAGE_TYPES.includes(file.type)) throw new ImageProblem(`${file.name}: choose a PNG, JPEG, WebP, or GIF image.`);
  if (file.size > 12 * MIB) throw new ImageProblem(`${file.name}: image must be 12 MB or smaller before compression.`);
  let blob: Blob;
  try {
    blob = await encode(file, scaledSize);
  } catch (failure) {
    throw failure instanceof ImageProblem ? failure : new ImageProblem("Could not compress this image.");
  }
  if (blob.size > 2 * MIB) throw new ImageProblem(`${file.name}: compressed image is still over 2 MB.`);
  const stem = file.name.replace(/\.[^.]*$/, "") || "screenshot";
  return new File([blob], `${stem}.jpg`, { type: "image/jpeg" });
}

/**
 * Adds the chosen files to the attachments: all refused when there would be
 * more than five, else each one prepared in turn; the last failure is the error.
 */
export async function addImages(
  current: Attachment[],
  chosen: File[],
  encode: ImageEncoder = canvasEncoder,
  preview: (file: File) => string = (file) => URL.createObjectURL(file),
): Promise<{ attachments: Attachment[]; error: string | null }> {
  if (current.length + chosen.length > MAX_ATTACHMENTS)
    return { attachments: current, error: "Attach up to 5 images." };
  const attachments = [...current];
  let error: string | null = null;
  for (const file of chosen) {
    try {
      const prepared = await prepareImage(file, encode);
      attachments.push({ file: prepared, preview: preview(prepared) });
    } catch (failure) {
      error = failure instanceof Error ? failure.message : "Could not prepare this image.";
    }
  }
  return { attachments, error };
}

// ---- Sending ---------------------------------------------------------------

export interface FeedbackSubmission {
  reason: FeedbackReason;
  customReason: string;
  message: string;
  email: string;
  includeDetails: boolean;
  attachments: File[];
}

/** The multipart body, its fields in the service's order. */
export function feedbackForm(submission: FeedbackSubmission): FormData {
  const form = new FormData();
  form.append("reason", submission.reason);
  form.append("customReason", submission.customReason);
  form.append("message", submission.message);
  form.append("email", submission.email);
  form.append("website", "");
  if (submission.includeDetails) {
    form.append("appVersion", displayVersion());
    form.append("platform", navigator.platform || "Unknown");
    form.append("locale", navigator.language || "");
  }
  for (const file of submission.attachments) form.append("attachments", file, file.name);
  return form;
}

export type SendOutcome = { sent: true } | { sent: false; message: string };

/** Posts the feedback; the page's own request only, as a multipart body has no text form. */
export async function sendFeedback(
  submission: FeedbackSubmission,
  request: typeof fetch = fetch,
): Promise<SendOutcome> {
  const base = getCloudBaseUrl();
  if (!base) return { sent: false, message: NOT_CONFIGURED_TEXT };
  // The session token goes only where the cloud address rule lets it.
  const problem = cloudAddressProblem(base);
  if (problem) return { sent: false, message: problem };
  const token = getSessionToken();
  let response: Response;
  try {
    response = await request(`${base}/api/feedback`, {
      method: "POST",
      headers: token ? { Authorization: `Bearer ${token}` } : {},
      body: feedbackForm(submission),
    });
  } catch {
    return { sent: false, message: "Feedback could not be sent. Please try again." };
  }
  if (response.ok) return { sent: true };
  let answer: { error?: unknown } = {};
  try {
    const parsed: unknown = await response.json();
    if (parsed && typeof parsed === "object") answer = parsed;
  } catch {
    // An unreadable answer counts as an empty one.
  }
  if (typeof answer.error === "string" && answer.error !== "") return { sent: false, message: answer.error };
  if (response.status === 429) return { sent: false, message: "Too many submissions. Please try again later." };
  return { sent: false, message: "Feedback could not be sent. Please try again." };
}
