// What can be known of a pattern's matches without the engine, so that
// texts and lines that cannot hold one are passed over unsearched. Only
// what is certain counts.
//
// required_literal: the longest run of plain characters at the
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
#include <vector>

namespace tovrane::search {

std::optional<std::string> required_literal(std::string_view pattern);

// leading_atom: the pattern's first character-consuming item when every
// match must begin with it: after any "^", "\b", "\B", "\A" or "\G", a
// "\p{…}"/"\P{…}" escape (or "\pL" form), a character class or a
// character outside ASCII, not made optional by "?", "*" or "{0…}". A top-level
// "|", a flag setting or a verb gives nothing. The matcher tests the atom
// against every ASCII character: when none matches, a text in pure ASCII
// holds no match.
std::optional<std::string> leading_atom(std::string_view pattern);

// line_end_atoms: when every piece of the pattern is one this reader
// knows, the items that might match a line end ("." and classes, escapes
// such as "\s", "\W" or "\p{…}"), for the caller to test with the engine;
// when none of them matches "\n" or "\r", no match runs across a line end
// and the whole text holds a match exactly when one of its lines does.
// Nothing (nullopt) for a line end written in the pattern, escapes that
// read further characters ("\x", "\c", digits, "\N{…}", …), subject
// anchors ("\A", "\z", "\Z", "\G"), flag settings other than letter case,
// conditionals, recursion and "(*…)" verbs.
std::optional<std::vector<std::string>> line_end_atoms(std::string_view pattern);

}  // namespace tovrane::search
