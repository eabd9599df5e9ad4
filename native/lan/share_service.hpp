// LAN share: the service's start and stop, its status and inbox, the check
// of the user's file choice, and sending one transfer to one peer.
//
// A transfer is one LanShareTransfer document on one TCP connection to the
// port the peer announced, closed by the sender; nothing is written back.
// The sender then waits for the receiver to close: a reset means the
// receiver did not take the transfer, and the send fails.
// The receiver keeps the 50 newest in the inbox and tells every window.
// Received files stay with their inbox entry (large ones in an unnamed
// file): no peer-given name or path ever reaches the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/application.hpp"
#include "commands/runtime.hpp"
#include "lan/lan_records.hpp"
#include "lan/lan_state.hpp"
#include "records/result.hpp"

namespace tovrane::lan {

inline constexpr records::u64 max_transfer_size = 5242880;           // file contents of one transfer
inline constexpr std::size_t max_transfer_document = 25165824;       // serialised transfer
inline constexpr std::size_t max_concurrent_share_connections = 16;  // receiving at once

Result<LanShareStatus> lan_share_start(commands::Application& app, LanShareState& state,
                                       const std::optional<std::string>& device_name);
Result<LanShareStatus> lan_share_stop(commands::Application& app, LanShareState& state);
Result<LanShareStatus> lan_share_status(LanShareState& state);
// A page of the inbox, newest first: from `offset` (0 when absent), at most
// `limit` transfers (the setting's page when absent), and past the first
// no more text than the setting's page holds. Past the end: empty.
Result<std::vector<LanShareTransfer>> lan_share_inbox(LanShareState& state, std::optional<std::uint32_t> offset,
                                                      std::optional<std::uint32_t> limit);
Result<LanShareFileValidation> lan_share_validate_files(const std::vector<std::string>& file_paths);

struct ShareRequest {
  LanSharePeer peer;
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::optional<std::string> code_language;
  std::optional<std::vector<std::string>> file_paths;
};

// Copies the service identity under the lock, then reads, builds and sends
// outside it on the blocking pool.
commands::Task<Result<void>> lan_share_send(LanShareState& state, ShareRequest request);

// The sending work itself, for a service identity already copied out.
Result<void> send_transfer(const std::string& device_id, const std::string& device_name, const ShareRequest& request);

}  // namespace tovrane::lan
