// The interface's only door to the back end: invoke and its typed wrappers,
// events, streams, the latest-wins gate and the presence tests.

export { invoke, invokeService, type InvokeArgs } from "./core";
export {
  listen,
  listenOnCurrentWindow,
  once,
  unlisten,
  emit,
  isValidEventName,
  installEventDispatch,
  type TovraneEvent,
  type EventHandler,
  type Unlisten,
} from "./events";
export {
  isBridgePresent,
  isBrowserTab,
  isDesktopRuntimePresent,
  currentWindowLabel,
  localFileAddress,
  runtimeCloudBaseUrl,
  runtimeGitHosting,
} from "./bridge";
export { isConnectionLost, subscribeConnection } from "./connection";
export { followStream, newStreamId, type StreamFollower } from "./stream";
export { createLatestWinsGate, createWorkspaceRootGate, type LatestWinsGate } from "./gate";
export { holdSubscription, type SubscriptionCallbacks } from "./subscription";
export { sendNotice, sendHealthNotice } from "./notices";
export * from "./commands";
export * from "./services";
export * from "./fileDrops";
export * from "./windowClose";
