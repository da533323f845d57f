/*
 * Checks that MainThreadQueue runs posted work only where is_main_thread holds, in each poster's
 * own order, and never after the queue is destroyed. In the first test, four threads post 200
 * items each. The last item to run quits the default loop. The results are then grouped by poster.
 * A ten-second timeout quits the loop if work is lost.
 */
#include "native/platform/main_thread_queue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace wendrix::platform {
namespace {

struct Ran {
  int poster;
  int sequence;
  bool on_main_thread;
};

TEST(MainThreadQueue, WorkPostedFromOtherThreadsRunsOnTheMainLoopInPostingOrder) {
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 200;
  MainThreadQueue queue;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<Ran> ran;  // touched only by work items, so only on the main thread

  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      EXPECT_FALSE(queue.is_main_thread());
      for (int i = 0; i < kPerPoster; ++i) {
        EXPECT_TRUE(queue.post([&, p, i] {
          ran.push_back({p, i, queue.is_main_thread()});
          // The 800th item (4 × 200) ends the loop. Only work items touch `ran`, so its size is
          // exact.
          if (ran.size() == kPosters * kPerPoster) g_main_loop_quit(loop);
        }));
      }
    });
  }
  // Ends a loop that would otherwise wait forever for lost work.
  const guint guard = g_timeout_add_seconds(
      10,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  for (auto& poster : posters) poster.join();

  ASSERT_EQ(ran.size(), static_cast<size_t>(kPosters * kPerPoster)) << "the loop timed out";
  g_source_remove(guard);
  g_main_loop_unref(loop);
  std::vector<std::vector<int>> order(kPosters);
  int off_main_thread = 0;
  for (const Ran& r : ran) {
    // Posters may interleave, so order is checked per poster: each must read 0, 1, …, 199.
    order[r.poster].push_back(r.sequence);
    off_main_thread += r.on_main_thread ? 0 : 1;
  }
  EXPECT_EQ(off_main_thread, 0);
  std::vector<int> posted(kPerPoster);
  std::iota(posted.begin(), posted.end(), 0);
  for (int p = 0; p < kPosters; ++p) EXPECT_EQ(order[p], posted) << "poster " << p;
}

TEST(MainThreadQueue, WorkPendingWhenTheQueueIsDestroyedNeverRuns) {
  bool ran = false;
  {
    MainThreadQueue queue;
    ASSERT_TRUE(queue.post([&] { ran = true; }));
    ASSERT_TRUE(queue.post([&] { ran = true; }));
  }
  // Five non-blocking iterations of the default context give any leftover dispatch its chance to
  // run after the queue is gone.
  for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace wendrix::platform
