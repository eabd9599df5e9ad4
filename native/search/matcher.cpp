#include "search/matcher.hpp"
#include "text/white_space.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bitset>
#include <utility>

#include "search/pattern_check.hpp"
#include "search/pattern_prefilters.hpp"
#include "search/utf_text.hpp"
#include "text/utf8.hpp"

namespace tovrane::search {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CodePointer = std::unique_ptr<pcre2_code, CodeDeleter>;

std::string engine_error_text(int error_code) {
  PCRE2_UCHAR buffer[256];
  int length = pcre2_get_error_message(error_code, buffer, sizeof buffer);
  if (length < 0) return "error " + std::to_string(error_code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// The last line that is not blank, trimmed; "check the pattern" when none.
std::string last_message_line(std::string_view text) {
  std::string_view chosen;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text::trim_white_space(text.substr(start, end - start));
    if (!line.empty()) chosen = line;
    start = end + 1;
  }
  return chosen.empty() ? std::string("check the pattern") : std::string(chosen);
}

std::string escape_literal(std::string_view query) {
  std::string escaped;
  escaped.reserve(query.size() * 2);
  for (char c : query) {
    auto byte = static_cast<unsigned char>(c);
    bool alphanumeric = (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
    if (byte < 0x80 && !alphanumeric) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool starts_with_word_character(std::string_view text) {
  if (text.empty()) return false;
  std::size_t index = 0;
  return is_word_character(next_character(text, index));
}

bool ends_with_word_character(std::string_view text) {
  if (text.empty()) return false;
  std::size_t index = text.size();
  return is_word_character(previous_character(text, index));
}

struct Compiled {
  CodePointer code;
  int error_code = 0;
  std::size_t error_offset = 0;
};

Compiled compile(const std::string& pattern, bool case_sensitive, bool anchored) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE | PCRE2_NEVER_BACKSLASH_C;
  if (!case_sensitive) options |= PCRE2_CASELESS;
  if (anchored) options |= PCRE2_ANCHORED;
  Compiled compiled;
  PCRE2_SIZE offset = 0;
  compiled.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                    &compiled.error_code, &offset, context));
  compiled.error_offset = offset;
  pcre2_compile_context_free(context);
  if (compiled.code) pcre2_jit_compile(compiled.code.get(), PCRE2_JIT_COMPLETE);
  return compiled;
}

// True when the pattern matches no single ASCII character.
bool matches_no_ascii(const std::string& atom, bool case_sensitive) {
  Compiled compiled = compile(atom, case_sensitive, true);
  if (!compiled.code) return false;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(compiled.code.get(), nullptr);
  bool none = true;
  for (int code = 0; code < 0x80 && none; ++code) {
    char subject = static_cast<char>(code);
    none = pcre2_match(compiled.code.get(), reinterpret_cast<PCRE2_SPTR>(&subject), 1, 0, 0, data, nullptr) < 0;
  }
  pcre2_match_data_free(data);
  return none;
}

// True when the item matches a line end character ("\n" or "\r") on its own.
bool matches_line_end(const std::string& atom, bool case_sensitive) {
  Compiled compiled = compile(atom, case_sensitive, true);
  if (!compiled.code) return true;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(compiled.code.get(), nullptr);
  bool matched = false;
  for (char line_end : {'\n', '\r'})
    matched = matched ||
              pcre2_match(compiled.code.get(), reinterpret_cast<PCRE2_SPTR>(&line_end), 1, 0, 0, data, nullptr) >= 0;
  pcre2_match_data_free(data);
  return matched;
}

// No match of the pattern holds a line end, and none depends on where the
// subject starts or ends beyond its line.
bool is_line_local_pattern(std::string_view pattern, bool case_sensitive) {
  auto atoms = line_end_atoms(pattern);
  if (!atoms) return false;
  return std::none_of(atoms->begin(), atoms->end(),
                      [&](const std::string& atom) { return matches_line_end(atom, case_sensitive); });
}

}  // namespace

struct SearchMatcher::Program {
  CodePointer code;
  // The same pattern anchored at the start position: confirms whole-word
  // candidates of the fast path.
  CodePointer anchored_code;
  std::string pattern;
  bool use_pattern = false;
  bool line_local = false;
  std::optional<LiteralFinder> finder;
  // Pattern mode: a literal every match contains.
  std::optional<LiteralFinder> required;
  // Pattern mode: every match starts with a character outside ASCII.
  bool needs_non_ascii = false;
  // The engine looks only at lines holding `required`: for a line-local
  // pattern, and for a literal ignoring case with characters outside ASCII
  // (`required` is then its longest ASCII run).
  bool confirm_by_line = false;
  // With confirm_by_line: the bytes that can follow an occurrence of the
  // run inside a match (the engine's first bytes of the rest of the query);
  // empty when anything can.
  std::optional<std::bitset<256>> after_run;
  // With after_run: when those are a few bytes outside ASCII (rare in most
  // texts), they are scanned for instead of the run: a candidate is such a
  // byte after one that can end the run.
  std::string rest_leads;
  std::bitset<256> run_ends;
};

namespace {

// The longest run of ASCII characters in the query, if any.
std::string_view longest_ascii_run(std::string_view query) {
  std::string_view best;
  for (std::size_t start = 0; start < query.size();) {
    std::size_t end = start;
    while (end < query.size() && static_cast<unsigned char>(query[end]) < 0x80) ++end;
    if (end - start > best.size()) best = query.substr(start, end - start);
    start = end + 1;
  }
  return best;
}

// The bytes a match of the pattern can start with, as the engine knows
// them from compiling it; nullopt when it does not say.
std::optional<std::bitset<256>> first_bytes(const pcre2_code* code) {
  uint32_t kind = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &kind) != 0) return std::nullopt;
  std::bitset<256> bytes;
  if (kind == 1) {
    uint32_t unit = 0;
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit);
    if (unit > 0xFF) return std::nullopt;
    bytes.set(unit);
    // Ignoring case the engine also takes the other ASCII case of a letter.
    if ((unit | 0x20) >= 'a' && (unit | 0x20) <= 'z') bytes.set(unit ^ 0x20);
    return bytes;
  }
  const uint8_t* bitmap = nullptr;
  if (kind != 0 || pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap) != 0 || bitmap == nullptr)
    return std::nullopt;
  for (std::size_t byte = 0; byte < 256; ++byte)
    if ((bitmap[byte / 8] >> (byte % 8)) & 1) bytes.set(byte);
  return bytes;
}

