// Compiling and matching gitignore globs. The matcher follows git's wildmatch
// step by step (including its early "abort" answers, which keep patterns with
// many stars from going exponential), only over pre-parsed tokens.
#include "platform/glob_pattern.hpp"

namespace tovrane::platform {

namespace {

using Set = std::array<std::uint64_t, 4>;

// A set is a bitmap of 256 bits. The top two bits of the byte choose the word and the low six the
// bit, so "/" (47) is bit 47 of word 0.
void add_byte(Set& set, unsigned char byte) { set[byte >> 6] |= std::uint64_t{1} << (byte & 63); }

bool is_ascii_letter(int byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }
bool is_ascii_digit(int byte) { return byte >= '0' && byte <= '9'; }

// The ASCII meanings git gives the bracket classes; unknown names fail.
bool add_named_class(std::string_view name, Set& set) {
  bool (*member)(int) = nullptr;
  if (name == "alnum")
    member = [](int b) { return is_ascii_letter(b) || is_ascii_digit(b); };
  else if (name == "alpha")
    member = [](int b) { return is_ascii_letter(b); };
  else if (name == "blank")
    member = [](int b) { return b == ' ' || b == '\t'; };
  else if (name == "cntrl")
    member = [](int b) { return b < 0x20 || b == 0x7f; };
  else if (name == "digit")
    member = [](int b) { return is_ascii_digit(b); };
  else if (name == "graph")
    member = [](int b) { return b > 0x20 && b < 0x7f; };
  else if (name == "lower")
    member = [](int b) { return b >= 'a' && b <= 'z'; };
  else if (name == "print")
    member = [](int b) { return b >= 0x20 && b < 0x7f; };
  else if (name == "punct")
    member = [](int b) { return b > 0x20 && b < 0x7f && !is_ascii_letter(b) && !is_ascii_digit(b); };
  else if (name == "space")
    member = [](int b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; };
  else if (name == "upper")
    member = [](int b) { return b >= 'A' && b <= 'Z'; };
  else if (name == "xdigit")
    member = [](int b) { return is_ascii_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); };
  else
    return false;
  // The loop ends at 127, so bytes above ASCII belong to no named class, though a negated set can
  // still contain them.
  for (int byte = 0; byte < 128; ++byte)
    if (member(byte)) add_byte(set, static_cast<unsigned char>(byte));
  return true;
}

// Parses "[...]" starting at `open`; answers the index after the closing
// bracket, or nothing when git would treat the class as broken.
std::optional<std::size_t> parse_class(std::string_view pattern, std::size_t open, Set& set) {
  const std::size_t size = pattern.size();
  std::size_t index = open + 1;
  bool negated = false;
  if (index < size && (pattern[index] == '!' || pattern[index] == '^')) {
    negated = true;
    ++index;
  }
  // It is -1 when no range can start, and a "-" is then an ordinary member. That holds at the
  // start of the class, after a finished range and after a named class.
  int previous = -1;  // lower end of a possible range
  for (;;) {
    // The closing bracket is looked for only after a member has been handled, at the bottom of the
    // loop. This is what makes the first "]" in "[]a]" a member.
    if (index >= size) return std::nullopt;
    const auto byte = static_cast<unsigned char>(pattern[index]);
    if (byte == '\\') {
      if (++index >= size) return std::nullopt;
      add_byte(set, static_cast<unsigned char>(pattern[index]));
      previous = static_cast<unsigned char>(pattern[index]);
    } else if (byte == '-' && previous >= 0 && index + 1 < size && pattern[index + 1] != ']') {
      auto high = static_cast<unsigned char>(pattern[++index]);
      if (high == '\\') {
        if (++index >= size) return std::nullopt;
        high = static_cast<unsigned char>(pattern[index]);
      }
      // The counter is an int because an unsigned char would wrap and never pass a high end of
      // 255. A reversed range such as "z-a" adds nothing here, and only the "z" added earlier
      // remains.
      for (int member = previous; member <= high; ++member) add_byte(set, static_cast<unsigned char>(member));
      previous = -1;
    } else if (byte == '[' && index + 1 < size && pattern[index + 1] == ':') {
      const std::size_t name_start = index + 2;
      std::size_t close = name_start;
      while (close < size && pattern[close] != ']') ++close;
      if (close >= size) return std::nullopt;
      // An empty span must be tested first: in "[[:]" the byte before the bracket is the opening
      // colon itself, and the name length below would wrap around. The index stays on the "[", so
      // the colon is read next as a member.
      if (close == name_start || pattern[close - 1] != ':') {
        // Not a "[:name:]": the bracket is an ordinary member.
        add_byte(set, '[');
        previous = '[';
      } else {
        // In "[[:alpha:]]" the name starts at 3 and the first "]" is at 9, so the name is the five
        // bytes from 3. The index then moves to that bracket, and the step below passes it.
        if (!add_named_class(pattern.substr(name_start, close - 1 - name_start), set)) return std::nullopt;
        previous = -1;
        index = close;
      }
    } else {
      add_byte(set, byte);
      previous = byte;
    }
    ++index;
    if (index < size && pattern[index] == ']') break;
  }
  if (negated)
    for (auto& word : set) word = ~word;
  // This has to come after the negation, which would otherwise put "/" into sets such as "[!a]". A
  // slash written in the class is removed as well.
  set['/' >> 6] &= ~(std::uint64_t{1} << ('/' & 63));
  return index + 1;
}

}  // namespace

