// The agent's response protocol: the per-run state machine with its repairs,
// the reading of model messages written as text, tool-name aliases, the
// lenient argument reader, and the cleaning of stored assistant messages.
//
// How the loop drives one text message (the message carried no native call,
// or all its native calls answered "not run"):
//   const reading = readTextMessage(response.content, { tools, protocolMode, allowTextToolFallback });
//   for (const attempt of reading.attempts) {
//     "final":          machine.transition("finalizing"); run the gate with attempt.answer; stop.
//     "malformed":      apply machine.malformedCall(attempt.call, reading.text); stop.
//     "unusable-input": apply machine.unusableToolInput({ ...attempt, cleanedText: reading.cleanedText }); stop.
//     "tool":           machine.transition("executing-tool"); emit attempt.commentary (and, once per run with
//                       native tools requested, textFallbackNotice(attempt.fallback)); executeToolCall(
//                       attempt.name, attempt.args, attempt.preamble, "text"). Ran or awaiting approval: stop;
//                       "not run": next attempt; raised: tool failure observation, or unusableToolInput.
//   }
//   then reading.fallback: "malformed" → machine.malformedCall; "final-answer" → finalizing and the gate;
//   "answer" → record `record`, then (unless `structured`) machine.localStop(answer, eligible), else the gate.
// The gate starts with checkFinalAnswerProtocol; a "fail" outcome closes the turn and raises its error.

export {
  AgentProtocolError,
  AgentResponseStateMachine,
  clampProtocolRepairs,
  DEFAULT_MAX_PROTOCOL_REPAIRS,
  MODEL_PROTOCOL_ERROR,
  textToolCallsAllowed,
  type AgentResponseState,
  type AnswerSource,
  type MalformedCall,
  type ProtocolFailure,
  type ProtocolMode,
  type ProtocolOutcome,
  type ProtocolRepair,
} from "./responseStateMachine";
export {
  checkFinalAnswerProtocol,
  normalizeReasoningBlocks,
  readTextMessage,
  textFallbackNotice,
  finalAnswerContent,
  type TextCallAttempt,
  type TextCallForm,
  type TextFallback,
  type TextFallbackKind,
  type TextFinalAnswerCall,
  type TextMalformedCall,
  type TextProtocolOptions,
  type TextReading,
  type TextToolCall,
  type TextUnusableInput,
} from "./textProtocol";
export {
  attemptedToolName,
  findIncompleteCall,
  isProtocolMarkup,
  MALFORMED_PROVIDER_TEMPLATE_NOTE,
  nativeCallPreamble,
  protocolMarkupReason,
  removeToolTemplates,
  sanitizeAssistantMessage,
  TURN_CLOSED_MARKER,
  type IncompleteCall,
} from "./markup";
export { isIntentOnlyReply } from "./intentOnly";
export { leadingJsonObject, parseToolArguments, stripSurroundingFence, ToolArgumentsError } from "./parseArguments";
