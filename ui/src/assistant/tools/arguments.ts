// A tool's arguments as its handler reads them: the parameter names come from
// the tool's declaration, so a renamed parameter fails to compile where it is
// read; the values are the model's, unchecked.

import type { AgentToolName, ToolParameter } from "./declarations";

/**
 * The arguments of tool `N`: only its declared parameters can be named, and
 * their values are unchecked (a model may send any JSON value, or leave a
 * required one out), so each handler checks what it reads.
 */
export type ToolArguments<N extends AgentToolName> = { readonly [K in ToolParameter<N>]?: unknown };

/** A value under a name the tool does not declare: another spelling models use for a parameter. */
export function undeclaredArgument(args: object, name: string): unknown {
  return (args as Readonly<Record<string, unknown>>)[name];
}

/** The declared parameter when it is a string, else the first string under its other spellings. */
export function firstStringArgument<A extends object>(
  args: A,
  declared: keyof A & string,
  ...otherSpellings: string[]
): string | undefined {
  const values: unknown[] = [args[declared], ...otherSpellings.map((name) => undeclaredArgument(args, name))];
  return values.find((value): value is string => typeof value === "string");
}
