// The PDF library's own worker, bundled so no page ever fetches it from elsewhere.
import "pdfjs-dist/build/pdf.worker.mjs";
