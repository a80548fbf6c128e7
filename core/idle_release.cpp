#include "core/idle_release.hpp"

#include "core/tuning.hpp"

namespace vintrel_core::parallel {

namespace {

thread_local std::shared_ptr<IdleRelease> current;

// Whether taking `v` apart frees more than destroying it whole at once.
bool has_members(const json::Value& v) { return (v.is_array() || v.is_object()) && !v.empty(); }

}  // namespace

IdleRelease::~IdleRelease() { close(); }

void IdleRelease::push(json::Value value) {
  if (!has_members(value)) return;  // a scalar or an empty container goes at once
  std::unique_lock lock(mu_);
  if (closed_) {
    lock.unlock();
    return;  // `value` goes with this frame
  }
  trees_.push_back(std::move(value));
  queued();
}

void IdleRelease::push_whole(std::unique_ptr<detail::Task> task) {
  std::unique_lock lock(mu_);
  if (closed_) {
    lock.unlock();
    task->run();
    return;
  }
  whole_.push_back(std::move(task));
  queued();
}

void IdleRelease::queued() {
  pending_.store(true, std::memory_order_release);
  if (wake_) wake_();
}

void IdleRelease::on_push(std::function<void()> wake) {
  const std::lock_guard lock(mu_);
  if (!closed_) wake_ = std::move(wake);
}

bool IdleRelease::step() {
  json::Value gone;
  std::unique_ptr<detail::Task> task;
  {
    const std::lock_guard lock(mu_);
    if (!trees_.empty()) {
      json::Value& top = trees_.back();
      if (!has_members(top)) {
        gone = std::move(top);
        trees_.pop_back();
      } else if (top.is_array()) {
        auto& items = top.get_ref<json::Value::array_t&>();
        gone = std::move(items.back());
        items.pop_back();
      } else {
        auto& members = top.get_ref<json::Value::object_t&>();
        gone = std::move(members.back().second);
        members.pop_back();
      }
      // A member with members of its own is taken apart in turn.
      if (has_members(gone)) {
        trees_.push_back(std::move(gone));
        return true;
      }
    } else if (!whole_.empty()) {
      task = std::move(whole_.front());
      whole_.pop_front();
    } else {
      pending_.store(false, std::memory_order_release);
      return false;
    }
    pending_.store(!trees_.empty() || !whole_.empty(), std::memory_order_release);
  }
  // Freed outside the lock: destroying a whole value may queue more.
  if (task) task->run();
  return true;
}

bool IdleRelease::slice(std::chrono::nanoseconds budget, const std::function<bool()>& busy) {
  const auto until = std::chrono::steady_clock::now() + budget;
  bool worked = false;
  // Nothing left: the allocator tidies what this slice emptied.
  auto emptied = [&worked] {
    if (worked) tuning::tidy_thread();
    return false;
  };
  // The clock and `busy` are asked every few pieces: one piece frees a block or two.
  constexpr int kBetweenLooks = 32;
  while (true) {
    if (busy && busy()) return pending();
    for (int i = 0; i < kBetweenLooks; ++i) {
      if (!step()) return emptied();
      worked = true;
    }
    if (std::chrono::steady_clock::now() >= until) return pending() || emptied();
  }
}

void IdleRelease::close() {
  std::vector<json::Value> trees;
  std::deque<std::unique_ptr<detail::Task>> whole;
  {
    const std::lock_guard lock(mu_);
    closed_ = true;
    wake_ = nullptr;
    trees.swap(trees_);
    whole.swap(whole_);
    pending_.store(false, std::memory_order_release);
  }
  if (!trees.empty()) release_aside(std::move(trees));
  if (!whole.empty()) release_aside(std::move(whole));
}

std::shared_ptr<IdleRelease> this_thread_release() { return current; }

DrainsWhenIdle::DrainsWhenIdle() : queue_(std::make_shared<IdleRelease>()), outer_(current) { current = queue_; }

DrainsWhenIdle::~DrainsWhenIdle() {
  queue_->close();
  current = std::move(outer_);
}

}  // namespace vintrel_core::parallel
