#include "native/serve/page_visibility.h"

#include <gtest/gtest.h>

namespace wendrix {
namespace {

TEST(PageVisibility, APageCountsWhileOneOfItsStreamsIsOpenAndItSaysItIsShown) {
  PageVisibility pages;
  EXPECT_FALSE(pages.any_shown());
  pages.stream_opened("a", false);
  EXPECT_FALSE(pages.any_shown());
  pages.reported("a", true);
  EXPECT_TRUE(pages.any_shown());

  // A reconnection opens the new stream before the old one is seen to end.
  pages.stream_opened("a", true);
  pages.stream_closed("a");
  EXPECT_TRUE(pages.any_shown());
  pages.stream_closed("a");
  EXPECT_FALSE(pages.any_shown());  // the tab is gone

  // Reports about pages without a stream, or with no usable id, change nothing.
  pages.reported("a", true);
  pages.stream_opened("", true);
  pages.stream_opened(std::string(PageVisibility::kMaxPageIdLength + 1, 'x'), true);
  EXPECT_FALSE(pages.any_shown());

  pages.stream_opened("b", true);
  pages.stream_opened("c", false);
  EXPECT_TRUE(pages.any_shown());
  pages.reported("b", false);
  EXPECT_FALSE(pages.any_shown());
  pages.reported("c", true);
  EXPECT_TRUE(pages.any_shown());
  pages.stream_closed("c");
  EXPECT_FALSE(pages.any_shown());
}

}  // namespace
}  // namespace wendrix
