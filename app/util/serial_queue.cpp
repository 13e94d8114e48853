/*
 * Runs queued jobs in order on a detached worker thread. async starts the worker when the queue is
 * idle, and the worker exits once it finds the queue empty. The jobs and the running flag live in
 * a shared State under one mutex, which keeps a second worker from starting while one is draining.
 */
#include "app/util/serial_queue.hpp"

#include <pthread.h>

#include <thread>

#include "app/util/server_log.hpp"

namespace merbit {

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
}

const std::string& SerialQueue::label() const {
  return state_->label;
}

void SerialQueue::async(std::function<void()> job) {
  std::lock_guard guard(state_->lock);
  state_->jobs.push_back(std::move(job));
  // The running worker will pick this job up. running is tested under the same lock as the
  // worker's empty check, so no job is left behind.
  if (state_->running) return;
  state_->running = true;
  std::thread([state = state_] { drain(state); }).detach();
}

void SerialQueue::drain(const std::shared_ptr<State>& state) {
  // Thread names are limited to 15 bytes.
  ::pthread_setname_np(::pthread_self(), state->label.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard guard(state->lock);
      if (state->jobs.empty()) {
        // running is cleared under the lock, so any async that follows starts a fresh worker.
        state->running = false;
        return;
      }
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    try {
      // The job runs outside the lock, so it may queue further jobs on the same queue.
      job();
    } catch (const std::exception& error) {
      // One failed job must not stop the checks queued after it.
      systemLog("job on " + state->label + " failed: " + error.what());
    }
  }
}

}  // namespace merbit
