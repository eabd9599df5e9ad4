/*
 * Decides whether a text is a sign-in callback link and passes an accepted one on. The check takes
 * the link apart from left to right, as a URL parser would: cleaned text, scheme, authority, then
 * query, and the first part that does not fit refuses it. The parts are cut from a cleaned copy,
 * while dispatch stores and announces the text as received. It fills the pending slot before it
 * emits the event, so a window reacting to the event can already find the link there.
 */
#include "app/deep_link.hpp"

#include <cctype>

#include "records/json.hpp"
#include "text/form_query.hpp"

namespace tovrane::app {

namespace {

// Unicode white space at both ends, in UTF-8.
bool blank(std::string_view text) {
  // No character's UTF-8 form is the beginning of another's, so the order of this list does not
  // matter.
  static const std::string_view spaces[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                            "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                                            "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  // Stripping from the front is enough: a text is blank exactly when nothing remains, and the
  // first other character ends the search. An empty text counts as blank.
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.front());
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      text.remove_prefix(1);
      continue;
    }
    bool removed = false;
    for (auto space : spaces)
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        removed = true;
        break;
      }
    if (!removed) return false;
  }
  return true;
}

}  // namespace

bool is_accepted_deep_link(std::string_view raw) {
  // URL parsing strips surrounding C0 controls and spaces, and drops tabs
  // and line breaks inside.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // isalpha and isalnum depend on the locale, so bytes from 0x80 up are refused separately.
    bool fits = i == 0 ? std::isalpha(c) : (std::isalnum(c) || c == '+' || c == '-' || c == '.');
    if (!fits || c >= 0x80) return false;
    scheme += static_cast<char>(std::tolower(c));
  }
  if (scheme != "tovrane") return false;
  std::string_view rest = std::string_view(text).substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // User information goes first because it may contain a colon itself: "a:b@auth" leaves "auth"
  // and no port.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (auto colon_at = authority.find(':'); colon_at != std::string_view::npos) {
    // A port is digits only, at most 65535 (none at all is allowed); a URL
    // parser refuses anything else, so the link is not one.
    std::string_view port = authority.substr(colon_at + 1);
    unsigned long value = 0;
    for (char digit : port) {
      if (digit < '0' || digit > '9') return false;
      value = value * 10 + static_cast<unsigned long>(digit - '0');
      // Checked after each digit, so value is at most 655359 and cannot overflow however long the
      // port is.
      if (value > 65535) return false;
    }
    authority = authority.substr(0, colon_at);
  }
  if (authority != "auth") return false;
  if (authority_end == std::string_view::npos) return false;
  rest.remove_prefix(authority_end);
  // The query runs from the first "?" to the fragment; a "?" inside the
  // fragment starts nothing.
  rest = rest.substr(0, rest.find('#'));
  auto question = rest.find('?');
  if (question == std::string_view::npos) return false;
  // A blank token does not end the search: "token=&token=x" is accepted for its second pair.
  for (const auto& [name, value] : text::form_query_pairs(rest.substr(question + 1)))
    if (name == "token" && !blank(value)) return true;
  return false;
}

void dispatch_deep_link(commands::Application& app, PendingDesktopAuthUrl& pending, FrameWindows* windows,
                        const std::string& text, const std::string& activation_token) {
  if (!is_accepted_deep_link(text)) return;
  // If the slot cannot be locked the link is not stored, but it is still announced.
  if (auto slot = pending.url.lock(); slot.ok()) **slot = text;
  (void)app.emit_all(deep_link_event, text);
  if (windows == nullptr) return;
  windows->with_window("main", [&activation_token](shell::ShellWindow& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.activate(activation_token);
  });
}

}  // namespace tovrane::app
