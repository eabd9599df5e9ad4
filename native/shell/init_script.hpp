// The initialisation script: runs first in every top-level application page
// and is the page's only door to the shell. It installs
//   window.__TOVRANE_IPC__     the frozen call entry: adds this run's invoke
//                              key to a call message and posts it;
//   window.__TOVRANE__         the script-interface object: windowLabel,
//                              cloudBaseUrl (the cloud service's address),
//                              githubWebHost, githubApiHost, githubClientId
//                              (the Git hosting sign-in's places),
//                              and convertFileSrc(path), a local file's
//                              address under the asset protocol;
//   window.__TOVRANE_EVENTS__  the object whose dispatch(delivery) the shell
//                              calls for every event (the page replaces it);
// and finally reports the document's address with "__initialized". The key
// lives only in the script's closure: page code can call the entry but never
// read the key, and the page's own globals (JSON, String methods) are
// captured before any page script runs so they cannot be used to intercept it.
// A document with an opener gets nothing: a popup's first document may share
// its window object, globals included, with the page that opened it.
#pragma once

#include <string>

#include "shell/configuration.hpp"

namespace tovrane::shell {

enum class PageTransport {
  // window.webkit.messageHandlers.tovrane; answers arrive as evaluated script.
  script_message_handler,
  // A WebSocket to the web front door; answers arrive as JSON frames.
  websocket,
};

struct InitScriptParameters {
  std::string invoke_key;
  std::string window_label;
  PageTransport transport = PageTransport::script_message_handler;
  // The scheme the application's pages are served under ("tovrane-app:" or
  // "http:"); the script does nothing in any other page.
  std::string application_protocol;
  // Path of the web front door's socket ("/__tovrane/ipc").
  std::string socket_path;
  // What convertFileSrc puts before an encoded path: "asset://localhost/"
  // (gtk) or "/__tovrane/asset/" (web).
  std::string asset_base;
  // Whether the drag-region attribute moves the window (gtk).
  bool drag_regions = false;
  // The cloud service's base address (empty: none), as window.__TOVRANE__.cloudBaseUrl.
  std::string cloud_base_url;
  // The Git hosting sign-in's places, as githubWebHost, githubApiHost and githubClientId.
  GitHostingPlaces git_hosting;
};

std::string initialisation_script(const InitScriptParameters& parameters);

// The name of the script message handler (gtk).
inline constexpr const char* message_handler_name = "tovrane";
// The attribute that marks an element as a window drag region.
inline constexpr const char* drag_region_attribute = "data-tovrane-drag-region";

}  // namespace tovrane::shell
