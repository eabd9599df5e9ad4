/*
 * Finds other devices on the local network by UDP broadcast and tells the page of them. A
 * Discovery socket announces this device every two seconds and hands datagrams of acceptable size
 * to a callback. The callback reads the datagram, puts the peer into a shared map and calls
 * SeenReports, which spreads the page's events over limited passes. start_share_discovery() and
 * start_collab_discovery() supply the callbacks and events for the two services. Sockets, timers
 * and report bookkeeping belong to the service loop's thread, while the peer maps are guarded.
 */
#include "lan/lan_discovery.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lan/lan_events.hpp"
#include "lan/lan_records.hpp"
#include "platform/close_on_exec_socket.hpp"

namespace tovrane::lan {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr auto announce_interval = std::chrono::seconds(2);

// One discovery socket with its announcing timer. Lives as long as one of
// its pending operations holds it.
class Discovery : public std::enable_shared_from_this<Discovery> {
 public:
  struct Behaviour {
    std::size_t datagram_limit = 0;
    std::function<std::optional<std::string>()> announcement;  // nothing: skip this one
    std::function<void(std::string_view datagram, std::string host)> arrived;
    std::function<void(std::string text)> failed;  // a receive failure; discovery ends
  };

  Discovery(ServiceLoop& loop, Behaviour behaviour)
      : loop_(loop), behaviour_(std::move(behaviour)), socket_(loop.io()), timer_(loop.io()) {}

  // Opens and binds the socket; the system's error text on failure.
  std::optional<std::string> open(const std::string& bind_address, std::uint16_t port) {
    boost::system::error_code error;
    const auto address = asio::ip::make_address(bind_address, error);
    if (!error) error = platform::open_close_on_exec(socket_, udp::v4());
    // Has to come before bind() to count for it; it lets several sockets on one machine bind the
    // discovery port.
    if (!error) socket_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) socket_.bind(udp::endpoint(address, port), error);
    if (error) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      return socket_error_text(error);
    }
    // A refusal here does not fail open(): the socket can still receive even if its broadcasts do
    // not go out.
    boost::system::error_code ignored;
    socket_.set_option(asio::socket_base::broadcast(true), ignored);
    return std::nullopt;
  }

  void start(udp::endpoint destination) {
    destination_ = destination;
    buffer_.resize(behaviour_.datagram_limit + 1);
    auto self = shared_from_this();
    // The loop's stop hook closes the socket and cancels the timer, which ends the pending
    // operations and so the handlers that hold this object.
    loop_.on_stop([self] { self->close(); });
    announce();
    receive();
  }

 private:
  void close() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  void announce() {
    if (loop_.stopping() || !socket_.is_open()) return;
    if (auto text = behaviour_.announcement()) {
      // The send finishes after this function returns, so its handler holds the bytes until then.
      auto datagram = std::make_shared<std::string>(std::move(*text));
      // A failed send is tried again with the next announcement.
      socket_.async_send_to(asio::buffer(*datagram), destination_,
                            [datagram](const boost::system::error_code&, std::size_t) {});
    }
    timer_.expires_after(announce_interval);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->announce();
    });
  }

  void receive() {
    socket_.async_receive_from(asio::buffer(buffer_), sender_,
                               [self = shared_from_this()](const boost::system::error_code& error, std::size_t count) {
                                 self->received(error, count);
                               });
  }

  void received(const boost::system::error_code& error, std::size_t count) {
    // close() ends a pending receive with operation_aborted; that is an ordinary stop, not a
    // failure to report.
    if (error == asio::error::operation_aborted || loop_.stopping()) return;
    if (error) {
      // Closing also cancels the timer, so announcing ends together with receiving.
      close();
      behaviour_.failed(socket_error_text(error));
      return;
    }
    // The buffer holds one byte more than the limit: a datagram that fills
    // it was larger and is dropped whole.
    if (count <= behaviour_.datagram_limit && sender_.address().is_v4())
      behaviour_.arrived(std::string_view(buffer_.data(), count), sender_.address().to_v4().to_string());
    // Only now may buffer_ and sender_ be overwritten: arrived() has returned, and the view it was
    // given pointed into buffer_.
    receive();
  }

  ServiceLoop& loop_;
  Behaviour behaviour_;
  udp::socket socket_;
  asio::steady_timer timer_;
  udp::endpoint destination_;
  udp::endpoint sender_;
  std::vector<char> buffer_;
};

