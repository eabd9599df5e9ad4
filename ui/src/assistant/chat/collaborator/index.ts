export {
  COLLABORATION_BUSY,
  COLLABORATION_DECLINED,
  COLLABORATION_SESSION_ID,
  CollaborationError,
  createCollaboratorRunner,
  type CollaboratorAgent,
  type CollaboratorDeps,
  type CollaboratorRunner,
} from "./collaboratorRunner";