// Fills rest_leads and run_ends where the bytes after the run are few and
// outside ASCII. U+FFFD (which an undecodable byte becomes) must not be one
// of them, so that raw bytes can be judged too.
void choose_rest_leads(const std::bitset<256>& leads, char run_last, std::string& rest_leads,
                       std::bitset<256>& run_ends) {
  if (leads.count() > 4 || leads.test(0xEF)) return;
  std::string chosen;
  for (std::size_t byte = 0; byte < 256; ++byte) {
    if (!leads.test(byte)) continue;
    if (byte < 0x80) return;
    chosen.push_back(static_cast<char>(byte));
  }
  // The engine's caseless forms of an ASCII character, by their last byte:
  // both ASCII cases, and the last bytes of U+212A for "k", U+017F for "s".
  const auto last = static_cast<unsigned char>(run_last);
  run_ends.set(last);
  if ((last | 0x20) >= 'a' && (last | 0x20) <= 'z') run_ends.set(last ^ 0x20);
  if ((last | 0x20) == 'k') run_ends.set(0xAA);
  if ((last | 0x20) == 's') run_ends.set(0xBF);
  rest_leads = std::move(chosen);
}

}  // namespace

std::string matcher_pattern(std::string_view query, const MatcherOptions& options) {
  if (options.use_pattern) {
    if (!options.whole_word) return std::string(query);
    return "\\b(?:" + std::string(query) + ")\\b";
  }
  std::string escaped = escape_literal(query);
  if (!options.whole_word) return escaped;
  std::string prefix = starts_with_word_character(query) ? "\\b" : "";
  std::string suffix = ends_with_word_character(query) ? "\\b" : "";
  return prefix + "(?:" + escaped + ")" + suffix;
}