GlobPattern GlobPattern::compile(std::string_view pattern, bool path_mode) {
  GlobPattern glob;
  auto& tokens = glob.tokens_;
  // Neighbouring literal bytes share one token, and a literal token is created only when a byte
  // goes into it. The matcher relies on this when it reads text[0] without a check.
  auto append_literal = [&tokens](char byte) {
    if (tokens.empty() || tokens.back().kind != TokenKind::literal) tokens.emplace_back();
    tokens.back().text.push_back(byte);
  };
  const std::size_t size = pattern.size();
  std::size_t index = 0;
  while (index < size) {
    const char byte = pattern[index];
    if (byte == '*') {
      std::size_t end = index;
      while (end < size && pattern[end] == '*') ++end;
      if (end - index >= 2) {
        const bool after_literal_prefix =
            path_mode && pattern.substr(0, index).find_first_of("*?[\\") == std::string_view::npos;
        const bool starts_segment = index == 0 || pattern[index - 1] == '/' || after_literal_prefix;
        const bool escaped_slash = end + 1 < size && pattern[end] == '\\' && pattern[end + 1] == '/';
        const bool ends_segment = end == size || pattern[end] == '/' || escaped_slash;
        if (starts_segment && ends_segment) {
          Token token;
          token.kind = TokenKind::globstar;
          if (end < size) {
            token.slash_follows = true;
            token.try_zero_folders = !escaped_slash;
            // The slash belongs to the globstar token, so the tokens after it start at the
            // beginning of a segment.
            end += escaped_slash ? 2 : 1;
          }
          tokens.push_back(std::move(token));
          index = end;
          continue;
        }
      }
      if (tokens.empty() || tokens.back().kind != TokenKind::star) {
        Token token;
        token.kind = TokenKind::star;
        tokens.push_back(std::move(token));
      }
      index = end;
    } else if (byte == '?') {
      Token token;
      token.kind = TokenKind::any_character;
      tokens.push_back(std::move(token));
      ++index;
    } else if (byte == '[') {
      Token token;
      token.kind = TokenKind::character_class;
      auto after = parse_class(pattern, index, token.set);
      if (!after) {
        glob.matches_nothing_ = true;
        break;
      }
      tokens.push_back(std::move(token));
      index = *after;
    } else if (byte == '\\') {
      if (index + 1 >= size) {
        glob.matches_nothing_ = true;
        break;
      }
      append_literal(pattern[index + 1]);
      index += 2;
    } else {
      append_literal(byte);
      ++index;
    }
  }
  return glob;
}

std::optional<std::string_view> GlobPattern::literal_text() const {
  if (matches_nothing_) return std::nullopt;
  // Merged literals mean that a pattern without wildcards has exactly one token. An empty pattern
  // has none and so gives nothing here, although it matches the empty text.
  if (tokens_.size() == 1 && tokens_[0].kind == TokenKind::literal) return std::string_view(tokens_[0].text);
  return std::nullopt;
}

std::optional<std::string_view> GlobPattern::extension_suffix() const {
  if (matches_nothing_ || tokens_.size() != 2 || tokens_[0].kind != TokenKind::star ||
      tokens_[1].kind != TokenKind::literal)
    return std::nullopt;
  const std::string_view suffix = tokens_[1].text;
  // A second dot or a slash disqualifies the suffix: "*.txt" gives "txt", but "*.tar.gz" gives
  // nothing and has to go through matches().
  if (suffix.size() < 2 || suffix[0] != '.' || suffix.find_first_of("./", 1) != std::string_view::npos)
    return std::nullopt;
  return suffix.substr(1);
}

bool GlobPattern::matches(std::string_view text) const {
  if (matches_nothing_) return false;
  return match_from(0, text, 0) == Outcome::match;
}