// The page's view of one peer map: what it was last told of each peer, and
// the pass that tells it what changed since. Runs on the loop's thread.
template <class Peer>
class SeenReports : public std::enable_shared_from_this<SeenReports<Peer>> {
 public:
  using PeerMap = commands::Guarded<std::unordered_map<std::string, Peer>>;

  SeenReports(ServiceLoop& loop, commands::Application& app, const commands::Event<Peer>& event,
              std::shared_ptr<PeerMap> peers)
      : loop_(loop), app_(app), event_(event), peers_(std::move(peers)), timer_(loop.io()) {}

  void start() {
    auto self = this->shared_from_this();
    loop_.on_stop([self] { self->timer_.cancel(); });
  }

  // After the peer went into the map; `added`: the map had no entry of it,
  // so whatever the page was told of it before is gone.
  void heard(const Peer& peer, bool added) {
    if (added) told_.erase(peer.device_id);
    auto told = told_.find(peer.device_id);
    // The peer passed in only decides whether a pass is due; the pass reads the map again and
    // reports what stands there by then.
    if (told != told_.end() && !worth_telling(told->second, peer)) return;
    schedule();
  }

  void forget(const std::string& device_id) { told_.erase(device_id); }

 private:
  static bool worth_telling(const Peer& told, const Peer& now) {
    // Taking over the old time makes the comparison of the two documents blind to last_seen_ms, so
    // a difference in another written field counts as a change at once.
    Peer same_time = now;
    same_time.last_seen_ms = told.last_seen_ms;
    if (records::to_document(same_time) != records::to_document(told)) return true;
    // A mere sign of life is told at intervals: with peer_refresh_ms at 5000, a peer told at 10000
    // is due again at 15000, not at 14999.
    return now.last_seen_ms >= told.last_seen_ms + peer_refresh_ms;
  }

  // At most one pass waits at a time, and changes heard meanwhile join it. A pass asked for after
  // a quiet interval runs at once; otherwise it waits until peer_report_interval has gone by since
  // the last one.
  void schedule() {
    if (pending_) return;
    pending_ = true;
    const auto now = std::chrono::steady_clock::now();
    const auto due = last_pass_ + peer_report_interval;
    if (now >= due) {
      pass();
      return;
    }
    timer_.expires_at(due);
    timer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& error) {
      if (!error && !self->loop_.stopping()) self->pass();
    });
  }

  void pass() {
    // The flag and the time are both set before the work, so that the schedule() at the end is
    // accepted and finds the interval just begun, which sends it to the timer instead of straight
    // back into pass().
    pending_ = false;
    last_pass_ = std::chrono::steady_clock::now();
    std::vector<Peer> listed = peers_in_order(*peers_);
    std::vector<Peer> telling;
    // Built from the listed peers alone, so entries of peers that have left the map drop out of
    // told_.
    std::unordered_map<std::string, Peer> still_told;
    bool more = false;
    for (auto& peer : listed) {
      auto told = told_.find(peer.device_id);
      const bool tell = told == told_.end() || worth_telling(told->second, peer);
      if (tell && telling.size() < peer_reports_per_pass) {
        telling.push_back(peer);
        still_told.insert_or_assign(peer.device_id, std::move(peer));
      } else {
        // A peer beyond the quota keeps its old entry, if it had one, and so stays due: with five
        // new peers and a quota of three, this pass tells three and the next one two.
        more = more || tell;
        if (told != told_.end()) still_told.insert(*told);
      }
    }
    told_ = std::move(still_told);
    for (const auto& peer : telling) emit(app_, event_, peer);
    if (more) schedule();
  }

  ServiceLoop& loop_;
  commands::Application& app_;
  const commands::Event<Peer>& event_;
  std::shared_ptr<PeerMap> peers_;
  asio::steady_timer timer_;
  std::unordered_map<std::string, Peer> told_;
  bool pending_ = false;
  std::chrono::steady_clock::time_point last_pass_{};
};

void begin(ServiceLoop& loop, commands::Application& app, const LanNetwork& network, std::uint16_t port,
           Discovery::Behaviour behaviour, const commands::Event<std::string>& error_event,
           std::string_view unavailable_prefix) {
  auto discovery = std::make_shared<Discovery>(loop, std::move(behaviour));
  if (auto failure = discovery->open(network.discovery_bind_address(), port)) {
    emit(app, error_event, std::string(unavailable_prefix) + *failure);
    return;
  }
  boost::system::error_code error;
  const auto destination = asio::ip::make_address(network.broadcast_address, error);
  // A broadcast_address that cannot be parsed falls back to the general IPv4 broadcast address.
  // The destination port is also the bound one, so devices with the same setting can hear each
  // other.
  discovery->start(udp::endpoint(error ? asio::ip::address(asio::ip::address_v4::broadcast()) : destination, port));
}

}  // namespace