Result<SearchMatcher> build_search_matcher(std::string_view query, const MatcherOptions& options) {
  auto refuse = [&](std::string engine_text) -> Error {
    if (options.use_pattern) return make_error("This pattern isn't valid: " + last_message_line(engine_text));
    return make_error("Search failed: " + engine_text);
  };
  // The word-character checks of whole word decode the query's ends.
  if (!text::is_valid_utf8(query)) return refuse("the query is not valid UTF-8");

  auto program = std::make_shared<SearchMatcher::Program>();
  program->pattern = matcher_pattern(query, options);
  program->use_pattern = options.use_pattern;

  Compiled compiled = compile(program->pattern, options.case_sensitive, false);
  if (!compiled.code) {
    std::size_t at = character_count(
        std::string_view(program->pattern).substr(0, std::min(compiled.error_offset, program->pattern.size())));
    return refuse(engine_error_text(compiled.error_code) + " at character " + std::to_string(at));
  }
  if (options.use_pattern) {
    if (auto refusal = find_look_around(query)) return refuse(*refusal);
    uint32_t highest_back_reference = 0;
    pcre2_pattern_info(compiled.code.get(), PCRE2_INFO_BACKREFMAX, &highest_back_reference);
    if (highest_back_reference > 0) return refuse(std::string(back_reference_refusal));
  }
  std::size_t size = 0;
  pcre2_pattern_info(compiled.code.get(), PCRE2_INFO_SIZE, &size);
  if (size > compiled_size_limit) return refuse("compiled pattern exceeds the size limit of 20971520 bytes");
  program->code = std::move(compiled.code);

  if (options.use_pattern) program->line_local = is_line_local_pattern(query, options.case_sensitive);
  if (options.use_pattern && options.allow_literal_fast_path) {
    if (auto literal = required_literal(query))
      program->required = LiteralFinder::for_query(*literal, options.case_sensitive);
    if (auto atom = leading_atom(query)) program->needs_non_ascii = matches_no_ascii(*atom, options.case_sensitive);
    // Every match lies in one line and holds the literal: the engine runs
    // only on the lines holding it.
    program->confirm_by_line = program->line_local && program->required.has_value();
  }
  if (!options.use_pattern) {
    program->line_local = query.find_first_of("\r\n") == std::string_view::npos;
    if (options.allow_literal_fast_path) program->finder = LiteralFinder::for_query(query, options.case_sensitive);
    // The engine matches ignoring case character by character, so every
    // match holds a caseless match of each ASCII run of the query.
    if (!program->finder && options.allow_literal_fast_path && !options.case_sensitive && program->line_local) {
      std::string_view run = longest_ascii_run(query);
      if (!run.empty()) program->required = LiteralFinder::for_query(run, false);
      program->confirm_by_line = program->required.has_value();
      // The engine matches the query character by character, so the rest
      // of the query starts right where the run's occurrence ends.
      if (program->confirm_by_line) {
        const std::string_view rest = query.substr(static_cast<std::size_t>(run.data() - query.data()) + run.size());
        Compiled rest_compiled;
        if (!rest.empty()) rest_compiled = compile(escape_literal(rest), false, false);
        if (rest_compiled.code) program->after_run = first_bytes(rest_compiled.code.get());
        if (program->after_run)
          choose_rest_leads(*program->after_run, run.back(), program->rest_leads, program->run_ends);
      }
    }
    bool needs_confirmation =
        options.whole_word && (starts_with_word_character(query) || ends_with_word_character(query));
    if (program->finder && needs_confirmation) {
      Compiled anchored = compile(program->pattern, options.case_sensitive, true);
      if (anchored.code)
        program->anchored_code = std::move(anchored.code);
      else
        program->finder.reset();
    }
  }
  return SearchMatcher(std::move(program));
}

