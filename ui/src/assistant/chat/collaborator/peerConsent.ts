// The local user's consent to one peer task, given on the task's card in the
// room panel. It is taken once: a resume or re-run of the same task asks again.

const granted = new Set<string>();

export function consentToPeerTask(taskId: string): void {
  granted.add(taskId);
}

/** True once for a task the user agreed to here; false otherwise. */
export function takePeerConsent(taskId: string | null): boolean {
  return taskId !== null && granted.delete(taskId);
}
