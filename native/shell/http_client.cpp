#include "shell/http_client.hpp"

#include <algorithm>
#include <cctype>

#include <curl/curl.h>

#include "platform/http_transfer.hpp"

namespace tovrane::shell {

namespace {

struct Transfer {
  const HttpRequest* request;
  HttpResponse* response;
  CURL* handle;
  bool total_reported = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (transfer->request->on_chunk) {
    std::optional<std::uint64_t> total;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0)
      total = static_cast<std::uint64_t>(announced);
    transfer->request->on_chunk(std::string_view(data, length), total);
  } else {
    transfer->response->body.append(data, length);
  }
  return length;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  // A new status line (redirect, 100-continue) starts a new header block.
  if (line.substr(0, 5) == "HTTP/") {
    transfer->response->headers.clear();
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  transfer->response->headers.emplace_back(std::move(name), std::string(value));
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->request->cancelled && transfer->request->cancelled->load() ? 1 : 0;
}

}  // namespace

Result<HttpResponse> send_http_request(const HttpRequest& request) {
  platform::ensure_curl_initialised();

  CURL* handle = curl_easy_init();
  if (!handle) return make_error("HTTP request failed: cannot start a transfer");
  HttpResponse response;
  Transfer transfer{&request, &response, handle};
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  platform::apply_common_curl_options(handle, error_text);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  if (request.connect_timeout)
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  if (request.timeout) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));

  std::string method = request.method;
  std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
  if (method == "HEAD")
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  else if (method != "GET")
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (request.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    if (method == "GET") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

  CURLcode outcome = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  char* final_url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &final_url);
  if (final_url) response.url = final_url;
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);

  if (outcome == CURLE_ABORTED_BY_CALLBACK) return make_error("HTTP request cancelled.");
  if (outcome != CURLE_OK) {
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(outcome);
    return make_error("HTTP request failed: " + detail);
  }
  response.status = static_cast<std::uint16_t>(status);
  return response;
}

}  // namespace tovrane::shell
