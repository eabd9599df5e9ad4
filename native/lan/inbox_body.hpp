// The contents of a received transfer (its texts and its files' bytes),
// kept on disk while the transfer waits in the inbox, so that a full inbox
// costs memory only for the small ones.
// The bytes go to a file without a name in the temporary folder ($TMPDIR,
// else /tmp), readable by this process only and gone with it, whatever way
// it ends.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "lan/lan_records.hpp"
#include "records/result.hpp"

namespace tovrane::lan {

// Calls `part` with each text and each file's bytes of the transfer, in one
// fixed order.
template <class Transfer, class Part>
void each_content(Transfer& transfer, Part&& part) {
  part(transfer.id);
  part(transfer.sender_id);
  part(transfer.sender_name);
  part(transfer.title);
  part(transfer.message);
  if (transfer.code_language) part(*transfer.code_language);
  for (auto& file : transfer.files) {
    part(file.name);
    part(file.relative_path);
    part(file.bytes);
  }
}

class InboxBody {
 public:
  ~InboxBody();
  InboxBody(const InboxBody&) = delete;
  InboxBody& operator=(const InboxBody&) = delete;

  // Writes every text and file of the transfer and empties them there.
  static Result<std::shared_ptr<const InboxBody>> store(LanShareTransfer& transfer);
  // Gives `transfer` (the one stored) its texts and files back.
  Result<void> load_into(LanShareTransfer& transfer) const;

 private:
  InboxBody(int descriptor, std::vector<std::size_t> lengths) : descriptor_(descriptor), lengths_(std::move(lengths)) {}
  int descriptor_;
  std::vector<std::size_t> lengths_;
};

}  // namespace tovrane::lan