SearchMatcher::SearchMatcher(std::shared_ptr<const Program> program) : program_(std::move(program)) { make_scratch(); }

SearchMatcher::SearchMatcher(const SearchMatcher& other) : program_(other.program_) { make_scratch(); }

SearchMatcher& SearchMatcher::operator=(const SearchMatcher& other) {
  if (this != &other) {
    free_scratch();
    program_ = other.program_;
    make_scratch();
  }
  return *this;
}

SearchMatcher::SearchMatcher(SearchMatcher&& other) noexcept
    : program_(std::move(other.program_)),
      match_data_(std::exchange(other.match_data_, nullptr)),
      match_context_(std::exchange(other.match_context_, nullptr)),
      jit_stack_(std::exchange(other.jit_stack_, nullptr)),
      failure_(std::move(other.failure_)) {}

SearchMatcher& SearchMatcher::operator=(SearchMatcher&& other) noexcept {
  if (this != &other) {
    free_scratch();
    program_ = std::move(other.program_);
    match_data_ = std::exchange(other.match_data_, nullptr);
    match_context_ = std::exchange(other.match_context_, nullptr);
    jit_stack_ = std::exchange(other.jit_stack_, nullptr);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

SearchMatcher::~SearchMatcher() { free_scratch(); }

void SearchMatcher::make_scratch() {
  match_data_ = pcre2_match_data_create_from_pattern(program_->code.get(), nullptr);
  auto* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, match_limit);
  pcre2_set_depth_limit(context, depth_limit);
  pcre2_set_heap_limit(context, heap_limit_kib);
  auto* stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
  if (stack != nullptr) pcre2_jit_stack_assign(context, nullptr, stack);
  match_context_ = context;
  jit_stack_ = stack;
}

void SearchMatcher::free_scratch() {
  if (match_data_) pcre2_match_data_free(static_cast<pcre2_match_data*>(match_data_));
  if (match_context_) pcre2_match_context_free(static_cast<pcre2_match_context*>(match_context_));
  if (jit_stack_) pcre2_jit_stack_free(static_cast<pcre2_jit_stack*>(jit_stack_));
  match_data_ = match_context_ = jit_stack_ = nullptr;
}

FindOutcome SearchMatcher::engine_find(std::string_view subject, std::size_t from, unsigned flags, MatchSpan& span) {
  const pcre2_code* code = (flags & PCRE2_ANCHORED) != 0 ? program_->anchored_code.get() : program_->code.get();
  flags &= ~static_cast<unsigned>(PCRE2_ANCHORED);
  auto* data = static_cast<pcre2_match_data*>(match_data_);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                       flags | PCRE2_NO_UTF_CHECK, data, static_cast<pcre2_match_context*>(match_context_));
  if (rc == PCRE2_ERROR_NOMATCH) return FindOutcome::none;
  if (rc < 0) {
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT)
      failure_ =
          "the pattern needs too much backtracking on this text (" + engine_error_text(rc) + "); make it more specific";
    else
      failure_ = engine_error_text(rc);
    return FindOutcome::failed;
  }
  PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
  span.start = offsets[0];
  span.end = offsets[1];
  return FindOutcome::found;
}

