#include "lan/share_service.hpp"
#include "text/white_space.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "lan/lan_discovery.hpp"
#include "lan/lan_events.hpp"
#include "lan/lan_network.hpp"
#include "lan/service_loop.hpp"
#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"
#include "text/utf8.hpp"

namespace tovrane::lan {

namespace {

constexpr const char* attachments_too_large = "Corvelle file attachments are currently limited to 5 MB per transfer.";

// The path's last component as text; "shared-file" when it has none.
std::string file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "shared-file";
  return text::lossy_utf8(name);
}

struct Inspected {
  bool regular = false;
  records::u64 size = 0;
};

// Metadata through links; the system's text on failure.
Result<Inspected> inspect(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return make_error(platform::os_error_text(errno));
  return Inspected{S_ISREG(info.st_mode), static_cast<records::u64>(info.st_size)};
}

// Reads at most `limit` bytes and reports whether more followed.
Result<std::string> read_bounded(const std::string& path, std::size_t limit, bool& more) {
  auto read = platform::read_file(path, limit);
  if (read.not_regular_file) return make_error("Only regular files can be read.");
  more = read.too_large;
  if (!read.ok() && !more) return make_error(platform::os_error_text(read.error));
  return std::move(read.bytes);
}

// A transfer's text with every file's byte list left empty, and for each
// file the place just inside its list's brackets, where its values go.
struct TransferOutline {
  std::string text;
  std::vector<std::size_t> holes;
};

TransferOutline outline_of(const LanShareTransfer& transfer) {
  static constexpr std::string_view empty_list = R"(,"bytes":[])";
  LanShareTransfer without_bytes;
  without_bytes.id = transfer.id;
  without_bytes.sender_id = transfer.sender_id;
  without_bytes.sender_name = transfer.sender_name;
  without_bytes.title = transfer.title;
  without_bytes.message = transfer.message;
  without_bytes.code_language = transfer.code_language;
  without_bytes.created_at_ms = transfer.created_at_ms;
  for (const auto& file : transfer.files)
    without_bytes.files.push_back(LanShareFileItem{file.name, file.relative_path, file.size, {}});
  TransferOutline outline;
  records::write_document(without_bytes, outline.text);
  std::size_t from = 0;
  for (std::size_t file = 0; file < transfer.files.size(); ++file) {
    // A quote inside a text is always escaped, so this is the key.
    const std::size_t key = outline.text.find(empty_list, from);
    outline.holes.push_back(key + empty_list.size() - 1);
    from = key + empty_list.size();
  }
  return outline;
}

// Writes a transfer document to a peer as it is made. The record's own text
// is written with every file's byte list left empty, and the files' bytes
// are formatted into those lists a piece at a time, so the text of many
// megabytes never exists whole and the peer reads while the rest is made.
class TransferWriter {
 public:
  TransferWriter(const LanShareTransfer& without_bytes, const std::vector<std::string>& contents)
      : contents_(contents) {
    TransferOutline outline = outline_of(without_bytes);
    outline_ = std::move(outline.text);
    holes_ = std::move(outline.holes);
    size_ = outline_.size();
    for (const auto& bytes : contents_) size_ += records::detail::byte_list_length(data_of(bytes), bytes.size()) - 2;
  }

  // The length of the whole document.
  std::size_t size() const { return size_; }

  Result<void> write_to(PeerConnection& connection, std::chrono::milliseconds stall_limit) {
    piece_ = std::make_unique<char[]>(piece_size);
    std::size_t from = 0;
    for (std::size_t file = 0; file < contents_.size(); ++file) {
      TRY_VOID(put(connection, std::string_view(outline_).substr(from, holes_[file] - from), stall_limit));
      from = holes_[file];
      const std::string& bytes = contents_[file];
      for (std::size_t done = 0; done < bytes.size();) {
        // Four bytes are enough for any value and its comma.
        if (piece_size - used_ < 4) TRY_VOID(flush(connection, stall_limit));
        const std::size_t count = std::min((piece_size - used_) / 4, bytes.size() - done);
        char* end = records::detail::write_byte_values(data_of(bytes) + done, count, piece_.get() + used_);
        used_ = static_cast<std::size_t>(end - piece_.get());
        done += count;
      }
      // The list's last comma is still in the piece: pieces go out only
      // when more must fit.
      if (!bytes.empty()) --used_;
    }
    TRY_VOID(put(connection, std::string_view(outline_).substr(from), stall_limit));
    return flush(connection, stall_limit);
  }

 private:
  static constexpr std::size_t piece_size = std::size_t{256} << 10;

  static const std::uint8_t* data_of(const std::string& bytes) {
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
  }

  Result<void> put(PeerConnection& connection, std::string_view text, std::chrono::milliseconds stall_limit) {
    while (!text.empty()) {
      if (used_ == piece_size) TRY_VOID(flush(connection, stall_limit));
      const std::size_t count = std::min(text.size(), piece_size - used_);
      std::memcpy(piece_.get() + used_, text.data(), count);
      used_ += count;
      text.remove_prefix(count);
    }
    return {};
  }

