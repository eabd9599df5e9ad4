import { describe, expect, it, vi } from "vitest";
import { createFeedbackDialogModel, type FeedbackDialogDoors } from "./feedbackDialogModel";
import { EMPTY_DRAFT, type FeedbackDraft, NOT_CONFIGURED_TEXT, type SendOutcome } from "./feedbackModel";

const picture = (name: string) => ({ file: new File(["x"], name, { type: "image/jpeg" }), preview: `blob:${name}` });

function setup(options: { account?: string | null; cloud?: string; draft?: FeedbackDraft } = {}) {
  let answer: (outcome: SendOutcome) => void = () => undefined;
  const doors = {
    signedInAddress: vi.fn(() => options.account ?? null),
    cloudBase: vi.fn(() => options.cloud ?? "https://cloud.test"),
    readDraft: vi.fn(() => options.draft ?? EMPTY_DRAFT),
    storeDraft: vi.fn(),
    removeDraft: vi.fn(),
    addImages: vi.fn(async (current: ReturnType<typeof picture>[], chosen: File[]) => ({
      attachments: [...current, ...chosen.map((file) => picture(file.name))],
      error: chosen.length > 1 ? "b.png: choose a PNG, JPEG, WebP, or GIF image." : null,
    })),
    releasePreview: vi.fn(),
    send: vi.fn(() => new Promise<SendOutcome>((resolve) => (answer = resolve))),
  } satisfies FeedbackDialogDoors;
  const model = createFeedbackDialogModel(doors);
  return { model, doors, answer: (outcome: SendOutcome) => answer(outcome) };
}

const complete: Partial<FeedbackDraft> = { reason: "BUG_REPORT", message: "It crashes on open", email: "a@b.co" };

describe("the feedback dialog's model", () => {
  it("starts from the stored draft and stores each change until it is sent", async () => {
    const { model, doors, answer } = setup({ draft: { ...EMPTY_DRAFT, message: "half written" } });
    expect(model.getState().draft.message).toBe("half written");
    model.open();
    model.change(complete);
    expect(doors.storeDraft).toHaveBeenLastCalledWith({ ...EMPTY_DRAFT, ...complete });

    const sending = model.submit();
    expect(model.getState().sending).toBe(true);
    void model.submit();
    model.close();
    expect(doors.send).toHaveBeenCalledTimes(1);
    expect(model.getState().open).toBe(true);
    answer({ sent: true });
    await sending;
    expect(model.getState()).toMatchObject({ sending: false, sent: true, problem: null });
    expect(doors.removeDraft).toHaveBeenCalled();

    doors.storeDraft.mockClear();
    model.change({ message: "after sending" });
    expect(doors.storeDraft).not.toHaveBeenCalled();
  });

  it("sends the signed-in address and trimmed fields, and starts over after a sent dialog closes", async () => {
    const { model, doors, answer } = setup({ account: "me@tovrane.test" });
    model.open();
    model.change({ reason: "OTHER", customReason: "  layout  ", message: "  The panel jumps  ", email: "x@y.z" });
    await model.attach([new File(["x"], "a.png")]);
    model.setIncludeDetails(false);
    const sending = model.submit();
    answer({ sent: true });
    await sending;
    expect(doors.send).toHaveBeenCalledWith({
      reason: "OTHER",
      customReason: "layout",
      message: "The panel jumps",
      email: "me@tovrane.test",
      includeDetails: false,
      attachments: [expect.objectContaining({ name: "a.png" })],
    });
    model.close();
    expect(doors.releasePreview).toHaveBeenCalledWith("blob:a.png");
    expect(model.getState()).toMatchObject({
      open: false,
      sent: false,
      draft: EMPTY_DRAFT,
      attachments: [],
      includeDetails: true,
    });
  });

  it.each<[string, { cloud?: string }, Partial<FeedbackDraft>, string]>([
    ["an incomplete draft", {}, { reason: null }, "Choose a feedback reason."],
    ["no cloud service", { cloud: "" }, complete, NOT_CONFIGURED_TEXT],
  ])("refuses %s without sending", async (_name, options, fields, problem) => {
    const { model, doors } = setup(options);
    model.open();
    model.change({ ...complete, ...fields });
    await model.submit();
    expect(model.getState().problem).toBe(problem);
    expect(doors.send).not.toHaveBeenCalled();
    model.change({ message: "edited" });
    expect(model.getState().problem).toBeNull();
  });

  it("keeps the draft and shows the service's answer when sending fails; an unsent close keeps everything", async () => {
    const { model, doors, answer } = setup();
    model.open();
    model.change(complete);
    await model.attach([new File(["x"], "a.png"), new File(["x"], "b.png")]);
    expect(model.getState().attachError).toContain("b.png");
    const sending = model.submit();
    answer({ sent: false, message: "Too many submissions. Please try again later." });
    await sending;
    expect(model.getState()).toMatchObject({ sending: false, sent: false });
    expect(model.getState().problem).toBe("Too many submissions. Please try again later.");
    expect(doors.removeDraft).not.toHaveBeenCalled();

    model.remove(0);
    expect(doors.releasePreview).toHaveBeenCalledWith("blob:a.png");
    expect(model.getState()).toMatchObject({ attachError: null });
    model.close();
    expect(model.getState()).toMatchObject({ open: false, draft: { ...EMPTY_DRAFT, ...complete } });
    expect(model.getState().attachments.map((attachment) => attachment.preview)).toEqual(["blob:b.png"]);
  });
});
