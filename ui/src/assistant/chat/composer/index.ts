// The chat composer, its attachments, the queue, the interrupted-turn bar and
// the activity labels, as the chat views mount and read them.

export { ChatComposer, QUEUE_TITLE, STEER_TITLE, type ChatComposerProps, type ComposerApi } from "./ChatComposer";
export { QueuePanel, type QueueApi } from "./QueuePanel";
export { MentionPickerLayer } from "./ComposerMentions";
export { InterruptedTurnBar, type InterruptedTurnApi, type InterruptedTurnBarProps } from "./InterruptedTurnBar";
export { MessageCaption } from "./MessageCaption";
export { ModelPicker, type ModelPickerApi } from "./ModelPicker";
export { activityLabel, toolLabel } from "./activityLabels";
export { captionOf, interruptedTurnOf, queueHeading, summarizeQueued } from "./queueDisplay";
export { formatAttachmentSize } from "./attachmentRules";
export { effortHint, effortLabel } from "./efforts";
export {
  composerDraft,
  createComposerDraft,
  type ComposerDraft,
  type ContextPart,
  type DraftState,
} from "./composerDraft";
