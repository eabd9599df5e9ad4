// Types of testRepositories.mjs (test support; Node's own types are not part of the page's build).

export interface TestRepository {
  dir: string;
  git(...args: string[]): string;
  /** Text, or bytes 0..255. */
  write(name: string, content: string | number[]): void;
  /** Text, or bytes 0..255, added at the end. */
  append(name: string, content: string | number[]): void;
  read(name: string): string;
  /** Writes an executable shell script of that body; answers its full path. */
  program(name: string, body: string): string;
  /** Sets the file's times that many seconds from now. */
  touch(name: string, seconds: number): void;
}

export const systemTemp: string;
export function realGit(args: string[], cwd: string): Promise<string>;
export function gitWithoutIdentity(args: string[], cwd: string): Promise<string>;
export function makeRepository(): TestRepository;
export function makeBareRepository(): string;
export function makeFolder(): string;
export function repositoryAt(dir: string): TestRepository;
export function removeRepositories(): void;
export function armRepositoryPrograms(repo: TestRepository): () => string;
export function gitWithUserSettings(global: string): (args: string[], cwd: string) => Promise<string>;
export function serveRepositories(
  root: string,
  login?: { user: string; password: string } | null,
): Promise<{ url: string; close(): Promise<void> }>;
export function recordingProxy(): Promise<{ address: string; asked: string[]; close(): Promise<void> }>;