FindOutcome SearchMatcher::find(std::string_view subject, std::size_t from, bool after_empty, MatchSpan& span) {
  if (from > subject.size()) return FindOutcome::none;
  if (program_->confirm_by_line) return find_by_lines(subject, from, after_empty, span);
  if (!program_->finder) {
    // A subject without the required literal holds no match.
    if (program_->required && !program_->required->find(subject, from)) return FindOutcome::none;
    if (program_->needs_non_ascii && is_ascii_text(subject.substr(from))) return FindOutcome::none;
    return engine_find(subject, from, after_empty ? PCRE2_NOTEMPTY_ATSTART : 0, span);
  }
  // The fast path's needle is never empty, so no match is empty either.
  const LiteralFinder& finder = *program_->finder;
  while (true) {
    auto found = finder.find(subject, from);
    if (!found) return FindOutcome::none;
    if (!program_->anchored_code) {
      span = {found->start, found->end};
      return FindOutcome::found;
    }
    FindOutcome confirmed = engine_find(subject, found->start, PCRE2_ANCHORED, span);
    if (confirmed != FindOutcome::none) return confirmed;
    from = found->start;
    next_character(subject, from);
  }
}

namespace {

#if defined(__x86_64__)
// The scan of next_rest_lead 64 bytes at a time, on processors that have
// the wider registers. The leads are all outside ASCII and most texts are
// ASCII: a step whose bytes all are costs one test. Leaves `at` where it
// stopped.
__attribute__((target("avx2"))) std::size_t scan_rest_leads_wide(const unsigned char* bytes, std::size_t size,
                                                                 std::size_t& at, const std::string& leads,
                                                                 const std::bitset<256>& run_ends) {
  __m256i wanted[4];
  for (std::size_t index = 0; index < 4; ++index)
    wanted[index] = _mm256_set1_epi8(static_cast<char>(leads[std::min(index, leads.size() - 1)]));
  for (; at + 64 <= size; at += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(low, high)) == 0) continue;
    for (std::size_t half = 0; half < 2; ++half) {
      const __m256i block = half == 0 ? low : high;
      const __m256i hits =
          _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(block, wanted[0]), _mm256_cmpeq_epi8(block, wanted[1])),
                          _mm256_or_si256(_mm256_cmpeq_epi8(block, wanted[2]), _mm256_cmpeq_epi8(block, wanted[3])));
      for (auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
        const std::size_t hit = at + 32 * half + static_cast<std::size_t>(__builtin_ctz(mask));
        if (run_ends.test(bytes[hit - 1])) return hit;
      }
    }
  }
  return std::string_view::npos;
}
#endif

}  // namespace

std::size_t SearchMatcher::next_rest_lead(std::string_view subject, std::size_t from) const {
  const std::string& leads = program_->rest_leads;
  const auto* bytes = reinterpret_cast<const unsigned char*>(subject.data());
  std::size_t at = std::max<std::size_t>(from, 1);
#if defined(__x86_64__)
  static const bool has_wide_scan = __builtin_cpu_supports("avx2");
  if (has_wide_scan) {
    const std::size_t hit = scan_rest_leads_wide(bytes, subject.size(), at, leads, program_->run_ends);
    if (hit != std::string_view::npos) return hit;
  }
#endif
#if defined(__SSE2__)
  __m128i wanted[4];
  for (std::size_t index = 0; index < 4; ++index)
    wanted[index] = _mm_set1_epi8(leads[std::min(index, leads.size() - 1)]);
  while (at + 16 <= subject.size()) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    if (_mm_movemask_epi8(block) == 0) {  // all ASCII: no lead here
      at += 16;
      continue;
    }
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, wanted[0]), _mm_cmpeq_epi8(block, wanted[1])),
                                      _mm_or_si128(_mm_cmpeq_epi8(block, wanted[2]), _mm_cmpeq_epi8(block, wanted[3])));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      const std::size_t hit = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (program_->run_ends.test(bytes[hit - 1])) return hit;
    }
    at += 16;
  }
#endif
  for (; at < subject.size(); ++at)
    if (leads.find(static_cast<char>(bytes[at])) != std::string::npos && program_->run_ends.test(bytes[at - 1]))
      return at;
  return std::string_view::npos;
}

