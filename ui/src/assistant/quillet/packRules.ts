// Completion packs: rule-based suggestions for the text before the cursor,
// tried before any model. The eight built-in packs, the conversion of the
// user's own packs, and the choice of the first suggestion that applies.

export interface RuleContext {
  languageId: string;
  extension: string;
  line: string;
  linePrefix: string;
  lineSuffix: string;
  trimmed: string;
  indent: string;
  nextIndent: string;
  previousLine: string;
  currentWord: string;
}

export interface PackSuggestion {
  insertText: string;
  /** Set for the current-word form: the identifier just typed, which the insertion replaces. */
  currentWord?: string;
}

export interface PackRule {
  id: string;
  title: string;
  resolve(context: RuleContext): PackSuggestion | null;
}

export interface CompletionPack {
  id: string;
  name: string;
  description: string;
  languageIds: string[];
  fileExtensions: string[];
  rules: PackRule[];
}

export interface UserPackRule {
  id: string;
  title?: string;
  linePrefixPattern: string;
  flags?: string;
  insertText: string;
  replace?: string;
}

export interface UserPack {
  id: string;
  name: string;
  description?: string;
  enabled?: boolean;
  languageIds?: string[];
  fileExtensions?: string[];
  rules: UserPackRule[];
}

/** The context of the cursor: `lines` are the document's, `line` and `column` 1-based. */
export function ruleContext(
  lines: readonly string[],
  line: number,
  column: number,
  languageId: string,
  fileName: string,
): RuleContext {
  const text = lines[line - 1] ?? "";
  const linePrefix = text.slice(0, column - 1);
  const indent = /^\s*/.exec(linePrefix)![0];
  let previousLine = "";
  for (let index = line - 2; index >= 0; index -= 1)
    if (lines[index]!.trim()) {
      previousLine = lines[index]!;
      break;
    }
  const name = fileName.slice(Math.max(fileName.lastIndexOf("/"), fileName.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  return {
    languageId,
    extension: dot >= 0 ? name.slice(dot + 1).toLowerCase() : "",
    line: text,
    linePrefix,
    lineSuffix: text.slice(column - 1),
    trimmed: linePrefix.trim(),
    indent,
    nextIndent: `${indent}  `,
    previousLine,
    currentWord: (/[A-Za-z$_][\w$-]*\s*$/.exec(linePrefix)?.[0] ?? "").trim(),
  };
}

// ---------------------------------------------------------------- notation of the built-in rules

type Insert = string | ((context: RuleContext) => string);

/** ‹I› and ‹N› in an insertion stand for the indent and the next indent; "\n" is a line break. */
const fill = (insert: Insert, context: RuleContext) =>
  (typeof insert === "function" ? insert(context) : insert)
    .replace(/‹I›/g, context.indent)
    .replace(/‹N›/g, context.nextIndent);

function onPrefix(id: string, title: string, patterns: RegExp | RegExp[], insert: Insert, word = false): PackRule {
  const list = Array.isArray(patterns) ? patterns : [patterns];
  return {
    id,
    title,
    resolve: (context) =>
      list.some((pattern) => pattern.test(context.linePrefix))
        ? { insertText: fill(insert, context), ...(word ? { currentWord: context.currentWord } : {}) }
        : null,
  };
}

function onTrimmed(id: string, title: string, patterns: RegExp | RegExp[], insert: Insert, word = false): PackRule {
  const list = Array.isArray(patterns) ? patterns : [patterns];
  return {
    id,
    title,
    resolve: (context) =>
      list.some((pattern) => pattern.test(context.trimmed))
        ? { insertText: fill(insert, context), ...(word ? { currentWord: context.currentWord } : {}) }
        : null,
  };
}

const BLOCK = " {\n‹N›\n‹I›}";

const VOID_ELEMENTS = new Set([
  "area",
  "base",
  "br",
  "col",
  "embed",
  "hr",
  "img",
  "input",
  "link",
  "meta",
  "param",
  "source",
  "track",
  "wbr",
]);

const isReactFile = (context: RuleContext) =>
  ["typescriptreact", "javascriptreact"].includes(context.languageId) || ["tsx", "jsx"].includes(context.extension);

const CSS_PROPERTIES: Array<[string[], string, string]> = [
  [["display"], "display-flex", " flex;"],
  [["position"], "position-relative", " relative;"],
  [["color"], "color-value", " ;"],
  [["background", "background-color"], "background-value", " ;"],
  [["margin"], "margin-zero", " 0;"],
  [["padding"], "padding-zero", " 0;"],
  [["border"], "border", " 1px solid ;"],
  [["border-radius"], "border-radius", " 4px;"],
  [["font-size"], "font-size", " 1rem;"],
  [["gap"], "gap", " 0.5rem;"],
  [["width"], "width", " 100%;"],
  [["height"], "height", " auto;"],
];

export const BUILT_IN_PACKS: readonly CompletionPack[] = [
  {
    id: "tovrane.react.core",
    name: "React Core",
    description: "React hooks, JSX, and component completions.",
    languageIds: ["typescriptreact", "javascriptreact"],
    fileExtensions: ["tsx", "jsx"],
    rules: [
      onTrimmed(
        "react.rfc",
        "React function component",
        /^rfc\s*$/,
        "export function Component() {\n‹N›return (\n‹N›  <div>\n‹N›    \n‹N›  </div>\n‹N›);\n‹I›}",
        true,
      ),
      onTrimmed(
        "react.usestate-call",
        "useState call",
        /^const\s*\[\s*\w+\s*,\s*set\w*\s*\]\s*=\s*useState\s*$/i,
        "();",
      ),
      onTrimmed("react.usestate-value", "useState value", /^const\s*\[\s*\w+\s*,\s*set\w*\s*\]\s*=\s*$/, "useState();"),
      onTrimmed("react.useeffect", "useEffect", /^useEffect\s*\(\s*$/, "() => {\n‹N›\n‹I›}, []);"),
      onTrimmed("react.usememo", "useMemo", /^useMemo\s*\(\s*$/, "() => {\n‹N›return ;\n‹I›}, []);"),
      onTrimmed("react.usecallback", "useCallback", /^useCallback\s*\(\s*$/, "() => {\n‹N›\n‹I›}, []);"),
      {
        id: "react.return-jsx",
        title: "Return JSX wrapper",
        resolve: (context) =>
          /^return\s*\(\s*$/.test(context.trimmed) || context.previousLine.trim() === "return ("
            ? { insertText: fill("\n‹N›<div>\n‹N›  \n‹N›</div>\n‹I›);", context) }
            : null,
      },
      onPrefix("react.component-close", "Component self close", /<([A-Z][\w.]*)\s*$/, " />"),
      onPrefix(
        "react.attribute-quotes",
        "JSX attribute quotes",
        /\s(className|src|href|alt|title|aria-label)=\s*$/,
        '""',
      ),
      onPrefix("react.style", "JSX style object", /\sstyle=\s*$/, "{{ }}"),
      onPrefix("react.event-handler", "JSX event handler", /\son[A-Z]\w*=\s*$/, "{() => {\n‹N›\n‹I›}}"),
    ],
  },
  {
    id: "tovrane.script.core",
    name: "Script Core",
    description: "TypeScript, JavaScript, React, Go, and Rust completions.",
    languageIds: [
      "typescript",
      "javascript",
      "typescriptreact",
      "javascriptreact",
      "java",
      "csharp",
      "cpp",
      "c",
      "go",
      "rust",
    ],
    fileExtensions: ["ts", "tsx", "js", "jsx", "go", "rs"],
    rules: [
      onTrimmed(
        "script.try-catch",
        "try/catch",
        /^(try)\s*$/,
        " {\n‹N›\n‹I›} catch (error) {\n‹N›console.error(error);\n‹I›}",
      ),
      onTrimmed(
        "script.switch",
        "switch block",
        /^switch\s*\(.+\)\s*$/,
        " {\n‹N›case :\n‹N›  break;\n‹N›default:\n‹N›  break;\n‹I›}",
      ),
      onTrimmed(
        "script.block",
        "Brace block",
        [
          /^(export\s+)?(default\s+)?(async\s+)?function\b.*\)\s*$/,
          /^(export\s+)?(default\s+)?class\s+\w+.*$/,
          /^(export\s+)?interface\s+\w+.*$/,
          /^(if|for|while|switch|catch|with)\s*\(.+\)\s*$/,
          /^}?\s*else(\s+if\s*\(.+\))?\s*$/,
          /^(try|finally)\s*$/,
          /=>\s*$/,
        ],
        BLOCK,
      ),
      {
        id: "script.array-methods",
        title: "Array callbacks",
        resolve(context) {
          const method = /\.(map|filter|find|some|every|forEach|reduce)\s*\(\s*$/.exec(context.trimmed)?.[1];
          if (!method) return null;
          if (method === "reduce") return { insertText: fill("(acc, item) => {\n‹N›return acc;\n‹I›}", context) };
          if (method === "forEach") return { insertText: fill("(item) => {\n‹N›\n‹I›}", context) };
          if (method === "map" && isReactFile(context))
            return { insertText: fill("(item) => (\n‹N›<div key={item.id}>\n‹N›  \n‹N›</div>\n‹I›)", context) };
          return { insertText: "(item) => " };
        },
      },
      onTrimmed("script.then", "then callback", /\.then\s*\(\s*$/, "(result) => {\n‹N›\n‹I›}"),
      onTrimmed("script.catch", "catch callback", /\.catch\s*\(\s*$/, "(error) => {\n‹N›console.error(error);\n‹I›}"),
      onTrimmed("script.finally", "finally callback", /\.finally\s*\(\s*$/, "() => {\n‹N›\n‹I›}"),
      onTrimmed("script.object", "Object literal", /^(const|let|var)\s+[A-Za-z_$][\w$]*\s*=\s*\{\s*$/, "\n‹N›\n‹I›};"),
      onTrimmed("script.array", "Array literal", /^(const|let|var)\s+[A-Za-z_$][\w$]*\s*=\s*\[\s*$/, "\n‹N›\n‹I›];"),
      onTrimmed(
        "script.parens",
        "Parenthesized expression",
        /^(const|let|var)\s+[A-Za-z_$][\w$]*\s*=\s*\(\s*$/,
        "\n‹N›\n‹I›);",
      ),
      onTrimmed("script.type", "Type alias object", /^(export\s+)?type\s+\w+\s*=\s*$/, "{\n‹N›\n‹I›};"),
      onTrimmed("script.enum", "Enum block", /^(export\s+)?enum\s+\w+\s*$/, BLOCK),
      onTrimmed("script.test", "Test block", /^(describe|it|test)\s*\(\s*$/, '"", () => {\n‹N›\n‹I›});'),
      onPrefix("script.import", "Import statement", /^\s*import\s*$/, ' {  } from "";'),
      onPrefix("script.export", "Export statement", /^\s*export\s*$/, " {  };"),
      onPrefix("script.console-log", "console.log", /^\s*console\.log\s*$/, "();"),
      {
        id: "script.async-function",
        title: "async function",
        resolve: (context) => (context.currentWord === "async" ? { insertText: " function " } : null),
      },
      onPrefix("script.await", "await space", /^\s*await\s*$/, " "),
      onPrefix("script.return", "return space", /^\s*return\s*$/, " "),
    ],
  },
  {
    id: "tovrane.json.core",
    name: "JSON Core",
    description: "Common JSON object, value, and separator completions.",
    languageIds: ["json"],
    fileExtensions: ["json"],
    rules: [
      onPrefix("json.string-value", "JSON string value", /:\s*$/, ' ""'),
      onPrefix("json.key-colon", "JSON key colon", /^\s*"[^"]*"\s*$/, ": "),
      onPrefix("json.new-key", "JSON key", [/^\s*[,{]\s*$/, /^\s*$/], '"key": '),
      onPrefix("json.comma", "JSON comma", /(?:"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?|true|false|null|\}|\])\s*$/, ","),
    ],
  },
  {
    id: "tovrane.html.core",
    name: "HTML Core",
    description: "HTML document, tag, and attribute completions.",
    languageIds: ["html"],
    fileExtensions: ["html"],
    rules: [
      onPrefix("html.doctype", "DOCTYPE", /^\s*<!\s*$/, "DOCTYPE html>"),
      onPrefix(
        "html.document",
        "HTML document scaffold",
        /^\s*html\s*$/i,
        [
          "<!DOCTYPE html>",
          '<html lang="en">',
          "‹N›<head>",
          '‹N›  <meta charset="UTF-8">',
          '‹N›  <meta name="viewport" content="width=device-width, initial-scale=1.0">',
          "‹N›  <title>Document</title>",
          "‹N›</head>",
          "‹N›<body>",
          "‹N›  ",
          "‹N›</body>",
          "</html>",
        ].join("\n"),
        true,
      ),
      onPrefix("html.attribute-quotes", "Attribute quotes", [/\sclass(Name)?=\s*$/, /\s(src|href|alt)=\s*$/], '""'),
      onPrefix("html.button-type", "Button type", /<button(?:\s[^>]*)?$/i, ' type="button"'),
      onPrefix("html.input-type", "Input type", /<input(?:\s[^>]*)?$/i, ' type="text" />'),
      {
        id: "html.close-tag",
        title: "Close tag",
        resolve(context) {
          const tag = /<([A-Za-z][\w:-]*)(?:\s[^<>]*)?$/.exec(context.linePrefix)?.[1];
          if (!tag || /\/\s*$/.test(context.linePrefix)) return null;
          return { insertText: VOID_ELEMENTS.has(tag.toLowerCase()) ? " />" : `></${tag}>` };
        },
      },
    ],
  },
  {
    id: "tovrane.css.core",
    name: "CSS Core",
    description: "CSS and SCSS selector, at-rule, and property completions.",
    languageIds: ["css", "scss", "less"],
    fileExtensions: ["css", "scss", "less"],
    rules: [
      onPrefix("css.media", "Media query", /^\s*@media\s*$/, "(max-width: 768px) {\n‹N›\n‹I›}"),
      onPrefix(
        "css.keyframes",
        "Keyframes",
        /^\s*@keyframes\s+[\w-]+\s*$/,
        " {\n‹N›from {\n‹N›  \n‹N›}\n‹N›to {\n‹N›  \n‹N›}\n‹I›}",
      ),
      ...CSS_PROPERTIES.map(([names, suffix, insert]) =>
        onPrefix(`css.${suffix}`, `CSS ${suffix}`, new RegExp(`^\\s*(?:${names.join("|")})\\s*:\\s*$`, "i"), insert),
      ),
      onTrimmed("css.selector-block", "Selector block", /^[^{]*[.#\]\w-]$/, BLOCK),
      onPrefix("css.empty-value", "Empty property value", /:\s*$/, " ;"),
    ],
  },
  {
    id: "tovrane.python.core",
    name: "Python Core",
    description: "Python block, import, and common statement completions.",
    languageIds: ["python"],
    fileExtensions: ["py"],
    rules: [
      onPrefix(
        "python.colon",
        "Block colon",
        /^\s*(async\s+def|def|class|if|elif|else|for|while|try|except|finally|with|match|case)\b.*[^:]$/,
        ":",
      ),
      onPrefix("python.indent-after-colon", "Indented block", /:\s*$/, "\n‹I›    "),
      onPrefix("python.import-space", "Import space", /^\s*(from\s+[\w.]+\s+import|import)\s*$/, " "),
      onPrefix("python-main", "Main guard", /^\s*if\s+__name__\s*==\s*$/, '"__main__":\n‹I›    main()'),
      onPrefix("python.open", "with open", /^\s*with\s+open\s*\(\s*$/, '"" , "r") as file:\n‹I›    '),
      onPrefix(
        "python.try-except",
        "try/except",
        /^\s*try\s*$/,
        ":\n‹I›    \n‹I›except Exception as error:\n‹I›    print(error)",
      ),
      onPrefix("python.print", "print call", /^\s*print\s*$/, "()"),
      onPrefix("python.return", "return space", /^\s*return\s*$/, " "),
    ],
  },
  {
    id: "tovrane.go.core",
    name: "Go Core",
    description: "Go package, import, and block completions.",
    languageIds: ["go"],
    fileExtensions: ["go"],
    rules: [
      onTrimmed("go.package-main", "package main", /^package\s*$/, " main"),
      onTrimmed("go.import-block", "import block", /^import\s*\(\s*$/, '\n‹N›""\n‹I›)'),
      onTrimmed("go.func-block", "func block", /^func\s+\w+\s*\([^)]*\)\s*$/, BLOCK),
      onTrimmed("go.if-block", "if block", /^if\s+.+\s*$/, BLOCK),
      onTrimmed("go.for-block", "for block", /^for\s*.*$/, BLOCK),
    ],
  },
  {
    id: "tovrane.rust.core",
    name: "Rust Core",
    description: "Rust use, function, impl, trait, and match completions.",
    languageIds: ["rust"],
    fileExtensions: ["rs"],
    rules: [
      onTrimmed("rust.use-std", "use std", /^use\s*$/, " std::"),
      onTrimmed("rust.fn-block", "fn block", /^(pub\s+)?fn\s+\w+\s*\([^)]*\)\s*$/, BLOCK),
      onTrimmed("rust.impl-trait", "impl/trait block", /^(impl|trait)\s+.+$/, BLOCK),
      onTrimmed("rust.match", "match block", /^match\s+.+$/, " {\n‹N›_ => ,\n‹I›}"),
    ],
  },
];

/** A user's pack as rules, or null when it is disabled or incomplete. */
export function convertUserPack(pack: UserPack): CompletionPack | null {
  if (pack.enabled === false || !pack.id || !pack.name || !Array.isArray(pack.rules)) return null;
  return {
    id: pack.id,
    name: pack.name,
    description: pack.description || "Custom local completion pack.",
    languageIds: (pack.languageIds ?? []).map((entry) => entry.toLowerCase()),
    fileExtensions: (pack.fileExtensions ?? []).map((entry) => entry.toLowerCase().replace(/^\./, "")),
    rules: pack.rules.map((rule) => ({
      id: rule.id,
      title: rule.title || rule.id,
      resolve(context: RuleContext): PackSuggestion | null {
        let pattern: RegExp;
        try {
          pattern = new RegExp(rule.linePrefixPattern, (rule.flags ?? "").replace(/[gy]/g, ""));
        } catch {
          return null;
        }
        if (!pattern.test(context.linePrefix)) return null;
        const insertText = String(rule.insertText ?? "")
          .replaceAll("${indent}", context.indent)
          .replaceAll("${nextIndent}", context.nextIndent)
          .replaceAll("${currentWord}", context.currentWord);
        return rule.replace === "currentWord" ? { insertText, currentWord: context.currentWord } : { insertText };
      },
    })),
  };
}

function applies(pack: CompletionPack, context: RuleContext): boolean {
  const languages = pack.languageIds;
  const extensions = pack.fileExtensions;
  // A user pack with no languages and no extensions applies everywhere.
  if (languages.length === 0 && extensions.length === 0) return true;
  return (
    languages.includes("*") ||
    extensions.includes("*") ||
    languages.includes(context.languageId) ||
    extensions.includes(context.extension)
  );
}

/** The first suggestion of the user's enabled packs, then the built-in ones; nothing with text after the cursor. */
export function suggestFromPacks(
  context: RuleContext,
  userPacks: readonly UserPack[],
  warn: (message: string) => void = (message) => console.warn(message),
): PackSuggestion | null {
  if (context.lineSuffix.trim() !== "") return null;
  const packs = [
    ...userPacks.map(convertUserPack).filter((pack): pack is CompletionPack => pack !== null),
    ...BUILT_IN_PACKS,
  ];
  for (const pack of packs) {
    if (!applies(pack, context)) continue;
    for (const rule of pack.rules) {
      try {
        const suggestion = rule.resolve(context);
        if (suggestion && suggestion.insertText) return suggestion;
      } catch {
        warn(`[Completions] Rule failed: ${pack.id}/${rule.id}`);
      }
    }
  }
  return null;
}
