#pragma once
// The one asynchronous hop of the app's parts: work runs on the main thread
// or in the background only while the part that asked for it still lives.
// A part that is gone (the app is quitting) drops the work silently.
#include <cassert>
#include <memory>
#include <utility>

#include "app/platform/dispatch.hpp"

namespace merbit {

// Queued on the main thread.
template <class Part, class Work>
void onMain(Dispatch& dispatch, std::weak_ptr<Part> part, Work work) {
  dispatch.main([part = std::move(part), work = std::move(work)]() mutable {
    if (auto self = part.lock()) work(*self);
  });
}

// At once when already on the main thread, else queued there.
template <class Part, class Work>
void nowOrOnMain(Dispatch& dispatch, std::weak_ptr<Part> part, Work work) {
  dispatch.onMainThread([part = std::move(part), work = std::move(work)]() mutable {
    if (auto self = part.lock()) work(*self);
  });
}

// Queued on the main thread after the given seconds.
template <class Part, class Work>
void onMainAfter(Dispatch& dispatch, double seconds, std::weak_ptr<Part> part, Work work) {
  dispatch.mainAfter(seconds, [part = std::move(part), work = std::move(work)]() mutable {
    if (auto self = part.lock()) work(*self);
  });
}

template <class Part, class Work>
void inBackground(Dispatch& dispatch, std::weak_ptr<Part> part, Work work) {
  dispatch.background([part = std::move(part), work = std::move(work)]() mutable {
    if (auto self = part.lock()) work(*self);
  });
}

// The parts' state belongs to the main thread; debug builds stop where an
// entry point is called from anywhere else.
inline void assertOnMain([[maybe_unused]] const Dispatch& dispatch) {
  assert(dispatch.onMain());
}

}  // namespace merbit