FindOutcome SearchMatcher::find_by_lines(std::string_view subject, std::size_t from, bool after_empty,
                                         MatchSpan& span) {
  if (!program_->rest_leads.empty()) {
    // Every match holds a candidate where the rest of the query starts; the
    // engine looks at the lines holding one.
    while (true) {
      const std::size_t candidate = next_rest_lead(subject, from);
      if (candidate == std::string_view::npos) return FindOutcome::none;
      std::size_t line_start = subject.rfind('\n', candidate);
      line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
      std::size_t line_end = std::min(subject.find('\n', candidate), subject.size());
      std::size_t start = std::max(from, line_start);
      unsigned flags = after_empty && start == from ? PCRE2_NOTEMPTY_ATSTART : 0;
      FindOutcome outcome = engine_find(subject.substr(0, line_end), start, flags, span);
      if (outcome != FindOutcome::none || line_end >= subject.size()) return outcome;
      from = line_end + 1;
    }
  }
  // A match lies within one line and holds an occurrence of the run, so
  // the leftmost one is in the first line with an occurrence where the
  // engine finds one.
  while (true) {
    auto candidate = program_->required->find(subject, from);
    if (!candidate) return FindOutcome::none;
    if (program_->after_run && (candidate->end >= subject.size() ||
                                !program_->after_run->test(static_cast<unsigned char>(subject[candidate->end])))) {
      // No match holds this occurrence; the next one may start inside it.
      from = candidate->start;
      next_character(subject, from);
      continue;
    }
    std::size_t line_start = subject.rfind('\n', candidate->start);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t line_end = std::min(subject.find('\n', candidate->end), subject.size());
    std::size_t start = std::max(from, line_start);
    unsigned flags = after_empty && start == from ? PCRE2_NOTEMPTY_ATSTART : 0;
    FindOutcome outcome = engine_find(subject.substr(0, line_end), start, flags, span);
    if (outcome != FindOutcome::none || line_end >= subject.size()) return outcome;
    from = line_end + 1;
  }
}

bool SearchMatcher::may_match_bytes(std::string_view bytes) const {
  if (program_->finder) return program_->finder->may_occur_in_bytes(bytes);
  // The run's bytes and the rest's first character are the same in the
  // decoded text; an undecodable byte never becomes one of the leads.
  if (!program_->rest_leads.empty()) return next_rest_lead(bytes, 0) != std::string_view::npos;
  if (program_->required && !program_->required->may_occur_in_bytes(bytes)) return false;
  // Bytes in pure ASCII are their own, valid, decoding.
  if (program_->needs_non_ascii && is_ascii_text(bytes)) return false;
  return true;
}

std::optional<std::string_view> SearchMatcher::group(std::string_view subject, std::size_t number) const {
  auto* data = static_cast<pcre2_match_data*>(match_data_);
  if (number >= pcre2_get_ovector_count(data)) return std::nullopt;
  PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
  if (offsets[2 * number] == PCRE2_UNSET) return std::nullopt;
  return subject.substr(offsets[2 * number], offsets[2 * number + 1] - offsets[2 * number]);
}

std::optional<std::size_t> SearchMatcher::group_number(std::string_view name) const {
  std::string terminated(name);
  int number = pcre2_substring_number_from_name(program_->code.get(), reinterpret_cast<PCRE2_SPTR>(terminated.c_str()));
  if (number < 0) return std::nullopt;
  return static_cast<std::size_t>(number);
}

std::size_t SearchMatcher::group_count() const {
  uint32_t count = 0;
  pcre2_pattern_info(program_->code.get(), PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

const std::string& SearchMatcher::pattern() const { return program_->pattern; }
bool SearchMatcher::uses_pattern() const { return program_->use_pattern; }
bool SearchMatcher::is_line_local() const { return program_->line_local; }
bool SearchMatcher::has_fast_path() const {
  return program_->finder.has_value() || program_->required.has_value() || program_->needs_non_ascii;
}

}  // namespace tovrane::search