bool GlobPattern::in_set(const Token& token, unsigned char byte) { return (token.set[byte >> 6] >> (byte & 63)) & 1; }

// Matches the tokens from token_index on against the rest of the text, all of it. A star or
// globstar hands the remaining tokens to its helper, which calls back here for each split. On
// no_match the nearest star may take one more byte, on abort_to_globstar only an enclosing "**"
// can still help, and abort_all ends every attempt because the text ran out.
GlobPattern::Outcome GlobPattern::match_from(std::size_t token_index, std::string_view text,
                                             std::size_t position) const {
  for (; token_index < tokens_.size(); ++token_index) {
    const Token& token = tokens_[token_index];
    switch (token.kind) {
      case TokenKind::literal: {
        // Byte by byte as git does: running out of text aborts everything,
        // a differing byte only this attempt.
        for (const char expected : token.text) {
          if (position >= text.size()) return Outcome::abort_all;
          if (text[position] != expected) return Outcome::no_match;
          ++position;
        }
        break;
      }
      case TokenKind::any_character:
        if (position >= text.size()) return Outcome::abort_all;
        if (text[position] == '/') return Outcome::no_match;
        ++position;
        break;
      case TokenKind::character_class:
        if (position >= text.size()) return Outcome::abort_all;
        if (!in_set(token, static_cast<unsigned char>(text[position]))) return Outcome::no_match;
        ++position;
        break;
      case TokenKind::star: {
        // A final star also accepts an empty rest, but no further slash.
        if (token_index + 1 == tokens_.size())
          return text.find('/', position) == std::string_view::npos ? Outcome::match : Outcome::no_match;
        const Token& next = tokens_[token_index + 1];
        if (next.kind == TokenKind::literal && next.text[0] == '/') {
          // A star right before a slash covers the rest of this segment.
          const std::size_t slash = text.find('/', position);
          if (slash == std::string_view::npos) return Outcome::no_match;
          // The position stays on the slash, since the literal token that comes next consumes it.
          position = slash;
          break;
        }
        return star_from(token_index, text, position);
      }
      case TokenKind::globstar:
        return globstar_from(token_index, text, position);
    }
  }
  // Left-over text is only no_match, because an earlier star may still succeed by taking more.
  return position == text.size() ? Outcome::match : Outcome::no_match;
}

// Tries the star at growing lengths, starting with none. For "*.txt" on "a.b.txt" it jumps to the
// dot at 1, where "t" meets "b" and fails, then to the dot at 3, where the rest matches.
GlobPattern::Outcome GlobPattern::star_from(std::size_t token_index, std::string_view text,
                                            std::size_t position) const {
  const Token& next = tokens_[token_index + 1];
  for (;;) {
    if (position >= text.size()) break;
    if (next.kind == TokenKind::literal) {
      // Jump to the next place where the following literal can start. When
      // there is none, no other split of the text can help either: saying
      // so (unlike git, which answers a plain "no" here) keeps patterns such
      // as "*a*a*a*a*b" linear instead of exponential.
      const char first = next.text[0];
      while (position < text.size() && text[position] != '/' && text[position] != first) ++position;
      if (position >= text.size()) return Outcome::abort_all;
      // The scan stopped at a slash, which this star can't cross. A literal that itself starts
      // with a slash never gets here, as match_from handles it.
      if (text[position] != first) return Outcome::abort_to_globstar;
    }
    const Outcome outcome = match_from(token_index + 1, text, position);
    // Both abort answers are passed up unchanged; trying longer stars after them would only repeat
    // hopeless work.
    if (outcome != Outcome::no_match) return outcome;
    if (text[position] == '/') return Outcome::abort_to_globstar;
    ++position;
  }
  return Outcome::abort_all;
}

GlobPattern::Outcome GlobPattern::globstar_from(std::size_t token_index, std::string_view text,
                                                std::size_t position) const {
  const Token& token = tokens_[token_index];
  if (!token.slash_follows) return Outcome::match;
  if (token.try_zero_folders && match_from(token_index + 1, text, position) == Outcome::match) return Outcome::match;
  // Otherwise "**" swallows whole folders: retry the rest after every slash.
  for (std::size_t slash = text.find('/', position); slash != std::string_view::npos;
       slash = text.find('/', slash + 1)) {
    const Outcome outcome = match_from(token_index + 1, text, slash + 1);
    if (outcome == Outcome::match || outcome == Outcome::abort_all) return outcome;
  }
  return Outcome::no_match;
}

}  // namespace tovrane::platform
