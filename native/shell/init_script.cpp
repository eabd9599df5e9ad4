/*
 * Assembles the page script from text fragments that together form one JavaScript function: the
 * head opens it and captures the browser's built-ins, the tail closes it, and everything between
 * shares its local variables. Each transport fragment has to define send(text) and track(message),
 * because entry() in the body calls both for every message. The body in turn defines call(), which
 * the drag fragment uses. Placeholders are filled in only after joining, so a fragment may use any
 * of them. When the head returns early, none of the later parts run, and the page gets neither
 * globals nor a connection.
 */
#include "shell/init_script.hpp"

#include "records/json.hpp"

namespace tovrane::shell {

namespace {

// Placeholders are JSON string literals spliced in by the shell.
constexpr const char* script_head = R"JS((function () {
  "use strict";
  var KEY = @KEY@;
  var LABEL = @LABEL@;
  var PROTOCOL = @PROTOCOL@;
  var ASSET_BASE = @ASSET_BASE@;
  var CLOUD_BASE_URL = @CLOUD_BASE_URL@;
  var GITHUB = [@GITHUB_WEB_HOST@, @GITHUB_API_HOST@, @GITHUB_CLIENT_ID@];
  if (window.top !== window || location.protocol !== PROTOCOL) return;
  // A page opened by script may share its first window object with the
  // opener, which could have replaced anything below before this runs.
  if (window.opener !== null) return;
  if (Object.prototype.hasOwnProperty.call(window, "__TOVRANE_IPC__")) return;
  var jsonStringify = JSON.stringify;
  var NativeMap = Map;
  var fromEntries = Object.fromEntries;
  // Map objects travel as plain objects.
  function replacer(key, value) { return value instanceof NativeMap ? fromEntries(value) : value; }
  function stringify(value) { return jsonStringify(value, replacer); }
  var parse = JSON.parse;
  var isArray = Array.isArray;
  var apply = Reflect.apply;
  var slice = String.prototype.slice;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var getRandomValues = crypto.getRandomValues.bind(crypto);
  var NativeUint32Array = Uint32Array;
  var consoleError = console.error.bind(console);
  var createObject = Object.create;
  var later = setTimeout;
  var consoleWarn = console.warn.bind(console);
  var consoleLog = console.log.bind(console);
  var keyField = "\"__invokeKey\":" + stringify(KEY) + "}";
)JS";

// Takes the handler and its postMessage once, at start, and calls it through the captured
// Reflect.apply, so page code that later replaces the property does not see the messages and the
// key in them. @HANDLER@ stands as a bare property name, not a quoted string, and therefore needs
// a valid JavaScript identifier. track() has nothing to remember here and lets every message
// through.
constexpr const char* gtk_transport = R"JS(
  var handler = window.webkit.messageHandlers.@HANDLER@;
  var postMessage = handler.postMessage;
  function send(text) { apply(postMessage, handler, [text]); }
  // In-process: the connection cannot drop.
  function track() { return true; }
)JS";

