// The chat turn controller: `useVibeAgent` for the views, the core for tests and tools.

export { useVibeAgent, windowVibeController, windowVibeHost, type UseVibeAgentOptions } from "./useVibeAgent";
export {
  createVibeController,
  COLLABORATION_SESSION,
  type VibeController,
  type VibeControllerOptions,
  type VibeHost,
} from "./vibeController";
