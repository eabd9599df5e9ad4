// Lint for the interface: the recommended JavaScript and TypeScript rules,
// the rules of hooks, and the one house rule a compiler cannot see: only
// src/invoke/ touches the shell's bridge (its module and its page globals);
// the test harnesses in src/testing/ stand in for the shell and may too. And
// the page raises window events only through base/windowEvents.ts, where each
// name is declared with its payload (tests may raise them directly).
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const BRIDGE_MESSAGE = "Only src/invoke/ touches the shell's bridge; call the typed wrappers from ../invoke instead.";
const BRIDGE_SYNTAX = [
  { selector: "Identifier[name=/^__TOVRANE/]", message: BRIDGE_MESSAGE },
  { selector: "Literal[value=/^__TOVRANE/]", message: BRIDGE_MESSAGE },
  { selector: "TemplateElement[value.raw=/__TOVRANE/]", message: BRIDGE_MESSAGE },
];
const EVENT_SYNTAX = {
  selector: "NewExpression[callee.name='CustomEvent']",
  message: "Raise window events with dispatchWindowEvent from base/windowEvents.ts, declared with their payload.",
};

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/invoke/**", "src/testing/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [{ regex: "(^|/)invoke/bridge(\\.ts)?$", message: BRIDGE_MESSAGE }] },
      ],
      "no-restricted-syntax": ["error", ...BRIDGE_SYNTAX],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/invoke/**", "src/testing/**", "src/base/windowEvents.ts", "src/**/*.test.{ts,tsx}"],
    rules: { "no-restricted-syntax": ["error", ...BRIDGE_SYNTAX, EVENT_SYNTAX] },
  },
  {
    files: ["scripts/**/*.{js,mjs}", "*.config.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
);
