/*
 * Answers WebKit's requests for the application's two schemes, one from embedded memory and one
 * from disk. register_application_schemes ties each scheme to its handler and passes both the same
 * State, which has to outlive the requests. A handler finishes its request once, either with a
 * not-found error or with a response that carries its own headers. HTML pages also get a security
 * policy made from the configuration, the State's nonce and the embedded script hashes.
 */
#include "shell/gtk/gtk_asset_scheme.hpp"

#include <string>

#include <libsoup/soup.h>

#include "shell/asset_protocol.hpp"
#include "shell/assets.hpp"

namespace tovrane::shell::gtk {

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<GtkFrontDoor::State*>(data);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  // A null path is treated as "/", which find_asset turns into the index page.
  const EmbeddedAsset* asset = find_asset(path ? path : "/");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream borrows the bytes: with a null destroy function GLib neither copies nor frees them,
  // which works because the table lasts as long as the program.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type);
  // Headers set here replace the response's own, Content-Type included: a
  // script or stylesheet without it is refused under nosniff.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime_type);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (is_html_page(*asset)) {
    // Both the nonce and the hashes end up in script-src, so a script can be admitted by either.
    std::string policy = content_security_policy(state->core.configuration(),
                                                 "'nonce-" + state->nonce + "' " + embedded_script_hash_sources());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  // The response takes ownership of the headers, so they are not released here. The response and
  // stream references below are still this function's own.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Local files under the asset scope, streamed from disk by WebKit.
void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<GtkFrontDoor::State*>(data);
  const gchar* raw = webkit_uri_scheme_request_get_path(request);
  // Leading slashes are dropped before decoding, and resolve_asset puts one back when needed:
  // "/home/u/a.png" and "/%2Fhome%2Fu%2Fa.png" both become "/home/u/a.png".
  std::string_view encoded = raw ? raw : "";
  while (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  auto path = resolve_asset(state->core.configuration(), encoded);
  // Each step runs only if the one before it succeeded, so a null info stands for a refused path,
  // a failed open or a failed query. The page sees the same "not found" for all three.
  GFile* file = path.ok() ? g_file_new_for_path(path->c_str()) : nullptr;
  GFileInputStream* stream = file ? g_file_read(file, nullptr, nullptr) : nullptr;
  GFileInfo* info =
      stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr) : nullptr;
  if (!info) {
    if (stream) g_object_unref(stream);
    if (file) g_object_unref(file);
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The size is asked of the opened stream, not of the path, so it belongs to the file being read
  // even if the path is replaced meanwhile.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), static_cast<gint64>(g_file_info_get_size(info)));
  std::string mime_type = file_mime_type(*path);
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
  // Pages and asset addresses have different origins; without this header a page's fetch could not
  // read the file.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              (std::string(application_scheme) + "://localhost").c_str());
  for (auto& [name, value] : asset_answer_headers(mime_type))
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(info);
  g_object_unref(stream);
  g_object_unref(file);
}

}  // namespace

// CORS-enabled lets pages send cross-origin requests to a scheme, and secure keeps its content
// from being treated as mixed. The null destroy function leaves the State with its owner.
void register_application_schemes(GtkFrontDoor::State& state) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, application_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, application_scheme);
  webkit_web_context_register_uri_scheme(state.context, application_scheme, serve_asset, &state, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);
  webkit_web_context_register_uri_scheme(state.context, asset_scheme, serve_local_file, &state, nullptr);
}

}  // namespace tovrane::shell::gtk
