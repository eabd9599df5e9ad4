// A literal that every match of a pattern contains, found without the
// engine, so that texts and lines without it are passed over unsearched.
//
// Only what is certain counts: the longest run of plain characters at the
// pattern's top level (outside groups and classes), none of them under a
// quantifier. Escaped punctuation ("\(") is a plain character; any other
// escape, ".", "^", "$", a group or a class ends a run. Patterns whose
// literal text could be changed or made optional are not read at all:
// a top-level "|", a flag setting such as "(?i)" or "(?x)", "\Q…\E",
// comments, "(*…)" verbs and escapes that read further characters ("\x",
// "\c", "\p", digits, …). The pattern must already have compiled.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrane::search {

std::optional<std::string> required_literal(std::string_view pattern);

}  // namespace tovrane::search
