#include "core/parallel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vintrel_core::parallel {

struct Thread::Done {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

namespace {

// The threads that wait for work, and the work none has taken yet.
struct Pool {
  std::mutex mutex;
  std::condition_variable work_came;
  std::deque<std::unique_ptr<detail::Task>> waiting;
  std::size_t idle = 0;

  [[noreturn]] void serve(std::unique_ptr<detail::Task> first) {
    first->run();
    first.reset();
    std::unique_lock lock(mutex);
    while (true) {
      ++idle;
      work_came.wait(lock, [this] { return !waiting.empty(); });
      --idle;
      auto task = std::move(waiting.front());
      waiting.pop_front();
      lock.unlock();
      task->run();
      task.reset();
      lock.lock();
    }
  }
};

// Never destroyed: its threads wait on it until the process ends.
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

}  // namespace

std::shared_ptr<Thread::Done> Thread::start(std::unique_ptr<detail::Task> task) {
  auto done = std::make_shared<Done>();
  struct Signalled final : detail::Task {
    Signalled(std::unique_ptr<detail::Task> t, std::shared_ptr<Done> d) : task(std::move(t)), done(std::move(d)) {}
    void run() noexcept override {
      task->run();
      task.reset();  // what the work holds goes before its end is told
      {
        const std::lock_guard lock(done->mutex);
        done->done = true;
      }
      done->ended.notify_all();
    }
    std::unique_ptr<detail::Task> task;
    std::shared_ptr<Done> done;
  };
  auto signalled = std::make_unique<Signalled>(std::move(task), done);
  Pool& p = pool();
  {
    const std::lock_guard lock(p.mutex);
    if (p.idle > p.waiting.size()) {
      p.waiting.push_back(std::move(signalled));
      p.work_came.notify_one();
      return done;
    }
  }
  // None waits: a new thread takes this work, then waits for more. On failure the work goes
  // with the exception.
  detail::Task* first = signalled.get();
  std::thread([&p, first] { p.serve(std::unique_ptr<detail::Task>(first)); }).detach();
  signalled.release();
  return done;
}

void Thread::join() {
  if (!done_) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "not joinable");
  {
    std::unique_lock lock(done_->mutex);
    done_->ended.wait(lock, [this] { return done_->done; });
  }
  done_.reset();
}

}  // namespace vintrel_core::parallel