  Result<void> flush(PeerConnection& connection, std::chrono::milliseconds stall_limit) {
    if (used_ > 0) TRY_VOID(write_piece_to(connection, std::string_view(piece_.get(), used_), stall_limit));
    used_ = 0;
    return {};
  }

  const std::vector<std::string>& contents_;
  std::string outline_;
  std::vector<std::size_t> holes_;  // just inside each file's empty list
  std::size_t size_ = 0;
  std::unique_ptr<char[]> piece_;
  std::size_t used_ = 0;
};

// Blank entries dropped, the rest trimmed.
std::vector<std::string> trimmed_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    const std::string_view trimmed = text::trim_white_space(path);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  return kept;
}

// Writes a large received transfer to disk away from the connection; a
// failure leaves it in memory and is told.
void keep_on_disk_later(commands::Application& app, const std::shared_ptr<ShareInbox>& inbox, std::uint64_t entry) {
  auto job = [&app, inbox, entry] {
    auto kept = keep_on_disk(*inbox, entry);
    if (!kept.ok() && kept.error() != inbox->unavailable_text())
      emit(app, share_error_event, "Failed to keep a received LAN transfer on disk: " + kept.error());
  };
  try {
    app.runtime().blocking_pool().submit(job);
  } catch (const std::system_error&) {
    job();  // no thread to spare: here, then
  }
}

bool receive_transfer(commands::Application& app, const std::shared_ptr<ShareInbox>& shared_inbox,
                      std::uint64_t inbox_bytes, ReceivedDocument document) {
  ShareInbox& inbox = *shared_inbox;
  switch (document.end) {
    case ReceivedDocument::End::failed:
      emit(app, share_error_event, "Failed to read LAN transfer: " + document.error);
      return false;
    case ReceivedDocument::End::too_large:
      emit(app, share_error_event, std::string("Incoming LAN transfer was larger than the allowed 24 MB limit."));
      return false;
    case ReceivedDocument::End::complete:
      break;
  }
  auto transfer = records::read_document<LanShareTransfer>(document.text);
  if (!transfer.ok()) {
    emit(app, share_error_event, "Invalid LAN transfer: " + transfer.error());
    return false;
  }
  // The name is the sender's own claim: kept and shown only as plain text.
  transfer->sender_name = clean_peer_name(transfer->sender_name);
  // The inbox holds the transfer (in memory until it is on disk) before the
  // page hears of it; the event carries it whole, files' bytes included.
  auto added = add_transfer(inbox, *transfer, inbox_bytes);
  if (added.ok() && !added->stored) {
    emit(app, share_error_event, std::string("Incoming LAN transfer was larger than the LAN share inbox keeps."));
    return false;
  }
  if (!added.ok() && added.error() != inbox.unavailable_text()) {
    emit(app, share_error_event, "Failed to store LAN transfer: " + added.error());
    return false;
  }
  if (added.ok() && added->made_room_for > 0)
    emit(app, share_error_event,
         "The LAN share inbox was full: removed the " + std::to_string(added->made_room_for) +
             (added->made_room_for == 1 ? " oldest transfer." : " oldest transfers."));
  emit(app, share_transfer_received_event, *transfer);
  if (added.ok() && added->to_disk != 0) keep_on_disk_later(app, shared_inbox, added->to_disk);
  return true;
}

}  // namespace

Result<LanShareStatus> lan_share_start(commands::Application& app, LanShareState& state,
                                       const std::optional<std::string>& device_name) {
  auto service = TRY(state.service.lock());
  if (*service) return share_status(*service, *state.peers);

  auto loop = state.loops->make();
  if (auto failure = loop->listen(state.network.interface_address))
    return make_error(
        (failure->at_bind ? "Failed to start LAN share listener: " : "Failed to read LAN share listener address: ") +
        failure->text);
  LanShareRuntime runtime{make_device_id(), local_device_identity(device_name), loop->port(), loop};

  std::shared_ptr<ShareInbox> inbox = state.inbox;
  loop->accept_documents(
      document_limits(max_transfer_document, max_concurrent_share_connections, state.limits),
      [&app, inbox, inbox_bytes = state.limits.inbox_bytes](ReceivedDocument document) {
        return receive_transfer(app, inbox, inbox_bytes, std::move(document));
      },
      [&app](std::string text) { emit(app, share_error_event, "LAN listener failed: " + text); });
  start_share_discovery(*loop, app, state.network, {runtime.device_id, runtime.device_name, runtime.port}, state.peers,
                        state.limits.peers);
  if (auto started = loop->start(); !started.ok()) {
    loop->halt();
    return make_error("Failed to start LAN share listener: " + started.error());
  }

  *service = std::move(runtime);
  LanShareStatus status = share_status(*service, *state.peers);
  emit(app, share_status_event, status);
  return status;
}