// The script element is removed first because its text contains the invoke key. Once the socket is
// open, calls gather in batch until a microtask flushes it; a batch of 1,000,000 characters is
// sent before a text of 50,000 is added, as the sum passes 1,048,576. Each call with callback 7
// and error 9 puts one shared pair under "_7" and "_9": an answer to either id deletes both, and
// on close the pair's failed mark keeps the second visit from reporting the failure twice.
// Failures run from a timer, so a caller never sees its callback run inside its own call.
constexpr const char* websocket_transport = R"JS(
  if (document.currentScript) document.currentScript.remove();
  // A tab keeps its window label across reloads; an address naming a window
  // wins, and a new tab takes the label the front door gave this answer.
  try {
    var named = new URL(location.href).searchParams.get("window");
    var kept = sessionStorage.getItem("tovrane-window-label");
    if (named) LABEL = named;
    else if (kept) LABEL = kept;
    sessionStorage.setItem("tovrane-window-label", LABEL);
  } catch (ignored) {}
  try {
    var address = new URL(location.href);
    if (address.searchParams.has("token")) {
      address.searchParams.delete("token");
      history.replaceState(history.state, "", address.pathname + address.search + address.hash);
    }
  } catch (ignored) {}
  var NativeWebSocket = window.WebSocket;
  var socket = new NativeWebSocket("ws://" + location.host + @SOCKET_PATH@ + "?window=" + encodeURIComponent(LABEL));
  var socketSend = NativeWebSocket.prototype.send;
  var open = false;
  // Messages sent before the socket opens, keyed, wait in a chain of object
  // literals: array methods and indexed stores reach prototypes page code
  // may have replaced by then.
  var first = null;
  var last = null;
  // Calls made in one turn of the page leave as one message, one call a line
  // (JSON text holds no raw line break): a message costs the browser far
  // more than its bytes, and a tree's listings are asked hundreds at a time.
  var microtask = queueMicrotask;
  var BATCH_CHARS = 1048576;
  var batch = null;
  function flush() {
    var text = batch;
    batch = null;
    if (text !== null) apply(socketSend, socket, [text]);
  }
  function send(text) {
    if (open) {
      if (batch !== null && batch.length + text.length >= BATCH_CHARS) flush();
      if (batch === null) {
        batch = text;
        microtask(flush);
      } else {
        batch += "\n" + text;
      }
      return;
    }
    var waiting = { text: text, next: null };
    if (last) last.next = waiting;
    else first = waiting;
    last = waiting;
  }
  socket.onopen = function () {
    open = true;
    for (var waiting = first; waiting; waiting = waiting.next) apply(socketSend, socket, [waiting.text]);
    first = last = null;
  };
  // Calls waiting for an answer, under both of their callback names; when
  // the connection closes each fails, and every later call fails at once.
  var CLOSED_TEXT = "The connection to Tovrane was closed. Reload the page once Tovrane runs again.";
  var waitingAnswers = createObject(null);
  var closed = false;
  function failLater(errorId) {
    later(function () {
      var failure = window["_" + errorId];
      if (typeof failure === "function") failure(CLOSED_TEXT);
    }, 0);
  }
  function track(message) {
    if (closed) {
      if (message && message.error) failLater(message.error);
      return false;
    }
    if (message && message.callback && message.error) {
      var pair = { callback: message.callback, error: message.error };
      waitingAnswers["_" + pair.callback] = pair;
      waitingAnswers["_" + pair.error] = pair;
    }
    return true;
  }
  function answered(id) {
    var pair = waitingAnswers["_" + id];
    if (!pair) return;
    delete waitingAnswers["_" + pair.callback];
    delete waitingAnswers["_" + pair.error];
  }
  var NativeCustomEvent = CustomEvent;
  var dispatchEvent = EventTarget.prototype.dispatchEvent;
  socket.onclose = function () {
    open = false;
    closed = true;
    first = last = null;
    consoleError("[Tovrane] The connection to the application was closed.");
    var pending = waitingAnswers;
    waitingAnswers = createObject(null);
    for (var key in pending) {
      var pair = pending[key];
      if (pair.failed) continue;
      pair.failed = true;
      failLater(pair.error);
    }
    apply(dispatchEvent, window, [new NativeCustomEvent("tovrane-connection-lost")]);
  };
  function handle(message) {
    if (message.kind === "answer") {
      answered(message.id);
      var callback = window["_" + message.id];
      if (typeof callback === "function") callback(message.value);
      else consoleWarn("[Tovrane] Couldn't find callback id " + message.id +
                       ". This happens when the page was reloaded or left while a command was still running.");
    } else if (message.kind === "event") {
      var events = window.__TOVRANE_EVENTS__;
      if (events && typeof events.dispatch === "function") events.dispatch(message.delivery);
    } else if (message.kind === "console") {
      (message.level === "warn" ? consoleWarn : message.level === "log" ? consoleLog : consoleError)(message.text);
    } else if (message.kind === "title") {
      document.title = message.text;
    }
  }
  // A message is one frame, or an array of frames that waited together.
  socket.onmessage = function (frame) {
    var message = parse(frame.data);
    if (!isArray(message)) return handle(message);
    for (var index = 0; index < message.length; index++) handle(message[index]);
  };
)JS";

