/*
 * Runs tasks on the GLib default main context as one-shot idle or timeout sources, and on a pool
 * of detached worker threads that share a mutex-guarded queue. Destruction closes the queue and
 * wakes the workers so they exit; a task already running finishes on its own.
 */
#include "app/platform/linux/glib_dispatch.hpp"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/glib_ptr.hpp"

namespace merbit {

// Workers hold the pool state themselves, so a blocked worker may outlive
// the dispatch object at quit without touching freed memory.
struct GlibDispatch::Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Task> tasks;
  bool closing = false;

  // Each task runs outside the lock, so other workers and background() are not held up while it
  // runs.
  static void work(const std::shared_ptr<Pool>& pool) {
    for (;;) {
      Task task;
      {
        std::unique_lock hold(pool->lock);
        pool->wake.wait(hold, [&] { return pool->closing || !pool->tasks.empty(); });
        // Closing wins over queued work: a woken worker returns even if tasks remain.
        if (pool->closing) return;
        task = std::move(pool->tasks.front());
        pool->tasks.pop_front();
      }
      task();
    }
  }
};

namespace {

gboolean runOnce(gpointer data) {
  (*static_cast<Task*>(data))();
  // Removing the source after one run makes it one-shot; dropTask then frees the Task.
  return G_SOURCE_REMOVE;
}

void dropTask(gpointer data) {
  reclaim<Task>(data);
}

}  // namespace

GlibDispatch::GlibDispatch(unsigned poolSize)
    : mainThread_(std::this_thread::get_id()),
      context_(g_main_context_default()),
      pool_(std::make_shared<Pool>()) {
  for (unsigned i = 0; i < poolSize; ++i) {
    // Each worker gets its own shared_ptr copy of the pool.
    std::thread(Pool::work, pool_).detach();
  }
}

GlibDispatch::~GlibDispatch() {
  {
    std::lock_guard hold(pool_->lock);
    pool_->closing = true;
    // Queued tasks that have not started are dropped and never run.
    pool_->tasks.clear();
  }
  pool_->wake.notify_all();
}

bool GlibDispatch::onMain() const {
  return std::this_thread::get_id() == mainThread_;
}

void GlibDispatch::main(Task task) {
  GSource* source = g_idle_source_new();
  // Idle sources start at G_PRIORITY_DEFAULT_IDLE; raising them to default puts posted tasks level
  // with other default-priority events instead of behind them.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runOnce, release(std::make_unique<Task>(std::move(task))),
                        dropTask);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void GlibDispatch::mainAfter(double seconds, Task task) {
  // Example: 0.0015 s gives 1.5 ms, rounded up to 2; a negative delay gives 0; the 4e9 cap keeps
  // the value within guint.
  const double ms = std::ceil(std::max(0.0, seconds) * 1000.0);
  GSource* source = g_timeout_source_new(static_cast<guint>(std::min(ms, 4.0e9)));
  g_source_set_callback(source, runOnce, release(std::make_unique<Task>(std::move(task))),
                        dropTask);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void GlibDispatch::background(Task task) {
  {
    std::lock_guard hold(pool_->lock);
    // Once destruction has begun, new background work is dropped without running.
    if (pool_->closing) return;
    pool_->tasks.push_back(std::move(task));
  }
  pool_->wake.notify_one();
}

}  // namespace merbit
