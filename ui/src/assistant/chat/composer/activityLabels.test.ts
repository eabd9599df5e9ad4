import { describe, expect, it } from "vitest";
import { activityLabel, toolLabel } from "./activityLabels";

describe("activity labels", () => {
  it.each([
    ["> Using search_code: foo", "Searching project code"],
    ["Using some_other_tool", "Working"],
    ["Using run_command to build", "Running a command"],
    ["PLANNING NEXT STEPS: ...", "Planning next steps"],
    ["Result received from read_file", "Processing"],
    ["local model stopped without a final answer", "Processing"],
    ["Updating run summary…", "Finishing up"],
    ["Reading project context", "Loading project context"],
    ["Checking background task output", "Checking progress"],
    ["The model endpoint returned text instead of a native tool call; repairing", "Preparing the next step"],
    ["The model response was truncated, continuing", "Continuing the response"],
    ["Connected — waiting for the model", "Waiting for a response"],
    ["Awaiting user approval for write_file", "Waiting for your approval"],
    ["Redirecting repetitive exploration", "Changing approach"],
    ["Rate-limited by provider, retrying in 4s", "Waiting to retry"],
    ["Retrying: provider is rate limited", "Waiting to retry"],
    ["Request timed out, retrying (2/3)", "Reconnecting"],
    ["Rate limits explained", "Rate limits explained"],
    ["Model is responding", "Processing"],
    ["Analyzing project structure", "Exploring the project"],
    ["Updating project memory", "Saving project notes"],
    ["Project memory update failed: disk full", "Could not save project notes"],
    ["Context compacted (40% saved)", "Making room for more context"],
    ["Still working on the tests", "Still working"],
    ["Executing in /tmp/project: npm test", "Running a command"],
    ["Searching for TODO", "Searching project files"],
    ["Searching the web for vitest", "Searching the web"],
    ["Finding directories matching src", "Finding project files"],
    ["  >  verifying the build...", "Verifying the build"],
    ["Writing tests…", "Writing tests"],
    ["", "Thinking"],
    [": nothing before the colon", "Thinking"],
    ["...", "Thinking"],
  ])("%j reads %j", (status, label) => expect(activityLabel(status)).toBe(label));

  it("labels known tools and nothing else", () => {
    expect(toolLabel("get_terminal_cwd")).toBe("Checking terminal");
    expect(toolLabel("apply_diff")).toBe("Preparing file changes");
    expect(toolLabel("read_project_plan")).toBe("Reading the project plan");
    expect(toolLabel("toString")).toBeUndefined();
    expect(toolLabel("unknown_tool")).toBeUndefined();
  });
});
