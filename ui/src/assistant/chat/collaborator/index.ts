export {
  COLLABORATION_BUSY,
  COLLABORATION_DECLINED,
  COLLABORATION_SESSION_ID,
  CollaborationError,
  createCollaboratorRunner,
  ROOM_CONTENT_NOTE,
  type CollaboratorAgent,
  type CollaboratorDeps,
  type CollaboratorRunner,
} from "./collaboratorRunner";
export { consentToPeerTask, takePeerConsent } from "./peerConsent";