// entry() asks track() first and sends nothing when that returns false. It then cuts the closing
// brace and appends the key: {"cmd":"x"} becomes {"cmd":"x","__invokeKey":"k"}, while an empty {}
// gets no comma. Text that is not an object goes out without a key. The globals cannot be
// reassigned, but the events object is left unfrozen so that the page can set its dispatch. call()
// makes two random ids and installs a callback under each; whichever runs first deletes both. The
// "error" listener needs the capture phase because load errors of elements do not bubble.
constexpr const char* script_body = R"JS(
  function entry(message) {
    if (!track(message)) return;
    var text = stringify(message);
    if (typeof text === "string" && text.length >= 2 && text[0] === "{") {
      text = (text.length === 2 ? "{" : apply(slice, text, [0, -1]) + ",") + keyField;
    }
    send(text);
  }
  function hidden(name, value) {
    defineProperty(window, name, { value: value, writable: false, configurable: false, enumerable: false });
  }
  hidden("__TOVRANE_IPC__", freeze(entry));
  hidden("__TOVRANE__", freeze({
    windowLabel: LABEL,
    cloudBaseUrl: CLOUD_BASE_URL,
    githubWebHost: GITHUB[0],
    githubApiHost: GITHUB[1],
    githubClientId: GITHUB[2],
    convertFileSrc: freeze(function (path) { return ASSET_BASE + encodeURIComponent(String(path)); })
  }));
  hidden("__TOVRANE_EVENTS__", { dispatch: function () {} });
  function call(cmd, text) {
    var ids = new NativeUint32Array(2);
    getRandomValues(ids);
    var success = "_" + ids[0];
    var failure = "_" + ids[1];
    window[success] = function () { delete window[success]; delete window[failure]; };
    window[failure] = function (error) {
      delete window[success]; delete window[failure];
      consoleWarn("[Tovrane] " + cmd + " failed:", error);
    };
    entry({ cmd: cmd, callback: ids[0], error: ids[1], __module: "window", text: text });
  }
  // A stylesheet or script refused, a file missing, a policy refusal: the
  // browser says so only in its own console, which the page cannot mirror.
  window.addEventListener("error", function (event) {
    var target = event.target;
    if (!target || target === window || typeof target.getAttribute !== "function") return;
    var address = target.getAttribute("href") || target.getAttribute("src") || "";
    call("report_problem", "Failed to load the " + target.localName + " " + address);
  }, true);
  document.addEventListener("securitypolicyviolation", function (event) {
    call("report_problem", "Refused by the content security policy (" + event.effectiveDirective + "): " +
         (event.blockedURI || "inline"));
  });
)JS";

constexpr const char* drag_script = R"JS(
  document.addEventListener("mousedown", function (event) {
    var target = event.target;
    if (event.button !== 0 || !target || typeof target.hasAttribute !== "function") return;
    if (!target.hasAttribute(@DRAG_ATTRIBUTE@)) return;
    event.preventDefault();
    call(event.detail === 2 ? "internal_toggle_maximize" : "start_dragging");
  }, true);
)JS";

// Runs last, when the globals are in place. Callback and error are 0, which the WebSocket track()
// takes as no answer expected, so nothing is left waiting. On that transport the socket is not
// open yet, and the message waits in the chain until onopen sends it.
constexpr const char* script_tail = R"JS(
  entry({ cmd: "__initialized", callback: 0, error: 0, url: location.href });
})();
)JS";

// Replaces every occurrence in place. The search resumes behind the inserted value, so a value
// that contains the placeholder is not expanded again in the same call and the loop ends. The
// placeholder must not be empty, as an empty one matches at every position.
void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// Gives the text as a quoted JSON string, so the templates write their placeholders without
// quotes. The added backslash does not change the value: "</b>" becomes "<\/b>", and JavaScript
// reads \/ as a plain slash.
std::string literal(std::string_view text) {
  std::string out;
  records::write_string(text, out);
  // Inline in HTML (web front door): never let the text close the element.
  replace_all(out, "</", "<\\/");
  return out;
}

}  // namespace

// A window label of main, for example, turns the head's LABEL line into var LABEL = "main"; and
// the other values are spliced in the same way.
std::string initialisation_script(const InitScriptParameters& parameters) {
  std::string script = script_head;
  // Any value other than script_message_handler selects the WebSocket, so a new transport needs a
  // branch of its own here.
  if (parameters.transport == PageTransport::script_message_handler)
    script += gtk_transport;
  else
    script += websocket_transport;
  // Must follow the transport: its functions would be hoisted anyway, but its variables, such as
  // the handler or the socket, are set only when their lines run.
  script += script_body;
  if (parameters.drag_regions) script += drag_script;
  script += script_tail;
  // A placeholder that the chosen fragments do not contain, such as @SOCKET_PATH@ with the gtk
  // transport, is not found, and its call changes nothing.
  replace_all(script, "@KEY@", literal(parameters.invoke_key));
  replace_all(script, "@LABEL@", literal(parameters.window_label));
  replace_all(script, "@PROTOCOL@", literal(parameters.application_protocol));
  // The one value inserted without literal(), since it follows a dot as a property name.
  replace_all(script, "@HANDLER@", message_handler_name);
  replace_all(script, "@SOCKET_PATH@", literal(parameters.socket_path));
  replace_all(script, "@ASSET_BASE@", literal(parameters.asset_base));
  replace_all(script, "@CLOUD_BASE_URL@", literal(parameters.cloud_base_url));
  replace_all(script, "@GITHUB_WEB_HOST@", literal(parameters.git_hosting.web_host));
  replace_all(script, "@GITHUB_API_HOST@", literal(parameters.git_hosting.api_host));
  replace_all(script, "@GITHUB_CLIENT_ID@", literal(parameters.git_hosting.oauth_client_id));
  replace_all(script, "@DRAG_ATTRIBUTE@", literal(drag_region_attribute));
  return script;
}

}  // namespace tovrane::shell
