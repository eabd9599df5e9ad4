/*
 * Plays the page's side of a command call in tests. A posted call registers a pair of callback
 * ids, goes through the command table, and its answer is kept under the success id until the test
 * collects it. Events are kept as text in the order they arrive and parsed only when read. One
 * mutex guards the window's records, and answers, events and closing signal the same condition
 * variable, so deliveries may come from other threads.
 */
#include "testing/fake_page.hpp"

#include <cstdio>
#include <cstdlib>

namespace tovrane::testing {

// A JSON string is unwrapped to its text; anything else, unparsable text included, comes back raw
// so that the test still sees it.
std::string Answer::error() const {
  if (ok) return {};
  auto parsed = records::parse(json);
  return parsed.ok() && parsed->is_string() ? parsed->as_string() : json;
}

records::Value Answer::value() const {
  auto parsed = records::parse(json);
  return parsed.ok() ? std::move(parsed).value() : records::Value();
}

bool FakeWindow::deliver_answer(std::uint32_t callback_id, std::string json) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  auto pair = pairs_.find(callback_id);
  if (pair == pairs_.end()) {
    orphans_.push_back(callback_id);
  } else {
    // Copied out because the erase below invalidates `pair`. For the pair 1 and 2, an answer to 2
    // finds success id 1, drops both ids and is stored under 1 with ok false, as 2 is not 1. A
    // second answer to either id is then an orphan.
    std::uint32_t success_id = pair->second;
    // One-shot: both functions of the pair go.
    pairs_.erase(success_id);
    pairs_.erase(success_id + 1);
    answers_[success_id] = Answer{callback_id == success_id, std::move(json)};
  }
  changed_.notify_all();
  return true;
}

bool FakeWindow::deliver_event(const commands::EventDelivery& delivery) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  event_texts_.push_back(delivery.json);
  changed_.notify_all();
  return true;
}

bool FakeWindow::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void FakeWindow::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  changed_.notify_all();
}

// Ids start at 1 and advance by two: 1 and 2, then 3 and 4. They are not reset by reload(), so a
// late answer to a forgotten call cannot land in a newer one.
std::pair<std::uint32_t, std::uint32_t> FakeWindow::expect_answer() {
  std::lock_guard lock(mutex_);
  std::uint32_t success_id = next_id_;
  next_id_ += 2;
  pairs_[success_id] = success_id;
  pairs_[success_id + 1] = success_id;
  return {success_id, success_id + 1};
}

std::optional<Answer> FakeWindow::wait_answer(std::uint32_t success_id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Closing the window wakes this wait but does not end it; only the answer or the timeout does.
  if (!changed_.wait_for(lock, timeout, [&] { return answers_.count(success_id) != 0; })) return std::nullopt;
  return answers_[success_id];
}

std::vector<std::uint32_t> FakeWindow::orphan_answers() const {
  std::lock_guard lock(mutex_);
  return orphans_;
}

void FakeWindow::reload() {
  std::lock_guard lock(mutex_);
  pairs_.clear();
  listeners().clear();
}

std::vector<records::Value> FakeWindow::events(std::string_view name) const {
  std::vector<std::shared_ptr<const std::string>> texts;
  {
    // Only the pointers are copied under the lock, so parsing does not hold up deliveries.
    std::lock_guard lock(mutex_);
    texts = event_texts_;
  }
  std::vector<records::Value> result;
  for (const auto& text : texts) {
    auto parsed = records::parse(*text);
    if (!parsed.ok()) continue;
    const records::Value* event = parsed->find("event");
    if (!name.empty() && !(event && event->is_string() && event->as_string() == name)) continue;
    result.push_back(std::move(parsed).value());
  }
  return result;
}

bool FakeWindow::wait_events(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  // Every delivery text starts with its name: {"event":"name",...
  std::string prefix = "{\"event\":";
  // The closing quote is part of the prefix, so waiting for "save" does not count "saved".
  records::write_string(name, prefix);
  std::unique_lock lock(mutex_);
  // Counted under the lock, so an event arriving between two looks is not missed.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& text : event_texts_)
      if (name.empty() || text->starts_with(prefix)) ++seen;
    return seen >= count;
  });
}

bool FakeWindow::wait_until(const std::function<bool()>& check, std::chrono::milliseconds timeout) const {
  // One deadline for all rounds, so arriving events do not restart the timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = event_texts_.size();
    }
    if (check()) return true;
    std::unique_lock lock(mutex_);
    // Counted before the check, so an event arriving during it is not missed.
    if (!changed_.wait_until(lock, deadline, [&] { return event_texts_.size() != seen; })) {
      // The last check may call events(), which takes this same non-recursive mutex.
      lock.unlock();
      return check();
    }
  }
}

std::shared_ptr<FakeWindow> FakeChannel::window(const std::string& label) {
  // The cast holds only if the application's window of that label was made as a FakeWindow.
  if (auto existing = app_.find_window(label)) return std::static_pointer_cast<FakeWindow>(existing);
  auto created = std::make_shared<FakeWindow>(app_, label);
  app_.add_window(created);
  return created;
}

std::uint32_t FakeChannel::post(std::string_view command, std::string_view args_json, const std::string& label) {
  auto target = window(label);
  // Registered before dispatch, as an answer may arrive before dispatch_command returns.
  auto [success_id, error_id] = target->expect_answer();
  auto args = records::parse(args_json);
  if (!args.ok() || !args->is_object()) {
    std::fprintf(stderr, "[FakeChannel] arguments are not a JSON object: %s\n", args_json.data());
    std::abort();
  }
  commands::CommandCall call;
  call.window = target;
  call.app = &app_;
  call.name = std::string(command);
  call.args = std::move(args->as_object());
  call.reply = commands::ReplyChannel(target, success_id, error_id);
  commands::dispatch_command(table_, std::move(call));
  return success_id;
}

std::optional<Answer> FakeChannel::call(std::string_view command, std::string_view args_json, const std::string& label,
                                        std::chrono::milliseconds timeout) {
  std::uint32_t success_id = post(command, args_json, label);
  // Ids are counted per window, so the label must still lead to the window post() used.
  return window(label)->wait_answer(success_id, timeout);
}

}  // namespace tovrane::testing
