// End-to-end: attachments of chat sessions through the real binary's file
// service: the size limit and the failure texts, ids that would leave the
// session's folder, the index and its window event, references in a message,
// and the text of real PDFs read by the bundled PDF library.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokePageSuite } from "../lib/invokePage.mjs";
import { makePdf } from "../lib/makePdf.mjs";
import { inPage } from "../lib/sessionsPage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

describe("chat attachments through the real file service", () => {
  const suite = invokePageSuite(door, skip);

  it("stores attachments within their limits and refuses ids that would leave the folder", { skip }, async () => {
    const result = await inPage(
      suite.page,
      async (S, project) => {
        const sessionId = "1700000000001";
        const outcome = async (work) => {
          try {
            return { ok: await work() };
          } catch (failure) {
            return { error: failure.message };
          }
        };
        const bytes = (size) => {
          const data = new Uint8Array(size);
          for (let index = 0; index < size; index += 1) data[index] = index % 251;
          return data;
        };
        const dataUrlOf = (data, type) => {
          let binary = "";
          for (let start = 0; start < data.length; start += 32768)
            binary += String.fromCharCode(...data.subarray(start, start + 32768));
          return `data:${type};base64,${btoa(binary)}`;
        };
        const heard = [];
        window.addEventListener(S.UPLOADS_CHANGED_EVENT, (event) => heard.push(event.detail.sessionId));
        // The limit itself is tested on the decoder; here a write of several slices.
        const large = 2 * 1024 * 1024 + 5;
        const exact = await outcome(() =>
          S.storeMessageAttachments(project, sessionId, {
            images: [{ attachmentId: "img-exact", name: "large.png", dataUrl: dataUrlOf(bytes(large), "image/png") }],
          }),
        );
        const over = await outcome(() =>
          S.storeMessageAttachments(project, sessionId, {
            images: [
              {
                attachmentId: "img-over",
                name: "over.png",
                dataUrl: dataUrlOf(bytes(8 * 1024 * 1024 + 1), "image/png"),
              },
            ],
          }),
        );
        const largeBack = await S.readImageDataUrl(project, sessionId, "img-exact");
        const small = bytes(300);
        await S.storeMessageAttachments(project, sessionId, {
          images: [
            { attachmentId: "img-small", name: "small.gif", type: "image/gif", dataUrl: dataUrlOf(small, "image/gif") },
          ],
          files: [{ attachmentId: "notes", name: "notes.txt", text: "café notes" }],
        });
        const errors = [
          await outcome(() =>
            S.storeMessageAttachments(project, sessionId, {
              images: [{ name: "empty.png", dataUrl: "data:image/png;base64," }],
            }),
          ),
          await outcome(() => S.storeMessageAttachments(project, sessionId, { images: [{ name: "gone.png" }] })),
          await outcome(() => S.storeMessageAttachments(project, sessionId, { files: [{ name: "gone.pdf" }] })),
          await outcome(() => S.storeMessageAttachments(project, sessionId, { files: [{ name: "gone.txt" }] })),
          await outcome(() =>
            S.storeMessageAttachments(project, sessionId, {
              images: [{ name: "bad.png", dataUrl: "data:image/png;base64,@@" }],
            }),
          ),
          await outcome(() =>
            S.storeMessageAttachments(project, "../escape", { files: [{ name: "x.txt", text: "x" }] }),
          ),
          await outcome(() =>
            S.storeMessageAttachments(project, sessionId, {
              files: [{ attachmentId: "a/b", name: "x.txt", text: "x" }],
            }),
          ),
        ];
        const index = await S.listAttachments(project, sessionId);
        const parts = await S.resolveAttachmentReferences(
          project,
          sessionId,
          "see attachment:img-small and attachment:notes and attachment:img-exact and attachment:missing",
          ["img-exact"],
        );
        const image = await S.readImageDataUrl(project, sessionId, "img-small");
        await S.removeAttachment(project, sessionId, "notes");
        await S.removeAttachment(project, sessionId, "img-small", true);
        const folder = `${await new S.SessionFiles(project).sessionsFolder()}/${sessionId}/attachments`;
        const layer = window.tovraneInvokeLayer;
        return {
          exact: exact.ok?.map((entry) => entry.size),
          over: over.error,
          errors: errors.map((entry) => entry.error),
          index: index.map((entry) => [entry.attachmentId, entry.kind, entry.mimeType, entry.size]),
          parts: parts.map((part) => [
            part.type,
            part.attachmentId,
            part.content ?? null,
            part.dataUrl?.slice(0, 22) ?? null,
          ]),
          imageRoundTrip: image === dataUrlOf(small, "image/gif"),
          largeRoundTrip: largeBack === dataUrlOf(bytes(large), "image/png"),
          afterRemoval: (await S.listAttachments(project, sessionId)).map((entry) => entry.attachmentId),
          notesText: await layer.pathExists(`${folder}/notes.txt`),
          keptImage: await layer.pathExists(`${folder}/img-small.img`),
          escaped: await layer.pathExists(`${await new S.SessionFiles(project).sessionsFolder()}/../escape`),
          heard,
        };
      },
      door.project,
    );
    assert.deepEqual(result.exact, [2 * 1024 * 1024 + 5]);
    assert.equal(result.largeRoundTrip, true, "an image written in slices reads back whole");
    assert.equal(result.over, "over.png is empty or exceeds the 8 MB attachment limit.");
    assert.deepEqual(result.errors, [
      "empty.png is empty or exceeds the 8 MB attachment limit.",
      "Could not preserve gone.png: the image payload is unavailable. Reattach the image and try again.",
      "Could not preserve gone.pdf: the PDF payload is unavailable. Reattach the file and try again.",
      "Could not preserve gone.txt: the file text is unavailable. Reattach the file and try again.",
      "Could not read image data for bad.png: the base64 data is damaged",
      "Invalid chat session identifier.",
      "Invalid image attachment identifier.",
    ]);
    assert.deepEqual(result.index, [
      ["notes", "file", "text/plain", 11],
      ["img-small", "image", "image/gif", 300],
      ["img-exact", "image", "image/png", 2 * 1024 * 1024 + 5],
    ]);
    assert.deepEqual(result.parts, [
      ["image", "img-small", null, "data:image/gif;base64,"],
      ["document", "notes", "café notes", null],
    ]);
    assert.equal(result.imageRoundTrip, true);
    assert.deepEqual(result.afterRemoval, ["img-exact"]);
    assert.equal(result.notesText, false);
    assert.equal(result.keptImage, true, "a removal asked to keep the files keeps them");
    assert.equal(result.escaped, false);
    assert.ok(result.heard.length >= 4 && result.heard.every((id) => id === "1700000000001"));
  });

  it("reads the text of a real PDF, and only the first 300 pages of a longer one", { skip }, async () => {
    const small = makePdf(["Hello from page one", "Second (page) text"]).toString("base64");
    const long = makePdf(Array.from({ length: 350 }, (_, index) => `Line of page ${index + 1}`)).toString("base64");
    const result = await inPage(
      suite.page,
      async (S, arg) => {
        const sessionId = "1700000000002";
        await S.storeMessageAttachments(arg.project, sessionId, {
          files: [
            {
              attachmentId: "small",
              name: "small.pdf",
              type: "application/pdf",
              dataUrl: `data:application/pdf;base64,${arg.small}`,
            },
            { attachmentId: "long", name: "long.pdf", dataUrl: `data:application/pdf;base64,${arg.long}` },
          ],
        });
        const parts = await S.resolveAttachmentReferences(arg.project, sessionId, "attachment:small");
        return {
          small: await S.readDocumentText(arg.project, sessionId, "small"),
          long: await S.readDocumentText(arg.project, sessionId, "long"),
          part: [parts[0].type, parts[0].content, parts[0].dataUrl.slice(0, 28)],
        };
      },
      { project: door.project, small, long },
    );
    assert.equal(
      result.small,
      "Text extracted from small.pdf (2 pages).\n\n--- Page 1 ---\nHello from page one\n\n--- Page 2 ---\nSecond (page) text",
    );
    const [header, cut] = result.long.split("\n");
    assert.equal(header, "Text extracted from long.pdf (350 pages).");
    assert.equal(cut, "Only the first 300 pages fit; later pages are not included.");
    assert.ok(result.long.includes("--- Page 300 ---\nLine of page 300"));
    assert.ok(!result.long.includes("Page 301"));
    assert.deepEqual(result.part, ["document", "", "data:application/pdf;base64,"]);
  });
});
