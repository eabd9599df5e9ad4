// A region whose feature is not built yet: labelled, focusable for screen
// readers through its heading, and plainly empty.

export function EmptyRegion({ label, note }: { label: string; note?: string }) {
  return (
    <section className="empty-region" aria-label={label} data-region={label}>
      <h2 className="empty-region-title">{label}</h2>
      <p className="empty-region-note">{note ?? "Not available yet."}</p>
    </section>
  );
}
