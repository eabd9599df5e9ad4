// Ignore rules against git's own answers: a table of single patterns, a tree
// with nested ignore files, the exclude file and a global excludes file, and
// the precedence of the sources that git does not know (".ignore").
#include "platform/ignore_rules.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/git_global_excludes.hpp"
#include "platform/walk_test_support.hpp"
#include "platform/walker.hpp"

namespace tovrane::platform {
namespace {

using testing::collect;
using testing::EnvironmentOverride;
using testing::relative_paths;
using testing::TemporaryFolder;
using testing::write_file;

// One ignore file's text, one path and the expected verdict. The same rows are put to our rules
// and to git, so an expectation that is wrong itself shows up too.
struct PatternCase {
  std::string_view lines;
  std::string_view path;
  bool is_directory;
  bool ignored;
};

// Paths are chosen so that no parent folder matches: each row is about the
// path itself.
const PatternCase pattern_cases[] = {
    // names match at any depth, folders included
    {"foo", "foo", false, true},
    {"foo", "a/b/foo", false, true},
    {"foo", "foobar", false, false},
    {"foo", "a/foo", true, true},
    // a trailing slash: folders only
    {"foo/", "foo", false, false},
    {"foo/", "foo", true, true},
    {"foo/", "a/foo", true, true},
    // a slash at the start or in the middle anchors
    {"/foo", "foo", false, true},
    {"/foo", "a/foo", false, false},
    {"a/foo", "a/foo", false, true},
    {"a/foo", "b/a/foo", false, false},
    {"a/b/c", "a/b/c", false, true},
    // "*" and "?" stay within one component
    {"*.txt", "x.txt", false, true},
    {"*.txt", "d/x.txt", false, true},
    {"*.tar.gz", "d/x.tar.gz", false, true},
    {"a/*.txt", "a/x.txt", false, true},
    {"a/*.txt", "a/b/x.txt", false, false},
    {"*/x", "a/x", false, true},
    {"*/x", "a/b/x", false, false},
    {"a*c", "abbc", false, true},
    {"?.c", "x.c", false, true},
    {"?.c", "xy.c", false, false},
    {"x/a?b", "x/a/b", false, false},
    // "**" at the start, in the middle and at the end
    {"**/foo", "foo", false, true},
    {"**/foo", "a/b/foo", false, true},
    {"**/a/foo", "x/y/a/foo", false, true},
    {"a/**/b", "a/b", false, true},
    {"a/**/b", "a/x/y/b", false, true},
    {"a/**/b", "a/xb", false, false},
    {"a/**", "a", true, false},
    {"a/**", "a/x", false, true},
    {"a**b", "axxb", false, true},
    {"x/a**b", "x/a/b", false, false},
    // git compares a path pattern's literal prefix on its own, so a "**"
    // right after it is a globstar
    {"a**/b", "a/b", false, true},
    {"a**/b", "ax/b", false, true},
    {"a**/b", "ax/y/b", false, true},
    {"a**/b", "xa/b", false, false},
    {"c/d**/e", "c/dx/y/e", false, true},
    {"c/d**", "c/dx/y", false, true},
    {"c/*d**/e", "c/xd/y/e", false, false},
    // classes
    {"[abc].txt", "b.txt", false, true},
    {"[abc].txt", "d.txt", false, false},
    {"[a-c]x", "bx", false, true},
    {"[!a-c]x", "bx", false, false},
    {"[!a-c]x", "dx", false, true},
    {"[^a]y", "by", false, true},
    {"[]]z", "]z", false, true},
    {"[a-]q", "-q", false, true},
    {"[z-a]r", "zr", false, true},  // git takes a range's first end as a member
    {"[z-a]r", "ar", false, false},
    {"[[:digit:]]d", "5d", false, true},
    {"[[:digit:]]d", "xd", false, false},
    {"[[:upper:][:digit:]]u", "Qu", false, true},
    {"[\\]]e", "]e", false, true},
    {"[abc", "[abc", false, false},
    {"[[:nope:]]n", "xn", false, false},
    // escapes, comments, spaces
    {"\\#hash", "#hash", false, true},
    {"#comment", "#comment", false, false},
    {"\\!bang", "!bang", false, true},
    {"a\\*b", "a*b", false, true},
    {"a\\*b", "axb", false, false},
    {"a\\?", "a?", false, true},
    {"back\\", "back\\", false, false},
    {"sp   ", "sp", false, true},
    {"sp\\ ", "sp ", false, true},
    {"sp\\ ", "sp", false, false},
    {"tb\t", "tb", false, false},
    {" lead", " lead", false, true},
    {" lead", "lead", false, false},
    // case-sensitive
    {"*.LOG", "x.log", false, false},
    // the last matching line decides
    {"*.log\n!keep.log", "keep.log", false, false},
    {"*.log\n!keep.log", "x.log", false, true},
    {"!keep.log\n*.log", "keep.log", false, true},
    {"/d*/", "dx", true, true},
    {"/d*/", "dx", false, false},
    {"!/d*/\n/dx", "dx", true, true},
    // byte order mark and CRLF line ends
    {"\xEF\xBB\xBF"
     "bom\r\nnext\r\n",
     "bom", false, true},
    {"\xEF\xBB\xBF"
     "bom\r\nnext\r\n",
     "next", false, true},
};

// The brackets make leading and trailing spaces visible in a failure message.
std::string describe(const PatternCase& row) {
  std::ostringstream text;
  text << "pattern [" << row.lines << "] path [" << row.path << "]" << (row.is_directory ? " (folder)" : "");
  return text.str();
}

// Derives the name as match() expects it: "a/b/foo" gives "foo", and a path without a slash is its
// own name. No match and a negated last match both count as not ignored.
bool our_verdict(const PatternCase& row) {
  const IgnoreRules rules = IgnoreRules::parse(row.lines);
  const std::string_view path = row.path;
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const IgnorePattern* pattern = rules.match(path, name, row.is_directory);
  return pattern && !pattern->negated;
}

TEST(IgnoreRules, PatternTable) {
  for (const auto& row : pattern_cases) EXPECT_EQ(our_verdict(row), row.ignored) << describe(row);
}

// Git itself needs minutes for this one; a hostile ignore file must not
// stall a walk.
TEST(IgnoreRules, ManyStarsStayFast) {
  // The run of "a" can be split among the stars in very many ways, and the final "c" makes each of
  // them fail for the patterns ending in "b".
  const std::string long_name = std::string(70, 'a') + "c";
  for (const char* pattern : {"*a*a*a*a*a*a*a*a*b", "*a*a*a*a*a*a*a*a*ab", "x/**/*a*a*a*a*a*a*a*a*b"}) {
    // The pattern with slashes is tried on the whole path, the other two on the name alone.
    EXPECT_EQ(IgnoreRules::parse(pattern).match("x/y/" + long_name, long_name, false), nullptr) << pattern;
  }
  // The same shape with a fitting last byte must still match, so speed does not come from giving
  // up early.
  EXPECT_NE(IgnoreRules::parse("*a*a*a*a*a*a*a*a*c").match(long_name, long_name, false), nullptr);
}

TEST(IgnoreRules, ParsesFlagsAndKeepsLineNumbers) {
  const IgnoreRules rules = IgnoreRules::parse("# note\n\n!/build/\n\\!x\ndocs/*.md\n");
  ASSERT_EQ(rules.patterns().size(), 3u);
  const auto& build = rules.patterns()[0];
  EXPECT_TRUE(build.negated);
  EXPECT_TRUE(build.directory_only);
  // The leading slash counts as a slash in the pattern even though it is stripped before
  // compiling.
  EXPECT_FALSE(build.name_only);
  EXPECT_EQ(build.line_number, 3u);
  // The line starts with a backslash, so its "!" is a literal character and not a negation.
  EXPECT_FALSE(rules.patterns()[1].negated);
  EXPECT_TRUE(rules.patterns()[1].name_only);
  EXPECT_EQ(rules.patterns()[2].line, "docs/*.md");
  // Two of the three patterns hold a slash; one would be enough to require the path.
  EXPECT_TRUE(rules.needs_relative_path());
  EXPECT_FALSE(IgnoreRules::parse("*.o\nfoo\n").needs_relative_path());
}

// --- git itself -------------------------------------------------------------

struct GitAnswer {
  // File and line of the deciding pattern joined by a colon, used in failure messages.
  std::string source;
  std::string pattern;
  bool ignored = false;
};

// Asks `git check-ignore -v` about every path (relative to the repository).
std::map<std::string, GitAnswer> ask_git(const std::string& repository, const std::vector<std::string>& paths) {
  // Both files lie beside the repository and not in it, so the walks compared with git do not meet
  // them. The repository's parent folder must be writable.
  const std::string input = repository + "/../check-input";
  const std::string output = repository + "/../check-output";
  {
    std::ofstream stream(input, std::ios::binary);
    // Each path ends with a NUL, as -z asks, so names with spaces or a leading "#" pass unchanged.
    for (const auto& path : paths) stream << path << '\0';
  }
  const std::string command =
      "cd '" + repository + "' && git check-ignore -z -v --stdin < '" + input + "' > '" + output + "'";
  const int status = std::system(command.c_str());
  // std::system gives a wait status, from which the exit code has to be taken; -1 stands for a
  // shell that did not exit normally.
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // 0: some paths ignored, 1: none.
  if (exit_code != 0 && exit_code != 1) ADD_FAILURE() << "git check-ignore failed with " << exit_code;
  std::ifstream stream(output, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Collects the texts that end in a NUL; bytes after the last NUL would be left out.
  for (std::size_t end; (end = content.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(content.substr(start, end - start));
  std::map<std::string, GitAnswer> answers;
  // Git writes four fields per answer: source, line number, pattern and path. The bound keeps an
  // incomplete group from being read.
  for (std::size_t index = 0; index + 3 < fields.size(); index += 4) {
    GitAnswer answer;
    answer.source = fields[index] + ":" + fields[index + 1];
    answer.pattern = fields[index + 2];
    // With -v git also reports paths whose last match is a negated pattern, so being listed does
    // not yet mean ignored. Paths that no pattern matches are absent from the map.
    answer.ignored = !answer.pattern.starts_with("!");
    answers[fields[index + 3]] = answer;
  }
  return answers;
}

// A failed ASSERT leaves only this function; the calling test records the failure and runs on.
void git_init(const std::string& folder) {
  const std::string command = "git init -q '" + folder + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// A git that reads no configuration of the machine's user.
std::map<std::string, std::optional<std::string>> isolated_git(const TemporaryFolder& scratch,
                                                               const std::string& global_config) {
  // Home and configuration folders point into the scratch folder and the system-wide file is
  // switched off, so the answers do not depend on the machine.
  return {{"HOME", scratch.string() + "/home"},
          {"XDG_CONFIG_HOME", scratch.string() + "/xdg"},
          {"GIT_CONFIG_GLOBAL", global_config},
          {"GIT_CONFIG_NOSYSTEM", "1"}};
}

TEST(IgnoreRules, PatternTableAgreesWithGit) {
  TemporaryFolder scratch;
  const std::string repository = scratch.string() + "/repo";
  // Has to be in place before the first git command and lasts until the test ends, so each git run
  // sees the same settings.
  const EnvironmentOverride environment(isolated_git(scratch, "/dev/null"));
  git_init(repository);
  std::vector<std::string> paths;
  std::size_t number = 0;
  for (const auto& row : pattern_cases) {
    // Each row gets a folder with its own .gitignore, so its patterns cannot reach another row,
    // and anchored ones such as "/foo" are anchored to that folder.
    const std::string folder = "case" + std::to_string(number++);
    write_file(repository + "/" + folder + "/.gitignore", row.lines);
    const std::string path = folder + "/" + std::string(row.path);
    // Git looks at the disk to tell folders from files, so the entry must exist as the kind the
    // row names.
    if (row.is_directory)
      std::filesystem::create_directories(repository + "/" + path);
    else
      write_file(repository + "/" + path);
    paths.push_back(path);
  }
  // One git run answers for all rows; paths keeps the order of pattern_cases, so the same index
  // fits both below.
  const auto answers = ask_git(repository, paths);
  for (std::size_t index = 0; index < paths.size(); ++index) {
    const auto found = answers.find(paths[index]);
    // A path without an answer matched nothing, and one with a negated answer was re-included;
    // neither is ignored.
    const bool git_ignored = found != answers.end() && found->second.ignored;
    EXPECT_EQ(git_ignored, pattern_cases[index].ignored) << describe(pattern_cases[index]);
  }
}

// A tree with nested ignore files, re-inclusions, an exclude file and a
// global excludes file; the walker must leave out exactly what git ignores.
class GitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    repository_ = scratch_.string() + "/repo";
    global_config_ = scratch_.string() + "/gitconfig";
    // The file is named by its full path and so does not depend on HOME.
    write_file(global_config_, "[core]\n\texcludesFile = " + scratch_.string() + "/global-ignore\n");
    // The last line tries to bring back a file that "*.secret" in the exclude file drops. The
    // exclude file outranks this one, so the file stays ignored.
    write_file(scratch_.string() + "/global-ignore", "*.bak\nglobal-only.txt\n!not-secret.secret\n");
    // Filled here and not in the declaration, since the configuration path is known only now;
    // git_init must come after it.
    environment_.emplace(isolated_git(scratch_, global_config_));
    git_init(repository_);

    add(".gitignore",
        "# build outputs\n"
        "*.log\n!keep.log\n/anchored.txt\nbuild/\n!build/keep.txt\ndoc/*.html\n**/generated\n"
        "logs/**\n!logs/important.txt\na/**/z.txt\ntrailing.txt   \nescaped\\ \n\\#hash.txt\n"
        "\\!bang.txt\nfile[0-9].txt\n[!a-c]x.dat\n*.tmp\n!important.tmp\nlinked-dir/\n"
        "CaseSensitive.TXT\n");
    // A deeper file outranks the ones above it: "!*.log" brings back sub/app.log, and
    // "!sub-keep.bak" wins over the global "*.bak".
    add("sub/.gitignore", "!*.log\n/local-only\n*.c\n!main.c\nnested/\n!sub-keep.bak\n");
    // Overrides its parent in turn, so sub/deeper/y.c returns although "*.c" in sub excludes it.
    add("sub/deeper/.gitignore", "!*.c\nsecret/\n");
    // Patterns here are relative to the repository's top, and the ones without a slash match at
    // any depth, as in src/excluded-by-info.
    add(".git/info/exclude", "excluded-by-info\n*.secret\n");
    // The usual "everything but" idioms.
    add("only/.gitignore", "/*\n!/keep/\n!.gitignore\n");
    add("assets/.gitignore", "*\n!*/\n!*.png\n!.gitignore\n");
    add("deep/.gitignore", "**/tmp/**\n!**/tmp/**/\n!**/tmp/**/*.keep\nx/**/\n\\[literal\\].txt\n");
    for (const char* file : {"app.log",
                             "keep.log",
                             "README.LOG",
                             "src/app.log",
                             "sub/app.log",
                             "sub/deeper/x.log",
                             "anchored.txt",
                             "src/anchored.txt",
                             "build/out.o",
                             "build/keep.txt",
                             "src/build/y.txt",
                             "doc/a.html",
                             "doc/sub/b.html",
                             "doc/c.txt",
                             "generated",
                             "src/generated/g.c",
                             "lib/x/generated",
                             "logs/a.txt",
                             "logs/important.txt",
                             "logs/deep/important.txt",
                             "a/z.txt",
                             "a/b/z.txt",
                             "a/b/c/z.txt",
                             "b/z.txt",
                             "trailing.txt",
                             "escaped ",
                             "escaped",
                             "#hash.txt",
                             "!bang.txt",
                             "hash.txt",
                             "file1.txt",
                             "fileA.txt",
                             "file12.txt",
                             "ax.dat",
                             "dx.dat",
                             "x.tmp",
                             "important.tmp",
                             "sub/important.tmp",
                             "CaseSensitive.TXT",
                             "casesensitive.txt",
                             "sub/local-only",
                             "sub/deeper/local-only",
                             "sub/x.c",
                             "sub/main.c",
                             "sub/deeper/y.c",
                             "sub/nested/n.txt",
                             "sub/deeper/nested/m.txt",
                             "sub/x.bak",
                             "sub/sub-keep.bak",
                             "x.bak",
                             "sub/deeper/secret/s.txt",
                             "excluded-by-info",
                             "src/excluded-by-info",
                             "a.secret",
                             "not-secret.secret",
                             "global-only.txt",
                             "src/global-only.txt",
                             "normal.txt",
                             "src/main.rs",
                             ".hidden/config",
                             "sub/.env",
                             "only/a.txt",
                             "only/keep/b.txt",
                             "only/other/c.txt",
                             "assets/logo.png",
                             "assets/notes.txt",
                             "assets/icons/small.png",
                             "assets/icons/readme.md",
                             "deep/tmp/a.txt",
                             "deep/tmp/b/c.keep",
                             "deep/tmp/b/d.txt",
                             "deep/q/tmp/e.keep",
                             "deep/x/y/z.txt",
                             "deep/x.txt",
                             "deep/[literal].txt",
                             "deep/l.txt"})
      add(file);
    // A pattern ending in a slash does not match a symbolic link, so "linked-dir/" must leave this
    // link in the walk.
    std::filesystem::create_directory_symlink("src", repository_ + "/linked-dir");
  }

  void add(const std::string& path, std::string_view content = {}) { write_file(repository_ + "/" + path, content); }

  // Every path below `folder` (relative to the repository), outside .git.
  std::vector<std::string> all_paths_below(const std::string& folder) const {
    // The iterator does not follow symbolic links to folders by default, so linked-dir is listed
    // but its target is not listed twice.
    std::vector<std::string> paths;
    for (auto it = std::filesystem::recursive_directory_iterator(repository_ + "/" + folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        // Must be called before the iterator moves on, or it would descend into .git.
        it.disable_recursion_pending();
        continue;
      }
      // Relative to the repository and not to folder, because that is the form ask_git passes on.
      paths.push_back(it->path().lexically_relative(repository_).string());
    }
    return paths;
  }

  // Takes what is on disk, removes what git ignores and expects the walk to yield exactly the
  // rest, folders included. An empty folder argument means the whole repository.
  void expect_walk_matches_git(const std::string& folder, std::size_t threads) {
    const std::string root = folder.empty() ? repository_ : repository_ + "/" + folder;
    const auto candidates = all_paths_below(folder);
    const auto answers = ask_git(repository_, candidates);
    std::set<std::string> expected;
    for (const auto& path : candidates) {
      const auto found = answers.find(path);
      if (found == answers.end() || !found->second.ignored) expected.insert(path);
    }
    // Dot files are on disk and in the expected set, so the walk has to show them; .git is
    // filtered out because the candidates leave it out too.
    const auto walker = WalkBuilder(root)
                            .hidden(false)
                            .threads(threads)
                            .filter([](const WalkEntry& entry) { return entry.name != ".git"; })
                            .build();
    std::set<std::string> walked;
    // The walk's paths are relative to its root. With folder "sub", "main.c" becomes "sub/main.c"
    // and can be compared with git's answers.
    for (const auto& path : relative_paths(collect(walker), root))
      walked.insert(folder.empty() ? path : folder + "/" + path);

    // The two directions are checked apart, so that a failure names the path and, for one walked
    // too many, the pattern that git applied.
    for (const auto& path : expected)
      EXPECT_TRUE(walked.count(path)) << path << " is not ignored by git but was not walked";
    for (const auto& path : walked) {
      if (expected.count(path)) continue;
      // A candidate without an answer is in expected and was skipped above, so a missing answer
      // here means that the path was no candidate.
      const auto answer = answers.find(path);
      if (answer == answers.end())
        ADD_FAILURE() << path << " was walked but is not on disk";
      else
        ADD_FAILURE() << path << " was walked but git ignores it (" << answer->second.source << " "
                      << answer->second.pattern << ")";
    }
    // Two empty sets would agree as well; this keeps a broken setup from passing.
    EXPECT_FALSE(expected.empty());
  }

  TemporaryFolder scratch_;
  std::string repository_;
  std::string global_config_;
  // Declared last and so destroyed first: the environment is released while the scratch folder
  // still exists.
  std::optional<EnvironmentOverride> environment_;
};

// Several threads may yield entries in any order, which does not matter because the results are
// compared as sets.
TEST_F(GitFixture, WalkLeavesOutWhatGitIgnores) { expect_walk_matches_git("", 4); }

TEST_F(GitFixture, WalkOfSubfolderAppliesParentIgnoreFiles) {
  // The rules for these roots lie partly above them. From sub/deeper, for example, the folder
  // nested is excluded only by "nested/" in sub/.gitignore.
  expect_walk_matches_git("sub", 1);
  expect_walk_matches_git("sub/deeper", 2);
}

TEST_F(GitFixture, SourcesCanBeSwitchedOff) {
  // Takes the builder by value with one source switched off and adds the settings the walks share.
  const auto walked = [&](WalkBuilder builder) {
    return relative_paths(collect(builder.hidden(false).threads(1).build()), repository_);
  };
  // Each source has a file that it alone excludes, so one check shows that the source is off and
  // the other that the rest still applies.
  auto without_global = walked(WalkBuilder(repository_).git_global(false));
  EXPECT_TRUE(without_global.count("global-only.txt"));
  EXPECT_FALSE(without_global.count("excluded-by-info"));
  auto without_exclude = walked(WalkBuilder(repository_).git_exclude(false));
  EXPECT_TRUE(without_exclude.count("excluded-by-info"));
  EXPECT_FALSE(without_exclude.count("global-only.txt"));
  auto without_gitignore = walked(WalkBuilder(repository_).git_ignore(false));
  EXPECT_TRUE(without_gitignore.count("app.log"));
  EXPECT_TRUE(without_gitignore.count("build/out.o"));
  // This one is excluded by ".git/info/exclude", which stays in force without the .gitignore
  // files.
  EXPECT_FALSE(without_gitignore.count("a.secret"));
  auto sub_without_parents = relative_paths(
      collect(WalkBuilder(repository_ + "/sub").parents(false).threads(1).build()), repository_ + "/sub");
  EXPECT_TRUE(sub_without_parents.count("x.bak") == 0);     // global still applies
  EXPECT_TRUE(sub_without_parents.count("important.tmp"));  // root .gitignore's *.tmp does not
}

// --- sources git does not know, repositories, parents -----------------------

TEST(IgnoreSources, DotIgnoreOutranksGitignoreAndAppliesOutsideRepositories) {
  TemporaryFolder scratch;
  const EnvironmentOverride environment(isolated_git(scratch, "/dev/null"));
  // No git_init here, so this folder belongs to no repository.
  const std::string plain = scratch.string() + "/plain";
  write_file(plain + "/.gitignore", "*.log\n");
  write_file(plain + "/.ignore", "*.tmp\n");
  for (const char* file : {"a.log", "a.tmp", "a.txt"}) write_file(plain + "/" + file);

  // Outside a repository only ".ignore" counts, unless git is not required.
  auto outside = relative_paths(collect(WalkBuilder(plain).threads(1).build()), plain);
  // The "*.log" of .gitignore has no effect here, while "*.tmp" of .ignore has. The ignore files
  // are absent from the result because hidden entries are left out by default.
  EXPECT_EQ(outside, (std::set<std::string>{"a.log", "a.txt"}));
  auto without_git = relative_paths(collect(WalkBuilder(plain).require_git(false).threads(1).build()), plain);
  EXPECT_EQ(without_git, (std::set<std::string>{"a.txt"}));

  const std::string repository = scratch.string() + "/repo";
  git_init(repository);
  // For keep.log this file says ignored and .ignore beside it says keep. For sub/keep.tmp it says
  // keep and sub/.ignore says ignored. The .ignore side must win both times.
  write_file(repository + "/.gitignore", "*.log\n!keep.tmp\n");
  write_file(repository + "/.ignore", "!keep.log\n");
  write_file(repository + "/sub/.ignore", "*.tmp\n");
  for (const char* file : {"keep.log", "other.log", "keep.tmp", "sub/keep.tmp", "sub/x.txt"})
    write_file(repository + "/" + file);
  auto inside = relative_paths(collect(WalkBuilder(repository).threads(1).build()), repository);
  EXPECT_EQ(inside, (std::set<std::string>{"keep.log", "keep.tmp", "sub", "sub/x.txt"}));
  auto no_dot_ignore =
      relative_paths(collect(WalkBuilder(repository).ignore_files(false).threads(1).build()), repository);
  // Without the .ignore files both verdicts turn round: keep.log is dropped by "*.log" and
  // sub/keep.tmp is kept by "!keep.tmp".
  EXPECT_EQ(no_dot_ignore, (std::set<std::string>{"keep.tmp", "sub", "sub/keep.tmp", "sub/x.txt"}));
}

TEST(IgnoreSources, NestedRepositoryStopsOuterGitignore) {
  TemporaryFolder scratch;
  const EnvironmentOverride environment(isolated_git(scratch, "/dev/null"));
  const std::string outer = scratch.string() + "/outer";
  git_init(outer);
  // Must end at the border of the inner repository, so inner/b.o stays; the "*.tmp" of .ignore
  // crosses it and drops inner/c.tmp.
  write_file(outer + "/.gitignore", "*.o\n");
  write_file(outer + "/.ignore", "*.tmp\n");
  git_init(outer + "/inner");
  // Holds for the inner repository only: inner/excluded goes while the file of the same name in
  // the outer one stays.
  write_file(outer + "/inner/.git/info/exclude", "excluded\n");
  for (const char* file : {"a.o", "inner/b.o", "inner/c.tmp", "inner/excluded", "excluded"})
    write_file(outer + "/" + file);
  auto walked = relative_paths(collect(WalkBuilder(outer).threads(1).build()), outer);
  EXPECT_EQ(walked, (std::set<std::string>{"excluded", "inner", "inner/b.o"}));
  // Starting inside the inner repository gives the same answer for it.
  auto from_inside = relative_paths(collect(WalkBuilder(outer + "/inner").threads(1).build()), outer + "/inner");
  // Here the outer .ignore is found by looking upwards from the root, and the outer .gitignore
  // must be left out in the same way.
  EXPECT_EQ(from_inside, (std::set<std::string>{"b.o"}));
}

TEST(IgnoreSources, WorktreeGitFilePointsToTheExcludeFile) {
  TemporaryFolder scratch;
  const EnvironmentOverride environment(isolated_git(scratch, "/dev/null"));
  // The worktree is laid out by hand, without running git, so the walker alone has to follow the
  // files.
  const std::string main_git = scratch.string() + "/main.git";
  write_file(main_git + "/info/exclude", "from-common\n");
  // Relative to the folder that holds it: from main.git/worktrees/tree two levels up is main.git,
  // where info/exclude is then read.
  write_file(main_git + "/worktrees/tree/commondir", "../..\n");
  const std::string tree = scratch.string() + "/tree";
  // In a worktree .git is a file naming the real folder. It must also count as the mark of a
  // repository, or "*.o" in .gitignore would not apply.
  write_file(tree + "/.git", "gitdir: " + main_git + "/worktrees/tree\n");
  write_file(tree + "/.gitignore", "*.o\n");
  for (const char* file : {"from-common", "a.o", "a.c"}) write_file(tree + "/" + file);
  auto walked = relative_paths(collect(WalkBuilder(tree).threads(1).build()), tree);
  EXPECT_EQ(walked, (std::set<std::string>{"a.c"}));
}

TEST(IgnoreSources, ParentIgnoreFilesAboveTheRoot) {
  TemporaryFolder scratch;
  const EnvironmentOverride environment(isolated_git(scratch, "/dev/null"));
  const std::string top = scratch.string() + "/top";
  // The first pattern is anchored to top, so below the root "low" the file must be compared as
  // "low/skipped.txt" and not as "skipped.txt".
  write_file(top + "/.ignore", "/low/skipped.txt\n*.tmp\n");
  // No repository surrounds top, so "*.md" counts only when git is not required: y.md is in the
  // first result and not in the second.
  write_file(top + "/.gitignore", "*.md\n");
  for (const char* file : {"low/skipped.txt", "low/kept.txt", "low/x.tmp", "low/y.md"}) write_file(top + "/" + file);
  const std::string root = top + "/low";
  EXPECT_EQ(relative_paths(collect(WalkBuilder(root).threads(1).build()), root),
            (std::set<std::string>{"kept.txt", "y.md"}));
  EXPECT_EQ(relative_paths(collect(WalkBuilder(root).require_git(false).threads(1).build()), root),
            (std::set<std::string>{"kept.txt"}));
  // With the files above the root left aside, nothing excludes any of the four.
  EXPECT_EQ(relative_paths(collect(WalkBuilder(root).parents(false).threads(1).build()), root),
            (std::set<std::string>{"kept.txt", "skipped.txt", "x.tmp", "y.md"}));
  // A root given with a trailing slash or as a relative path is the same root.
  EXPECT_EQ(relative_paths(collect(WalkBuilder(root + "/").threads(1).build()), root),
            (std::set<std::string>{"kept.txt", "y.md"}));
  // The working folder belongs to the whole process, so it is put back right after the walk and
  // before the check.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(top);
  const auto relative = relative_paths(collect(WalkBuilder("low").threads(1).build()), "low");
  std::filesystem::current_path(previous);
  EXPECT_EQ(relative, (std::set<std::string>{"kept.txt", "y.md"}));
}

// --- the global excludes file -----------------------------------------------

TEST(GitConfig, ReadsValuesAsGitDoes) {
  // nullopt stands for a key that has no usable value, as opposed to one that is set to an empty
  // text.
  struct Row {
    std::string_view text;
    std::optional<std::string> value;
  };
  // The rows show that section and key ignore case, the last setting wins, quotes protect spaces,
  // "#" or ";" outside quotes starts a comment, and a backslash at the line end joins the next
  // line. A section with a subsection is a different section.
  const Row rows[] = {
      {"[core]\n\texcludesFile = ~/ignore\n", "~/ignore"},
      {"[Core]\nEXCLUDESFILE=/a\n", "/a"},
      {"[core]\nexcludesfile = /a\nexcludesfile = /b\n", "/b"},
      {"[core] excludesfile = /same/line\n", "/same/line"},
      {"[core]\nexcludesfile = \"/with space/x\" ; comment\n", "/with space/x"},
      {"[core]\nexcludesfile = /a  b # comment\n", "/a  b"},
      {"[core]\nexcludesfile = /a\\\\b\\\"c\n", "/a\\b\"c"},
      {"[core]\nexcludesfile = /con\\\ntinued\n", "/continued"},
      {"[core \"sub\"]\nexcludesfile = /not-this\n", std::nullopt},
      {"[user]\nexcludesfile = /not-this\n", std::nullopt},
      {"[core]\nexcludesfile\n", std::nullopt},
      {"[core]\nexcludesfile = \"unterminated\n", std::nullopt},
      {"[core]\r\nexcludesfile = /crlf\r\n", "/crlf"},
      {"# only a comment\n", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(read_git_config_value(row.text, "core", "excludesFile"), row.value) << row.text;
}

TEST(GitConfig, LocatesTheGlobalExcludesFile) {
  TemporaryFolder scratch;
  const std::string home = scratch.string() + "/home";
  const std::string xdg = scratch.string() + "/xdg";
  // The folders are passed in here and not read from the process environment, so the test needs no
  // override.
  GitUserEnvironment environment{home, "", std::nullopt};
  // Nothing has been written below home yet, so the default location is returned without the file
  // having to exist.
  EXPECT_EQ(locate_git_global_excludes(environment), home + "/.config/git/ignore");
  environment.xdg_config_home = xdg;
  EXPECT_EQ(locate_git_global_excludes(environment), xdg + "/git/ignore");

  // A setting in this file replaces the default location, which the previous check still returned
  // for the same folder.
  write_file(xdg + "/git/config", "[core]\nexcludesFile = /from/xdg\n");
  EXPECT_EQ(locate_git_global_excludes(environment), "/from/xdg");
  // The "~" stands for the home folder given in environment, so the expected path starts with
  // home.
  write_file(home + "/.gitconfig", "[core]\nexcludesFile = ~/from-home\n");
  EXPECT_EQ(locate_git_global_excludes(environment), home + "/from-home");  // ~/.gitconfig is read last

  write_file(scratch.string() + "/explicit", "[core]\nexcludesFile =\n");
  // An explicit configuration file takes the place of both files written above, whose settings
  // would otherwise still give a path.
  environment.config_global = scratch.string() + "/explicit";
  EXPECT_EQ(locate_git_global_excludes(environment), std::nullopt);  // empty: no global file
}

}  // namespace
}  // namespace tovrane::platform
