// The one rewording of model failures that the memory producers show: the
// local client's prefixes and the network failure read as plain sentences.

const MODEL_PREFIX = /^(?:Local model API error|LM Studio API error):\s*/i;

export function rewordModelFailure(text: string): string {
  if (/^Network Error$/i.test(text.trim())) return "The selected model could not be reached.";
  if (MODEL_PREFIX.test(text)) return text.replace(MODEL_PREFIX, "The selected model request failed: ");
  return text.replace(/\bNetwork Error\b/g, "The selected model could not be reached.");
}
