// What a model that cannot read an attached PDF is told in its place.

export function pdfNote(filename: string): string {
  return `[PDF ${filename} is attached to this chat. Read its extracted text with read_file using its attachment:<id> reference.]`;
}
