// The files' bytes of a received transfer, kept on disk while the transfer
// waits in the inbox, so that a full inbox costs memory only for its texts.
// The bytes go to a file without a name in the temporary folder ($TMPDIR,
// else /tmp), readable by this process only and gone with it, whatever way
// it ends.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "lan/lan_records.hpp"
#include "records/result.hpp"

namespace tovrane::lan {

class InboxBody {
 public:
  ~InboxBody();
  InboxBody(const InboxBody&) = delete;
  InboxBody& operator=(const InboxBody&) = delete;

  // Writes the bytes of every file of the transfer and empties them there.
  static Result<std::shared_ptr<const InboxBody>> store(LanShareTransfer& transfer);
  // Gives the files of `transfer` (the one stored) their bytes back.
  Result<void> load_into(LanShareTransfer& transfer) const;

 private:
  InboxBody(int descriptor, std::vector<std::size_t> lengths) : descriptor_(descriptor), lengths_(std::move(lengths)) {}
  int descriptor_;
  std::vector<std::size_t> lengths_;
};

}  // namespace tovrane::lan
