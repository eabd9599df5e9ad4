// Audio and video files by their extension: the agent's text tools refuse
// them and the project's text index skips them.

export const AUDIO_VIDEO_EXTENSIONS: readonly string[] = [
  // video
  "mp4",
  "m4v",
  "mov",
  "avi",
  "mkv",
  "webm",
  "wmv",
  "flv",
  "mpeg",
  "mpg",
  "3gp",
  "ogv",
  // audio
  "mp3",
  "m4a",
  "aac",
  "wav",
  "flac",
  "ogg",
  "opus",
  "aiff",
  "aif",
  "wma",
  "mid",
  "midi",
];

/** The extension of a file name, lower case, without its dot ("" for none). */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
}