void start_share_discovery(ServiceLoop& loop, commands::Application& app, const LanNetwork& network,
                           DiscoveryIdentity identity, std::shared_ptr<SharePeers> peers, std::size_t peer_limit) {
  // The same bytes for the whole run.
  const std::string own_id = identity.device_id;
  // own_id had to be copied first, because device_id is moved away here.
  auto announcement = std::make_shared<const std::string>(records::to_document(
      make_share_announcement(std::move(identity.device_id), std::move(identity.device_name), identity.port)));
  Discovery::Behaviour behaviour;
  behaviour.datagram_limit = share_datagram_limit;
  behaviour.announcement = [announcement] { return std::optional<std::string>(*announcement); };
  auto reports = std::make_shared<SeenReports<LanSharePeer>>(loop, app, share_peer_seen_event, peers);
  reports->start();
  behaviour.arrived = [own_id, peers, peer_limit, reports](std::string_view datagram, std::string host) {
    auto read = records::read_document<LanShareAnnouncement>(datagram);
    if (!read.ok() || !accepts_announcement(*read, own_id)) return;
    LanSharePeer peer = share_peer_from(*read, std::move(host), now_ms());
    bool added = false;
    // The map is updated first, because heard() may run a pass at once and that pass reads its
    // peers from there.
    if (remember_peer(*peers, peer, peer_limit, &added)) reports->heard(peer, added);
  };
  behaviour.failed = [&app](std::string text) { emit(app, share_error_event, "LAN discovery failed: " + text); };
  begin(loop, app, network, network.share_port, std::move(behaviour), share_error_event, "LAN discovery unavailable: ");
}

void start_collab_discovery(ServiceLoop& loop, commands::Application& app, const LanNetwork& network,
                            DiscoveryIdentity identity, std::shared_ptr<CollabRoom> room,
                            std::shared_ptr<CollabPeers> peers, std::shared_ptr<CollabMembers> members,
                            std::size_t peer_limit) {
  auto reports = std::make_shared<SeenReports<LanCollabPeer>>(loop, app, collab_peer_seen_event, peers);
  reports->start();
  Discovery::Behaviour behaviour;
  behaviour.datagram_limit = collab_datagram_limit;
  // Built anew for each announcement, since the room can change during the run. The same
  // two-second beat also expires peers, so that needs no timer of its own.
  behaviour.announcement = [&app, identity, room, peers, reports]() -> std::optional<std::string> {
    for (const std::string& lost : drop_expired_peers(*peers, now_ms())) {
      // Forgetting the peer makes a later return count as news, even if nothing about it has
      // changed.
      reports->forget(lost);
      emit(app, collab_peer_lost_event, lost);
    }
    std::optional<LanCollabRoom> current;
    // The room is copied under the lock, which ends with this statement; the document is written
    // without it.
    if (auto slot = room->lock(); slot.ok()) current = **slot;
    return records::to_document(
        make_collab_announcement(identity.device_id, identity.device_name, identity.port, current));
  };
  behaviour.arrived = [own_id = identity.device_id, peers, members, peer_limit, reports](std::string_view datagram,
                                                                                         std::string host) {
    auto read = records::read_document<LanCollabAnnouncement>(datagram);
    if (!read.ok() || !accepts_announcement(*read, own_id)) return;
    // An admitted member stays where it was admitted: another host naming
    // it is not that member.
    if (auto admitted = members->lock(); admitted.ok()) {
      auto found = (*admitted)->find(read->device_id);
      if (found != (*admitted)->end() && found->second.host != host) return;
    }
    LanCollabPeer peer = collab_peer_from(*read, std::move(host), now_ms());
    bool added = false;
    if (remember_peer(*peers, peer, peer_limit, &added)) reports->heard(peer, added);
  };
  behaviour.failed = [&app](std::string text) {
    emit(app, collab_error_event, "Collaboration discovery failed: " + text);
  };
  begin(loop, app, network, network.collab_port, std::move(behaviour), collab_error_event,
        "Collaboration discovery unavailable: ");
}

}  // namespace tovrane::lan
