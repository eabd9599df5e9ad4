// Declares the local-model proxy's commands: stream_local_ai,
// cancel_local_ai_stream and generate.
#pragma once

#include "assistant/local_ai_stream.hpp"
#include "commands/command_table.hpp"

namespace tovrane::assistant {

// Limits other than the defaults are for tests.
void register_assistant_commands(commands::CommandTable& table, LocalAiStreamLimits limits = {});

}  // namespace tovrane::assistant
