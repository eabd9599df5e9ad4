// Drags from another program onto a page, through Chromium's input domain:
// trusted events, so the page's default drop actions run as they would.

/** A drag of a file from another program onto the page, released at (x, y): its address and its path as text. */
export async function dropFromOutside(page, x, y, file) {
  const cdp = await page.context().newCDPSession(page);
  const items = [
    { mimeType: "text/uri-list", data: `file://${file}` },
    { mimeType: "text/plain", data: file },
  ];
  const data = { items, dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"]) await cdp.send("Input.dispatchDragEvent", { type, x, y, data });
  await cdp.detach();
}
