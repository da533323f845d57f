/*
 * Work posted from any thread is appended under one mutex, and at most one idle source is attached
 * to the loop's context at a time. That source swaps out the whole queue and runs it on the loop's
 * thread. A post made while a batch runs lands in the emptied queue and schedules a fresh source,
 * so posts keep their order.
 */
#include "native/platform/main_thread_queue.h"

namespace wendrix::platform {

MainThreadQueue::MainThreadQueue(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())),
      main_thread_(std::this_thread::get_id()) {}

MainThreadQueue::~MainThreadQueue() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  // A scheduled drain still holds `this`: remove it before going away.
  if (scheduled_) {
    g_source_destroy(scheduled_);
    g_source_unref(scheduled_);
    scheduled_ = nullptr;
  }
  g_main_context_unref(context_);
}

bool MainThreadQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(work));
  if (!scheduled_) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainThreadQueue::drain, this, nullptr);
    // A zero id means the source was not attached, so the work just queued is taken back and the
    // caller gets false.
    if (g_source_attach(source, context_) == 0) {
      g_source_unref(source);
      queue_.pop_back();
      return false;
    }
    scheduled_ = source;  // keeps the reference
  }
  return true;
}

gboolean MainThreadQueue::drain(gpointer self) {
  auto* queue = static_cast<MainThreadQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->queue_);
    // The reference kept in `scheduled_` is dropped here, and returning G_SOURCE_REMOVE lets GLib
    // free the source.
    g_source_unref(queue->scheduled_);
    queue->scheduled_ = nullptr;
  }
  // The batch runs outside the lock, so work that posts again neither deadlocks nor joins this
  // batch.
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

}  // namespace wendrix::platform