Result<LanShareStatus> lan_share_stop(commands::Application& app, LanShareState& state) {
  auto service = TRY(state.service.lock());
  if (*service) {
    (*service)->loop->stop();
    service->reset();
  }
  if (auto peers = state.peers->lock(); peers.ok()) (*peers)->clear();
  LanShareStatus status = share_status(*service, *state.peers);
  emit(app, share_status_event, status);
  return status;
}

Result<LanShareStatus> lan_share_status(LanShareState& state) { return share_status(state); }

Result<std::vector<LanShareTransfer>> lan_share_inbox(LanShareState& state, std::optional<std::uint32_t> offset,
                                                      std::optional<std::uint32_t> limit) {
  const std::size_t count = limit ? std::min<std::size_t>(*limit, inbox_limit) : state.limits.inbox_page_transfers;
  return inbox_transfers(*state.inbox, offset.value_or(0), count, state.limits.inbox_page_bytes);
}

Result<LanShareFileValidation> lan_share_validate_files(const std::vector<std::string>& file_paths) {
  LanShareFileValidation validation;
  validation.max_transfer_size = max_transfer_size;
  for (const auto& path : trimmed_paths(file_paths)) {
    auto inspected = inspect(path);
    if (!inspected.ok()) return make_error("Failed to inspect " + path + ": " + inspected.error());
    if (!inspected->regular) return make_error("Only files can be shared: " + path);
    validation.files.push_back(LanShareSelectedFile{path, file_name_of(path), inspected->size});
    const records::u64 limit = std::numeric_limits<records::u64>::max();
    validation.total_size =
        inspected->size > limit - validation.total_size ? limit : validation.total_size + inspected->size;
  }
  return validation;
}

Result<void> send_transfer(const std::string& device_id, const std::string& device_name, const ShareRequest& request) {
  // Sizes first, so an oversize choice is refused before anything is read.
  std::vector<std::string> files;
  records::u64 announced = 0;
  for (const auto& path : trimmed_paths(request.file_paths.value_or(std::vector<std::string>{}))) {
    auto inspected = inspect(path);
    if (!inspected.ok()) return make_error("Failed to read file metadata for " + path + ": " + inspected.error());
    if (!inspected->regular) continue;
    announced += std::min<records::u64>(inspected->size, max_transfer_size + 1);
    if (announced > max_transfer_size) return make_error(attachments_too_large);
    files.push_back(path);
  }

  LanShareTransfer transfer;
  transfer.id = "share-" + unique_stamp();
  transfer.sender_id = device_id;
  transfer.sender_name = device_name;
  const std::string_view title = request.title ? text::trim_white_space(*request.title) : std::string_view();
  transfer.title = title.empty() ? std::string("Tovrane Share") : std::string(title);
  transfer.message = request.message.value_or(std::string());
  transfer.code_language = request.code_language;
  // A file may have grown since it was measured: the limit holds for what
  // is read.
  std::vector<std::string> contents;
  std::size_t total = 0;
  for (const auto& path : files) {
    bool more = false;
    auto bytes = read_bounded(path, max_transfer_size - total, more);
    if (!bytes.ok()) return make_error("Failed to read file " + path + ": " + bytes.error());
    if (more) return make_error(attachments_too_large);
    total += bytes->size();
    std::string name = file_name_of(path);
    const records::u64 size = bytes->size();
    transfer.files.push_back(LanShareFileItem{name, name, size, {}});
    contents.push_back(std::move(*bytes));
  }
  transfer.created_at_ms = peer_ms(now_ms());

  TransferWriter writer(transfer, contents);
  if (writer.size() > max_transfer_document) return make_error("LAN share transfers are currently limited to 24 MB.");

  auto connection = TRY(connect_to_peer(request.peer.host, request.peer.port, request.peer.device_name));
  constexpr auto stall_limit = std::chrono::seconds(12);
  auto written = writer.write_to(*connection, stall_limit);
  if (!written.ok()) return make_error("Failed to send LAN transfer: " + written.error());
  // A receiver that ends the connection without taking the transfer (it
  // refused it, or stopped) resets it: the send failed, in the system's words.
  auto taken = await_acceptance(*connection, stall_limit);
  if (!taken.ok()) return make_error("Failed to send LAN transfer: " + taken.error());
  return {};
}

commands::Task<Result<void>> lan_share_send(LanShareState& state, ShareRequest request) {
  std::string device_id;
  std::string device_name;
  {
    auto service = state.service.lock();
    if (!service.ok()) co_return std::move(service).take_error();
    if (!**service) co_return make_error("Start Corvelle before sending.");
    device_id = (**service)->device_id;
    device_name = (**service)->device_name;
  }
  // By reference: the frame outlives the job, and GCC 12 mishandles
  // by-value captures of coroutine locals.
  auto outcome = co_await commands::run_blocking([&] { return send_transfer(device_id, device_name, request); });
  if (!outcome.ok()) co_return make_error("LAN transfer failed: " + outcome.error());
  co_return std::move(outcome).value();
}

}  // namespace tovrane::lan
