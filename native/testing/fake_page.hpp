// A page channel without a GUI: posts call messages the way a page does and
// records the answers and events that reach it, so commands are tested
// through the same dispatch path the interface uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "commands/window.hpp"
#include "records/json.hpp"

namespace tovrane::testing {

struct Answer {
  bool ok = false;
  std::string json;  // the result, or the error as a JSON string
  // The error text itself (empty on success).
  std::string error() const;
  records::Value value() const;
};

class FakeWindow : public commands::PageWindow {
 public:
  FakeWindow(commands::Application& app, std::string label) : PageWindow(app, std::move(label)) {}

  bool deliver_answer(std::uint32_t callback_id, std::string json) override;
  bool deliver_event(const commands::EventDelivery& delivery) override;
  bool is_open() const override;
  void close();

  // Registers a page callback pair; the answer lands in the slot.
  std::pair<std::uint32_t, std::uint32_t> expect_answer();
  // Waits for the answer of the pair registered by expect_answer.
  std::optional<Answer> wait_answer(std::uint32_t success_id,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Answers that found no callback (page reloaded): their ids.
  std::vector<std::uint32_t> orphan_answers() const;
  // Forgets every callback, as a reload does.
  void reload();

  std::vector<records::Value> events(std::string_view name = {}) const;
  // Waits until at least count events of that name have arrived.
  bool wait_events(std::string_view name, std::size_t count,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until check() holds, looking again each time an event arrives.
  // check runs outside the window's lock, so it may read events().
  bool wait_until(const std::function<bool()>& check,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool open_ = true;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, std::uint32_t> pairs_;  // either id -> success id
  std::map<std::uint32_t, Answer> answers_;       // success id -> answer
  std::vector<std::uint32_t> orphans_;
  // Shared with the delivery, as a page's copy is no part of what is tested.
  std::vector<std::shared_ptr<const std::string>> event_texts_;
};

class FakeChannel {
 public:
  FakeChannel(commands::Application& app, const commands::CommandTable& table) : app_(app), table_(table) {}

  // The window with that label, opened on first use.
  std::shared_ptr<FakeWindow> window(const std::string& label = "main");

  // Posts a call with args given as JSON object text and waits for its
  // answer; nullopt when none came in time.
  std::optional<Answer> call(std::string_view command, std::string_view args_json = "{}",
                             const std::string& label = "main",
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Posts without waiting; returns the success id for wait_answer.
  std::uint32_t post(std::string_view command, std::string_view args_json = "{}", const std::string& label = "main");

 private:
  commands::Application& app_;
  const commands::CommandTable& table_;
};

}  // namespace tovrane::testing
