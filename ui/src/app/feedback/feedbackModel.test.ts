import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  addImages,
  EMPTY_DRAFT,
  type FeedbackDraft,
  feedbackForm,
  type ImageEncoder,
  prepareImage,
  scaledSize,
  sendFeedback,
  signedInAddress,
  validateFeedback,
} from "./feedbackModel";
import { clearSettings, setSettings } from "../../testing/settings";

beforeEach(() => clearSettings());

describe("feedback checks", () => {
  const good: FeedbackDraft = {
    reason: "BUG_REPORT",
    customReason: "",
    message: "It crashes on open",
    email: "a@b.co",
  };
  it.each<[string, Partial<FeedbackDraft>, string | null, string | null]>([
    ["complete", {}, null, null],
    ["no reason", { reason: null, message: "" }, null, "Choose a feedback reason."],
    ["other without a reason", { reason: "OTHER", customReason: " ab " }, null, "Please specify your reason."],
    ["other with a reason", { reason: "OTHER", customReason: "abc" }, null, null],
    ["bad reply address", { email: "a@b" }, null, "Enter a valid reply email address."],
    ["reply address with a space", { email: "a b@c.de" }, null, "Enter a valid reply email address."],
    ["signed in needs no reply address", { email: "" }, "me@tovrane.dev", null],
    [
      "nine characters and spaces",
      { message: "  123456789  " },
      null,
      "Please add a little more detail (at least 10 characters).",
    ],
    ["reason checked before the message", { reason: "OTHER", message: "" }, null, "Please specify your reason."],
  ])("%s", (_name, change, account, expected) => {
    expect(validateFeedback({ ...good, ...change }, account)).toBe(expected);
  });

  it("uses the account's address only with a session and a simple address", () => {
    localStorage.setItem("tovrane_jwt_user", JSON.stringify({ email: "me@tovrane.dev" }));
    expect(signedInAddress()).toBeNull();
    localStorage.setItem("tovrane_jwt_token", "secret");
    expect(signedInAddress()).toBe("me@tovrane.dev");
    localStorage.setItem("tovrane_jwt_user", JSON.stringify({ email: "me@tovrane" }));
    expect(signedInAddress()).toBeNull();
  });
});

describe("images", () => {
  const file = (name: string, type: string, size = 10) => new File([new Uint8Array(size)], name, { type });
  const encoder =
    (bytes = 100): ImageEncoder =>
    async () =>
      new Blob([new Uint8Array(bytes)], { type: "image/jpeg" });

  it("scales the larger side to 1600 and never below one pixel", () => {
    expect(scaledSize(4000, 3000)).toEqual({ width: 1600, height: 1200 });
    expect(scaledSize(800, 600)).toEqual({ width: 800, height: 600 });
    expect(scaledSize(100_000, 10)).toEqual({ width: 1600, height: 1 });
  });

  it("refuses other types, large files and large results, and names the result after the file", async () => {
    await expect(prepareImage(file("a.bmp", "image/bmp"), encoder())).rejects.toThrow(
      "a.bmp: choose a PNG, JPEG, WebP, or GIF image.",
    );
    await expect(prepareImage(file("big.png", "image/png", 12 * 1_048_576 + 1), encoder())).rejects.toThrow(
      "big.png: image must be 12 MB or smaller before compression.",
    );
    await expect(prepareImage(file("shot.png", "image/png"), encoder(2 * 1_048_576 + 1))).rejects.toThrow(
      "shot.png: compressed image is still over 2 MB.",
    );
    const prepared = await prepareImage(file("shot.final.png", "image/png"), encoder());
    expect([prepared.name, prepared.type]).toEqual(["shot.final.jpg", "image/jpeg"]);
    expect((await prepareImage(file(".png", "image/png"), encoder())).name).toBe("screenshot.jpg");
  });

  it("refuses a choice that would pass five at once, and keeps the good ones of a mixed choice", async () => {
    const preview = () => "blob:x";
    const two = (await addImages([], [file("1.png", "image/png"), file("2.png", "image/png")], encoder(), preview))
      .attachments;
    const four = Array.from({ length: 4 }, (_, index) => file(`${index}.png`, "image/png"));
    expect(await addImages(two, four, encoder(), preview)).toEqual({
      attachments: two,
      error: "Attach up to 5 images.",
    });
    const mixed = await addImages(two, [file("x.txt", "text/plain"), file("3.png", "image/png")], encoder(), preview);
    expect(mixed.attachments.map((entry) => entry.file.name)).toEqual(["1.jpg", "2.jpg", "3.jpg"]);
    expect(mixed.error).toBe("x.txt: choose a PNG, JPEG, WebP, or GIF image.");
  });
});

describe("sending", () => {
  const submission = {
    reason: "OTHER" as const,
    customReason: "Pricing",
    message: "Please add a yearly plan",
    email: "a@b.co",
    includeDetails: true,
    attachments: [new File([new Uint8Array(3)], "one.jpg", { type: "image/jpeg" })],
  };

  it("writes the fields in the service's order, the details only when chosen", () => {
    expect([...feedbackForm(submission).keys()]).toEqual([
      "reason",
      "customReason",
      "message",
      "email",
      "website",
      "appVersion",
      "platform",
      "locale",
      "attachments",
    ]);
    const plain = feedbackForm({ ...submission, includeDetails: false, attachments: [] });
    expect([...plain.keys()]).toEqual(["reason", "customReason", "message", "email", "website"]);
    expect(feedbackForm(submission).get("appVersion")).toMatch(/^v\d/);
  });

  it("sends nothing without a cloud address, and reads the failure texts", async () => {
    const request = vi.fn<typeof fetch>();
    expect(await sendFeedback(submission, request)).toEqual({
      sent: false,
      message: expect.stringContaining("no cloud service is configured"),
    });
    expect(request).not.toHaveBeenCalled();

    await setSettings({ "tovrane-cloud-base-url": "https://cloud.test/" });
    localStorage.setItem("tovrane_jwt_token", "tok");
    const answers: [Response, unknown][] = [
      [new Response("{}", { status: 201 }), { sent: true }],
      [new Response('{"error":"Message rejected"}', { status: 400 }), { sent: false, message: "Message rejected" }],
      [
        new Response("busy", { status: 429 }),
        { sent: false, message: "Too many submissions. Please try again later." },
      ],
      [new Response("", { status: 500 }), { sent: false, message: "Feedback could not be sent. Please try again." }],
    ];
    for (const [response, expected] of answers) {
      request.mockResolvedValueOnce(response);
      expect(await sendFeedback(submission, request)).toEqual(expected);
    }
    const [address, init] = request.mock.calls[0]!;
    expect(address).toBe("https://cloud.test/api/feedback");
    expect(init?.headers).toEqual({ Authorization: "Bearer tok" });
    expect(EMPTY_DRAFT.reason).toBeNull();
  });
});
